#!/usr/bin/env bash
# Checks a setup .run as a friend's machine gets it: minimal Debian 11, 12
# and 13 systems (debootstrap minbase plus that release's xscreensaver,
# nothing of ours) and a Debian 13 desktop (the same with the release's own
# Qt 6 and FFmpeg) each install the .run as an ordinary user, show its
# photographs, quote, video and JPEG 2000 picture, run it from their own
# XScreenSaver by -select, and uninstall it, giving ~/.xscreensaver back
# byte for byte. On the desktop the program also shows its photographs with
# the session settings a desktop has (LD_LIBRARY_PATH, QT_PLUGIN_PATH,
# QT_QPA_PLATFORM=wayland); in all but 11 scripts/library-generations.sh
# checks the libraries it loads there.
# Debian 12 and 13 systems with the MATE and Xfce screensaver daemons
# instead of XScreenSaver list it once in the daemons' preferences and, once
# root made the link the install names, run it on activation.
# Needs root (debootstrap, chroot, mounts).
#
#   friend-machines.sh [--run <file.run> | --tools <build>/Tools | --make-only] [--out <folder>]
#                      [--suites "<system>..."] [--sanitized]
#
# --run takes the .run to check; without it one is built with <build>/Tools
# (the installer compiler and its model folder) from one photograph, a quote
# book, a video and a JPEG 2000 picture. --make-only makes the systems
# missing from the cache and checks nothing. A system is named by its release
# (bullseye, bookworm, trixie), a desktop by its release and "-desktop", a
# system with the desktop daemons by its release and "-screensavers". The
# systems are kept in ${SD_DEBIAN_CACHE:-/var/cache/sundrift-debian}/<system>
# and reused; each check runs in a throwaway copy. The archive is the one
# the machine's apt sources name. Exit 0: every system passed; 1: one
# failed; 77: a system cannot be made here (said why).
set -euo pipefail
# debootstrap, chroot, useradd: root's programs, also for a root without them in PATH.
PATH=$PATH:/usr/sbin:/sbin

here=$(cd -- "$(dirname -- "$0")" && pwd -P)
self=$here/$(basename -- "$0")
cache=${SD_DEBIAN_CACHE:-/var/cache/sundrift-debian}

skip() {
    echo "SKIP: $*"
    exit 77
}

# The Debian archive's address from apt's sources: the first "deb" entry,
# one-line or deb822, whose suite is a Debian release (not its security
# suite, not a third party's). Nothing when there is none.
#   archive_uri [<sources.list> <sources.list.d>]
archive_uri() {
    local list=${1:-/etc/apt/sources.list} dir=${2:-/etc/apt/sources.list.d}
    local files=()
    [ -f "$list" ] && files+=("$list")
    local f
    for f in "$dir"/*.list "$dir"/*.sources; do
        [ -f "$f" ] && files+=("$f")
    done
    [ ${#files[@]} -gt 0 ] || return 0
    awk '
    function release(s) {
        return s ~ /^(buster|bullseye|bookworm|trixie|forky|duke|sid|stable|testing|unstable|oldstable|oldoldstable)(-updates|-backports|-proposed-updates)?$/
    }
    function found(uri) {
        sub(/\/+$/, "", uri)
        print uri
        done = 1
        exit
    }
    function stanza_end(   i, n, u, s, k) {
        if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled !~ /^[ \t]*(no|false|0)[ \t]*$/) {
            n = split(uris, u, /[ \t]+/)
            k = split(suites, s, /[ \t]+/)
            for (j = 1; j <= k; j++)
                if (release(s[j]))
                    for (i = 1; i <= n; i++)
                        if (u[i] != "")
                            found(u[i])
        }
        types = uris = suites = enabled = ""
    }
    FNR == 1 { if (deb822) stanza_end(); deb822 = FILENAME ~ /\.sources$/ }
    deb822 {
        if ($0 ~ /^[ \t]*$/) { stanza_end(); next }
        if ($0 ~ /^#/) next
        if (tolower($1) == "types:") { types = $0; sub(/^[^:]*:/, "", types) }
        else if (tolower($1) == "uris:") { uris = $0; sub(/^[^:]*:[ \t]*/, "", uris) }
        else if (tolower($1) == "suites:") { suites = $0; sub(/^[^:]*:[ \t]*/, "", suites) }
        else if (tolower($1) == "enabled:") { enabled = $0; sub(/^[^:]*:/, "", enabled) }
        next
    }
    $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) {
            while (i <= NF && $i !~ /\]$/) i++
            i++
        }
        if (release($(i + 1)))
            found($i)
    }
    END { if (deb822 && !done) stanza_end() }
    ' "${files[@]}"
}

# The Debian release system <name> is made from: <release>[-desktop].
release_of() {
    local r=${1%-desktop}
    echo "${r%-screensavers}"
}

# What system <name> has besides minbase: the release's xscreensaver, and
# on a desktop its own Qt 6 (with the xcb and wayland platforms) and FFmpeg;
# with the screensavers the release's MATE (and on 13 Xfce) daemon instead,
# with what a session gives them (a session bus, the settings stores).
system_packages() {
    case $1 in
    *-desktop) echo "xscreensaver libqt6widgets6 qt6-qpa-plugins qt6-wayland ffmpeg" ;;
    bookworm-screensavers) echo "mate-screensaver dbus dconf-gsettings-backend libglib2.0-bin" ;;
    *-screensavers) echo "mate-screensaver xfce4-screensaver xfconf dbus dconf-gsettings-backend libglib2.0-bin" ;;
    *) echo "xscreensaver" ;;
    esac
}

# The screensaver daemons of system <name>, one a line: mate, xfce4.
system_daemons() {
    case $1 in
    bookworm-screensavers) echo mate ;;
    *-screensavers) printf '%s\n' mate xfce4 ;;
    esac
}

# How the report names system <name>.
system_title() {
    case $1 in
    *-desktop) echo "Debian $1 ($(release_of "$1") with its own Qt 6 and FFmpeg)" ;;
    *-screensavers)
        local d daemons=""
        for d in $(system_daemons "$1"); do
            daemons+="${daemons:+ and }$d-screensaver"
        done
        echo "Debian $1 ($(release_of "$1") with $daemons, without XScreenSaver)"
        ;;
    *) echo "Debian $1" ;;
    esac
}

# Makes <cache>/<name> when it is not there: a minbase system of its release
# with its packages (system_packages), without their recommendations. Built
# beside it and renamed when whole, so a killed run leaves no system that
# counts as made. Output in <log>.
#   make_system <name> <archive> <log>
make_system() {
    local name=$1 archive=$2 log=$3 dest=$cache/$1 tmp packages
    [ -d "$dest" ] && return 0
    tmp=$(mktemp -d "$cache/.$name.XXXXXX")
    read -ra packages <<<"$(system_packages "$name")"
    local status=0
    {
        debootstrap --variant=minbase "$(release_of "$name")" "$tmp/root" "$archive" \
            && mount -t proc proc "$tmp/root/proc" \
            && chroot "$tmp/root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
                sh -c 'apt-get update -q && apt-get install -y -q --no-install-recommends "$@" && apt-get clean' \
                sh "${packages[@]}" \
            && umount "$tmp/root/proc" \
            && mv -T -- "$tmp/root" "$dest"
    } >"$log" 2>&1 || status=$?
    umount "$tmp/root/proc" 2>/dev/null || true
    rm -rf --one-file-system -- "$tmp"
    return "$status"
}

