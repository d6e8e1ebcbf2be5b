// quenlith-helperd: the program for a machine with no display (a home server, a NAS). It moves
// the shared folder's mp3 files every 7.5 s as the desktop program does, tells each moved file on
// standard output and each problem on standard error, and is run and told to reload by systemd.
#pragma once

namespace quenlith::headless {

// The whole program: its command line, then either what an option asks (--set, --show, --list,
// --once) or the passes until SIGTERM or SIGINT. Returns the exit status.
int RunProgram(int argc, char* argv[]);

} // namespace quenlith::headless
