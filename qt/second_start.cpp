#include "second_start.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenlith::qt::SecondStart {

namespace {

const QByteArray kRequest = "bring forward\n";
const QByteArray kAnswer = "brought forward\n";
// How long a second start waits for the running program, which may be busy with a long copy.
constexpr int kAnswerWaitMs = 15000;
// A second start that the running program closed without an answer (it was hearing as many
// connections as it hears at once) tries again after this pause, until its wait is over.
constexpr int kAgainMs = 100;
// Connections heard at once; one second start needs one, for a moment.
constexpr int kMostHeard = 16;
// The bytes a connection may send before its line ends; the request is far shorter.
constexpr qint64 kMostRequestBytes = 4096;
// A connection that has not sent its request by then is closed.
constexpr int kRequestWaitMs = 1000;
// How long a socket that could not be made again waits before it is tried again.
constexpr int kListenAgainMs = 5000;

// The process at the other end of `socket` runs as this program's user.
bool SameUser(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, not the peer itself; a failed call counts as a
    // different user.
    return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) ==
               0 &&
           peer.uid == ::geteuid();
}

// The socket at `path` itself (a symbolic link is not followed); false when there is none, or
// something else is there.
bool Identify(const QString& path, dev_t& device, ino_t& inode) {
    struct stat entry {};
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0 || !S_ISSOCK(entry.st_mode)) {
        return false;
    }
    device = entry.st_dev;
    inode = entry.st_ino;
    return true;
}

} // namespace

QString ServerName() {
    struct stat folder {};
    if (::stat(".", &folder) != 0) {
        return {};
    }
    // Qt makes the runtime folder the user's own, mode 700, when it is missing or lax.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        return {};
    }
    // In hexadecimal: device 2049 and inode 255 end the name in -801-ff.
    return runtime + QStringLiteral("/quenlith-helper-%1-%2")
                         .arg(static_cast<qulonglong>(folder.st_dev), 0, 16)
                         .arg(static_cast<qulonglong>(folder.st_ino), 0, 16);
}

Listener::Listener(std::function<void()> bringForward) : bringForward_(std::move(bringForward)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &Listener::Answer);
}

Listener::~Listener() {
    changes_.reset();
    if (inotify_ >= 0) {
        ::close(inotify_);
    }
}

bool Listener::Listen() {
    const QString name = ServerName();
    if (name.isEmpty()) {
        return false;
    }
    // The watch on a socket file that is going comes off first, so that its end wakes nobody.
    if (watch_ >= 0) {
        ::inotify_rm_watch(inotify_, watch_);
        watch_ = -1;
    }
    server_.close();
    QLocalServer::removeServer(name);
    if (!server_.listen(name)) {
        return false;
    }
    Watch();
    return true;
}

void Listener::Watch() {
    if (inotify_ < 0) {
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0) {
            // Without inotify the socket is not watched: one that goes away stays away.
            return;
        }
        changes_ = std::make_unique<QSocketNotifier>(inotify_, QSocketNotifier::Read);
        connect(changes_.get(), &QSocketNotifier::activated, this, &Listener::SocketFileChanged);
    }
    // Its removal is a change of its link count (IN_ATTRIB): the listening socket keeps the file
    // itself alive, so IN_DELETE_SELF would come only once the server is closed.
    const QString name = server_.fullServerName();
    watch_ = ::inotify_add_watch(inotify_, QFile::encodeName(name).constData(),
                                 IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW);
    // The file went, or something else took its place, between Qt's making it and the watch,
    // which then tells nothing of it: the socket is made again from the event loop. (Gone after
    // the watch, the watch tells.)
    const bool gone = watch_ < 0 && errno == ENOENT;
    if (!Identify(name, device_, inode_) || gone) {
        QTimer::singleShot(0, this, &Listener::SocketFileChanged);
    }
}

void Listener::SocketFileChanged() {
    alignas(inotify_event) char events[4096];
    while (inotify_ >= 0 && ::read(inotify_, events, sizeof events) > 0) {
    }
    // A change of its mode or owner leaves the file in place; any other change, or a server that
    // Qt closed after a failed accept (it removes the file then), takes a new socket.
    dev_t device = 0;
    ino_t inode = 0;
    if (server_.isListening() && Identify(server_.fullServerName(), device, inode) && device == device_ &&
        inode == inode_) {
        return;
    }
    // One that cannot be made now (its folder being removed as it is made) is tried again a
    // little later, until it is made.
    if (!Listen()) {
        QTimer::singleShot(kListenAgainMs, this, &Listener::SocketFileChanged);
    }
}

void Listener::Answer() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (heard_ >= kMostHeard || !SameUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++heard_;
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            --heard_;
            socket->deleteLater();
        });
        // Qt reads no more than this from the socket; a connection that fills it without a line
        // end is closed.
        socket->setReadBufferSize(kMostRequestBytes);
        QTimer::singleShot(kRequestWaitMs, socket, [socket] { socket->abort(); });
        const auto read = [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() >= kMostRequestBytes) {
                    socket->abort();
                }
                return;
            }
            if (socket->readLine(kRequest.size() + 1) == kRequest) {
                bringForward_();
                socket->write(kAnswer);
            }
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, socket, read);
        read();
    }
}

namespace {

enum class Asked { kAnswered, kClosed, kUnreachable };

Asked Ask(const QString& name, const QDeadlineTimer& deadline) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
        return Asked::kUnreachable;
    }
    socket.write(kRequest);
    bool sent = socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
    while (sent && !socket.canReadLine()) {
        sent = socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    if (sent) {
        return socket.readLine() == kAnswer ? Asked::kAnswered : Asked::kUnreachable;
    }
    return socket.error() == QLocalSocket::PeerClosedError ? Asked::kClosed : Asked::kUnreachable;
}

} // namespace

bool AskToBringForward() {
    const QString name = ServerName();
    if (name.isEmpty()) {
        return false;
    }
    const QDeadlineTimer deadline(kAnswerWaitMs);
    for (;;) {
        switch (Ask(name, deadline)) {
        case Asked::kAnswered:
            return true;
        case Asked::kUnreachable:
            return false;
        case Asked::kClosed:
            if (deadline.remainingTime() <= kAgainMs) {
                return false;
            }
            QThread::msleep(kAgainMs);
            break;
        }
    }
}

} // namespace quenlith::qt::SecondStart
