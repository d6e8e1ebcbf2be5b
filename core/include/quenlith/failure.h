// Why an operation of the core failed, recorded where it failed: the step, the path it was
// taken on and the system's own reason (or the program's, for what it refuses before asking
// the system).
#pragma once

#include <filesystem>
#include <string>

namespace quenlith {

struct Failure {
    std::string step;           // what was being done: "read the folder", "save the settings to"...
    std::filesystem::path path; // what it was done to; may be empty
    std::string reason;         // UTF-8: the system's text for its error, or a sentence of the program

    bool Failed() const { return !step.empty(); }
    friend bool operator==(const Failure&, const Failure&) = default;
};

// The step that the follow of the shared folder and a pass's look at it fail at, whichever
// listing or read it was: told by the folder's role, the same way by both.
inline constexpr const char* kReadSharedFolder = "read the shared folder";

// A path as UTF-8 text, as failures, the log and the panel's sentences give it.
std::string Utf8Text(const std::filesystem::path& path);

// The failure as one line of UTF-8 text without its line end: cannot <step> "<path>": <reason>
// (the path and its quotes left out when there is none).
std::string Describe(const Failure& failure);

// Collects the first failure that the platform records on this thread while it lives, so that
// the step deepest down, where the system said no, is the one reported. An inner scope collects
// for itself and leaves the outer one as it was.
class FailureScope {
  public:
    FailureScope();
    ~FailureScope();
    FailureScope(const FailureScope&) = delete;
    FailureScope& operator=(const FailureScope&) = delete;

    const Failure& Recorded() const { return failure_; }
    // What was recorded; when nothing was, `step` on `path` with an unknown reason, so that a
    // failure never goes unsaid.
    Failure Take(const char* step, const std::filesystem::path& path) const;

  private:
    Failure failure_;
    FailureScope* outer_;
};

namespace platform {

// The system's text for its last error on this thread (errno; on Windows GetLastError()).
std::string LastErrorText();

// Records in the innermost scope, when it holds nothing yet, that `step` on `path` failed with
// the system's last error as the reason (read at once, before anything can change it). Costs
// nothing more than a check when no scope collects. Returns false, to fit a failure's condition.
bool RecordFailure(const char* step, const std::filesystem::path& path);
// The same with a reason of the program's own.
bool RecordFailure(const char* step, const std::filesystem::path& path, std::string reason);

// The system's reason why this process may not create files in `folder`, or "" when it may (or
// the platform cannot tell without trying).
std::string WriteRefusal(const std::filesystem::path& folder);

} // namespace platform

} // namespace quenlith
