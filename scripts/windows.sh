# The Windows build (x86_64, MinGW-w64) of ./test --windows: installs what is missing, unpacks the
# Qt for Windows from ../shared/qt6-win64 beside the clone, cross-builds into ./build-win, runs
# the Windows tests under wine. Sourced by ./test after scripts/prepare.sh, not run.

#   g++-mingw-w64-x86-64-posix ...  the cross compiler (posix threads, as the Qt was built with)
#   qt6-base-dev-tools              moc, rcc, uic of the same Qt version, run on this machine
#   wine wine64                     runs the Windows programs and tests
#   zip                             the download
ZELTOR_WIN_PACKAGES=(qt6-base-dev-tools g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
                     binutils-mingw-w64-x86-64 mingw-w64-tools wine wine64 zip)

zeltor_win_build="$zeltor_root/build-win"
zeltor_win_shared="${ZELTOR_WIN_QT:-$zeltor_root/../shared/qt6-win64}"
zeltor_win_qt="$zeltor_win_build/qt-win"

# Unpacks the Qt once per archive: a stamp keeps the archive's checksum.
zeltor_win_unpack_qt() {
    local archive="$zeltor_win_shared/qt6.4.2-mingw64.tar.xz"
    if [ ! -f "$archive" ]; then
        zeltor_say "no Qt for Windows at $archive (it comes with ../shared/qt6-win64)"
        exit 1
    fi
    if ! (cd "$zeltor_win_shared" && sha256sum --quiet -c SHA256SUMS); then
        zeltor_say "$archive does not match its SHA256SUMS"
        exit 1
    fi
    local sum
    sum="$(sha256sum <"$archive")"
    if [ -f "$zeltor_win_qt/.unpacked" ] && [ "$(cat "$zeltor_win_qt/.unpacked")" = "$sum" ]; then
        return 0
    fi
    zeltor_say "unpacking the Qt for Windows into $zeltor_win_qt"
    rm -rf "$zeltor_win_qt"
    mkdir -p "$zeltor_win_build"
    tar -xJf "$archive" -C "$zeltor_win_build"
    printf '%s\n' "$sum" >"$zeltor_win_qt/.unpacked"
}

zeltor_win_configure_and_build() {
    zeltor_say "cross-building for Windows in $zeltor_win_build"
    "$zeltor_win_qt/bin/qt-cmake" -S "$zeltor_root" -B "$zeltor_win_build" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$zeltor_root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$zeltor_root/scripts/wine-run.sh" >/dev/null
    if ! cmake --build "$zeltor_win_build" -- -j"$zeltor_jobs" 2>&1 |
        { grep -vE '^\[[0-9]+/[0-9]+\] ' || true; }; then
        zeltor_say "Windows build failed"
        exit 1
    fi
}

zeltor_win_test() {
    zeltor_say "running the Windows tests under wine"
    export ZELTOR_WIN_BUILD="$zeltor_win_build"
    # The first run makes the wine prefix (half a minute); later runs reuse it.
    "$zeltor_root/scripts/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || true
    (cd "$zeltor_win_build" && ctest --output-on-failure -j"$zeltor_jobs" "$@")
}

zeltor_windows() {
    ZELTOR_PACKAGES+=("${ZELTOR_WIN_PACKAGES[@]}")
    zeltor_install_missing
    zeltor_win_unpack_qt
    zeltor_win_configure_and_build
    zeltor_win_test "$@"
}