# wait_for <tenths> <command>..., entry_index <file> <prefix>
# shellcheck source=../tests/support/XScreenSaverTools.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/../tests/support/XScreenSaverTools.sh"

# The colours of the test media (none near the quote fonts' white, green,
# red and grey, nor the display's black): the photograph's two, the video
# still's and the JPEG 2000 picture's.
photo_a='rgb(40,90,200)' photo_b='rgb(240,150,30)'
video_c='rgb(150,40,170)' jp2_c='rgb(20,170,150)'
# A dialog's background (the desktop daemons' preferences).
dialog_c='rgb(246,245,244)'
# The quote fonts' colours.
quote_colours=('rgb(255,255,255)' 'rgb(0,128,0)' 'rgb(255,0,0)')

# How many of the screenshot's pixels are within <fuzz>% of <colour>.
#   pixels <png> <colour> <fuzz>
pixels() {
    convert "$1" -alpha off -fuzz "$3%" +transparent "$2" -alpha extract \
        -format '%[fx:int(mean * w * h + 0.5)]' info: 2>/dev/null || echo 0
}

# Makes the test media in <folder>: a photograph (blue and orange bands), a
# short H.264 video in .mp4 and a JPEG 2000 picture, each of its own colour.
make_media() {
    local dir=$1
    convert -size 800x600 "xc:$photo_a" -fill "$photo_b" -draw 'rectangle 400,0 799,599' \
        -quality 92 "$dir/photo.jpg"
    ffmpeg -v error -f lavfi -i "color=c=0x9628AA:s=640x480:d=2:r=10" -c:v libx264 \
        -pix_fmt yuv420p "$dir/video.mp4"
    convert -size 640x480 "xc:$jp2_c" "$dir/picture.jp2"
}

# Builds <out>/<ID name>-1.0-setup.run with the installer compiler of
# <tools> (InnoSetup/ISCC, Model) from the media in <media>, labelled
# <label>.
#   build_run <tools> <media> <out> <ID name> <label>
build_run() {
    local tools=$1 media=$2 out=$3 id=$4 label=$5 script=$3/script-$4
    mkdir -p "$script"
    cp -- "$tools/Model/SDRBuilderTemplate_SS.iss" "$script/"
    printf 'Test media of the friend machine check\r\n' >"$script/Credits.txt"
    printf 'A quote the friend machine check looks for.\r\n' >"$script/ScreenSaverQuotes.txt"
    {
        for f in photo.jpg video.mp4 picture.jp2; do
            printf 'Source: "%s"; DestDir: {app}\\QavMedia\\DefaultImages; Flags: ignoreversion\r\n' "$media/$f"
        done
        printf 'Source: "%s"; DestDir: {app}\\QavMedia\\Books; Flags: ignoreversion\r\n' "$script/ScreenSaverQuotes.txt"
    } >"$script/ImageFileList.inc"
    "$tools/InnoSetup/ISCC" "$script/SDRBuilderTemplate_SS.iss" /dScreenSaver \
        "/dSDREXEDIR=$tools/Model" "/dOUTPUTDIR=$out" \
        "/dSSNAME=$id" "/dSSIDNAME=$id" "/dSSLONGNAME=$label" /dSSVERSION=1.0 \
        /dSSCOMPANY=Tests /dSSCREDITSFILE=Credits.txt /dEXTRAINTRO= /dEXTRAFINISH= >"$out/iscc-$id.log" 2>&1
}

# ---- one system's check, inside the private mount and process namespace ----

# Says <text> in this system's report.
say() {
    printf '%s\n' "$*" >>"$report"
}

# Shows a file in the report, indented, each line once (a daemon repeats
# what its screensaver said on each start).
show() {
    awk '!seen[$0]++ { print "      | " $0 }' "$1" >>"$report" 2>/dev/null || true
}

# Runs a command in the system as the user, on the system's X server (and
# on the user's session bus where $bus names one). With --in-place it
# replaces the shell that runs it: started with "&", $! is then the program
# itself (chroot and env exec it), which kill reaches.
#   as_user [--in-place] <command>...
as_user() {
    local launch=()
    if [ "$1" = --in-place ]; then
        launch=(exec)
        shift
    fi
    "${launch[@]}" chroot --userspec="$uid:$gid" -- "$root" /usr/bin/env -i HOME="$user_home" \
        USER=friend LOGNAME=friend SHELL=/bin/sh PATH=/usr/local/bin:/usr/bin:/bin \
        DISPLAY=":$display" LANG=C.UTF-8 ${bus:+"DBUS_SESSION_BUS_ADDRESS=$bus"} "$@"
}

# The user's home as a sorted listing of kinds, modes, sizes and names.
home_listing() {
    (cd -- "$home" && find . -mindepth 1 -printf '%y %m %s %p\n' | LC_ALL=C sort)
}

# Compares the home after the uninstall with the one before the install
# (the listings home.before, .installed, .used and .after in <out>): nothing
# there before may be gone or changed; left may be only the data folder
# (~/.local/share and ~/.local, which stay where an install made them: they
# are every program's) and what the program itself wrote while it ran (its
# settings; with the desktop daemons also what their session wrote, named
# by $ran_by). Says what is left; fails for anything else.
home_left() {
    local line path ok=0 left=0
    paths() { cut -d' ' -f4- -- "$1" | LC_ALL=C sort; }
    LC_ALL=C comm -23 "$out/home.before" "$out/home.after" >"$out/home.gone"
    if [ -s "$out/home.gone" ]; then
        say "  h: FAIL: these of the home before the install are gone or changed:"
        show "$out/home.gone"
        ok=1
    fi
    LC_ALL=C comm -13 <(paths "$out/home.installed") <(paths "$out/home.used") >"$out/home.ran"
    while IFS= read -r line; do
        path=${line#* * * }
        if [ "$path" = ./.local ] || [ "$path" = ./.local/share ]; then
            say "  h: left, as the install's data folder: ${path#./}"
        elif grep -qxF -- "$path" "$out/home.ran"; then
            say "  h: left, written by $ran_by: ${path#./}"
        else
            say "  h: FAIL: left by the install: $line"
            ok=1
        fi
        left=1
    done < <(LC_ALL=C comm -13 "$out/home.before" "$out/home.after")
    [ "$ok" -ne 0 ] || [ "$left" -ne 0 ] || say "  h: the home holds what it held before the install"
    [ "$ok" -ne 0 ] || [ "$left" -eq 0 ] || say "  h: nothing else of the install is left in the home"
    return "$ok"
}

# True while process <pid> runs: there, and not a zombie its parent has
# not reaped yet.
alive() {
    [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

# The running processes whose whole command line is <command> and whose
# root is the system in <root> (the same program of another system, checked
# beside this one, has another root).
#   system_pids <root> <command>
system_pids() {
    local p
    for p in $(pgrep -x -f -- "$2"); do
        [ "/proc/$p/root" -ef "$1" ] && alive "$p" && echo "$p"
    done
    return 0
}

# Takes screenshots until each of the media named is seen, the program
# <pid> ends, or <seconds> pass; a screenshot that shows one is kept as
# <out>/<tag>-<medium>.png. Sets seen_<medium> to its pixel count or leaves
# it empty. The limit is generous: a loaded machine is slow, not wrong.
#   watch_screen <tag> <seconds> <pid or ""> <medium>...
watch_screen() {
    local tag=$1 seconds=$2 pid=$3 m
    shift 3
    for m in "$@"; do
        eval "seen_$m="
    done
    poll_until "$seconds" 1 look_once "$tag" "$pid" "$@" || true
    [ -f "$out/$tag-now.png" ] && mv -- "$out/$tag-now.png" "$out/$tag-last.png"
    return 0
}

# One screenshot for watch_screen: notes the media it shows. Succeeds once
# every medium was seen or the program ended.
#   look_once <tag> <pid or ""> <medium>...
look_once() {
    local tag=$1 pid=$2 m got missing=0
    local shot=$out/$tag-now.png
    shift 2
    if [ -n "$pid" ] && ! alive "$pid"; then
        return 0
    fi
    import -display ":$display" -window root "$shot" 2>/dev/null || return 1
    for m in "$@"; do
        if [ -n "$(eval echo "\$seen_$m")" ]; then
            continue
        fi
        got=$(medium_pixels "$shot" "$m")
        if [ "$got" -ge "$(medium_least "$m")" ]; then
            eval "seen_$m=$got"
            cp -- "$shot" "$out/$tag-$m.png"
        else
            missing=1
        fi
    done
    [ "$missing" -eq 0 ]
}

# A medium's pixels in a screenshot: the photograph's are the fewer of its
# two colours', the quote's the most of one of its fonts' colours.
medium_pixels() {
    local shot=$1 a b c
    case $2 in
    photo)
        a=$(pixels "$shot" "$photo_a" 8)
        b=$(pixels "$shot" "$photo_b" 8)
        [ "$a" -lt "$b" ] && echo "$a" || echo "$b"
        ;;
    video) pixels "$shot" "$video_c" 8 ;;
    jp2) pixels "$shot" "$jp2_c" 6 ;;
    dialog) pixels "$shot" "$dialog_c" 1 ;;
    quote)
        b=0
        for c in "${quote_colours[@]}"; do
            a=$(pixels "$shot" "$c" 10)
            [ "$a" -le "$b" ] || b=$a
        done
        echo "$b"
        ;;
    esac
}

