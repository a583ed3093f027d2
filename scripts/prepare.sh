# Shared by ./run and ./test: installs the Debian packages that are missing, then configures
# and builds into ./build. Sourced, not run.

# What each package is for (the README says the same):
#   cmake ninja-build g++   the build
#   clang libclang-rt-14-dev  libFuzzer for the text-to-number fuzz target
#   clang-format            the check that every source keeps the layout of .clang-format
#   qt6-base-dev libgl-dev  Qt Widgets (its CMake files need the OpenGL headers)
#   qt6-serialport-dev      Qt SerialPort, under the serial layer
#   libxcb1-dev pkg-config  the X11 window hints that stop border resizing
#   xvfb xauth              a virtual display for screenshots and X11 runs
#   openbox metacity xdotool  real window managers under the virtual display, and a pointer that
#                           drags the window's border there, for the tests of the window's hints
#   dpkg-dev file lintian   the .deb: its dependency list, and Debian's checks of it in a test
#   ser2net                 the serial server the tests of remote ports talk to
#   dbus-daemon dbus-bin at-spi2-core  a session bus and screen readers' bus for the log's test
#   python3                 runs the documented rig that drives zeltorctl session (docs/session.md)
ZELTOR_PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev clang-format qt6-base-dev libgl-dev
                 qt6-serialport-dev libxcb1-dev pkg-config xvfb xauth openbox metacity xdotool
                 dpkg-dev file lintian ser2net dbus-daemon dbus-bin at-spi2-core python3)

zeltor_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
zeltor_build="$zeltor_root/build"
zeltor_cmake_args=() # more -D settings for the configure step
# Parallel jobs for the build and the tests; ZELTOR_JOBS=N holds them to N on a shared machine.
zeltor_jobs="${ZELTOR_JOBS:-$(nproc)}"

zeltor_say() { printf '[%s] %s\n' "$(basename "$0")" "$*"; }

zeltor_install_missing() {
    local missing=()
    local pkg
    for pkg in "${ZELTOR_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { zeltor_say "need root or sudo to install: ${missing[*]}"; exit 1; }
        sudo=(sudo)
    fi
    zeltor_say "installing missing Debian packages: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

# Ninja's progress as one line that rewrites itself on a terminal, and as a line per tenth of
# the build in a log; compiler messages pass through, "no work to do" does not.
zeltor_build_progress() {
    local tty=0
    [ -t 1 ] && tty=1
    awk -v tty="$tty" -v who="$(basename "$0")" '
        /^\[[0-9]+\/[0-9]+\] / {
            split(substr($1, 2, length($1) - 2), n, "/")
            if (tty) {
                printf "\r[%s] building: %d of %d steps\033[K", who, n[1], n[2]; shown = 1
            } else if (int(n[1] * 10 / n[2]) > tenth) {
                tenth = int(n[1] * 10 / n[2])
                printf "[%s] building: %d %% (%d of %d steps)\n", who, tenth * 10, n[1], n[2]
            }
            fflush(); next
        }
        /^ninja: (no work to do\.|Entering directory)/ { next }
        { if (shown) { printf "\n"; shown = 0 } print; fflush() }
        END { if (shown) printf "\r\033[K" }'
}

# Configures and builds; with target names, builds only those (and what they need).
zeltor_build() {
    local targets=()
    [ $# -gt 0 ] && targets=(--target "$@")
    local compiler=()
    if [ ! -f "$zeltor_build/CMakeCache.txt" ]; then
        zeltor_say "configuring in $zeltor_build"
        # clang brings libFuzzer; without it the fuzz target runs on a generated-input driver.
        if command -v clang++ >/dev/null; then
            compiler=(-DCMAKE_CXX_COMPILER=clang++)
        fi
    fi
    cmake -S "$zeltor_root" -B "$zeltor_build" -G Ninja "${compiler[@]}" "${zeltor_cmake_args[@]}" \
        >/dev/null
    if ! NINJA_STATUS='[%f/%t] ' cmake --build "$zeltor_build" "${targets[@]}" -- -j"$zeltor_jobs" 2>&1 |
        zeltor_build_progress; then
        zeltor_say "build failed"
        exit 1
    fi
}
