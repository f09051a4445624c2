#!/usr/bin/env bash
# Cross-builds Veyra for 64-bit Windows with MinGW-w64, runs the whole test
# suite under Wine and makes the Windows package. Needs the packages of
# scripts/setup.sh --windows (scripts/test.sh installs them and runs this).
#
# Usage: scripts/windows.sh [--no-tests]
#
# The libraries Debian has no MinGW build of (libsoxr, libsndfile, xxHash)
# are cross-built from Debian's source packages, with GoogleTest, once into a
# cache outside the tree (~/.cache/veyra/mingw) and reused from there. Leaves
# the build in build-windows/ and in build-windows/packages/ the folder
# veyra-VERSION-windows-x86_64 and its .zip. When the Linux build's
# build/bin/veyra exists, the packaged veyra.exe must give its probabilities
# on the examples.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly TRIPLET=x86_64-w64-mingw32
readonly LIBRARIES=(soxr sndfile xxhash googletest)

run_tests=1
for option in "$@"; do
  case "$option" in
    --no-tests) run_tests=0 ;;
    *) echo "windows: unknown option $option" >&2; exit 2 ;;
  esac
done

source_dir=$PWD
build="$source_dir/build-windows"
toolchain="$source_dir/cmake/mingw-w64-x86_64.cmake"
cache="${VEYRA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/veyra}"
deps="$cache/mingw"
jobs=$(nproc)

step() { echo "windows: $*" >&2; }

# --- The cross-built libraries -------------------------------------------

# Debian's source packages, fetched with apt lists of their own so that the
# system's apt configuration stays as it is.
fetch_sources() {
  local into=$1 apt="$1/apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
  cat > "$apt/sources.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  local options=(-qq -o "Dir::Etc::SourceList=$apt/sources.sources" -o Dir::Etc::SourceParts=-
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o Debug::NoLocking=1
                 -o APT::Sandbox::User=root)
  apt-get "${options[@]}" update
  (cd "$into" && apt-get "${options[@]}" source "${@:2}" >/dev/null)
}

cross_build() {
  local name=$1 source=$2
  shift 2
  step "cross-building $name"
  cmake -S "$source" -B "$work/build-$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -Wno-dev "$@" >/dev/null
  cmake --build "$work/build-$name" -j"$jobs" >/dev/null
  cmake --install "$work/build-$name" >/dev/null
}

# The Debian source package of each library; GoogleTest's source comes with
# libgtest-dev.
source_package() {
  case $1 in
    soxr) echo libsoxr ;;
    sndfile) echo libsndfile ;;
    xxhash) echo xxhash ;;
  esac
}

build_soxr() {
  cross_build soxr "$work"/libsoxr-*/ -DBUILD_SHARED_LIBS=ON -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
    -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF
  # soxr installs no pkg-config file on Windows; the build looks for one.
  local version
  version=$(sed -n 's/^libsoxr (\([0-9.]*\).*/\1/p;q' "$work"/libsoxr-*/debian/changelog)
  cat > "$deps/lib/pkgconfig/soxr.pc" <<PC
prefix=$deps
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: soxr
Description: High quality, one-dimensional sample-rate conversion library
Version: $version
Libs: -L\${libdir} -lsoxr
Cflags: -I\${includedir}
PC
}

# WAV, AIFF and the other built-in formats; no FLAC, Ogg, Opus or MPEG.
build_sndfile() {
  cross_build sndfile "$work"/libsndfile-*/ -DBUILD_SHARED_LIBS=ON -DENABLE_EXTERNAL_LIBS=OFF \
    -DENABLE_MPEG=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF
}

# Linked into CorvantaOnnx.dll: one DLL fewer to ship.
build_xxhash() {
  cross_build xxhash "$work"/xxhash-*/cmake_unofficial -DBUILD_SHARED_LIBS=OFF -DXXHASH_BUILD_XXHSUM=OFF
  # Its pkg-config file names /usr as the prefix, whatever it was built for.
  sed -i "s|^prefix=.*|prefix=$deps|" "$deps/lib/pkgconfig/libxxhash.pc"
}

build_googletest() {
  cross_build googletest /usr/src/googletest -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# Builds the libraries not yet in the cache; each is marked done on its own.
build_missing_libraries() {
  local missing=() packages=() library package
  for library in "${LIBRARIES[@]}"; do
    [[ -f "$deps/.built-$library" ]] || missing+=("$library")
  done
  (( ${#missing[@]} > 0 )) || return 0
  mkdir -p "$deps/lib/pkgconfig"
  work=$(mktemp -d "$cache/mingw-work.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  for library in "${missing[@]}"; do
    package=$(source_package "$library")
    [[ -z "$package" ]] || packages+=("$package")
  done
  (( ${#packages[@]} == 0 )) || fetch_sources "$work" "${packages[@]}"
  for library in "${missing[@]}"; do
    "build_$library"
    touch "$deps/.built-$library"
  done
  rm -rf "$work"
  trap - EXIT
}

build_missing_libraries

# --- Wine --------------------------------------------------------------

ort_root=$(bash scripts/fetch-onnxruntime.sh --windows)
gcc_runtime=$(dirname "$($TRIPLET-g++-posix -print-file-name=libstdc++-6.dll)")
winpthread=$(dirname "$($TRIPLET-g++-posix -print-file-name=libwinpthread-1.dll)")

windows_path() { local dir; dir=$(realpath "$1"); echo "Z:${dir//\//\\}"; }

export WINEPREFIX="$cache/wine-prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installer prompts
# Where Windows finds the DLLs of the build tree: discovery runs the test
# executables while building already.
mkdir -p "$build/bin"
WINEPATH="$(windows_path "$build/bin");$(windows_path "$ort_root/lib");$(windows_path "$deps/bin")"
WINEPATH+=";$(windows_path "$gcc_runtime");$(windows_path "$winpthread")"
export WINEPATH

if grep -qw amx_tile /proc/cpuinfo; then
  step "CPU with AMX: Wine's processes ask Linux for the AMX state"
  gcc -shared -fPIC -O2 -o "$cache/wine-amx-permission.so" tests/wine/amx_permission.c
  export LD_PRELOAD="$cache/wine-amx-permission.so${LD_PRELOAD:+:$LD_PRELOAD}"
fi

# One Wine server for every Wine process, not one started and stopped per
# run (discovery after each link would time out). It refuses to start when a
# server for the prefix is running already, which serves as well.
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  step "creating the Wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
fi
# Starts the prefix's services now: the first program run otherwise waits for
# them, on a busy machine longer than test discovery allows.
wineboot >/dev/null 2>&1

# --- Build, tests, package ---------------------------------------------

step "building into $build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVEYRA_WINDOWS_DEPS="$deps" \
  -DCMAKE_BUILD_TYPE=Release -DVEYRA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$jobs"

if (( run_tests )); then
  step "running the test suite under Wine"
  ctest --test-dir "$build" --output-on-failure -j"$jobs"
fi

step "packaging"
zip=$(scripts/package.sh --windows "$build")
echo "$zip"

if (( run_tests )) && [[ -x build/bin/veyra ]]; then
  step "the package's veyra.exe against the Linux build"
  /usr/bin/python3 tests/package/windows_package_check.py \
    --package "${zip%.zip}" --linux-veyra build/bin/veyra --examples examples
fi
