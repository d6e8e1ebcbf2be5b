// Paths stay in the system's own form (bytes on Linux) everywhere below the windows; these two
// are the only places where they become display text and back.
#pragma once

#include <QFile>
#include <QString>

#include <filesystem>

namespace quenlith::qt {

inline QString PathToText(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

inline std::filesystem::path TextToPath(const QString& text) {
    return std::filesystem::path(QFile::encodeName(text).toStdString());
}

} // namespace quenlith::qt
