// "current files" on a shared folder of many files, in the real program on an X display, driven
// by the pointer (the X server's XTEST input) and watched through the X server:
//   - open: from the click on "current files" until the list's first row shows on the screen,
//     against the folder read beside it in the same pair: `ls -1 -U FOLDER | wc -l`, and a
//     fresh all-files listing's read of the folder in this process; ratios of each pair, min
//     and median;
//   - the panel meanwhile: "/\" clicked 20 ms after "current files" (where the list, once shown,
//     does not cover it), and the time until the panel has left the screen (collapsed).
// A click's time is when the X server has taken it. The shared folder holds `files`
// other files ("Move files" off, so that no pass runs), made in a temporary folder and removed
// at the end. Runs on the X display in DISPLAY:
//   tests/x11/with_x11.sh build/release/bench/file_list_bench
//       build/release/qt/quenlith-helper [pairs = 7] [files = 100000]
#include "quenlith/listing.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Places in pixels. In the panel (the window that shows, 7 pixels into the main window's client
// area): "current files", and the right end of "/\", past the file list's right edge. On the
// screen: the file list's first row (its client area lies at the design's 1140, 1515 twips: 76,
// 101 pixels). In the collapsed bar: its "V".
constexpr int kCurrentFilesX = 339, kCurrentFilesY = 61;
constexpr int kCollapseX = 357, kCollapseY = 9;
constexpr int kRowX = 78, kRowY = 102, kRowWidth = 150, kRowHeight = 13;
constexpr int kRestoreX = 36, kRestoreY = 9;
// Bounds for a run gone wrong, not timings: each wait ends as soon as its condition holds.
constexpr auto kLimit = 30s;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v[v.size() / 2];
}

double Min(const std::vector<double>& v) {
    return v.empty() ? -1.0 : *std::min_element(v.begin(), v.end());
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "file_list_bench: %s\n", what.c_str());
    std::exit(1);
}

