/*
 * Carries one request line and one answer line between two starts over a local socket. Both sides
 * work out the socket's name from their current folder, so they meet only when they share it. The
 * listener works from event loop signals, while the asking side blocks and needs no loop.
 */
#include "second_start.h"

#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenlith::qt::SecondStart {

namespace {

const QByteArray kRequest = "bring forward\n";
const QByteArray kAnswer = "brought forward\n";
// How long a second start waits for the running program, which may be busy with a long copy.
constexpr int kAnswerWaitMs = 15000;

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

bool Listener::Listen() {
    const QString name = ServerName();
    if (name.isEmpty()) {
        return false;
    }
    // A socket file left behind would make listen fail.
    QLocalServer::removeServer(name);
    return server_.listen(name);
}

void Listener::Answer() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!SameUser(*socket)) {
            socket->abort();
            continue;
        }
        const auto read = [this, socket] {
            // Half a line stays buffered until the next readyRead.
            if (!socket->canReadLine()) {
                return;
            }
            if (socket->readLine(kRequest.size() + 1) == kRequest) {
                bringForward_();
                socket->write(kAnswer);
            }
            // Unwritten data is still sent before the socket closes, so the answer gets out.
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, socket, read);
        // The request may have arrived before readyRead was connected, and then no further signal
        // would announce it.
        read();
    }
}

bool AskToBringForward() {
    const QString name = ServerName();
    if (name.isEmpty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kAnswerWaitMs)) {
        return false;
    }
    socket.write(kRequest);
    if (!socket.waitForBytesWritten(kAnswerWaitMs)) {
        return false;
    }
    // The answer may come in pieces, and each wait has its own 15 s; a peer that closes without
    // answering makes the wait fail.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kAnswerWaitMs)) {
            return false;
        }
    }
    return socket.readLine() == kAnswer;
}

} // namespace quenlith::qt::SecondStart
