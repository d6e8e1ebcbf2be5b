// A window's controls as tests reach them: by their object names, since the windows keep them
// private.
#pragma once

#include <QObject>
#include <QString>

#include <stdexcept>
#include <string>

namespace quenlith::test {

// The child of `window` named `name` of type T. Throws when there is none, which fails the
// test that asked with the name in its message.
template <typename T> T& Control(const QObject& window, const char* name) {
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) {
        throw std::runtime_error("no control named " + std::string(name) + " of the wanted kind in " +
                                 window.objectName().toStdString());
    }
    return *found;
}

} // namespace quenlith::test
