// Who else has the files of the shared folder open: the kernel's open and close events of the
// folder (inotify, which sees every opener on this machine, whatever its user), and where the
// process may look, every process's open files under /proc.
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

    // Who else has `name` open while this process holds `own` open descriptions of it.
    OpenFiles::Openers Others(std::string_view name, unsigned own);
    void Vouch(std::string_view name, unsigned own) { files_.Vouch(name, own); }

  private:
    OpenersWatch() = default;
    bool Start(int dir_fd, const struct stat& st);
    void Drain();

    Fd inotify_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool alive_ = false;
    OpenFiles files_;
};

// The files of one file system that processes other than this one have open for writing, by
// inode, as /proc shows them. `complete` is false when some process's open files could not be
// looked at (another user's, without the privilege), so that an inode not listed may still be
// open for writing.
struct ProcWriters {
    bool complete = true;
    std::set<ino_t> writing;
};
ProcWriters ScanProcForWriters(dev_t dev);

} // namespace quenlith::platform
