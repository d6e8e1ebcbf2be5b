// Shell commands and real processes beside a test (POSIX only).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quenlith::test {

// Runs `command` with sh and returns its exit status, or -1 when it did not exit normally.
// What it writes to standard output goes to `output`, or nowhere.
int Shell(const std::string& command, std::string* output = nullptr);

// `path` in single quotes, as one word of a shell command (the tests' paths hold no quote).
std::string Quote(const std::filesystem::path& path);

// True when `name` is a command that sh finds.
bool HasTool(const std::string& name);

// Polls `done` every few milliseconds until it holds or `limit` has passed; true when it held.
// A generous limit costs nothing where things go well and spares a loaded machine.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

// A process running beside the test; one still running at the end is killed and reaped.
class Child {
  public:
    // A shell script, with the test's own environment and working folder.
    explicit Child(const std::string& script);
    // `program` with `arguments`, in `folder` and with exactly `environment`; its standard
    // error goes to the file `errors`, its standard output to the file `output` when given.
    Child(const std::filesystem::path& program, const std::filesystem::path& folder,
          const std::vector<std::string>& environment, const std::filesystem::path& errors,
          const std::vector<std::string>& arguments = {}, const std::filesystem::path& output = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return started_; }
    pid_t pid() const { return pid_; }
    // True while it runs; once it has ended it is reaped and its status kept.
    bool Running();
    // Waits up to `limit` for its end; true when it has ended.
    bool Wait(std::chrono::milliseconds limit);
    // Kills it, if it still runs, and waits for its end.
    void Stop();
    // Its wait status (for WIFEXITED and the like), once it has ended.
    int status() const { return status_; }

  private:
    pid_t pid_ = -1;
    bool started_ = false;
    bool ended_ = false;
    int status_ = 0;
};

} // namespace quenlith::test
