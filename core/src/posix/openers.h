// Who else has the files of the shared folder open: the kernel's open and close events of the
// folder (inotify, which sees every opener on this machine, whatever its user, but vouches for
// nothing), and, where the process verifiably sees every process, their open files under /proc.
#pragma once

#include "quenlith/open_files.h"

#include "fd.h"

#include <set>
#include <string_view>

#include <sys/stat.h>

namespace quenlith::platform {

class OpenersWatch {
  public:
    // The watch of the folder open as `dir_fd`, begun by the first call for that folder and
    // kept from then on, so that what opens a file between two passes is seen. Null where the
    // folder's changes are not all seen by this kernel (a network or FUSE file system) or no
    // watch can be had. One folder is watched at a time: asking for another ends the last one.
    static OpenersWatch* For(int dir_fd, const struct stat& st);
    // The watch of the folder of status `st`, where one is kept; never begins one.
    static OpenersWatch* Watching(const struct stat& st);

    // What the events say of `name` while this process holds `own` open descriptions of it;
    // nothing after events were lost (an overflow), which the next pass rebuilds from the files.
    OpenFiles::Seen Of(std::string_view name, unsigned own);
    // Takes the events queued so far, so that the kernel's queue never fills between passes: a
    // read that leaves room for another event ends it.
    void Take() { Drain(false); }

  private:
    OpenersWatch() = default;
    bool Start(int dir_fd, const struct stat& st);
    // Takes events until a read finds none (`toEagain`), or until one leaves room for more.
    void Drain(bool toEagain);

    Fd inotify_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool alive_ = false;
    OpenFiles files_;
};

// The files of one file system that processes other than this one have open for writing, by
// inode, as /proc shows them. `complete` is false unless every process of the machine was looked
// at: some process's open files could not be (another user's, without the privilege), /proc
// hides other users' processes (hidepid), or this process lives in a pid namespace of its own (a
// container, a sandbox), whose /proc shows only its own processes; an inode not listed may then
// still be open for writing.
struct ProcWriters {
    bool complete = true;
    std::set<ino_t> writing;
};
ProcWriters ScanProcForWriters(dev_t dev);

// True when /proc, as this process sees it, lists every process of the machine: it is the proc
// of the machine's first pid namespace, and mounted without hiding any process.
bool ProcShowsEveryProcess();

} // namespace quenlith::platform
