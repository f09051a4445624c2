#!/usr/bin/env bash
# Packages a build (scripts/build.sh first) for Linux, from its install rules:
#   veyra-VERSION-linux-MACHINE.tar.gz  the relocatable tree, to unpack anywhere
#   veyra_VERSION_ARCH.deb              the same for Debian 12: the tree's bin/ and
#                                       lib/ in /usr/lib/veyra, the command linked
#                                       as /usr/bin/veyra, man page, model card,
#                                       licences and examples under /usr/share
# Usage: scripts/package.sh [BUILD_DIR [OUT_DIR]]  (default: build, BUILD_DIR/packages)
# Prints the paths of the two packages.
#
#        scripts/package.sh --windows BUILD_DIR [OUT_DIR]
# packages a Windows build (scripts/windows.sh) instead: the folder
# veyra-VERSION-windows-x86_64 (veyra.exe, the module and every DLL they
# need, doc/) and the same as a .zip. Prints the path of the .zip.
set -euo pipefail

windows=0
if [[ "${1:-}" == --windows ]]; then
  windows=1
  shift
fi

readonly MAINTAINER="Veyra maintainers <maintainers@users.noreply.c-seed-96b72b5d.example>"

build=$(realpath "${1:-build}")
out=$(realpath -m "${2:-$build/packages}")
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  echo "package: no configured build in $build (run scripts/build.sh first)" >&2
  exit 1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$out"

make_tarball() {
  local name="veyra-$version-linux-$(uname -m)"
  cmake --install "$build" --strip --prefix "$stage/$name" >/dev/null
  tar --sort=name --owner=0 --group=0 --numeric-owner -C "$stage" -czf "$out/$name.tar.gz" "$name"
  echo "$out/$name.tar.gz"
}

# What the binaries need from Debian, as dpkg-shlibdeps reads it from them
# (libsoxr0, libsndfile1 and the C and C++ runtimes); the tree's own
# libraries are found beside them. It expects a source package's control
# file in the working directory and a DEBIAN folder in the package root.
library_depends() {
  local root=$1 tree=$1/usr/lib/veyra
  mkdir -p "$stage/shlibs/debian"
  printf 'Source: veyra\n\nPackage: veyra\nArchitecture: any\n' > "$stage/shlibs/debian/control"
  (cd "$stage/shlibs" &&
    dpkg-shlibdeps -O --warnings=0 -l"$tree/lib" "$tree/bin/veyra" "$tree"/lib/*.so* \
      2> >(grep -v "can't extract name and version from library name" >&2)) |
    sed -n 's/^shlibs:Depends=//p'
}

# Computed before the control file is written: a failure inside its text
# would go unnoticed.
write_control() {
  local root=$1 depends size
  depends=$(library_depends "$root")
  [[ -n "$depends" ]] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
  size=$(du -sk "$root/usr" | cut -f1)
  cat <<EOF
Package: veyra
Version: $version
Architecture: $(dpkg --print-architecture)
Maintainer: $MAINTAINER
Installed-Size: $size
Depends: $depends
Section: sound
Priority: optional
Description: end-of-turn detection for the Corvanta audio-graph SDK
 An extension module for the Corvanta audio-graph SDK that tells a voice
 application when the current speaker has finished their turn, and the
 veyra command that runs it on audio files. The int8 end-of-turn model is
 built into the module; the ONNX Runtime library it runs on is included.
EOF
}

make_deb() {
  local root="$stage/deb"
  cmake --install "$build" --strip --component Runtime --prefix "$root/usr/lib/veyra" >/dev/null
  cmake --install "$build" --component Documentation --prefix "$root/usr" >/dev/null
  mkdir -p "$root/usr/bin" "$root/DEBIAN"
  # veyra finds the module from its own resolved path, so a link will do.
  ln -s ../lib/veyra/bin/veyra "$root/usr/bin/veyra"
  gzip -9n "$root/usr/share/man/man1/veyra.1"
  write_control "$root" > "$root/DEBIAN/control"
  (cd "$root" && find usr -type f -exec md5sum {} + | sort -k2) > "$root/DEBIAN/md5sums"
  local deb
  deb="$out/veyra_${version}_$(dpkg --print-architecture).deb"
  dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null
  echo "$deb"
}

make_windows_zip() {
  local name="veyra-$version-windows-x86_64"
  rm -rf "${out:?}/$name" "$out/$name.zip"
  cmake --install "$build" --strip --prefix "$out/$name" >/dev/null
  (cd "$out" && zip -qrX "$name.zip" "$name")
  echo "$out/$name.zip"
}

if (( windows )); then
  make_windows_zip
else
  make_tarball
  make_deb
fi
