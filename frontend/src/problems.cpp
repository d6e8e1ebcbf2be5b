#include "quenlith/frontend/problems.h"

#include "quenlith/move_pass.h"

#include <cstdlib>
#include <system_error>

namespace quenlith::frontend {

std::string LogLine(const Failure& failure) {
    return kLogPrefix + Describe(failure) + '\n';
}

void ProblemLog::Failed(const Failure& failure) {
    std::string line = LogLine(failure);
    if (last_ == line) {
        return;
    }
    if (sink_) {
        sink_(line);
    }
    last_ = std::move(line);
}

FolderOnDisk LookAtFolder(const std::filesystem::path& text) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(text, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return FolderOnDisk::kMissing;
    }
    if (error || std::filesystem::is_directory(status)) {
        return FolderOnDisk::kFolder;
    }
    return FolderOnDisk::kNotFolder;
}

const Failure& TickFailure(const Failure& followed, bool followTold, const Failure& passed,
                           const std::filesystem::path& listed, const std::filesystem::path& shared) {
    const bool leftBehind =
        passed.Failed() && passed.path.native() == listed.native() && listed.native() != shared.native();
    return followTold && followed.Failed() && (!passed.Failed() || leftBehind) ? followed : passed;
}

namespace {

// What a shell would make of a folder text that starts with "~" ("~" alone or "~/..."): the
// same folder under the home folder ($HOME), ending in its separator as a folder text must. This
// program takes the text as it is: a folder "~" in the working folder. "" for any other text
// ("~user" too, which names another user's home), without a home, and on Windows, where "~"
// means nothing.
std::string TildeFolder(const std::filesystem::path& text) {
    if constexpr (std::filesystem::path::preferred_separator != '/') {
        return {};
    }
    const std::string folder = text.string();
    const char* home = std::getenv("HOME");
    if (folder.empty() || folder[0] != '~' || (folder.size() > 1 && folder[1] != '/') || home == nullptr ||
        *home == '\0') {
        return {};
    }
    std::string expanded = home;
    while (!expanded.empty() && expanded.back() == '/') {
        expanded.pop_back();
    }
    expanded += folder.substr(1);
    if (expanded.empty() || expanded.back() != '/') {
        expanded += '/';
    }
    return expanded;
}

} // namespace

std::string FolderAdvice(FolderRole role, const std::filesystem::path& text, FolderOnDisk disk, bool unset) {
    const std::string separator = kFolderSeparatorText;
    if (unset) {
        return role == FolderRole::Shared
                   ? "Set the shared folder: click change and type the folder that your file-sharing "
                     "client saves its downloads in, ending in " +
                         separator + "."
                   : "Set the mp3 folder: click change and type the folder that the mp3 files are to be "
                     "moved into, ending in " +
                         separator + ".";
    }
    const std::string folder = Utf8Text(text);
    switch (disk) {
    case FolderOnDisk::kMissing:
        if (const std::string home = TildeFolder(text); !home.empty()) {
            return "The folder " + folder +
                   " does not exist: \"~\" is not expanded here. Click change and type " + Utf8Text(home) +
                   ".";
        }
        return "The folder " + folder + " does not exist. Click change to choose another.";
    case FolderOnDisk::kNotFolder:
        return folder + " is not a folder. Click change to choose a folder.";
    case FolderOnDisk::kFolder:
        break;
    }
    if (!EndsInSeparator(text)) {
        return "The folder text " + folder + " does not end in " + separator +
               ", so no file can be moved. Click change and type " + folder + separator + ".";
    }
    return {};
}

} // namespace quenlith::frontend

namespace quenlith::frontend {

std::string FailureAdvice(FolderRole role, const std::filesystem::path& text, const Failure& told) {
    if (!told.Failed() || told.step == "move files") {
        return {}; // none, or a folder text without its separator, which FolderAdvice tells
    }
    const std::string folder = Utf8Text(text);
    const bool shared = role == FolderRole::Shared;
    const bool aboutThisText = told.path.native() == text.native(); // not a folder set before
    if ((told.step == kReadSharedFolder || told.step == "move files into the mp3 folder") && !aboutThisText) {
        return {};
    }
    if (told.step == kReadSharedFolder) {
        return shared ? "The folder " + folder + " cannot be read (" + told.reason +
                            "), so no file can be moved. Click change to choose another, or let this user "
                            "read it."
                      : std::string();
    }
    if (told.step == "move files into the mp3 folder") {
        if (shared) {
            return {};
        }
        if (told.reason == kSameFolder) {
            return "The mp3 folder " + folder +
                   " is the shared folder itself, so no file can be moved. Click change to choose another "
                   "folder.";
        }
        return "No file can be moved into the folder " + folder + " (" + told.reason +
               "). Click change to choose a folder this user may write to, or let this user write to it.";
    }
    // A step on a file or folder: told at the folder it lies in, or on the folder itself (named
    // with or without its separator).
    const auto& path = told.path.native();
    auto bare = text.native();
    while (!bare.empty() && EndsInSeparator(std::filesystem::path(bare))) {
        bare.pop_back();
    }
    const bool inside = !text.empty() && path.compare(0, text.native().size(), text.native()) == 0;
    if (!inside && (bare.empty() || path != bare)) {
        return {};
    }
    if (!shared && told.reason == kNoRoom) {
        return "The disk of the folder " + folder +
               " lacks room for the next file and the reserve a move leaves free. Free some room on it, or "
               "click change to choose a folder on another disk.";
    }
    return "No file can be moved now: " + Describe(told) +
           ". Put that right, or click change to choose another folder.";
}

} // namespace quenlith::frontend
