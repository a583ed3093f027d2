#!/usr/bin/env bash
# Runs one Windows program under wine: CTest's emulator for the Windows build (./test --windows),
# usable by hand too:  scripts/wine-run.sh build-win/tests/frame/tst_frame_rules.exe
# The wine prefix is build-win/wine (ZELTOR_WINEPREFIX overrides it); the Qt and MinGW DLLs are
# found through WINEPATH (the Qt finds its plugins beside its own bin/), so nothing is copied.
# A console program's output may not reach the Linux terminal under wine: a Qt Test program is
# given "-o <file>,txt" by its test (see tests/CMakeLists.txt), and the file is printed here.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZELTOR_WIN_BUILD:-$root/build-win}"
export WINEPREFIX="${ZELTOR_WINEPREFIX:-$build/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}" # no Mono or Gecko installer
qt="$build/qt-win"
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# ZELTOR_WINE_BARE=1: the program finds its DLLs beside itself or not at all (the download).
if [ "${ZELTOR_WINE_BARE:-}" != 1 ]; then
    export WINEPATH="$(winpath "$qt/bin");$(winpath /usr/lib/gcc/x86_64-w64-mingw32/12-posix);$(winpath /usr/x86_64-w64-mingw32/lib)"
fi

# Wine maps the machine's own serial ports (/dev/ttyS*, ...) to COM numbers of its own at every
# start. No test may reach them: as root, every program here runs in a mount namespace of its own
# in which each of them is an empty file.
if [ -z "${ZELTOR_WINE_GUARDED:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null &&
    unshare -m true 2>/dev/null; then
    export ZELTOR_WINE_GUARDED=1
    exec unshare -m --propagation private "$0" "$@"
fi
if [ "${ZELTOR_WINE_GUARDED:-}" = 1 ]; then
    export ZELTOR_WINE_GUARDED=2
    blank="$build/not-a-port"
    [ -f "$blank" ] || : >"$blank"
    for device in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA*; do
        [ -c "$device" ] && mount --bind "$blank" "$device"
    done
fi

# The prefix, made once. COM1..COM4 lead to links in $build/ports, which a test points at a
# pseudo-terminal of its own (tests/windows/wine_serial.py); wine reads the map when it starts.
if [ ! -f "$WINEPREFIX/.zeltor-ports" ]; then
    mkdir -p "$WINEPREFIX" "$build/ports"
    [ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1
    wineserver --wait >/dev/null 2>&1 # the prefix is made in the background
    for n in 1 2 3 4; do
        wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$build/ports/com$n" /f \
            >/dev/null 2>&1
    done
    wineserver -k >/dev/null 2>&1 || true
    wineserver --wait >/dev/null 2>&1
    wine cmd /c exit 0 >/dev/null 2>&1 # wine maps the ports as it starts
    for n in 1 2 3 4; do
        if [ "$(readlink "$WINEPREFIX/dosdevices/com$n")" != "$build/ports/com$n" ]; then
            echo "wine-run: wine did not map COM$n to $build/ports/com$n" >&2
            exit 1
        fi
    done
    : >"$WINEPREFIX/.zeltor-ports"
fi

# The file of "-o <file>,<format>", if given: emptied first, printed after the run.
out=""
args=("$@")
for ((i = 1; i < ${#args[@]}; i++)); do
    if [ "${args[i - 1]}" = -o ]; then
        out="${args[i]%,*}"
        out="${out#Z:}"
        out="${out//\\//}"
    fi
done
[ -n "$out" ] && rm -f "$out"

# Wine keeps variables named QT_* from Windows programs: they go as ZELTOR_WINE_QT_* through
# qt_environment.exe, which sets them again.
launcher=()
for name in $(compgen -e | grep '^QT_' || true); do
    [ -f "$build/qt_environment.exe" ] || continue
    export "ZELTOR_WINE_QT_${name#QT_}=${!name}"
    launcher=("$build/qt_environment.exe")
done

wine "${launcher[@]}" "$@"
status=$?
if [ -n "$out" ]; then
    if [ -f "$out" ]; then
        cat "$out"
    else
        echo "wine-run: $1 wrote no results to $out (status $status)"
        [ "$status" -eq 0 ] && status=1
    fi
fi
exit "$status"
