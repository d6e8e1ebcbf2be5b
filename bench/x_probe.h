// What the benchmarks on an X display do there, as a user and an onlooker would: find a window
// by its title, click in it through the pointer, ask the window manager to close it, and watch
// through the X server whether it is mapped and what its pixels show.
#pragma once

#include "process_probe.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/uio.h>

namespace quenlith::bench {

// The viewable window titled exactly `title`, waited for. xdotool's own wait (--sync) can end in
// an error when a window goes while it looks: it is asked again instead.
inline xcb_window_t FindWindow(const char* title) {
    const auto deadline = Clock::now() + kWaitLimit;
    std::string ids;
    while (Run({"xdotool", "search", "--onlyvisible", "--name", std::string("^") + title + "$"}, &ids) != 0 ||
           ids.empty()) {
        if (Clock::now() > deadline) {
            Fail(std::string("no window ") + title);
        }
        ids.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

    // The screen's pixels in the rectangle at (x, y).
    std::vector<std::uint8_t> Pixels(int x, int y, int width, int height) {
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), ~0U),
            nullptr);
        std::vector<std::uint8_t> pixels;
        if (reply != nullptr) {
            const std::uint8_t* data = xcb_get_image_data(reply);
            pixels.assign(data, data + xcb_get_image_data_length(reply));
        }
        std::free(reply);
        return pixels;
    }

    // The screen place of `window`'s top-left corner.
    std::pair<int, int> Origin(xcb_window_t window) {
        xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
        if (place == nullptr) {
            Fail("no window to place");
        }
        const std::pair<int, int> origin{place->dst_x, place->dst_y};
        std::free(place);
        return origin;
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

// Places in the program's windows, in pixels: the right end of "/\\" in the panel (the window
// that shows, 7 pixels into the main window's client area; past the file list's right edge, so
// that the list does not cover it), and "V" in the collapsed bar.
inline constexpr int kCollapseX = 357, kCollapseY = 9;
inline constexpr int kRestoreX = 36, kRestoreY = 9;
inline constexpr const char* kPanelTitle = "Quenlith helper";
inline constexpr const char* kBarTitle = "Form2";

// Where the panel shows on the screen at a start, in pixels: the designed client area at
// (146, 167), the panel at (7, 7) in it.
inline constexpr int kPanelLeft = 153, kPanelTop = 174;

// The program started in `folder` (through `launcher` when one is given: Wine for the Windows
// program), once its panel shows; stopped at the end.
class Program {
  public:
    Program(X& x, const std::string& program, const fs::path& folder, const std::string& launcher = {})
        : pid_(launcher.empty() ? Spawn(program, folder) : Spawn(launcher, folder, program.c_str())),
          panel_(FindWindow(kPanelTitle)) {
        // The window that shows the panel may be larger than it, shaped to it (the Windows
        // program's): the panel's place in it, from where it shows at a start.
        const auto [x0, y0] = x.Origin(panel_);
        insetX_ = kPanelLeft - x0;
        insetY_ = kPanelTop - y0;
    }
    ~Program() { Stop(pid_); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Pid() const { return pid_; }
    xcb_window_t Panel() const { return panel_; }
    // A click at (x, y) in the panel.
    Clock::time_point Click(X& x, int panelX, int panelY) const {
        return x.Click(panel_, insetX_ + panelX, insetY_ + panelY);
    }

  private:
    pid_t pid_;
    xcb_window_t panel_;
    int insetX_ = 0, insetY_ = 0;
};

// A request and the moment its answer was seen.
struct Answer {
    Clock::time_point asked;
    Clock::time_point answered;
    double Milliseconds() const { return Ms(answered - asked); }
};

// "/\\" clicked, and the panel seen gone from the screen (folded into the bar).
inline Answer Fold(X& x, const Program& program) {
    Answer answer{program.Click(x, kCollapseX, kCollapseY), {}};
    if (!Until([&] { return !x.Viewable(program.Panel()); })) {
        Fail("the panel does not collapse");
    }
    answer.answered = Clock::now();
    return answer;
}

// The bar's "V" clicked, and the panel back on the screen.
inline void Unfold(X& x, const Program& program) {
    x.Click(FindWindow(kBarTitle), kRestoreX, kRestoreY);
    if (!Until([&] { return x.Viewable(program.Panel()); })) {
        Fail("the panel does not come back");
    }
}

} // namespace quenlith::bench
