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

namespace quenlith::qt::SecondStart {

// The socket's full name for the working folder; empty when the folder or the user's runtime
// folder cannot be found.
QString ServerName();

// The running program's side: for each second start that asks, runs `bringForward` and then
// answers that it did. Only connections from processes of the program's own user are heard.
class Listener : public QObject {
  public:
    explicit Listener(std::function<void()> bringForward);
    // Listens on ServerName(), taking over a socket left by a run that crashed (the caller holds
    // the folder's lock, so no running program owns it). False when it cannot listen: a second
    // start then says "already running", as it always has.
    bool Listen();

  private:
    void Answer();

    std::function<void()> bringForward_;
    QLocalServer server_;
};

// The second start's side: asks the program running in the working folder to bring its panel
// forward. True once that program has answered that it did; false when it cannot be reached
// (an older version, a program that does not answer, no runtime folder).
bool AskToBringForward();

} // namespace quenlith::qt::SecondStart