# The fewest pixels that count as shown: a picture fills a frame of the
# window, a short quote's letters are a few hundred.
medium_least() {
    case $1 in
    quote) echo 100 ;;
    *) echo 2000 ;;
    esac
}

# Says in the report which media were seen and where.
#   report_seen <step> <what it shows> <tag> <medium>...
report_seen() {
    local step=$1 what=$2 tag=$3 m v ok=0
    shift 3
    for m in "$@"; do
        v=$(eval echo "\$seen_$m")
        if [ -n "$v" ]; then
            say "  $step: $(medium_name "$m") shown ($v pixels): $out/$tag-$m.png"
        else
            say "  $step: FAIL: $what shows no $(medium_name "$m") (last screenshot: $out/$tag-last.png)"
            ok=1
        fi
    done
    return "$ok"
}

medium_name() {
    case $1 in
    photo) echo "photograph" ;;
    quote) echo "quote" ;;
    video) echo "video still (H.264 .mp4)" ;;
    jp2) echo "JPEG 2000 picture" ;;
    dialog) echo "preferences window" ;;
    esac
}

# Runs <command> as the user in the background, its output in
# <out>/<tag>.log, and takes screenshots until it shows the media
# (watch_screen, ten minutes at most), then ends it. Sets ended to its exit
# status when it ended by itself, else to "". The shell's word of a program
# killed by a signal ("Aborted") goes to the log too.
#   window_run <tag> "<medium>..." <command>...
window_run() {
    local tag=$1 media=$2 pid
    shift 2
    ended=""
    {
        as_user --in-place "$@" >"$out/$tag.log" 2>&1 &
        pid=$!
        # shellcheck disable=SC2086 # the media, one word each
        watch_screen "$tag" 600 "$pid" $media
        if ! alive "$pid"; then
            ended=0
            wait "$pid" || ended=$?
        else
            kill "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null || true
        fi
    } 2>>"$out/$tag.log"
}

# The session settings a desktop with its own Qt gives its programs, each
# alone and all at once; the system's libraries and plugins are its own Qt's.
desktop_settings=(
    "LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu"
    "QT_PLUGIN_PATH=/usr/lib/x86_64-linux-gnu/qt6/plugins"
    "QT_QPA_PLATFORM=wayland"
    "LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu QT_PLUGIN_PATH=/usr/lib/x86_64-linux-gnu/qt6/plugins QT_QPA_PLATFORM=wayland"
)

# Step e: the installed <program> /window shows the photograph with each of
# desktop_settings, and the start check of the .run <file> (--check) with
# the same settings says what it says (it asks the loader: a Qt that
# refuses its plugins it cannot foresee). Says what it saw; fails when one
# did not show it, or the check refused what showed it.
#   desktop_sessions <program> <file>
desktop_sessions() {
    local app=$1 run=$2 i settings ok=0 ended tag checked
    for i in "${!desktop_settings[@]}"; do
        settings=${desktop_settings[$i]}
        tag=session-$((i + 1))
        # shellcheck disable=SC2086 # the settings, one word each
        window_run "$tag" photo $settings "$app" /window
        report_seen "e ($settings)" "the window" "$tag" photo || ok=1
        if [ -n "$ended" ]; then
            say "  e ($settings): FAIL: $app /window ended by itself with status $ended:"
            show "$out/$tag.log"
            ok=1
        elif [ -s "$out/$tag.log" ]; then
            say "  e ($settings): the program said:"
            show "$out/$tag.log"
        fi
        checked=0
        # shellcheck disable=SC2086 # the settings, one word each
        as_user $settings sh "$run" --check >"$out/$tag-check.log" 2>&1 || checked=$?
        say "  e ($settings): sh ${run##*/} --check exited with $checked:"
        grep -v -e 'Verifying archive integrity' -e 'checksum' -e '^Uncompressing ' -- "$out/$tag-check.log" \
            >"$out/$tag-check.said" || true
        show "$out/$tag-check.said"
        if [ "$checked" -ne 0 ] && [ -n "$seen_photo" ]; then
            say "  e ($settings): FAIL: the start check says it cannot run, but it showed the photograph"
            ok=1
        fi
    done
    return "$ok"
}

# Step f: scripts/library-generations.sh, as root in the system, against
# the installed <program> and its <lib folder>, with cmake/DesktopBase.txt:
# no library loaded under two sonames, none bound across the desktop base.
library_generations() {
    local script=$here/library-generations.sh base=$here/../cmake/DesktopBase.txt rc=0
    if [ ! -f "$script" ]; then
        say "  f: FAIL: there is no $script to check the libraries it loads here"
        return 1
    fi
    cp -- "$script" "$root/tmp/library-generations.sh"
    cp -- "$base" "$root/tmp/DesktopBase.txt"
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        bash /tmp/library-generations.sh "$1" "$2" /tmp/DesktopBase.txt \
        >"$out/library-generations.log" 2>&1 || rc=$?
    case $rc in
    0) say "  f: library-generations.sh finds the libraries it loads here of one generation:" ;;
    1) say "  f: FAIL: library-generations.sh finds libraries it loads here of two generations or bound across the desktop base:" ;;
    *) say "  f: FAIL: library-generations.sh ended with status $rc:" ;;
    esac
    show "$out/library-generations.log"
    return "$rc"
}

