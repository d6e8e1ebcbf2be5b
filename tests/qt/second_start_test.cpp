// The running program's socket for second starts, with the program as a real child process
// (offscreen) and real connections: what it will not hear (more connections than it hears at
// once, a stream without a line end, a connection that asks nothing, one of another user) it
// closes, and none of it keeps a later second start from bringing the panel forward; a socket
// file that goes away is made again; a second start reads no font configuration.
#include "processes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quenlith::test::Child;
using quenlith::test::ReadFile;
using quenlith::test::TempDir;
using quenlith::test::WaitFor;
using quenlith::test::WriteFile;

// As many connections as the program hears at once.
constexpr int kHeardAtOnce = 16;
const std::string kRequest = "bring forward\n";
const std::string kAnswer = "brought forward\n";

// A connection's descriptor, closed at the end.
class Connection {
  public:
    explicit Connection(int fd = -1) : fd_(fd) {}
    Connection(Connection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Connection& operator=(Connection&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Connection() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

sockaddr_un AddressOf(const fs::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    return address;
}

// A socket whose reads and writes give up after 30 s, so that a program that never closes
// fails the test instead of hanging it. Only calls that are safe after a fork.
int Socket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

// A connection to the program's socket; false (errno set) when it cannot be made.
Connection Connect(const fs::path& socket) {
    Connection connection(Socket());
    const sockaddr_un address = AddressOf(socket);
    if (::connect(connection.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Connection();
    }
    return connection;
}

// What the program sent on `fd` before it closed the connection; nothing when the connection
// was still open after 30 s.
std::optional<std::string> UntilClosed(int fd) {
    std::string received;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno == ECONNRESET) {
            return received;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

// The sockets that process `pid` holds.
int SocketsOf(pid_t pid) {
    int sockets = 0;
    std::error_code error;
    fs::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        if (fs::read_symlink(entry->path(), error).native().starts_with("socket:")) {
            ++sockets;
        }
    }
    return sockets;
}

class ListenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(Work());
        fs::create_directories(Runtime());
        ::chmod(Runtime().c_str(), 0700);
        WriteFile(Work() / "qnlset.dat", "\"" + Work().native() + "/\",\"" + Work().native() + "/\",1,0\r\n");
        environment_ = {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + Runtime().native(),
                        "QT_QPA_PLATFORM=offscreen"};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                environment_.push_back(std::string(name) + "=" + value);
            }
        }
    }

    fs::path Work() const { return dir_.path() / "work"; }
    fs::path Runtime() const { return dir_.path() / "runtime"; }

    // The program, once it listens: `socket_` is its socket file. With `descriptors`, it may
    // open no more than that many.
    void StartProgram(rlim_t descriptors = 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        if (descriptors != 0) {
            const rlimit lower{descriptors, limit.rlim_max};
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
        }
        program_ = std::make_unique<Child>(QUENLITH_HELPER, Work(), environment_, dir_.path() / "errors");
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ASSERT_TRUE(program_->started());
        ASSERT_TRUE(WaitFor([&] {
            std::error_code error;
            for (const fs::directory_entry& entry : fs::directory_iterator(Runtime(), error)) {
                if (entry.path().filename().native().starts_with("quenlith-helper-") && entry.is_socket()) {
                    socket_ = entry.path();
                    return true;
                }
            }
            return false;
        })) << ReadFile(dir_.path() / "errors");
    }

    // A second start in the working folder reaches the running program, which brings its panel
    // forward, and ends without a message. (One that cannot reach it waits on its "already
    // running" message, which offscreen nobody closes.)
    ::testing::AssertionResult SecondStartWorks() {
        Child second(QUENLITH_HELPER, Work(), environment_, dir_.path() / "second-errors");
        if (!second.started()) {
            return ::testing::AssertionFailure() << "the second start did not start";
        }
        if (!second.Wait(30s)) {
            return ::testing::AssertionFailure() << "the second start did not reach the running program";
        }
        if (!WIFEXITED(second.status()) || WEXITSTATUS(second.status()) != 0) {
            return ::testing::AssertionFailure() << "the second start ended with status " << second.status()
                                                 << ": " << ReadFile(dir_.path() / "second-errors");
        }
        if (!program_->Running()) {
            return ::testing::AssertionFailure()
                   << "the running program ended: " << ReadFile(dir_.path() / "errors");
        }
        return ::testing::AssertionSuccess();
    }

