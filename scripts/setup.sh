#!/usr/bin/env bash
# Installs every Debian 12 package the project needs. Idempotent; quiet when all is present.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins qt6-qpa-plugins libqt6svg6
    libgl-dev libxkbcommon-dev libxcb1-dev
    libtinyxml2-dev libopenjp2-7-dev
    libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
    libcurl4-openssl-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    xvfb xauth x11-utils imagemagick locales
    fonts-dejavu-core fonts-liberation2 ccache
    # xdotool: drives the programs' windows under Xvfb for screenshots by hand
    xdotool
    # x11-xkb-utils: setxkbmap, a keyboard with dead keys for the carried program's test
    x11-xkb-utils
    # valgrind: scripts/memcheck.sh runs the tests under it
    valgrind
    # imaging benchmark baselines: libjpeg-turbo's own decoder and the ffmpeg command
    libjpeg62-turbo-dev ffmpeg
    # sample media of the run command: nature photographs and fortune-cookie quote books
    mate-backgrounds fortunes-min
    # makeself: the builder's installer compiler packs its self-extracting .run installers with it
    makeself
    # patchelf: gives the display program and the libraries the builder's model folder
    # carries their run paths relative to themselves
    patchelf
    # xscreensaver: the screensaver daemon that runs the installed screensaver (end-to-end test)
    xscreensaver
    # debootstrap: makes the minimal Debian systems scripts/friend-machines.sh checks the .run in
    debootstrap
    # procps: pgrep and ps, with which the end-to-end tests find and show processes
    procps
    # xdg-utils: xdg-open, through which Qt opens the help page, web addresses and
    # the builder's output folder (without it the programs only name them in a message)
    xdg-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
