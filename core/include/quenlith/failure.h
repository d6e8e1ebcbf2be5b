// Why an operation of the core failed, recorded where it failed: the step, the path it was
// taken on and the system's own reason (or the program's, for what it refuses before asking
// the system).
#pragma once

#include <filesystem>
#include <string>
#include <utility>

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

// What an operation of the core gives back: its result, or the failure that kept it from one,
// so that the failure travels with the call that met it. A reduced std::expected (C++23) with the
// failure as its error: has_value(), value(), error(), and a Failure converts to one that failed.
template <class T> class [[nodiscard]] Expected {
  public:
    Expected(T value) : value_(std::move(value)) {}
    // `failure` must have failed.
    Expected(Failure failure) : failure_(std::move(failure)) {}

    bool has_value() const { return !failure_.Failed(); }
    explicit operator bool() const { return has_value(); }
    // The result; only where has_value().
    T& value() { return value_; }
    const T& value() const { return value_; }
    T& operator*() { return value_; }
    const T& operator*() const { return value_; }
    T* operator->() { return &value_; }
    const T* operator->() const { return &value_; }
    // The failure; one that has not failed where has_value().
    const Failure& error() const { return failure_; }

  private:
    T value_{};
    Failure failure_;
};

// The same for an operation that has no result but its success.
template <> class [[nodiscard]] Expected<void> {
  public:
    Expected() = default;
    // `failure` must have failed.
    Expected(Failure failure) : failure_(std::move(failure)) {}

    bool has_value() const { return !failure_.Failed(); }
    explicit operator bool() const { return has_value(); }
    const Failure& error() const { return failure_; }

  private:
    Failure failure_;
};

namespace platform {

// The system's text for its last error on this thread (errno; on Windows GetLastError()).
std::string LastErrorText();

// The failure of `step` on `path` with the system's last error as its reason: to be made at once,
// before anything can change that error.
Failure LastError(const char* step, const std::filesystem::path& path);

// The system's reason why this process may not create files in `folder`, or "" when it may (or
// the platform cannot tell without trying).
std::string WriteRefusal(const std::filesystem::path& folder);

} // namespace platform

} // namespace quenlith