    TempDir dir_;
    std::vector<std::string> environment_;
    std::unique_ptr<Child> program_;
    fs::path socket_;
};

// More idle connections than the program has descriptors for, held open: it hears a few and
// closes the rest at once, closes the few after their second, and goes on listening.
TEST_F(ListenerTest, AFloodOfIdleConnectionsKeepsNoSecondStartOut) {
    constexpr rlim_t kDescriptors = 256;
    constexpr int kFlood = 300;
    StartProgram(kDescriptors);
    ASSERT_FALSE(HasFatalFailure());
    const int idle = SocketsOf(program_->pid());
    int most = idle;
    std::vector<Connection> flood;
    for (int i = 0; i < kFlood; ++i) {
        Connection connection = Connect(socket_);
        ASSERT_TRUE(connection) << "connection " << i << ": " << std::strerror(errno);
        flood.push_back(std::move(connection));
        most = std::max(most, SocketsOf(program_->pid()));
    }
    // Its own few, those it hears, and the one it is taking.
    EXPECT_LE(most, idle + kHeardAtOnce + 4) << "the program holds the connections it does not hear";
    EXPECT_TRUE(SecondStartWorks());
    for (std::size_t i = 0; i < flood.size(); ++i) {
        ASSERT_EQ(UntilClosed(flood[i].fd()), "") << "connection " << i << " was not closed by the program";
    }
    EXPECT_TRUE(SecondStartWorks());
}

// A stream without a line end: the program closes the connection once it holds a few KiB of
// it, so what it could take is what the socket buffers hold, not what the sender sends.
TEST_F(ListenerTest, AStreamWithoutALineEndIsCutOff) {
    StartProgram();
    ASSERT_FALSE(HasFatalFailure());
    const Connection connection = Connect(socket_);
    ASSERT_TRUE(connection) << std::strerror(errno);
    const std::string chunk(64 * 1024, 'x');
    constexpr std::size_t kGiveUp = 64 << 20;
    std::size_t sent = 0;
    ssize_t n = 0;
    while (sent < kGiveUp && (n = ::send(connection.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL)) > 0) {
        sent += static_cast<std::size_t>(n);
    }
    ASSERT_LT(n, 0) << "the program took " << sent << " bytes without a line end";
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET)
        << "not closed by the program: " << std::strerror(errno);
    EXPECT_LT(sent, std::size_t{4} << 20);
    EXPECT_TRUE(SecondStartWorks());
}

// A connection that does not ask as a second start does: closed, without an answer, also when
// it sends nothing at all.
struct Unasked {
    const char* what;
    std::string sent;
};

void PrintTo(const Unasked& row, std::ostream* os) {
    *os << row.what;
}

class UnaskedTest : public ListenerTest, public ::testing::WithParamInterface<Unasked> {};

TEST_P(UnaskedTest, IsClosedWithoutAnAnswer) {
    StartProgram();
    ASSERT_FALSE(HasFatalFailure());
    const Connection connection = Connect(socket_);
    ASSERT_TRUE(connection) << std::strerror(errno);
    const std::string& sent = GetParam().sent;
    ASSERT_EQ(::send(connection.fd(), sent.data(), sent.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(sent.size()));
    EXPECT_EQ(UntilClosed(connection.fd()), "");
    EXPECT_TRUE(SecondStartWorks());
}

INSTANTIATE_TEST_SUITE_P(Program, UnaskedTest,
                         ::testing::Values(Unasked{"NothingSent", ""},
                                           Unasked{"PartOfTheRequest", "bring for"},
                                           Unasked{"AnotherLine", "hello\n"}),
                         [](const auto& test) { return std::string(test.param.what); });

// A connection of another user, through a socket that its permissions would let it reach (a
// lax runtime folder): connected, and closed without an answer.
TEST_F(ListenerTest, AnotherUsersConnectionIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to connect as another user";
    }
    StartProgram();
    ASSERT_FALSE(HasFatalFailure());
    for (const fs::path& folder : {dir_.path(), Runtime()}) {
        ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    }
    ASSERT_EQ(::chmod(socket_.c_str(), 0777), 0);
    // The client's exit statuses.
    enum : int { kRefused = 0, kAnswered = 1, kUnreachable = 2, kNotNobody = 3 };
    const sockaddr_un address = AddressOf(socket_);
    const pid_t client = ::fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        // As nobody (setpriv --reuid=65534 --regid=65534 --clear-groups), with calls that are
        // safe after a fork only.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(kNotNobody);
        }
        const int fd = Socket();
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(kUnreachable);
        }
        if (::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(kRequest.size())) {
            ::_exit(kRefused);
        }
        char answer[64];
        ::_exit(::read(fd, answer, sizeof answer) > 0 ? kAnswered : kRefused);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(client, &status, 0), client);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kRefused)
        << "1: answered, 2: could not connect, 3: could not become nobody";
    // Qt takes no runtime folder that others may enter.
    ASSERT_EQ(::chmod(Runtime().c_str(), 0700), 0);
    EXPECT_TRUE(SecondStartWorks());
}

