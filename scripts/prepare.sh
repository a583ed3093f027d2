# Shared by ./run and ./test: installs the Debian packages that are missing, then configures
# and builds into ./build. Sourced, not run.

# What each package is for (the README says the same):
#   cmake ninja-build g++   the build
#   clang libclang-rt-14-dev  libFuzzer for the text-to-number fuzz target
#   qt6-base-dev libgl-dev  Qt Widgets (its CMake files need the OpenGL headers)
#   qt6-serialport-dev      Qt SerialPort, under the serial layer
#   libxcb1-dev pkg-config  the X11 window hints that stop border resizing
#   xvfb xauth              a virtual display for screenshots and X11 runs
ZELTOR_PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev qt6-base-dev libgl-dev
                 qt6-serialport-dev libxcb1-dev pkg-config xvfb xauth)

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
        zeltor_say "all needed Debian packages are installed"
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

zeltor_build() {
    local compiler=()
    # clang brings libFuzzer; without it the fuzz target runs on a generated-input driver.
    if [ ! -f "$zeltor_build/CMakeCache.txt" ] && command -v clang++ >/dev/null; then
        compiler=(-DCMAKE_CXX_COMPILER=clang++)
    fi
    zeltor_say "configuring and building in $zeltor_build"
    cmake -S "$zeltor_root" -B "$zeltor_build" -G Ninja "${compiler[@]}" "${zeltor_cmake_args[@]}" \
        >/dev/null
    if ! cmake --build "$zeltor_build" -- -j"$zeltor_jobs" 2>&1 |
        { grep -vE '^\[[0-9]+/[0-9]+\] ' || true; }; then
        zeltor_say "build failed"
        exit 1
    fi
}
