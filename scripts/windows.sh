# The Windows build (x86_64, MinGW-w64) of ./test --windows: installs what is missing, unpacks the
# Qt for Windows from ../shared/qt6-win64 beside the clone, cross-builds into ./build-win, runs
# the Windows tests under wine, makes the download and starts its window. Sourced by ./test after
# scripts/prepare.sh, not run.

#   g++-mingw-w64-x86-64-posix ...  the cross compiler (posix threads, as the Qt was built with)
#   qt6-base-dev-tools              moc, rcc, uic of the same Qt version, run on this machine
#   wine wine64                     runs the Windows programs and tests
#   python3                         plays the device for the serial tests (wine_serial.py)
#   zip unzip                       the download, and its check
#   openbox xdotool imagemagick     the download's window on a virtual display, its screenshot
#   x11-utils                       xprop: the size hints that keep the window's border fixed
ZELTOR_WIN_PACKAGES=(qt6-base-dev-tools g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
                     binutils-mingw-w64-x86-64 mingw-w64-tools wine wine64 python3 zip unzip
                     openbox xdotool imagemagick x11-utils)

zeltor_win_build="$zeltor_root/build-win"
zeltor_win_shared="${ZELTOR_WIN_QT:-$zeltor_root/../shared/qt6-win64}"
zeltor_win_qt="$zeltor_win_build/qt-win"
zeltor_win_qt_archive="$zeltor_win_shared/qt6.4.2-mingw64.tar.xz"
# Where the MinGW run-time's DLLs come from (the posix-threads compiler's).
zeltor_win_mingw_gcc=/usr/lib/gcc/x86_64-w64-mingw32/12-posix
zeltor_win_mingw_lib=/usr/x86_64-w64-mingw32/lib

# Unpacks the Qt once per archive: a stamp keeps the archive's checksum.
zeltor_win_unpack_qt() {
    local archive="$zeltor_win_qt_archive"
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
    if ! NINJA_STATUS='[%f/%t] ' cmake --build "$zeltor_win_build" -- -j"$zeltor_jobs" 2>&1 |
        zeltor_build_progress; then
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
    zeltor_win_zip
    "$zeltor_root/scripts/windows-window.sh" "$zeltor_win_zipfile"
}

# The download: both programs with the Qt and MinGW run-time DLLs, the platform plugin and the
# style, a short README and the licences (LICENSES/), in zeltor-ctrl-<version>-win64.zip beside
# the build; its notices are checked.
zeltor_win_zip() {
    local version name stage
    version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$zeltor_win_build/CMakeCache.txt")"
    name="zeltor-ctrl-$version-win64"
    stage="$zeltor_win_build/zip/$name"
    rm -rf "$zeltor_win_build/zip" && mkdir -p "$stage/platforms" "$stage/styles"
    cp "$zeltor_win_build/zeltor_CTRL.exe" "$zeltor_win_build/zeltorctl.exe" \
        "$zeltor_win_qt"/bin/Qt6{Core,Gui,Network,Widgets}.dll \
        "$zeltor_win_mingw_gcc"/{libgcc_s_seh-1,libstdc++-6}.dll \
        "$zeltor_win_mingw_lib/libwinpthread-1.dll" "$stage/"
    cp "$zeltor_win_qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
    cp "$zeltor_win_qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
    # Debug symbols are half the size of the run-time DLLs and no use to an operator.
    x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll
    sed "s/@VERSION@/$version/; s/\$/\r/" "$zeltor_root/packaging/windows/README.txt" \
        >"$stage/README.txt"
    zeltor_win_notices "$stage" "$version"
    zeltor_win_zipfile="$zeltor_win_build/$name.zip"
    rm -f "$zeltor_win_zipfile"
    (cd "$zeltor_win_build/zip" && TZ=UTC zip -qrX9 "$zeltor_win_zipfile" "$name")
    zeltor_say "made $zeltor_win_zipfile ($(du -k "$zeltor_win_zipfile" | cut -f1) KB)"
    zeltor_win_check_notices "$zeltor_win_zipfile"
}

# The Debian package that installed FILE, and its version.
zeltor_win_package_of() {
    dpkg -S "$1" | head -1 | cut -d: -f1
}