// A second start reads no font configuration: it only asks the running program, and a cold read
// of the fonts on a disk busy with a long copy waits behind the copy's writes for seconds. Its
// configuration file is a FIFO here, which a reader holds open (or waits in open) until a writer
// comes: a writer's open that does not block succeeds only then.
TEST_F(ListenerTest, ASecondStartReadsNoFontConfiguration) {
    StartProgram();
    ASSERT_FALSE(HasFatalFailure());
    const fs::path fonts = dir_.path() / "fonts.conf";
    ASSERT_EQ(::mkfifo(fonts.c_str(), 0600), 0);
    std::vector<std::string> environment = environment_;
    environment.push_back("FONTCONFIG_FILE=" + fonts.native());
    Child second(QUENLITH_HELPER, Work(), environment, dir_.path() / "second-errors");
    ASSERT_TRUE(second.started());
    bool read = false;
    ASSERT_TRUE(WaitFor([&] {
        const int writer = ::open(fonts.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            read = true;
            ::close(writer); // the reader sees an empty file, and goes on
        }
        return !second.Running();
    })) << "the second start did not end";
    EXPECT_FALSE(read) << "the second start read the font configuration";
    EXPECT_TRUE(WIFEXITED(second.status()) && WEXITSTATUS(second.status()) == 0)
        << "status " << second.status() << ": " << ReadFile(dir_.path() / "second-errors");
}

// The socket file gone from the runtime folder, or something else in its place: the program
// makes its socket again, and a later second start reaches it.
struct Gone {
    const char* what;
    void (*take)(const fs::path& socket);
};

void PrintTo(const Gone& row, std::ostream* os) {
    *os << row.what;
}

class SocketFileGoneTest : public ListenerTest, public ::testing::WithParamInterface<Gone> {};

TEST_P(SocketFileGoneTest, IsMadeAgain) {
    StartProgram();
    ASSERT_FALSE(HasFatalFailure());
    GetParam().take(socket_);
    ASSERT_TRUE(WaitFor([&] { return fs::is_socket(socket_); })) << "no socket file after 30 s";
    EXPECT_TRUE(SecondStartWorks());
}

INSTANTIATE_TEST_SUITE_P(Program, SocketFileGoneTest,
                         ::testing::Values(Gone{"Removed",
                                                [](const fs::path& socket) { fs::remove(socket); }},
                                           Gone{"MovedAway",
                                                [](const fs::path& socket) {
                                                    fs::rename(socket, socket.parent_path() / "moved");
                                                }},
                                           Gone{"ReplacedByAFile",
                                                [](const fs::path& socket) {
                                                    WriteFile(socket.parent_path() / "file", "");
                                                    fs::rename(socket.parent_path() / "file", socket);
                                                }},
                                           Gone{"RuntimeFolderRemoved",
                                                [](const fs::path& socket) {
                                                    // The program may be making its socket in it again
                                                    // meanwhile.
                                                    std::error_code error;
                                                    fs::remove_all(socket.parent_path(), error);
                                                }}),
                         [](const auto& test) { return std::string(test.param.what); });

} // namespace