// Runs `argv` to its end, its output into `out` when given (else thrown away); its status.
int Run(std::vector<std::string> argv, std::string* out = nullptr) {
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        Fail("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        Fail("cannot run " + argv[0]);
    }
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        if (out != nullptr) {
            out->append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The viewable window titled exactly `title`, waited for. xdotool's own wait (--sync) can end in
// an error when a window goes while it looks: it is asked again instead.
xcb_window_t FindWindow(const char* title) {
    const auto deadline = Clock::now() + kLimit;
    std::string ids;
    while (Run({"xdotool", "search", "--onlyvisible", "--name", std::string("^") + title + "$"}, &ids) != 0 ||
           ids.empty()) {
        if (Clock::now() > deadline) {
            Fail(std::string("no window ") + title);
        }
        ids.clear();
        std::this_thread::sleep_for(5ms);
    }
    return static_cast<xcb_window_t>(std::stoul(ids));
}

class X {
  public:
    X() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) {
            Fail("no X display (run it through tests/x11/with_x11.sh)");
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~X() { xcb_disconnect(connection_); }
    X(const X&) = delete;
    X& operator=(const X&) = delete;

    // False also for a window that is gone.
    bool Viewable(xcb_window_t window) {
        xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool viewable = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    // The screen's pixels of the file list's first row.
    std::vector<std::uint8_t> Row() {
        xcb_get_image_reply_t* reply =
            xcb_get_image_reply(connection_,
                                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, kRowX, kRowY,
                                              kRowWidth, kRowHeight, ~0U),
                                nullptr);
        std::vector<std::uint8_t> pixels;
        if (reply != nullptr) {
            const std::uint8_t* data = xcb_get_image_data(reply);
            pixels.assign(data, data + xcb_get_image_data_length(reply));
        }
        std::free(reply);
        return pixels;
    }

    // A left click at (x, y) in `window` through the pointer, as a user's (the XTEST
    // extension's fake input); the time the X server has taken it.
    Clock::time_point Click(xcb_window_t window, int x, int y) {
        xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
            connection_,
            xcb_translate_coordinates(connection_, window, root_, static_cast<std::int16_t>(x),
                                      static_cast<std::int16_t>(y)),
            nullptr);
        if (place == nullptr) {
            Fail("no window to click");
        }
        FakeInput(XCB_MOTION_NOTIFY, 0, place->dst_x, place->dst_y);
        std::free(place);
        FakeInput(XCB_BUTTON_PRESS, 1, 0, 0);
        FakeInput(XCB_BUTTON_RELEASE, 1, 0, 0);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        return Clock::now();
    }

    // Asks the window manager to close `window`, as its close box does.
    void Close(xcb_window_t window) {
        const char name[] = "_NET_CLOSE_WINDOW";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        if (atom == nullptr) {
            Fail("no _NET_CLOSE_WINDOW");
        }
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom->atom;
        message.data.data32[1] = 2; // from a pager or taskbar
        std::free(atom);
        xcb_send_event(connection_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection_);
    }

  private:
    // XTEST's FakeInput request, with no header of its own to build it from.
    void FakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
        struct Request {
            std::uint8_t major = 0, minor = 0;
            std::uint16_t length = 0;
            std::uint8_t type, detail, pad0[2] = {};
            std::uint32_t time = 0; // now
            xcb_window_t root;
            std::uint8_t pad1[8] = {};
            std::int16_t x, y;
            std::uint8_t pad2[7] = {};
            std::uint8_t device = 0;
        } request{.type = type, .detail = detail, .root = root_, .x = x, .y = y};
        static_assert(sizeof(Request) == 36);
        static xcb_extension_t xtest{"XTEST", 0};
        const xcb_protocol_request_t header{2, &xtest, 2 /* FakeInput */, 1};
        iovec parts[4] = {};
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof request;
        if (xcb_send_request(connection_, 0, parts + 2, &header) == 0) {
            Fail("no XTEST fake input");
        }
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
};

template <typename Condition> bool Until(Condition done) {
    const auto deadline = Clock::now() + kLimit;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// A folder of the program's own: its settings ("Move files" off), a shared folder of `files`
// other files, an mp3 folder.
fs::path MakeSetup(int files) {
    char pattern[] = "/tmp/qfl-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        Fail("mkdtemp");
    }
    fs::path folder = pattern;
    fs::create_directories(folder / "shared");
    fs::create_directories(folder / "mp3");
    std::ofstream(folder / "qnlset.dat", std::ios::binary)
        << '"' << (folder / "shared").native() << "/\",\"" << (folder / "mp3").native() << "/\",0,0\r\n";
    const char* kinds[] = {"photo %06d.jpg", "notes %06d.txt", "Document %06d.pdf", "video clip %06d.mkv"};
    for (int i = 0; i < files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, kinds[i % 4], i);
        const int fd = ::open((folder / "shared" / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::close(fd) != 0) {
            Fail(std::string("cannot make ") + name);
        }
    }
    return folder;
}

double TimeLs(const fs::path& shared) {
    const auto start = Clock::now();
    if (Run({"sh", "-c", "ls -1 -U \"$0\" | wc -l", shared.native()}) != 0) {
        Fail("ls failed");
    }
    return Ms(Clock::now() - start);
}

double TimeListingRead(const fs::path& shared) {
    const auto start = Clock::now();
    quenlith::Listing listing(quenlith::kAllFilesPattern);
    if (!listing.SetFolder(shared)) {
        Fail("the listing cannot read " + shared.native());
    }
    return Ms(Clock::now() - start);
}

class Program {
  public:
    Program(const std::string& program, const fs::path& folder) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(folder.c_str()) != 0) {
                ::_exit(126);
            }
            std::freopen("/dev/null", "w", stderr);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        panel_ = FindWindow("Quenlith helper");
    }
    ~Program() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    xcb_window_t Panel() const { return panel_; }

  private:
    pid_t pid_ = -1;
    xcb_window_t panel_ = 0;
};

