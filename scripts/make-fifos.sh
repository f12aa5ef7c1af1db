#!/usr/bin/env bash
# Creates the named pipes the two programs talk through; the programs never
# create them themselves.
#
#   bash scripts/make-fifos.sh [path ...]
#
# Without arguments: the default pair "/tmp/computational_module.in"
# (control_app -> comp_module) and "/tmp/computational_module.out"
# (comp_module -> control_app). A missing path becomes a FIFO of mode 0600;
# an existing FIFO is kept as it is. A path that exists but is not a FIFO is
# refused and left untouched, as is a FIFO this user cannot read and write.
set -euo pipefail

if (($# == 0)); then
    set -- /tmp/computational_module.in /tmp/computational_module.out
fi

status=0
for path in "$@"; do
    if [[ -p $path ]]; then
        if [[ -r $path && -w $path ]]; then
            echo "make-fifos: $path exists (FIFO), kept"
        else
            echo "make-fifos: ERROR: $path is a FIFO that this user cannot read and write; fix its owner or mode, or remove it" >&2
            status=1
        fi
    elif [[ -e $path || -L $path ]]; then
        echo "make-fifos: ERROR: $path exists but is not a FIFO; refusing to touch it (move it away and run again)" >&2
        status=1
    else
        mkfifo -m 600 "$path" ||
            { echo "make-fifos: ERROR: mkfifo $path failed" >&2; status=1; continue; }
        echo "make-fifos: $path created (FIFO, mode 0600)"
    fi
done
exit "$status"
