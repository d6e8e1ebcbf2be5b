// What the program tells the user when something is wrong: one log line per cause of a failure,
// and the folder labels' sentences that say what is wrong with a folder and what to do.
#pragma once

#include "quenlith/failure.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quenlith::frontend {

// Every log line begins with the program's name, as its other messages on standard error do.
inline constexpr const char* kLogPrefix = "quenlith-helper: ";

// The log's line of a failure: kLogPrefix, Describe, and the line end.
std::string LogLine(const Failure& failure);

// Writes the line of each failure (LogLine) through its sink, once per cause: not
// again while the same cause goes on failing, but again for another cause, or for the same
// one after a success in between.
class ProblemLog {
  public:
    using Sink = std::function<void(const std::string& line)>;
    explicit ProblemLog(Sink sink) : sink_(std::move(sink)) {}

    void Failed(const Failure& failure);
    // The cause, if any, is over: the next failure is told whatever it is.
    void Succeeded() { last_.reset(); }

  private:
    Sink sink_;
    std::optional<std::string> last_; // the line of the cause that failed last
};

// The one failure that a tick tells, of its follow of the shared folder (`followed`) and its pass
// (`passed`): the pass's, as it judges the folders that the settings name now the way a move needs
// them (their texts first, then each folder); but the follow's, which says why, when the pass
// failed on nothing, or on the folder that the mp3 listing was left on (`listed`) because the
// follow could not leave it for the shared folder named now (`shared`). A follow's failure that
// is not to be told (`followTold` false: the shared folder is not set yet) never is. Within the
// follow and within the pass, each gives the first failure it met. No failure when neither failed.
const Failure& TickFailure(const Failure& followed, bool followTold, const Failure& passed,
                           const std::filesystem::path& listed, const std::filesystem::path& shared);

enum class FolderRole { Shared, Mp3 };

// What the disk says of a folder text.
enum class FolderOnDisk {
    kFolder,    // it names a folder, or the disk cannot tell (which claims nothing)
    kMissing,   // nothing is there, or a folder on the way is missing
    kNotFolder, // something other than a folder is there
};

// One look at the disk (a stat that follows links).
FolderOnDisk LookAtFolder(const std::filesystem::path& text);

// The sentence (UTF-8) that the folder's label carries as its tooltip and its accessible
// description: what is wrong and what to do, or "" when nothing is. `unset` while the folder
// has not been set yet (no settings file at start-up, and no change since). A missing folder
// whose text starts with "~" ("~" or "~/...", not "~user") is told the folder under $HOME to
// type instead (not on Windows).
std::string FolderAdvice(FolderRole role, const std::filesystem::path& text, FolderOnDisk disk, bool unset);

// The sentence of what the failure that a tick told (`told`) means for the folder of `role`, whose
// text is `text`, and what to do: "" when it concerns the other folder, or is a folder text
// without its separator (FolderAdvice says that). Made from the failure alone: no look at the disk.
std::string FailureAdvice(FolderRole role, const std::filesystem::path& text, const Failure& told);

} // namespace quenlith::frontend
