#!/usr/bin/python3
"""The installed command and module away from the build: a tree installed
into a temporary prefix and moved elsewhere, and the packages of
scripts/package.sh (the .tar.gz unpacked, the .deb unpacked with dpkg -x).
Each must run `veyra --version`, `veyra info` and `veyra detect` on a bundled
example with nothing from the build tree or the ONNX Runtime cache.

usage: install_test.py --build-dir DIR --source-dir DIR --version X.Y.Z
                       --build-veyra PATH [unittest options]
"""
import argparse
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
# No LD_LIBRARY_PATH or anything else from the build's environment.
CLEAN_ENV = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
OUR_LIBRARIES = ("libCorvantaSDK.so", "libCorvantaOnnx.so", "libonnxruntime.so.1")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=300, **kwargs)


def checked(command, **kwargs):
    result = run(command, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{command} failed ({result.returncode}):\n{result.stderr}")
    return result.stdout


def expected_version_text():
    model = os.path.join(ARGS.source_dir, "models", "veyra_end_of_turn.onnx")
    with open(model, "rb") as data:
        short_hash = hashlib.sha256(data.read()).hexdigest()[:12]
    return re.compile(
        rf"veyra {re.escape(ARGS.version)}\n"
        r"ONNX Runtime \d+\.\d+\.\d+\n"
        rf"embedded model {os.path.getsize(model)} bytes, sha256 {short_hash}\n")


def detections(veyra, wav, cwd):
    """The (time, probability) pairs of a --json run, its inference times left out."""
    out = checked([veyra, "detect", wav, "--json", "--at-end"], env=CLEAN_ENV, cwd=cwd)
    return [(record["time"], record["probability"]) for record in map(json.loads, out.splitlines())]


class InstalledTreeChecks(unittest.TestCase):
    """Checks shared by every way of installing: `bin` and `lib` of a tree,
    the command to run and the examples folder."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="veyra-install-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def assert_run_paths_are_relative(self, tree):
        for binary in [os.path.join(tree, "bin", "veyra"), *glob.glob(os.path.join(tree, "lib", "*.so*"))]:
            dynamic = checked(["readelf", "-d", binary])
            for paths in re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library \w+: \[(.*)\]", dynamic):
                for path in paths.split(":"):
                    self.assertTrue(path.startswith("$ORIGIN"), f"{binary} searches {path}")

    def assert_libraries_resolve_inside(self, tree):
        for binary in [os.path.join(tree, "bin", "veyra"), os.path.join(tree, "lib", "libCorvantaVeyra.so")]:
            listing = checked(["ldd", binary], env=CLEAN_ENV)
            self.assertNotIn("not found", listing, binary)
            resolved = dict(re.findall(r"^\s*(\S+) => (\S+)", listing, re.M))
            for library in OUR_LIBRARIES:
                if library in resolved:
                    self.assertEqual(os.path.realpath(os.path.dirname(resolved[library])),
                                     os.path.realpath(os.path.join(tree, "lib")), f"{binary}: {library}")

    def assert_runs_away_from_the_build(self, veyra, examples):
        """veyra: the command as a user calls it; examples: the installed examples."""
        version = checked([veyra, "--version"], env=CLEAN_ENV, cwd=self.dir)
        self.assertRegex(version, expected_version_text())

        info = checked([veyra, "info"], env=CLEAN_ENV, cwd=self.dir)
        self.assertTrue(info.startswith(version), info)
        self.assertIn("extension Veyra", info)
        self.assertIn("node type Veyra.Turn", info)

        # The same module and model as the build tree's, so the same answers.
        wav = os.path.join(examples, "finished.wav")
        installed = detections(veyra, wav, self.dir)
        built = detections(ARGS.build_veyra, wav, self.dir)
        self.assertGreaterEqual(len(installed), 2)
        self.assertEqual([t for t, _ in installed], [t for t, _ in built])
        for (_, p_installed), (_, p_built) in zip(installed, built):
            self.assertAlmostEqual(p_installed, p_built, places=5)

    def assert_documents_present(self, share):
        docdir = os.path.join(share, "doc", "veyra")
        for name in ["MODEL_CARD.md", "onnxruntime/LICENSE", "onnxruntime/ThirdPartyNotices.txt",
                     "examples/finished.wav", "examples/unfinished.wav", "examples/exchange.wav"]:
            self.assertTrue(os.path.isfile(os.path.join(docdir, name)), name)
        self.assertTrue(glob.glob(os.path.join(share, "man", "man1", "veyra.1*")))

    def assert_installation_works(self, tree, share, veyra):
        """tree: the folder with bin/ and lib/; share: the documentation's
        share/; veyra: the command as a user calls it."""
        self.assert_run_paths_are_relative(tree)
        self.assert_libraries_resolve_inside(tree)
        self.assert_documents_present(share)
        self.assert_runs_away_from_the_build(veyra, os.path.join(share, "doc", "veyra", "examples"))


class RelocatedTree(InstalledTreeChecks):
    def test_an_installed_tree_runs_after_moving_it(self):
        staged = os.path.join(self.dir, "staged")
        checked(["cmake", "--install", ARGS.build_dir, "--prefix", staged])
        tree = os.path.join(self.dir, "moved", "elsewhere", "veyra")
        os.makedirs(os.path.dirname(tree))
        shutil.move(staged, tree)

        self.assert_installation_works(tree, os.path.join(tree, "share"), os.path.join(tree, "bin", "veyra"))


class Packages(InstalledTreeChecks):
    @classmethod
    def setUpClass(cls):
        cls.packages = tempfile.mkdtemp(prefix="veyra-packages-")
        built = checked([os.path.join(ARGS.source_dir, "scripts", "package.sh"), ARGS.build_dir, cls.packages])
        cls.tarball = next(path for path in built.split() if path.endswith(".tar.gz"))
        cls.deb = next(path for path in built.split() if path.endswith(".deb"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.packages)

    def test_the_tarball_unpacks_into_a_tree_that_runs(self):
        root = os.path.join(self.dir, "unpacked")
        os.makedirs(root)
        checked(["tar", "-xzf", self.tarball, "-C", root])
        [tree] = glob.glob(os.path.join(root, f"veyra-{ARGS.version}-linux-*"))
        self.assert_installation_works(tree, os.path.join(tree, "share"), os.path.join(tree, "bin", "veyra"))

    def test_the_deb_declares_its_dependencies_and_runs_from_a_throwaway_root(self):
        fields = checked(["dpkg-deb", "--field", self.deb, "Package", "Version", "Architecture", "Depends"])
        control = dict(re.findall(r"^(\S+): (.*)$", fields, re.M))
        self.assertEqual(control["Package"], "veyra")
        self.assertEqual(control["Version"], ARGS.version)
        self.assertEqual(control["Architecture"], checked(["dpkg", "--print-architecture"]).strip())
        depends = {clause.split()[0] for clause in control["Depends"].split(", ")}
        self.assertLessEqual({"libsoxr0", "libsndfile1", "libc6", "libstdc++6"}, depends)
        # The libraries the package carries are not asked of the system.
        self.assertFalse({name for name in depends if "onnxruntime" in name or "corvanta" in name})

        root = os.path.join(self.dir, "root")
        checked(["dpkg", "-x", self.deb, root])
        # /usr/bin/veyra is a link into the private tree.
        self.assert_installation_works(os.path.join(root, "usr", "lib", "veyra"), os.path.join(root, "usr", "share"),
                                       os.path.join(root, "usr", "bin", "veyra"))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ["--build-dir", "--source-dir", "--version", "--build-veyra"]:
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
