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
export WINEPATH="$(winpath "$qt/bin");$(winpath /usr/lib/gcc/x86_64-w64-mingw32/12-posix);$(winpath /usr/x86_64-w64-mingw32/lib)"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1
    wineserver --wait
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
