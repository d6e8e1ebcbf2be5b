// The program as a child process, for tests that end it from outside.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenlith::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// QUENLITH_HELPER is the program's path, defined by the test target.
struct Child {
    pid_t pid = -1;
    int status = 0;
    bool ended = false;

    // Waits up to `limit` for the child to end.
    bool Wait(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!ended) {
            const pid_t got = ::waitpid(pid, &status, WNOHANG);
            if (got == pid) {
                ended = true;
                break;
            }
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    ~Child() {
        if (pid > 0 && !ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
};

// Starts the program in `folder` with exactly `environment`; its stderr goes to `errors`.
inline void Start(Child& child, const fs::path& folder, const std::vector<std::string>& environment,
                  const fs::path& errors) {
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    child.pid = ::fork();
    ASSERT_GE(child.pid, 0);
    if (child.pid == 0) {
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err >= 0) {
            ::dup2(err, 2);
        }
        char* argv[] = {const_cast<char*>(QUENLITH_HELPER), nullptr};
        ::execve(QUENLITH_HELPER, argv, envp.data());
        ::_exit(127);
    }
}

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace quenlith::test
