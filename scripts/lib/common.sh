# Shared by scripts/run and scripts/test: installs what the build and the tests need from
# Debian's packages, then configures and builds the project.

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Everything the build, the tests and the benchmarks use, by Debian package name.
build_packages=(
    build-essential cmake ninja-build pkg-config
    libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev zlib1g-dev libssl-dev
    nlohmann-json3-dev libsimdjson-dev libgtest-dev libx11-dev libxtst-dev libcurl4-openssl-dev
    nodejs
)
test_packages=(xvfb xauth bfs fd-find dbus-daemon trayer xdotool inotify-tools curl)
# The fuzz targets are built with clang (scripts/fuzz).
fuzz_packages=(clang-16 libclang-rt-16-dev)

install_missing() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    ((${#missing[@]})) || return 0
    echo "Installing from Debian's packages: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
        "${missing[@]}"
}

# build_project DIR BUILD_TYPE: configure (once) and build into DIR.
build_project() {
    local dir=$1 type=$2
    cmake -S "$repo_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)"
}

# build_preset NAME: configure (once) and build one of CMakePresets.json's builds.
build_preset() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" --parallel "$(nproc)"
}
