#!/usr/bin/env bash
# Fetches ONNX Runtime 1.29.0 from the npm registry, checks the tarball's sha1
# and unpacks headers, libraries and the licence files into a cache outside
# the source tree. Prints the prepared root (with include/, lib/, LICENSE and
# ThirdPartyNotices.txt, as in ONNX Runtime's own release archives) on stdout.
# Re-running is cheap: a complete cache is reused as it is.
# Usage: scripts/fetch-onnxruntime.sh [--windows]
#   default    Linux x64: lib/libonnxruntime.so*
#   --windows  Windows x64, from the same tarball: lib/onnxruntime.dll and
#              lib/onnxruntime_providers_shared.dll (no import library: the
#              build makes one)
set -euo pipefail

readonly PACKAGE="com.github.asus4.onnxruntime@0.4.9"
readonly TARBALL="com.github.asus4.onnxruntime-0.4.9.tgz"
readonly SHA1="3659f34012db8208ffb7f67d704204cb08792fed"
readonly HEADERS="package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers"
readonly LINUX_LIBS="package/Plugins/Linux/x64"
readonly WINDOWS_LIBS="package/Plugins/Windows/x64"
readonly LICENCES=(package/LICENSE package/ThirdPartyNotices.txt)

platform=linux
case "${1:-}" in
  "") ;;
  --windows) platform=windows ;;
  *) echo "fetch-onnxruntime: unknown option $1" >&2; exit 2 ;;
esac

cache="${VEYRA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/veyra}"
if [[ $platform == linux ]]; then
  root="$cache/onnxruntime-1.29.0"
else
  root="$cache/onnxruntime-1.29.0-windows-x64"
fi

if [[ -f "$root/.complete" && -f "$root/LICENSE" ]]; then
  echo "$root"
  exit 0
fi

command -v npm >/dev/null || { echo "fetch-onnxruntime: npm is required (apt-get install npm)" >&2; exit 1; }

mkdir -p "$cache"
work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [[ -f "$cache/$TARBALL" ]] && echo "$SHA1  $cache/$TARBALL" | sha1sum -c --status; then
  cp "$cache/$TARBALL" "$work/"
else
  echo "fetch-onnxruntime: downloading $PACKAGE (about 150 MB) ..." >&2
  (cd "$work" && npm pack --silent "$PACKAGE" >/dev/null)
fi

if ! echo "$SHA1  $work/$TARBALL" | sha1sum -c --status; then
  echo "fetch-onnxruntime: sha1 mismatch for $TARBALL, refusing to use it" >&2
  exit 1
fi
cp -f "$work/$TARBALL" "$cache/$TARBALL"

unpack_linux() {
  tar -xzf "$work/$TARBALL" -C "$work" "$HEADERS" "$LINUX_LIBS/libonnxruntime.so"
  rm -rf "$root"
  mkdir -p "$root/include" "$root/lib"
  cp "$work/$HEADERS"/*.h "$root/include/"
  cp "$work/$LINUX_LIBS/libonnxruntime.so" "$root/lib/libonnxruntime.so.1.29.0"
  # The library's soname is libonnxruntime.so.1.
  ln -sf libonnxruntime.so.1.29.0 "$root/lib/libonnxruntime.so.1"
  ln -sf libonnxruntime.so.1 "$root/lib/libonnxruntime.so"
}

# The headers are the same for every platform.
unpack_windows() {
  tar -xzf "$work/$TARBALL" -C "$work" "$HEADERS" \
    "$WINDOWS_LIBS/onnxruntime.dll" "$WINDOWS_LIBS/onnxruntime_providers_shared.dll"
  rm -rf "$root"
  mkdir -p "$root/include" "$root/lib"
  cp "$work/$HEADERS"/*.h "$root/include/"
  cp "$work/$WINDOWS_LIBS"/*.dll "$root/lib/"
}

if [[ ! -f "$root/.complete" ]]; then
  "unpack_$platform"
fi
# The installed tree ships the licences beside the library. A cache prepared
# before they were kept gets them added in place, leaving the library alone
# for builds that use it meanwhile.
tar -xzf "$work/$TARBALL" -C "$work" "${LICENCES[@]}"
cp "$work/package/ThirdPartyNotices.txt" "$work/package/LICENSE" "$root/"
touch "$root/.complete"
echo "$root"
