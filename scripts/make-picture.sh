#!/usr/bin/env bash
# shellcheck disable=SC2094 # the log is written by the program and only read by the key feeder
# Renders the default picture through the whole system under a private X
# server and saves what the window shows as docs/julia.png.
#
# Both programs run on private FIFOs; their keys come from a timed pipe on
# standard input ("s", then "1", then "q" once the picture is complete).
# Needs: a built tree (build/bin), Xvfb, xwininfo (x11-utils) and ImageMagick.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/private-xvfb.sh
. "$root/scripts/private-xvfb.sh"
bin=${BIN_DIR:-$root/build/bin}
out=${1:-$root/docs/julia.png}

for tool in xwininfo import; do
    command -v "$tool" >/dev/null || {
        echo "make-picture: '$tool' is missing (Debian: apt-get install xvfb x11-utils imagemagick)" >&2
        exit 1
    }
done
[[ -x $bin/control_app && -x $bin/comp_module ]] || {
    echo "make-picture: build first (cmake -S . -B build && cmake --build build)" >&2
    exit 1
}

work=$(mktemp -d)
cleanup() {
    if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

mkfifo -m 600 "$work/to_module" "$work/to_app"

start_private_xvfb "$work"

# The module quits once the application has taken the picture.
{
    for _ in $(seq 1200); do [[ -e $work/done ]] && break; sleep 0.1; done
    printf q
} | "$bin/comp_module" "$work/to_module" "$work/to_app" \
    >/dev/null 2>"$work/module.log" &
module_pid=$!

{
    sleep 1.5; printf s; sleep 0.5; printf 1
    # Wait for the last chunk (at most 60 s), then grab the window before
    # quitting. A picture that is not complete by then is not taken.
    complete=0
    for _ in $(seq 600); do
        if [[ $(grep -c "done computing" "$work/app.log" 2>/dev/null || true) -ge 100 ]]; then
            complete=1
            break
        fi
        sleep 0.1
    done
    if ((complete)); then
        sleep 0.5
        id=$(xwininfo -name "VOK SEM" | awk '/Window id:/ {print $4}')
        import -window "$id" "$work/picture.png" || true
    fi
    printf q
    touch "$work/done"
} | "$bin/control_app" "$work/to_app" "$work/to_module" 2>"$work/app.log" &
app_pid=$!

wait "$app_pid" || true
wait "$module_pid" || true
chunks=$(grep -c "done computing" "$work/app.log" 2>/dev/null || true)
if ((chunks < 100)); then
    echo "make-picture: the picture was not complete after 60 s ($chunks of 100 chunks); nothing was written" >&2
    echo "make-picture: control_app's log: $(tail -n 3 "$work/app.log" 2>/dev/null | tr '\n' ' ')" >&2
    exit 1
fi
[[ -s $work/picture.png ]] || { echo "make-picture: the window could not be captured; nothing was written" >&2; exit 1; }
mv "$work/picture.png" "$out"
echo "make-picture: wrote $out"