// The list's first row as it is once shown, from a first opening; every measured one must
// show the same.
std::vector<std::uint8_t> ShownRow(X& x, const Program& program) {
    x.Click(program.Panel(), kCurrentFilesX, kCurrentFilesY);
    const xcb_window_t list = FindWindow("File list");
    std::vector<std::uint8_t> row = x.Row();
    // Settled: the same for half a second.
    for (auto stable = Clock::now(); Clock::now() - stable < 500ms;) {
        std::this_thread::sleep_for(20ms);
        if (std::vector<std::uint8_t> now = x.Row(); now != row) {
            row = std::move(now);
            stable = Clock::now();
        }
    }
    x.Close(list);
    if (!Until([&] { return !x.Viewable(list); })) {
        Fail("the file list stays open");
    }
    return row;
}

// Waits until the file list shows `row`, then closes it; the time it was first seen.
Clock::time_point ShownThenClosed(X& x, const std::vector<std::uint8_t>& row) {
    if (!Until([&] { return x.Row() == row; })) {
        Fail("the file list does not show its names");
    }
    const Clock::time_point shown = Clock::now();
    const xcb_window_t list = FindWindow("File list");
    x.Close(list);
    if (!Until([&] { return !x.Viewable(list) && x.Row() != row; })) {
        Fail("the file list stays open");
    }
    return shown;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [pairs] [files]\n", argv[0]);
        return 2;
    }
    const std::string programPath = fs::absolute(argv[1]);
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const int files = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100'000;

    X x;
    const fs::path folder = MakeSetup(files);
    const fs::path shared = folder / "shared";
    std::vector<double> ls, listing, open, toLs, toListing, clickAt, clickDelay;
    {
        Program program(programPath, folder);
        const std::vector<std::uint8_t> row = ShownRow(x, program);
        for (int pair = 0; pair < pairs; ++pair) {
            ls.push_back(TimeLs(shared));
            listing.push_back(TimeListingRead(shared));
            const Clock::time_point clicked = x.Click(program.Panel(), kCurrentFilesX, kCurrentFilesY);
            open.push_back(Ms(ShownThenClosed(x, row) - clicked));
            toLs.push_back(open.back() / ls.back());
            toListing.push_back(open.back() / listing.back());

            // The panel while the list opens: "/\" 20 ms after "current files".
            const Clock::time_point opened = x.Click(program.Panel(), kCurrentFilesX, kCurrentFilesY);
            std::this_thread::sleep_until(opened + 20ms);
            const Clock::time_point collapse = x.Click(program.Panel(), kCollapseX, kCollapseY);
            if (!Until([&] { return !x.Viewable(program.Panel()); })) {
                Fail("the panel does not collapse");
            }
            clickDelay.push_back(Ms(Clock::now() - collapse));
            clickAt.push_back(Ms(collapse - opened));
            // The panel back, then the list, shown by now, closed.
            x.Click(FindWindow("Form2"), kRestoreX, kRestoreY);
            if (!Until([&] { return x.Viewable(program.Panel()); })) {
                Fail("the panel does not come back");
            }
            ShownThenClosed(x, row);
        }
    }
    std::error_code ec;
    fs::remove_all(folder, ec);

    std::printf("\"current files\" on %d files, %d pairs; medians, ms\n", files, pairs);
    std::printf("  ls -1 -U | wc -l %8.1f\n", Median(ls));
    std::printf("  listing's read   %8.1f\n", Median(listing));
    std::printf("  open until shown %8.1f\n", Median(open));
    std::printf("%-34s %8s %8s  goal\n", "ratio of each pair", "min", "median");
    std::printf("%-34s %8.2f %8.2f  <= 2\n", "  open / ls -1 -U | wc -l", Min(toLs), Median(toLs));
    std::printf("%-34s %8.2f %8.2f  <= 2\n", "  open / listing's read", Min(toListing), Median(toListing));
    std::printf("%-34s %8.1f %8.1f  <= 50 ms (clicked %.1f ms after \"current files\")\n",
                "  \"/\\\" answered after, ms", Min(clickDelay), Median(clickDelay), Median(clickAt));
    return 0;
}
