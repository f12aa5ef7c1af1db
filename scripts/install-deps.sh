#!/usr/bin/env bash
# Installs what building, testing and running the two programs need, and
# nothing that is already there.
#
#   bash scripts/install-deps.sh [--dry-run]
#
# Debian/Ubuntu: missing packages are installed with apt-get (as root, or
# through sudo; without a terminal sudo must work without a password).
# macOS (Homebrew) and FreeBSD (pkg): the script checks what is there and
# prints the exact command that installs the rest, then fails; it never
# installs there itself.
# --dry-run only reports what is missing and the command that would install
# it; it exits 0 when nothing is missing and 1 otherwise.
#
# A second run finds everything in place and needs no network.
set -euo pipefail

dry_run=0
dry_run_missing=0
for arg in "$@"; do
    case $arg in
        --dry-run|-n) dry_run=1 ;;
        -h|--help)
            sed -n '2,14s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
            exit 0 ;;
        *)
            echo "install-deps: unknown argument '$arg' (try --help)" >&2
            exit 2 ;;
    esac
done

say() { echo "install-deps: $*" >&2; }
die() { say "ERROR: $*"; exit 1; }

# --- Debian / Ubuntu -------------------------------------------------------

# Package -> what it brings: toolchain, test and benchmark libraries, the
# window library and X for the tests, tmux for scripts/run.sh, and the tools
# that make and check the .deb and the manual pages.
debian_packages=(
    cmake           # build system
    g++             # C++20 compiler, with the address, undefined-behaviour
                    # and thread sanitizers' run-times
    clang           # the fuzz harnesses (libFuzzer)
    libclang-rt-dev # clang's sanitizer and libFuzzer run-times
    make            # cmake's default generator
    pkg-config      # fallback lookup of SDL2
    libgtest-dev    # GoogleTest
    libgmock-dev    # GoogleMock (GTest's CMake package refers to it)
    libbenchmark-dev  # Google Benchmark, for bench/
    libsdl2-dev     # the application's window
    libx11-dev      # tests read the window back through Xlib
    libxdamage-dev  # bench/ sees each repaint reach the screen
    xvfb            # private X server for the tests and headless runs
    xauth           # xvfb-run style setups
    tmux            # scripts/run.sh opens both programs side by side
    dpkg-dev        # dpkg-shlibdeps: the .deb's dependencies (cpack -G DEB)
    file            # CPack finds the binaries for dpkg-shlibdeps with it
    lintian         # the install tests check the .deb with it
    man-db          # man: the install tests render the manual pages
)

debian_installed() {
    local status
    status=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) || return 1
    [[ $status == installed ]]
}

install_debian() {
    local missing=() pkg
    for pkg in "${debian_packages[@]}"; do
        debian_installed "$pkg" || missing+=("$pkg")
    done
    if ((${#missing[@]} == 0)); then
        say "all packages present"
        return
    fi
    say "missing: ${missing[*]}"

    local -a as_root=()
    if ((EUID != 0)); then
        command -v sudo >/dev/null ||
            die "not root and sudo is not installed; as root run: apt-get install ${missing[*]}"
        # sudo asks for a password on the controlling terminal, not on
        # standard input; without one it must not ask at all.
        if (: </dev/tty) 2>/dev/null; then
            as_root=(sudo)
        else
            as_root=(sudo -n)
        fi
    fi
    # Wait for a lock held by another apt run instead of failing at once.
    local -a apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive
        apt-get -o DPkg::Lock::Timeout=300)
    local -a apt_install=("${apt[@]}" install -y "${missing[@]}")

    if ((dry_run)); then
        say "would run: ${apt[*]} update"
        say "would run: ${apt_install[*]}"
        dry_run_missing=1
        return
    fi
    if ((EUID != 0)) && [[ ${as_root[*]} == "sudo -n" ]] && ! sudo -n true 2>/dev/null; then
        die "sudo needs a password and there is no terminal to ask for it; run from a terminal, or as root: apt-get install ${missing[*]}"
    fi

    say "running: ${apt[*]} update"
    "${apt[@]}" update </dev/null || die "apt-get update failed"
    say "running: ${apt_install[*]}"
    "${apt_install[@]}" </dev/null || die "apt-get install failed for: ${missing[*]}"

    for pkg in "${missing[@]}"; do
        debian_installed "$pkg" || die "package '$pkg' is still not installed"
    done
    say "installed: ${missing[*]}"
}

# --- macOS (Homebrew) ------------------------------------------------------

brew_formulae=(cmake pkg-config googletest google-benchmark sdl2 libx11 tmux)

check_macos() {
    local missing=() f hint=()
    xcode-select -p >/dev/null 2>&1 || hint+=("xcode-select --install")
    if ! command -v brew >/dev/null; then
        say "Homebrew is not installed (https://brew.sh), then run:"
        say "  brew install ${brew_formulae[*]}"
        say "  brew install --cask xquartz    # X server with Xvfb for the tests"
        exit 1
    fi
    for f in "${brew_formulae[@]}"; do
        brew list --formula --versions "$f" >/dev/null 2>&1 || missing+=("$f")
    done
    ((${#missing[@]} == 0)) || hint+=("brew install ${missing[*]}")
    command -v Xvfb >/dev/null || [[ -x /opt/X11/bin/Xvfb ]] ||
        hint+=("brew install --cask xquartz")
    if ((${#hint[@]} == 0)); then
        say "all packages present"
        return 0
    fi
    say "missing packages; install them with:"
    for f in "${hint[@]}"; do say "  $f"; done
    exit 1
}

# --- FreeBSD (pkg) ---------------------------------------------------------

freebsd_packages=(cmake pkgconf googletest benchmark sdl2 libX11 xorg-vfbserver xauth tmux)

check_freebsd() {
    local missing=() p
    for p in "${freebsd_packages[@]}"; do
        pkg info -e "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    # The base system's clang is the compiler.
    command -v c++ >/dev/null || die "no C++ compiler (c++) found"
    if ((${#missing[@]} == 0)); then
        say "all packages present"
        return 0
    fi
    say "missing packages; install them as root with:"
    say "  pkg install -y ${missing[*]}"
    exit 1
}

case $(uname -s) in
    Linux)
        if command -v apt-get >/dev/null && command -v dpkg-query >/dev/null; then
            install_debian
        else
            die "no apt-get here; install by hand: cmake, a C++20 compiler, clang with libFuzzer, make, pkg-config, GoogleTest/GoogleMock, Google Benchmark, SDL2 and libX11 development files, Xvfb, xauth, tmux"
        fi ;;
    Darwin) check_macos ;;
    FreeBSD) check_freebsd ;;
    *) die "unsupported system '$(uname -s)'" ;;
esac

exit "$dry_run_missing"
