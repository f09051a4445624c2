"""Debian packages whose files are training data: fetched with `apt-get
download` and unpacked with `dpkg-deb -x` into a cache, never installed."""
import glob
import os
import subprocess


def unpacked(cache, packages):
    """cache/root, holding the files of every package, each fetched and
    unpacked once. A stamp written after a package's unpacking finished
    marks it done, so an interrupted unpacking is redone."""
    root = os.path.join(cache, "root")
    os.makedirs(root, exist_ok=True)
    for package in packages:
        stamp = os.path.join(cache, f".{package}.unpacked")
        if os.path.exists(stamp):
            continue
        debs = glob.glob(os.path.join(cache, f"{package}_*.deb"))
        if not debs:
            subprocess.run(["apt-get", "download", package], cwd=cache, check=True)
            debs = glob.glob(os.path.join(cache, f"{package}_*.deb"))
        subprocess.run(["dpkg-deb", "-x", debs[0], root], check=True)
        open(stamp, "w").close()
    return root
