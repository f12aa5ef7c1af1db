#!/usr/bin/env bash
# Creates the named pipes the two programs talk through; the programs never
# create them themselves.
#
#   bash scripts/make-fifos.sh [path ...]
#
# Without arguments: the default pair "/tmp/computational_module.in"
# (control_app -> comp_module) and "/tmp/computational_module.out"
# (comp_module -> control_app). A missing path becomes a FIFO of mode 0600.
# An existing FIFO of this user is kept, but if its mode lets other users
# read or write it (a plain mkfifo under the usual umask makes 0644), it is
# set to 0600 first: anyone who can open it could read the frames, forge
# them, or take the pipe's lock before the programs do. The programs open
# nothing but a FIFO of their own user, so any other existing path is refused
# and left untouched, with the reason the programs give: "not a FIFO" (a
# file, a folder, a device, or a link to one), "owned by another user"; so is
# a FIFO this user cannot read and write.
set -euo pipefail

if (($# == 0)); then
    set -- /tmp/computational_module.in /tmp/computational_module.out
fi

status=0
refuse() { # path reason
    echo "make-fifos: ERROR: $1: $2; refusing to touch it (move it away and run again)" >&2
    status=1
}
for path in "$@"; do
    if [[ ! -e $path && ! -L $path ]]; then
        mkfifo -m 600 "$path" ||
            { echo "make-fifos: ERROR: mkfifo $path failed" >&2; status=1; continue; }
        echo "make-fifos: $path created (FIFO, mode 0600)"
        continue
    fi
    # The tests follow a link, as the programs do.
    if [[ ! -p $path ]]; then
        refuse "$path" "not a FIFO"
        continue
    fi
    if [[ ! -O $path ]]; then
        refuse "$path" "owned by another user"
        continue
    fi
    mode=$(stat -L -c %a "$path" 2>/dev/null || stat -L -f %Lp "$path")
    if (((8#$mode & 8#006) != 0)); then # others may read or write it
        chmod 600 "$path" ||
            { echo "make-fifos: ERROR: chmod 600 $path failed" >&2; status=1; continue; }
        echo "make-fifos: $path exists (FIFO), kept; its mode $(printf '%04o' $((8#$mode))) let other users open it: set to 0600"
    elif [[ ! -r $path || ! -w $path ]]; then
        echo "make-fifos: ERROR: $path is a FIFO that this user cannot read and write; fix its mode, or remove it" >&2
        status=1
    else
        echo "make-fifos: $path exists (FIFO), kept"
    fi
done
exit "$status"