# ---- the desktop daemons: mate-screensaver and xfce4-screensaver ----

# The folders daemon <mate|xfce4> of system <root> runs a screensaver's
# program from besides the user's PATH, one a line: its own (where this
# release has it) and XScreenSaver's.
#   daemon_folders <root> <daemon>
daemon_folders() {
    local root=$1 d
    case $2 in
    mate)
        for d in /usr/libexec/mate-screensaver /usr/lib/mate-screensaver/mate-screensaver; do
            if [ -d "$root$d" ]; then
                echo "$d"
            fi
        done
        ;;
    xfce4) echo /usr/libexec/xfce4-screensaver ;;
    esac
    printf '%s\n' /usr/libexec/xscreensaver /usr/lib/xscreensaver
}

# The path <path> of system <root> names once its links are followed
# inside the system (a link's absolute target is the system's, not the
# machine's).
#   resolved_in <root> <path>
resolved_in() {
    local root=$1 path=$2 target hops=0
    while [ -L "$root$path" ] && [ "$hops" -lt 40 ]; do
        target=$(readlink -- "$root$path")
        case $target in
        /*) path=$target ;;
        *) path=$(dirname -- "$path")/$target ;;
        esac
        hops=$((hops + 1))
    done
    echo "$path"
}

# The program a desktop entry's Exec or TryExec value starts: its first
# word, without the quotes around it.
entry_program() {
    local value=$1
    case $value in
    \"*)
        value=${value#\"}
        echo "${value%%\"*}"
        ;;
    *) echo "${value%%[[:space:]]*}" ;;
    esac
}

# True when daemon <mate|xfce4> of system <root> finds <program>: a path
# of an executable file, or the name of one in the user's PATH or the
# daemon's folders.
#   daemon_finds <root> <daemon> <program>
daemon_finds() {
    local root=$1 daemon=$2 program=$3 folder path
    case $program in
    */*)
        path=$(resolved_in "$root" "$program")
        [ -f "$root$path" ] && [ -x "$root$path" ]
        return
        ;;
    esac
    for folder in /usr/local/bin /usr/bin /bin $(daemon_folders "$root" "$daemon"); do
        path=$(resolved_in "$root" "$folder/$program")
        if [ -f "$root$path" ] && [ -x "$root$path" ]; then
            return 0
        fi
    done
    return 1
}

