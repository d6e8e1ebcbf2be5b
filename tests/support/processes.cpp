#include "processes.h"

#include <csignal>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quenlith::test {

int Shell(const std::string& command, std::string* output) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        if (output != nullptr) {
            output->append(buffer, n);
        }
    }
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::filesystem::path& path) {
    return "'" + path.native() + "'";
}

bool HasTool(const std::string& name) {
    return Shell("command -v " + name + " >/dev/null 2>&1") == 0;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

Child::Child(const std::string& script) {
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    started_ = ::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0;
}

Child::Child(const std::filesystem::path& program, const std::filesystem::path& folder,
             const std::vector<std::string>& environment, const std::filesystem::path& errors,
             const std::vector<std::string>& arguments, const std::filesystem::path& output) {
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only calls that are safe between fork and exec in a process with threads.
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        const auto redirect = [](const std::filesystem::path& file, int target) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::dup2(fd, target);
            }
        };
        redirect(errors, 2);
        if (!output.empty()) {
            redirect(output, 1);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    started_ = pid_ > 0;
}

Child::~Child() {
    Stop();
}

bool Child::Running() {
    if (started_ && !ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
        ended_ = true;
    }
    return started_ && !ended_;
}

bool Child::Wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (Running()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void Child::Stop() {
    if (Running()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        ended_ = true;
    }
}

} // namespace quenlith::test
