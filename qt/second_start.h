// A second start in a working folder that a running program holds brings the running program's
// panel forward instead of saying "already running". The running program listens on a local
// socket named after its working folder (the folder's device and inode, so every path to it
// names the same socket) in the user's runtime folder, which only that user may enter; the
// second start connects and asks, and ends once the running program has answered.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include <sys/types.h>

class QSocketNotifier;

namespace quenlith::qt::SecondStart {

// The socket's full name for the working folder; empty when the folder or the user's runtime
// folder cannot be found.
QString ServerName();

// The running program's side: for each second start that asks, runs `bringForward` and then
// answers that it did. Only connections from processes of the program's own user are heard,
// a few at a time, each for a short line and a second at most, so that no process can take the
// program's descriptors or memory by connecting. A socket file that goes away (a tmp cleaner,
// a hand) is made again.
class Listener : public QObject {
  public:
    explicit Listener(std::function<void()> bringForward);
    ~Listener() override;
    // Listens on ServerName(), taking over a socket left by a run that crashed (the caller holds
    // the folder's lock, so no running program owns it). False when it cannot listen: a second
    // start then says "already running", as it always has.
    bool Listen();

  private:
    void Answer();
    // Watches the socket file that Listen made, for its removal, its move or its replacement.
    void Watch();
    // Something happened to the socket file: listens again unless it is still the one made.
    void SocketFileChanged();

    std::function<void()> bringForward_;
    // The connections being heard; the ones beyond the limit are closed at once.
    int heard_ = 0;
    // The socket file as Listen made it, to tell it from one put in its place.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    // An inotify descriptor watching the socket file, or -1; the program sleeps on it.
    int inotify_ = -1;
    int watch_ = -1;
    std::unique_ptr<QSocketNotifier> changes_;
    QLocalServer server_;
};

// The second start's side: asks the program running in the working folder to bring its panel
// forward. True once that program has answered that it did; false when it cannot be reached
// (an older version, a program that does not answer, no runtime folder).
bool AskToBringForward();

} // namespace quenlith::qt::SecondStart