# The desktop entries daemon <mate|xfce4> of system <root> lists among its
# screensavers that start program <name> (ss<ID name>), one path a line:
# those of category Screensaver in the applications folders of the user
# (home <home>) and of the system, subfolders included, whose Exec or
# TryExec program is <name>. MATE leaves out an entry whose Exec or TryExec
# program it does not find; Xfce lists it regardless.
#   daemon_lists <root> <home> <mate|xfce4> <name>
daemon_lists() {
    local root=$1 home=$2 daemon=$3 name=$4 folder file categories exec try program ours
    local folders=()
    for folder in "$home/.local/share/applications" /usr/local/share/applications /usr/share/applications; do
        [ ! -d "$root$folder" ] || folders+=("$root$folder")
    done
    [ ${#folders[@]} -gt 0 ] || return 0
    while IFS= read -r -d '' file; do
        IFS=$'\037' read -r categories exec try < <(awk '
            /^\[/ { group = $0; next }
            group != "[Desktop Entry]" { next }
            /^Categories[ \t]*=/ { sub(/^[^=]*=[ \t]*/, ""); c = $0 }
            /^Exec[ \t]*=/ { sub(/^[^=]*=[ \t]*/, ""); e = $0 }
            /^TryExec[ \t]*=/ { sub(/^[^=]*=[ \t]*/, ""); t = $0 }
            END { printf "%s\037%s\037%s\n", c, e, t }' "$file")
        [[ ";$categories;" == *";Screensaver;"* ]] || continue
        exec=$(entry_program "$exec")
        ours=0
        for program in "$exec" "$try"; do
            [ "${program##*/}" != "$name" ] || ours=1
        done
        [ "$ours" -eq 1 ] || continue
        if [ "$daemon" = mate ]; then
            for program in "$exec" "$try"; do
                [ -z "$program" ] || daemon_finds "$root" mate "$program" || continue 2
            done
        fi
        echo "${file#"$root"}"
    done < <(find "${folders[@]}" -name '*.desktop' \( -type f -o -type l \) -print0 | LC_ALL=C sort -z)
}

# The desktop a session of daemon <mate|xfce4> names in XDG_CURRENT_DESKTOP.
session_desktop() {
    case $1 in
    mate) echo MATE ;;
    xfce4) echo XFCE ;;
    esac
}

# The theme name the daemons' settings give the screensaver of desktop
# entry <file> (as daemon_lists prints it): "screensavers-" and its
# desktop file ID.
theme_of() {
    local id=${1#*/applications/screensavers/}
    id=${id%.desktop}
    echo "screensavers-${id//\//-}"
}

# The line of <log> that runs <program> (ln, rm) and names <name>, without
# the blanks before it: a command the words give to copy. Nothing when
# there is none.
#   named_command <log> <program> <name>
named_command() {
    grep -E -- "(^|[[:space:]])$2[[:space:]]" "$1" | grep -F -- "$3" | head -n 1 \
        | sed -E 's/^[[:space:]]+//' || true
}

# Runs <command line>, as it was given to copy, as root in the system
# (which has no sudo: root needs none).
as_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        /bin/sh -c "${1#sudo }"
}

# Ends the programs named <name> the user runs in this system (a preview
# whose preferences window was closed).
end_programs() {
    local p
    for p in $(pgrep -u "$uid" -x -- "${1:0:15}"); do
        [ "/proc/$p/root" -ef "$root" ] && kill "$p" 2>/dev/null || true
    done
}

# Waits until process <pid> ended, at most <seconds>, and prints the
# milliseconds since <start> (date +%s%N).
#   ended_within <pid> <start> <seconds>
ended_within() {
    local pid=$1 start=$2 end=$((SECONDS + $3))
    while alive "$pid"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.01
    done
    echo $((($(date +%s%N) - start) / 1000000))
}

# The lines of daemon log <file> about the job that runs its screensaver,
# without the debug prefix (function, source line, time).
job_lines() {
    grep -E 'command for job|No command set|Could not start|Command output|Job finished' -- "$1" \
        | sed -E 's/^\[[^]]*\] [^ ]+ \([^)]*\):[[:space:]]*//' || true
}

# Daemon <d>'s preferences program, started as the user in a session of
# its desktop and watched until its window shows <medium> (dialog: the
# window; photo: the photograph in its preview), then closed; its
# screenshot is <out>/<tag>-<medium>.png.
#   daemon_preferences <step> <d> <tag> <medium> <name>
daemon_preferences() {
    local step=$1 d=$2 tag=$3 medium=$4 pid
    as_user --in-place "XDG_CURRENT_DESKTOP=$(session_desktop "$d")" "$d-screensaver-preferences" \
        >"$out/$tag.log" 2>&1 &
    pid=$!
    watch_screen "$tag" 600 "$pid" "$medium"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    end_programs "$5"
    report_seen "$step" "its preferences window" "$tag" "$medium"
}

# Daemon <d>, started as the user in a session of its desktop and
# activated, runs program <name> in its window, which shows the photograph
# and a quote; deactivated, the program ends. Says what the daemon logged
# of its job.
#   daemon_run <step> <d> <name>
daemon_run() {
    local step=$1 d=$2 name=$3 ok=0 daemon saver="" shown start ms
    local options=(--debug)
    [ "$d" != mate ] || options+=(--no-daemon)
    as_user --in-place "XDG_CURRENT_DESKTOP=$(session_desktop "$d")" "$d-screensaver" "${options[@]}" \
        >"$out/$d.log" 2>&1 &
    daemon=$!
    if ! wait_for 3000 as_user "$d-screensaver-command" --query >/dev/null 2>&1; then
        say "  $step: FAIL: $d-screensaver does not answer:"
        show "$out/$d.log"
        ok=1
    else
        as_user "$d-screensaver-command" --activate >/dev/null 2>&1 || true
        daemon_saver() {
            saver=$(pgrep -P "$daemon" -x -- "${name:0:15}" | head -n 1)
            [ -n "$saver" ]
        }
        if ! wait_for 3000 daemon_saver; then
            say "  $step: FAIL: activated, it did not start $name"
            ok=1
        else
            shown=$(ps -o args= -p "$saver") || shown="$name (it ended at once)"
            say "  $step: activated, it started: $shown"
            if { tr '\0' '\n' <"/proc/$saver/environ"; } 2>/dev/null | grep -q '^XSCREENSAVER_WINDOW='; then
                say "  $step: in the window XSCREENSAVER_WINDOW names"
            elif alive "$saver"; then
                say "  $step: FAIL: it runs without XSCREENSAVER_WINDOW"
                ok=1
            fi
            watch_screen "$d-saver" 600 "$saver" photo quote
            report_seen "$step" "$d-screensaver's window" "$d-saver" photo quote || ok=1
            if ! alive "$saver"; then
                say "  $step: FAIL: the saver ended by itself"
                ok=1
            else
                start=$(date +%s%N)
                as_user "$d-screensaver-command" --deactivate >/dev/null 2>&1 || true
                if ms=$(ended_within "$saver" "$start" 300); then
                    say "  $step: the saver ended $ms ms after --deactivate was run"
                else
                    say "  $step: FAIL: the saver still runs 300 s after --deactivate"
                    ok=1
                fi
            fi
        fi
    fi
    as_user "$d-screensaver-command" --exit >/dev/null 2>&1 || true
    wait_for 300 eval '! alive "$daemon"' || kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
    job_lines "$out/$d.log" >"$out/$d.job"
    say "  $step: $d-screensaver's log of its job:"
    show "$out/$d.job"
    return "$ok"
}

# The user's processes in this system.
user_pids() {
    local p
    for p in $(pgrep -u "$uid"); do
        [ "/proc/$p/root" -ef "$root" ] && alive "$p" && echo "$p"
    done
    return 0
}

# Steps i to k, on a system with the desktop daemons instead of
# XScreenSaver, on a session bus of the user's and with the user's
# settings choosing the saver: (i) before root links the installed
# <program> into the daemons' folders, MATE does not list it (it does not
# find its program) and Xfce lists it once; (j) the install names the root
# command that links it, and root runs it; (k) then each daemon lists it
# once, its preferences preview it, and activated it runs it full screen
# (the photograph and a quote) until deactivated. The link is left in
# daemon_link for the uninstall's words.
#   daemon_steps <program>
daemon_steps() {
    local app=$1 name=${1##*/} status=0 d want listed theme command bus_pid
    local daemons=()
    mapfile -t daemons < <(system_daemons "$suite")
    as_user --in-place dbus-daemon --session --nofork --print-address=1 \
        >"$out/bus.address" 2>"$out/bus.log" &
    bus_pid=$!
    if ! wait_for 600 grep -q . "$out/bus.address"; then
        say "  i: FAIL: the session bus did not start:"
        show "$out/bus.log"
        return 1
    fi
    bus=$(head -n 1 "$out/bus.address")

    # i. Before the link.
    listed=$(daemon_lists "$root" "$user_home" xfce4 "$name" | grep -F -- "$user_home/" | head -n 1)
    if [ -z "$listed" ]; then
        say "  i: FAIL: the install wrote no screensaver entry for $name in $user_home/.local/share/applications"
        status=1
    fi
    theme=$(theme_of "$listed")
    for d in "${daemons[@]}"; do
        # The user's choice, as the preferences save it: only this
        # screensaver, and no lock (no password to type).
        case $d in
        mate)
            as_user gsettings set org.mate.screensaver themes "['$theme']" \
                && as_user gsettings set org.mate.screensaver mode single \
                && as_user gsettings set org.mate.screensaver lock-enabled false
            ;;
        xfce4)
            # Its modes: 0 a blank screen, 1 random, 2 the one chosen.
            as_user xfconf-query -c xfce4-screensaver -p /saver/themes/list -n -a -t string -s "$theme" \
                && as_user xfconf-query -c xfce4-screensaver -p /saver/mode -n -t int -s 2 \
                && as_user xfconf-query -c xfce4-screensaver -p /lock/enabled -n -t bool -s false
            ;;
        esac >"$out/$d-settings.log" 2>&1 || {
            say "  i ($d-screensaver): FAIL: its settings could not be written:"
            show "$out/$d-settings.log"
            status=1
        }
        [ "$d" = mate ] && want=0 || want=1
        daemon_lists "$root" "$user_home" "$d" "$name" >"$out/$d-unlinked.lists"
        if [ "$(wc -l <"$out/$d-unlinked.lists")" -ne "$want" ]; then
            say "  i ($d-screensaver): FAIL: before the link it lists $(wc -l <"$out/$d-unlinked.lists") entries of $name, not $want:"
            status=1
        elif [ "$want" -eq 0 ]; then
            say "  i ($d-screensaver): before the link it does not list $name: it does not find the program"
        else
            say "  i ($d-screensaver): before the link it lists $name once:"
        fi
        show "$out/$d-unlinked.lists"
        daemon_preferences "i ($d-screensaver)" "$d" "$d-unlinked-preferences" dialog "$name" || status=1
    done

    # j. The root command.
    command=$(named_command "$out/install.log" ln "$name")
    daemon_link=""
    if [ -z "$command" ]; then
        say "  j: FAIL: the install names no root command that links $name"
        status=1
    else
        say "  j: the install names the root command: $command"
        daemon_link=${command##* }
        daemon_link=${daemon_link//\'/}
        as_root "$command" >"$out/link.log" 2>&1 || true
        if [ "$(resolved_in "$root" "$daemon_link")" = "$app" ]; then
            say "  j: run as root, it made $daemon_link, which leads to $app"
        else
            say "  j: FAIL: run as root, it made no link $daemon_link to $app:"
            show "$out/link.log"
            daemon_link=""
            status=1
        fi
    fi

    # k. Once linked.
    if [ -n "$daemon_link" ]; then
        for d in "${daemons[@]}"; do
            daemon_lists "$root" "$user_home" "$d" "$name" >"$out/$d.lists"
            if [ "$(wc -l <"$out/$d.lists")" -eq 1 ]; then
                say "  k ($d-screensaver): once linked it lists $name once:"
            else
                say "  k ($d-screensaver): FAIL: once linked it lists $(wc -l <"$out/$d.lists") entries of $name, not 1:"
                status=1
            fi
            show "$out/$d.lists"
            daemon_preferences "k ($d-screensaver)" "$d" "$d-preferences" photo "$name" || status=1
            daemon_run "k ($d-screensaver)" "$d" "$name" || status=1
        done
    fi

    # What the session wrote (settings) is written before the home is
    # compared: its services end with its bus.
    kill "$bus_pid" 2>/dev/null || true
    wait "$bus_pid" 2>/dev/null || true
    bus=""
    local left
    if ! wait_for 300 eval '[ -z "$(user_pids)" ]'; then
        mapfile -t left < <(user_pids)
        kill "${left[@]}" 2>/dev/null || true
    fi
    return "$status"
}

# Steps b to d, on a system with XScreenSaver: the installed <program> in
# a window, then run by the system's XScreenSaver. Says what it saw; fails
# when a step failed.
#   xscreensaver_steps <program>
xscreensaver_steps() {
    local app=$1 status=0
    # b, c. The program in a window: the photograph, the quote, the video
    # still and the JPEG 2000 picture.
    local ended
    window_run window "photo quote video jp2" "$app" /window
    if [ -n "$ended" ]; then
        say "  b: FAIL: $app /window ended by itself with status $ended:"
        show "$out/window.log"
        status=1
    fi
    report_seen b "the window" window photo quote || status=1
    report_seen c "the window" window video jp2 || status=1
    if [ -s "$out/window.log" ] && [ "$status" -eq 0 ]; then
        say "  b: the program said:"
        show "$out/window.log"
    fi

    # d. The system's own XScreenSaver runs it by -select.
    # No options: the splash is off in the file, and the two releases'
    # daemons spell their options differently.
    as_user --in-place xscreensaver >"$out/xscreensaver.log" 2>&1 &
    local xss=$!
    if ! wait_for 3000 as_user xscreensaver-command -time >/dev/null 2>&1; then
        say "  d: FAIL: xscreensaver does not answer:"
        show "$out/xscreensaver.log"
        status=1
    else
        local index
        index=$(entry_index "$home/.xscreensaver" "$app")
        if [ -z "$index" ] && [ -n "$(entry_index "$home/.xscreensaver" "'$app")" ]; then
            # XScreenSaver's settings look for the command's first word as a
            # file: a quoted path, which this home does not need, greys it.
            say "  d: FAIL: the entry quotes the program, which XScreenSaver's settings then show as not installed:"
            show "$home/.xscreensaver"
            status=1
        elif [ -z "$index" ]; then
            say "  d: FAIL: no entry of the install in ~/.xscreensaver:"
            show "$home/.xscreensaver"
            status=1
        else
            say "  d: the entry's first word is the program, an executable file"
            as_user xscreensaver-command -select "$index" >/dev/null 2>&1 || true
            local saver=""
            # The other systems' checks run the same program by the same
            # path at the same time: only this system's copy counts.
            saver_pid() {
                saver=$(system_pids "$root" "$app" | head -n 1)
                [ -n "$saver" ]
            }
            if ! wait_for 3000 saver_pid; then
                say "  d: FAIL: xscreensaver -select $index did not start $app"
                show "$out/xscreensaver.log"
                status=1
            else
                local shown
                shown=$(ps -o pid=,args= -p "$saver") || shown="$app (it ended at once)"
                say "  d: xscreensaver -select $index started it: $shown"
                if { tr '\0' '\n' <"/proc/$saver/environ"; } 2>/dev/null | grep -q '^XSCREENSAVER_WINDOW='; then
                    :
                elif alive "$saver"; then
                    say "  d: FAIL: it runs without XSCREENSAVER_WINDOW"
                    status=1
                fi
                watch_screen saver 600 "$saver" photo quote
                report_seen d "XScreenSaver's window" saver photo quote || status=1
                if ! alive "$saver"; then
                    say "  d: FAIL: the saver ended by itself; XScreenSaver's output:"
                    show "$out/xscreensaver.log"
                    status=1
                else
                    as_user xscreensaver-command -deactivate >/dev/null 2>&1 || true
                    if wait_for 3000 eval '! alive "$saver"'; then
                        say "  d: the saver ended after -deactivate"
                    else
                        say "  d: FAIL: the saver still runs after -deactivate"
                        status=1
                    fi
                fi
            fi
        fi
    fi
    as_user xscreensaver-command -exit >/dev/null 2>&1 || true
    wait_for 200 eval '! kill -0 "$xss" 2>/dev/null' || kill "$xss" 2>/dev/null || true
    wait "$xss" 2>/dev/null || true
    return "$status"
}

# Checks the .run in a throwaway copy of <cache>/<suite>, on X display
# <display>; the report goes to <out>/report.txt, the screenshots beside it.
# Returns non-zero when a step failed.
#   check_system <suite> <display> <run> <out>
# Step g: the second screensaver's .run <file> (the first installed) installs
# beside the first; its program shows the photograph and keeps its settings
# in a file of its own: a setting changed in the first's file is neither
# read nor changed by it. Then it is uninstalled again.
#   second_saver <file>
second_saver() {
    local second=$1 rc=0 ok=0 ended marker=only-in-the-first-screensaver
    local settings=$home/Documents/Quarrymint/Sundrift
    local first_ini=$settings/FriendCheck.ini own_ini=$settings/FriendCheckTwo.ini sum
    local app2=$user_home/.local/share/sundrift-screensavers/FriendCheckTwo/ssFriendCheckTwo
    if [ ! -f "$first_ini" ]; then
        say "  g: FAIL: the first screensaver wrote no settings file FriendCheck.ini"
        return 1
    fi
    printf '\n[FriendMachineCheck]\nMarker=%s\n' "$marker" >>"$first_ini"
    sum=$(cksum <"$first_ini")
    as_user sh "$user_home/$second" >"$out/second-install.log" 2>&1 || rc=$?
    say "  g: sh $second exited with $rc:"
    show "$out/second-install.log"
    [ "$rc" -eq 0 ] || return 1
    window_run second photo "$app2" /window
    if [ -n "$ended" ]; then
        say "  g: FAIL: $app2 /window ended by itself with status $ended:"
        show "$out/second.log"
        ok=1
    fi
    report_seen g "the second screensaver's window" second photo || ok=1
    if [ ! -f "$own_ini" ]; then
        say "  g: FAIL: the second screensaver wrote no settings file of its own (FriendCheckTwo.ini)"
        ok=1
    elif grep -q -- "$marker" "$own_ini"; then
        say "  g: FAIL: the second screensaver took the first one's settings"
        ok=1
    else
        say "  g: the second screensaver keeps its settings in FriendCheckTwo.ini"
    fi
    if [ "$(cksum <"$first_ini")" = "$sum" ]; then
        say "  g: the first one's FriendCheck.ini, a setting changed in it, stays as it was"
    else
        say "  g: FAIL: the second screensaver changed the first one's FriendCheck.ini"
        ok=1
    fi
    rc=0
    as_user sh "$user_home/$second" -- --uninstall >"$out/second-uninstall.log" 2>&1 || rc=$?
    say "  g: sh $second -- --uninstall exited with $rc:"
    show "$out/second-uninstall.log"
    [ "$rc" -eq 0 ] || ok=1
    return "$ok"
}

check_system() {
    suite=$1 display=$2 local_run=$3 out=$4
    report=$out/report.txt
    : >"$report"
    local work status=0
    work=$(mktemp -d "$top/$suite.XXXXXX")
    root=$work/root
    mkdir -p "$work/upper" "$work/work" "$root"
    if ! mount -t overlay overlay \
        -o "lowerdir=$cache/$suite,upperdir=$work/upper,workdir=$work/work" "$root" 2>/dev/null; then
        rmdir -- "$root"
        cp -a --reflink=auto -- "$cache/$suite" "$root"
    fi
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    mkdir -p "$root/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"

    chroot "$root" useradd --create-home --shell /bin/sh friend
    uid=$(chroot "$root" id -u friend) gid=$(chroot "$root" id -g friend)
    user_home=/home/friend
    home=$root$user_home
    local name=${local_run##*/} second="" daemons
    # Set by the desktop daemons' steps: the session bus, the link root made.
    local bus="" daemon_link="" ran_by="the program while it ran"
    daemons=$(system_daemons "$suite")
    cp -- "$local_run" "$home/$name"
    chown "$uid:$gid" "$home/$name"
    if [ -n "$daemons" ]; then
        # A MATE or Xfce desktop: no XScreenSaver, no ~/.xscreensaver.
        ran_by="the session or the program while they ran"
    else
        if [ -n "${SD_FRIEND_SECOND_RUN:-}" ]; then
            second=${SD_FRIEND_SECOND_RUN##*/}
            cp -- "$SD_FRIEND_SECOND_RUN" "$home/$second"
            chown "$uid:$gid" "$home/$second"
        fi
        # XScreenSaver's file as its settings write it, with a list of its own.
        cat >"$home/.xscreensaver" <<'XSS'
# XScreenSaver Preferences File
# Written by xscreensaver-settings for friend on a friend's machine.

timeout:	1:00:00
cycle:		0:00:00
lock:		False
fade:		False
unfade:		False
splash:		False
mode:		one
selected:	1
programs:								      \
				maze -root				    \n\
  -				attraction -root			    \n\
  "Qix (solid)" 		qix -root -solid -segments 100		    \n\
				deco -root				    \n\

XSS
        chown "$uid:$gid" "$home/.xscreensaver"
        cp -- "$home/.xscreensaver" "$out/xscreensaver.before"
    fi
    home_listing >"$out/home.before"

    say "== $(system_title "$suite")"
    # a. The install.
    local installed=0
    as_user sh "$user_home/$name" >"$out/install.log" 2>&1 || installed=$?
    say "  a: sh $name exited with $installed:"
    show "$out/install.log"
    # Debian 11's C library is older than the program's: an install that
    # says so (GLIBC) and changes nothing is right there.
    if [ "$suite" = bullseye ] && grep -q GLIBC "$out/install.log" \
        && cmp -s -- "$out/xscreensaver.before" "$home/.xscreensaver" \
        && home_listing | cmp -s -- "$out/home.before" -; then
        say "  a: the install names the C library this system lacks (GLIBC) and changed nothing in the home"
        say "  PASS (the install refuses this system and says why)"
        return 0
    fi
    if [ "$installed" -ne 0 ]; then
        say "  a: FAIL: the install failed"
        home_listing | diff -- "$out/home.before" - >"$out/home.diff" \
            && say "  a: the home is as it was" \
            || { say "  a: the home changed:"; show "$out/home.diff"; }
        say "  FAIL"
        return 1
    fi
    local target=$user_home/.local/share/sundrift-screensavers/FriendCheck
    # Its own program: "ss" + the ID name.
    local app=$target/ssFriendCheck
    if [ ! -x "$root$app" ]; then
        say "  a: FAIL: the install exited 0 but left no program in $target"
        say "  FAIL"
        return 1
    fi
    say "  a: installed in $target"
    home_listing >"$out/home.installed"

    if [ -n "$daemons" ]; then
        daemon_steps "$app" || status=1
    else
        xscreensaver_steps "$app" || status=1
    fi

    # e. A desktop's session settings: the program shows its photographs
    # with each of them, and with all at once.
    case $suite in
    *-desktop) desktop_sessions "$app" "$user_home/$name" || status=1 ;;
    esac

    # f. The libraries it loads here are of one generation.
    [ "$(release_of "$suite")" = bullseye ] || library_generations "$app" "$target/lib" || status=1

    # g. A second screensaver beside it is a program of its own.
    if [ -n "$second" ] && [ "$status" -eq 0 ]; then
        second_saver "$second" || status=1
    fi

    # h. The uninstall gives ~/.xscreensaver back and leaves nothing.
    home_listing >"$out/home.used"
    local removed=0
    as_user sh "$user_home/$name" -- --uninstall >"$out/uninstall.log" 2>&1 || removed=$?
    say "  h: sh $name -- --uninstall exited with $removed:"
    show "$out/uninstall.log"
    [ "$removed" -eq 0 ] || status=1
    if [ ! -f "$out/xscreensaver.before" ]; then
        : # none before: one left is named below
    elif cmp -s -- "$out/xscreensaver.before" "$home/.xscreensaver"; then
        say "  h: ~/.xscreensaver is back byte for byte"
    else
        say "  h: FAIL: ~/.xscreensaver differs from the one before the install:"
        diff -- "$out/xscreensaver.before" "$home/.xscreensaver" >"$out/xscreensaver.diff" || true
        show "$out/xscreensaver.diff"
        status=1
    fi
    # The link root made is root's to remove: the uninstall says which.
    if [ -n "$daemon_link" ]; then
        local command
        if ! grep -qF -- "$daemon_link" "$out/uninstall.log"; then
            say "  h: FAIL: the uninstall does not name the link root made, $daemon_link"
            status=1
        elif command=$(named_command "$out/uninstall.log" rm "$daemon_link") && [ -n "$command" ]; then
            as_root "$command" >"$out/unlink.log" 2>&1 || true
            if [ -L "$root$daemon_link" ] || [ -e "$root$daemon_link" ]; then
                say "  h: FAIL: the uninstall names $command, which run as root left $daemon_link:"
                show "$out/unlink.log"
                status=1
            else
                say "  h: the uninstall names $command, which run as root removed the link"
            fi
        else
            say "  h: the uninstall names the link root made, $daemon_link"
        fi
    fi
    home_listing >"$out/home.after"
    home_left || status=1
    [ "$status" -eq 0 ] && say "  PASS" || say "  FAIL"
    return "$status"
}

# The archive the systems would be made from: --archive-uri [<sources.list> <sources.list.d>]
if [ "${1:-}" = --archive-uri ]; then
    shift
    archive_uri "$@"
    exit 0
fi

# This system's processes of a command: --system-pids <root> <command>
if [ "${1:-}" = --system-pids ]; then
    system_pids "$2" "$3"
    exit 0
fi

# The entries of program <name> a desktop daemon of system <root> lists:
# --daemon-lists <root> <home> <mate|xfce4> <name>
if [ "${1:-}" = --daemon-lists ]; then
    daemon_lists "$2" "$3" "$4" "$5"
    exit 0
fi

# ---- inside the private namespaces: make the systems, check each ----
if [ "${1:-}" = --inside ]; then
    top=$2 run=$3 outdir=$4 archive=$5
    shift 5
    suites=() displays=()
    while [ $# -gt 0 ]; do
        suites+=("$1") displays+=("$2")
        shift 2
    done
    trap 'exit 143' TERM INT HUP

    # Making: one run at a time; what a killed run left is removed.
    mkdir -p -- "$cache"
    exec 9>"$cache/.lock"
    flock 9
    pids=()
    for s in "${suites[@]}"; do
        if [ -d "$cache/$s" ]; then
            echo "Debian $s: the system in $cache/$s is reused"
            continue
        fi
        rm -rf --one-file-system -- "$cache/.$s".*
        echo "Debian $s: making the system in $cache/$s (debootstrap, then $(system_packages "$s"))"
        make_system "$s" "$archive" "$outdir/make-$s.log" &
        pids+=($!)
    done
    made=0
    for p in "${pids[@]}"; do
        wait "$p" || made=1
    done
    flock -u 9
    for s in "${suites[@]}"; do
        if [ ! -d "$cache/$s" ]; then
            echo "FAIL: the Debian $s system could not be made:"
            tail -n 30 -- "$outdir/make-$s.log"
            made=1
        fi
    done
    [ "$made" -eq 0 ] || exit 1
    # --make-only: no .run to check.
    [ -n "$run" ] || exit 0

    pids=()
    for i in "${!suites[@]}"; do
        mkdir -p -- "$outdir/${suites[$i]}"
        check_system "${suites[$i]}" "${displays[$i]}" "$run" "$outdir/${suites[$i]}" &
        pids+=($!)
    done
    status=0 summary=""
    for i in "${!suites[@]}"; do
        if wait "${pids[$i]}"; then
            summary+=" ${suites[$i]}: PASS;"
        else
            status=1
            summary+=" ${suites[$i]}: FAIL;"
        fi
        cat -- "$outdir/${suites[$i]}/report.txt"
        tail -n 1 -- "$outdir/${suites[$i]}/report.txt" | grep -Eq '^  (PASS|FAIL)' \
            || echo "  FAIL: the check stopped at an error of its own (above)"
    done
    echo "Debian systems:${summary%;}"
    exit "$status"
fi

# ---- the set-up, as root on the host ----
run="" tools="" outdir="" sanitized="" make_only=""
suites=(bullseye bookworm trixie trixie-desktop trixie-screensavers bookworm-screensavers)
while [ $# -gt 0 ]; do
    case $1 in
    --run) run=$2; shift 2 ;;
    --tools) tools=$2; shift 2 ;;
    --out) outdir=$2; shift 2 ;;
    --suites) read -ra suites <<<"$2"; shift 2 ;;
    --sanitized) sanitized=1; shift ;;
    --make-only) make_only=1; shift ;;
    *) echo "usage: $0 [--run <file.run> | --tools <build>/Tools | --make-only] [--out <folder>] [--suites \"<system>...\"]" >&2
       exit 2 ;;
    esac
