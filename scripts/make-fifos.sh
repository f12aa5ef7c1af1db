#!/usr/bin/env bash
# Creates the named pipes the two programs talk through; the programs never
# create them themselves.
#
#   bash scripts/make-fifos.sh [path ...]
#   julia-make-fifos [path ...]          (the same script, installed)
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
#
# -h or --help prints the usage. Any other argument that begins with "-"
# is refused with the usage on standard error (status 2) before anything is
# made, so that a mistyped option never becomes a FIFO named after it; a
# path that begins with "-" goes after "--". Every line starts with the name
# the script was started by, without ".sh": "make-fifos:" or
# "julia-make-fifos:".
set -euo pipefail

name=${0##*/}
name=${name%.sh}

usage() {
    cat <<EOF
Usage: $name [PATH...]
       $name -- PATH...
       $name -h | --help

Makes the named pipes (FIFOs) that comp_module and control_app talk through;
the programs never create them. Without a PATH it makes the default pair:
  /tmp/computational_module.in   control_app -> comp_module
  /tmp/computational_module.out  comp_module -> control_app

For each PATH:
  missing                       a FIFO of mode 0600 is made
  a FIFO of this user           kept; if other users may read or write it,
                                its mode is set to 0600 and a line says so
  anything else                 refused and left as it is: not a FIFO (a file,
                                a folder, a device, or a link to one), owned by
                                another user, or a FIFO that this user cannot
                                read and write

A PATH that begins with "-" is given after "--"; any other argument that
begins with "-" is no option and is refused, before anything is made.

Exit status:
  0  every PATH is a FIFO that the programs accept
  1  a PATH was refused, or making or changing it failed
  2  a wrong command line: an unknown option
EOF
}

paths=()
options_end=0
for arg in "$@"; do
    if ((options_end)) || [[ $arg != -* ]]; then
        paths+=("$arg")
        continue
    fi
    case $arg in
        -h | --help) usage; exit 0 ;;
        --) options_end=1 ;;
        *)
            echo "$name: ERROR: unknown option '$arg' (a path that begins with '-' goes after '--')" >&2
            usage >&2
            exit 2 ;;
    esac
done

if ((${#paths[@]} == 0)); then
    paths=(/tmp/computational_module.in /tmp/computational_module.out)
fi

status=0
refuse() { # path reason
    echo "$name: ERROR: $1: $2; refusing to touch it (move it away and run again)" >&2
    status=1
}
for path in "${paths[@]}"; do
    if [[ ! -e $path && ! -L $path ]]; then
        mkfifo -m 600 -- "$path" ||
            { echo "$name: ERROR: mkfifo $path failed" >&2; status=1; continue; }
        echo "$name: $path created (FIFO, mode 0600)"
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
    mode=$(stat -L -c %a -- "$path" 2>/dev/null || stat -L -f %Lp -- "$path")
    if (((8#$mode & 8#006) != 0)); then # others may read or write it
        chmod 600 -- "$path" ||
            { echo "$name: ERROR: chmod 600 $path failed" >&2; status=1; continue; }
        echo "$name: $path exists (FIFO), kept; its mode $(printf '%04o' $((8#$mode))) let other users open it: set to 0600"
    elif [[ ! -r $path || ! -w $path ]]; then
        echo "$name: ERROR: $path is a FIFO that this user cannot read and write; fix its mode, or remove it" >&2
        status=1
    else
        echo "$name: $path exists (FIFO), kept"
    fi
done
exit "$status"
