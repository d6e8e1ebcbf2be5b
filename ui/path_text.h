// Paths stay in the system's own form (bytes on Linux) everywhere below the windows; these two
// are the only places where they become display text and back.
#pragma once

#include <QFile>
#include <QString>

#include <filesystem>

inline QString PathToText(const std::filesystem::path& path) {
#ifdef _WIN32
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

inline std::filesystem::path TextToPath(const QString& text) {
#ifdef _WIN32
    return std::filesystem::path(text.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}