done
[ -n "$run" ] || [ -n "$tools" ] || [ -n "$make_only" ] \
    || { echo "$0: give --run <file.run>, --tools <build>/Tools or --make-only" >&2; exit 2; }

[ -z "$sanitized" ] || skip "a sanitizer build: its display program needs the sanitizer runtime, which a friend's machine does not have"
[ "$(id -u)" -eq 0 ] || skip "not root (making and entering the systems needs debootstrap, chroot and mounts)"
needed=(unshare chroot flock mount)
[ -n "$make_only" ] || needed+=(Xvfb import convert)
for tool in "${needed[@]}"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done
[ -r /proc/self/exe ] || skip "no /proc"
missing=()
for s in "${suites[@]}"; do
    [ -d "$cache/$s" ] || missing+=("$s")
done
archive=""
if [ ${#missing[@]} -gt 0 ]; then
    command -v debootstrap >/dev/null || skip "debootstrap is not installed (scripts/setup.sh installs it)"
    archive=$(archive_uri)
    [ -n "$archive" ] || skip "no Debian archive in the apt sources (/etc/apt/sources.list, /etc/apt/sources.list.d)"
    for s in "${missing[@]}"; do
        release=$(release_of "$s")
        [ -f "/usr/share/debootstrap/scripts/$release" ] || skip "this debootstrap cannot make Debian $release"
        if command -v curl >/dev/null; then
            curl -fsS --max-time 30 -o /dev/null "$archive/dists/$release/Release" \
                || skip "the Debian archive $archive is not reachable for $release"
        fi
    done
fi

if [ -z "$outdir" ]; then
    outdir=$(mktemp -d "${TMPDIR:-/tmp}/friend-machines.XXXXXX")
else
    # Only what an earlier check wrote there goes.
    mkdir -p -- "$outdir"
    for s in "${suites[@]}"; do
        rm -rf -- "${outdir:?}/$s" "$outdir/make-$s.log" "$outdir/xvfb-$s.log"
    done
fi
outdir=$(cd -- "$outdir" && pwd -P)
top=$(mktemp -d "${TMPDIR:-/tmp}/friend-machines-work.XXXXXX")
xvfbs=() inner=""
# The namespaces end every process and mount of the check with their first
# process, which a SIGKILL of unshare takes along (--kill-child); here go
# the X servers and the work folder.
cleanup() {
    local p
    [ -z "$inner" ] || kill -KILL "$inner" 2>/dev/null || true
    for p in "${xvfbs[@]}"; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf --one-file-system -- "$top"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

if [ -n "$make_only" ]; then
    run=""
elif [ -z "$run" ]; then
    for tool in ffmpeg makeself; do
        command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
    done
    [ -x "$tools/InnoSetup/ISCC" ] && [ -x "$tools/Model/Sundrift" ] \
        || { echo "FAIL: no installer compiler or display program in $tools"; exit 1; }
    tools=$(cd -- "$tools" && pwd -P)
    mkdir -p "$top/media" "$top/build"
    make_media "$top/media" || { echo "FAIL: the test media could not be made"; exit 1; }
    for id in FriendCheck FriendCheckTwo; do
        build_run "$tools" "$top/media" "$top/build" "$id" "Friend Check${id#FriendCheck}" \
            || { cat "$top/build/iscc-$id.log"; echo "FAIL: the installer did not build"; exit 1; }
    done
    run=$top/build/FriendCheck-1.0-setup.run
    # A second screensaver, installed beside the first in each system.
    SD_FRIEND_SECOND_RUN=$top/build/FriendCheckTwo-1.0-setup.run
    export SD_FRIEND_SECOND_RUN
    echo "the installer: $run (one photograph, a quote book, a video, a JPEG 2000 picture)"
else
    [ -f "$run" ] || { echo "FAIL: no file $run"; exit 1; }
    run=$(cd -- "$(dirname -- "$run")" && pwd -P)/$(basename -- "$run")
fi

# One X server for each system, on the host; its socket is bound into the system.
args=()
for s in "${suites[@]}"; do
    if [ -n "$make_only" ]; then
        args+=("$s" "")
        continue
    fi
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$top/display-$s" \
        >"$outdir/xvfb-$s.log" 2>&1 &
    xvfbs+=($!)
    wait_for 600 grep -q . "$top/display-$s" || { echo "FAIL: Xvfb did not start"; cat "$outdir/xvfb-$s.log"; exit 1; }
    args+=("$s" "$(head -n 1 "$top/display-$s")")
done

status=0
# In the background: a signal to this script is handled at once, not after the check.
unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
    bash "$self" --inside "$top" "$run" "$outdir" "$archive" "${args[@]}" &
inner=$!
wait "$inner" || status=$?
inner=""
echo "screenshots, logs and reports: $outdir"
exit "$status"
