// Opens a web address in the desktop's web browser without waiting for it.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

namespace quenlith::qt {

namespace Browser {

// The command that opens an address: a program and its leading arguments, the address is
// appended. "xdg-open" unless a test replaces it.
void SetLauncher(QStringList command);

// Starts the launcher for `address` and returns at once. `onFailure` runs later, on the event
// loop, when the launcher cannot be started, crashes or exits with a non-zero status. The
// launcher process belongs to `owner`; when the owner goes first, the launcher is stopped
// (the browser it started keeps running).
void Open(const QString& address, QObject* owner, std::function<void()> onFailure);

} // namespace Browser

} // namespace quenlith::qt
