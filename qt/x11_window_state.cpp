#include "x11_window_state.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace quenlith::qt {

namespace X11WindowState {

namespace {

xcb_connection_t* Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    const auto* x11 = qApp == nullptr ? nullptr : qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 == nullptr ? nullptr : x11->connection();
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The root window of `window`'s screen; XCB_WINDOW_NONE when the server cannot tell.
xcb_window_t RootOf(xcb_connection_t* connection, xcb_window_t window) {
    const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &std::free);
    return geometry ? geometry->root : xcb_window_t{XCB_WINDOW_NONE};
}

// The name that the window manager gives itself (_NET_WM_NAME of the window that
// _NET_SUPPORTING_WM_CHECK names on `root`), or "" when it gives none.
std::string WindowManagerName(xcb_connection_t* connection, xcb_window_t root) {
    const auto property = [connection](xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        return std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>(
            xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, 64),
                                   nullptr),
            &std::free);
    };
    const auto check = property(root, Atom(connection, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    if (!check || check->format != 32 || xcb_get_property_value_length(check.get()) != 4) {
        return {};
    }
    const xcb_window_t manager = *static_cast<const xcb_window_t*>(xcb_get_property_value(check.get()));
    const auto name = property(manager, Atom(connection, "_NET_WM_NAME"), Atom(connection, "UTF8_STRING"));
    if (!name || name->format != 8) {
        return {};
    }
    return {static_cast<const char*>(xcb_get_property_value(name.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(name.get()))};
}

// The EWMH request for a mapped window: a client message to the root window, which the window
// manager answers by updating the window's _NET_WM_STATE.
void SendState(xcb_connection_t* connection, xcb_window_t window) {
    const xcb_window_t root = RootOf(connection, window);
    if (root == XCB_WINDOW_NONE) {
        return;
    }
    const xcb_atom_t state = Atom(connection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t above = Atom(connection, "_NET_WM_STATE_ABOVE");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE || above == XCB_ATOM_NONE) {
        return;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = state;
    message.data.data32[0] = 1; // _NET_WM_STATE_ADD
    message.data.data32[1] = skipTaskbar;
    message.data.data32[2] = above;
    message.data.data32[3] = 1; // sent by a normal application
    // xcb_send_event copies exactly 32 bytes: the size of every X event.
    static_assert(sizeof(message) == 32);
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

class ShowWatcher : public QObject {
  public:
    explicit ShowWatcher(QWidget& window) : QObject(&window), window_(window) {}

    // The show event comes before Qt maps the window, and a window manager ignores state
    // requests for a window it does not manage yet; so the request goes out from the event loop,
    // after the map request, which the server handles first.
    void Schedule() {
        QMetaObject::invokeMethod(
            this,
            [this] {
                xcb_connection_t* connection = Connection();
                if (connection != nullptr && window_.isVisible()) {
                    SendState(connection, static_cast<xcb_window_t>(window_.winId()));
                }
            },
            Qt::QueuedConnection);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched == &window_) {
            Schedule();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QWidget& window_;
};

} // namespace

void KeepAboveOffTaskbar(QWidget& window) {
    if (Connection() == nullptr) {
        return;
    }
    auto* watcher = new ShowWatcher(window);
    window.installEventFilter(watcher);
    if (window.isVisible()) {
        watcher->Schedule();
    }
}

std::optional<QPoint> PlaceOnScreen(const QWidget& window) {
    xcb_connection_t* connection = Connection();
    if (connection == nullptr || !window.isVisible()) {
        return std::nullopt;
    }
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_window_t root = RootOf(connection, id);
    if (root == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    const std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> place(
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, id, root, 0, 0),
                                        nullptr),
        &std::free);
    if (!place) {
        return std::nullopt;
    }
    return QPoint(place->dst_x, place->dst_y);
}

void KeepPlaceAcrossShow(QWidget& window) {
    xcb_connection_t* connection = Connection();
    QWindow* handle = window.windowHandle();
    if (connection == nullptr || handle == nullptr || handle->handle() == nullptr || window.isVisible()) {
        return;
    }
    const xcb_window_t root = RootOf(connection, static_cast<xcb_window_t>(window.winId()));
    if (root != XCB_WINDOW_NONE && WindowManagerName(connection, root) == "Weston WM") {
        handle->destroy(); // the next show creates it again, at the widget's place
    }
}

void AskToMove(const QWidget& window, QPoint place) {
    xcb_connection_t* connection = Connection();
    if (connection == nullptr || !window.isVisible()) {
        return;
    }
    const std::uint32_t values[] = {static_cast<std::uint32_t>(place.x()),
                                    static_cast<std::uint32_t>(place.y())};
    xcb_configure_window(connection, static_cast<xcb_window_t>(window.winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(connection);
}

} // namespace X11WindowState

} // namespace quenlith::qt