# LICENSES/ of the download: the programs' own terms; Qt's licence texts, the list of who holds
# what in its source and how it was built, beside the DLLs they cover; the MinGW run-time's terms
# as the Debian packages that provide its DLLs ship them (/usr/share/doc/PACKAGE/copyright).
zeltor_win_notices() {
    local stage="$1" version="$2"
    local licences="$stage/LICENSES"
    mkdir -p "$licences/Qt" "$licences/MinGW"
    cp "$zeltor_root/packaging/copyright" "$licences/zeltor_CTRL.txt"
    cp "$zeltor_win_shared"/LICENSES/* "$licences/Qt/"
    cp "$zeltor_win_shared/BUILD.md" "$licences/Qt/BUILD.md"
    local qt_version qt_debian gcc winpthread
    qt_version="$(basename "$zeltor_win_qt_archive" | sed -n 's/^qt\([0-9.]*[0-9]\)-.*/\1/p')"
    qt_debian="$(sed -n 's/.*`qt6-base` \([0-9][^)]*\)).*/\1/p' "$zeltor_win_shared/BUILD.md" | head -1)"
    gcc="$(zeltor_win_package_of "$zeltor_win_mingw_gcc/libstdc++-6.dll")"
    winpthread="$(zeltor_win_package_of "$zeltor_win_mingw_lib/libwinpthread-1.dll")"
    if [ -z "$qt_version" ] || [ -z "$qt_debian" ] || [ -z "$gcc" ] || [ -z "$winpthread" ]; then
        zeltor_say "cannot tell the Qt version ($qt_version), its Debian source ($qt_debian) or the packages of the MinGW run-time ($gcc, $winpthread)"
        exit 1
    fi
    cp -L "/usr/share/doc/$gcc/copyright" "$licences/MinGW/$gcc.copyright"
    cp -L "/usr/share/doc/$winpthread/copyright" "$licences/MinGW/$winpthread.copyright"
    sed -e "s/@VERSION@/$version/g; s/@QT_VERSION@/$qt_version/g; s/@QT_DEBIAN_VERSION@/$qt_debian/g" \
        -e "s/@GCC_PACKAGE@/$gcc/g; s/@WINPTHREAD_PACKAGE@/$winpthread/g" \
        -e "s/@GCC_PACKAGE_VERSION@/$(dpkg-query -W -f='${Version}' "$gcc")/g" \
        -e "s/@WINPTHREAD_PACKAGE_VERSION@/$(dpkg-query -W -f='${Version}' "$winpthread")/g" \
        -e 's/$/\r/' "$zeltor_root/packaging/windows/LICENSES.txt" >"$licences/README.txt"
}

# The download passes its notices on: every DLL it holds is named in LICENSES/README.txt, and the
# texts that names are there; both programs kept their resources through the strip.
zeltor_win_check_notices() {
    local zip="$1" top scratch dll
    scratch="$(mktemp -d)"
    unzip -q "$zip" -d "$scratch"
    top="$(ls "$scratch")"
    local in="$scratch/$top"
    bad() { zeltor_say "$zip: $*"; rm -rf "$scratch"; exit 1; }
    holds() { grep -q "$2" "$in/$1" 2>/dev/null || bad "$3"; }
    ! grep -n '@' "$in/LICENSES/README.txt" || bad "LICENSES/README.txt has a blank left"
    holds README.txt 'LICENSES' "README.txt does not point to LICENSES"
    for dll in $(cd "$in" && find . -iname '*.dll' -printf '%f\n'); do
        grep -qF "$dll" "$in/LICENSES/README.txt" ||
            bad "$dll is in the download, but LICENSES/README.txt does not say under which terms"
    done
    holds LICENSES/Qt/LGPL-3.0-only.txt 'GNU LESSER GENERAL PUBLIC LICENSE' "no LGPL-3 text"
    holds LICENSES/Qt/GPL-3.0-only.txt 'Version 3, 29 June 2007' "no GPL-3 text"
    holds LICENSES/Qt/qt6-base.copyright 'src/3rdparty' "no list of Qt's bundled parts"
    holds LICENSES/Qt/BUILD.md 'configure' "no recipe of the Qt build"
    cat "$in"/LICENSES/MinGW/*.copyright >"$scratch/mingw.txt"
    grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$scratch/mingw.txt" || bad "no GCC Runtime Library Exception"
    grep -q 'winpthreads' "$scratch/mingw.txt" || bad "no notice of winpthreads"
    holds LICENSES/zeltor_CTRL.txt 'ZELTOR' "no terms of the programs"
    local exe
    for exe in zeltor_CTRL.exe zeltorctl.exe; do
        [ "$(strings -el "$in/$exe" | grep -cxF 'ZELTOR TAV Controller')" -gt 0 ] ||
            bad "$exe carries no version information"
    done
    rm -rf "$scratch"
    zeltor_say "the download names the terms of each of its DLLs and holds their texts (LICENSES/)"
}
