// The platform's file operations that the core needs, behind one small seam.
// Everything outside src/posix (and, later, src/windows) is shared between platforms.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quenlith::fs {

// ---- Settings file (src/posix/settings_io.cpp) ----

// Folder text -> the bytes stored in the settings file (the system's 8-bit encoding).
// Returns false when the text cannot be stored in that encoding.
bool TextToFileBytes(const std::filesystem::path& text, std::string& bytes);
// Bytes read from the settings file -> folder text.
std::filesystem::path FileBytesToText(std::string_view bytes);

// Reads a whole small regular file; false when it cannot be opened or read, is not a regular
// file (a fifo must not block the reader), or holds more than `limit` bytes.
bool ReadSmallFile(const std::filesystem::path& file, std::string& contents, std::size_t limit);
// Replaces `file` atomically with `contents`: a temporary file in the same folder, flushed to
// disk, renamed over it, then the folder flushed. On failure the previous file stays whole and
// no temporary is left. A symbolic link is kept: the file it points at is replaced. The
// previous file's permission bits are kept.
bool ReplaceFileDurably(const std::filesystem::path& file, std::string_view contents);

// ---- Listings (src/posix/listing_io.cpp) ----

// True when `folder` names an existing folder (following links).
bool IsFolder(const std::filesystem::path& folder);
// The bare names of the visible regular files lying directly in `folder`, unsorted: no hidden
// (dot) names, and no links, folders or special files (a link is judged as itself, never by
// what it points at). Returns false, leaving `names` as it was, when the folder cannot be
// opened or read to its end.
bool ListFiles(const std::filesystem::path& folder, std::vector<std::filesystem::path>& names);

// ---- Moving files (src/posix/move_io.cpp) ----
// Declared by the move pass's implementation.

} // namespace quenlith::fs
