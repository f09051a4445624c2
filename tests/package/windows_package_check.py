#!/usr/bin/python3
"""Runs the Windows package's veyra.exe under Wine, with no search path but
its own folder, and checks that it answers what the Linux build answers on
every example: the same inference times and probabilities within 1e-5.
Standard library only.

usage: windows_package_check.py --package DIR --linux-veyra PATH --examples DIR
Prints one line per example and 'N passed, N failed'; exits 1 on a failure.
"""
import argparse
import glob
import json
import os
import subprocess
import sys

TOLERANCE = 1e-5


def detect(command, wav, env=None):
    result = subprocess.run([*command, "detect", wav, "--json", "--every", "1", "--at-end"],
                            capture_output=True, text=True, timeout=600, env=env)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed on {wav}: {result.stderr.strip()}")
    return [json.loads(line) for line in result.stdout.splitlines()]


def differences(windows, linux):
    if [r["time"] for r in windows] != [r["time"] for r in linux]:
        return ["inference times differ"]
    return [f"at {w['time']:.3f}s: {w['probability']} against {l['probability']}"
            for w, l in zip(windows, linux)
            if abs(w["probability"] - l["probability"]) > TOLERANCE or w["isTurnComplete"] != l["isTurnComplete"]]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--package", required=True)
    parser.add_argument("--linux-veyra", required=True)
    parser.add_argument("--examples", required=True)
    args = parser.parse_args()

    # Only the package's own folder: every DLL it needs must be in there.
    env = dict(os.environ)
    env.pop("WINEPATH", None)
    windows_veyra = ["wine", os.path.join(args.package, "veyra.exe")]
    passed = failed = 0
    for wav in sorted(glob.glob(os.path.join(args.examples, "*.wav"))):
        windows = detect(windows_veyra, wav, env)
        linux = detect([args.linux_veyra], wav)
        problems = differences(windows, linux)
        largest = max((abs(w["probability"] - l["probability"]) for w, l in zip(windows, linux)), default=0.0)
        name = os.path.basename(wav)
        if problems:
            failed += 1
            print(f"FAILED {name}: " + "; ".join(problems))
        else:
            passed += 1
            print(f"ok {name}: {len(windows)} inferences, largest difference {largest:.2e}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
