#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb) with a real window manager (openbox), then stops
# both. Usage: with_x11.sh COMMAND [ARG...]  (with_desktop.sh runs it on other desktops too)
# When the display cannot be made ready the command does not run: the script says why, prints
# the server's and the window manager's logs, and exits 1.
exec "$(dirname "$0")/with_desktop.sh" openbox "$@"
