"""pip install of this tree (pyproject.toml) as a user of a fresh Debian
machine runs it: offline, without a build environment of its own, into a
new virtual environment that sees the system's setuptools and wheel. The
module installed there passes the module's tests, run against it alone."""
import os
import shutil
import subprocess
import sys
import unittest

from support import ScratchTest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TESTS = ["test_codec", "test_file", "test_archive"]


def missing():
    """What the install needs and this machine lacks, or None."""
    if shutil.which("cmake") is None:
        return "cmake"
    for module in ("venv", "ensurepip", "setuptools", "wheel"):
        if subprocess.run([sys.executable, "-c", "import " + module], stderr=subprocess.DEVNULL).returncode:
            return "the Python module " + module
    return None


@unittest.skipIf(missing(), "skipped: pip install needs %s" % missing())
class PipInstall(ScratchTest):
    def test_install_then_the_tests(self):
        # A copy of the tree as a checkout has it, without builds.
        tree = self.path("kelvra")
        shutil.copytree(SOURCE, tree, symlinks=True,
                        ignore=shutil.ignore_patterns(".git", "build", "build-*", "__pycache__", "*.kel"))
        venv = self.path("venv")
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
        python = os.path.join(venv, "bin", "python")
        env = dict(os.environ)
        for name in ("PYTHONPATH", "PIP_FIND_LINKS"):  # nothing but this tree and the system's
            env.pop(name, None)
        env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")
        run = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "."],
                             cwd=tree, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(run.returncode, 0, run.stdout[-4000:])
        where = subprocess.run([python, "-c", "import kelvra; print(kelvra.__file__, kelvra.__version__)"],
                               cwd=self.dir, env=env, stdout=subprocess.PIPE, text=True, check=True).stdout
        self.assertTrue(where.startswith(venv + "/lib/"), where)
        # The module's tests, with the installed package (and the word list
        # inside it) on the path instead of the build tree's.
        env["PYTHONPATH"] = os.path.join(SOURCE, "tests", "python")
        run = subprocess.run([python, "-m", "unittest"] + TESTS, cwd=os.path.join(SOURCE, "tests", "python"),
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(run.returncode, 0, run.stdout[-4000:])
        self.assertIn("OK", run.stdout)


if __name__ == "__main__":
    unittest.main()
