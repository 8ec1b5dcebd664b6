"""The build behind pyproject.toml: CMake builds the two compiled modules
of the package kelvra (python/CMakeLists.txt) in a folder of its own;
they go into the package with its Python files and the word list, which
the package finds beside itself. The version is the CMake project's.

KELVRA_CMAKE_ARGS adds options to the CMake configuration (for example
-DCMAKE_CXX_COMPILER=clang++); CMAKE_BUILD_PARALLEL_LEVEL bounds the jobs
(default: the processors).
"""
import os
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(Kelvra VERSION ([0-9.]+)", f.read()).group(1)


class CMakeModule(Extension):
    """A compiled module that CMake builds: no sources of its own here."""

    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extensions(self):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        configure = ["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                     "-DKELVRA_PYTHON=ON", "-DPython3_EXECUTABLE=" + sys.executable]
        configure += shlex.split(os.environ.get("KELVRA_CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(len(os.sched_getaffinity(0)))
        targets = [ext.name.rsplit(".", 1)[1] for ext in self.extensions]
        subprocess.run(["cmake", "--build", build, "-j", jobs, "--target"] + targets, check=True)
        package = os.path.join(build, "python", "kelvra")
        for ext in self.extensions:
            built = os.path.join(package, os.path.basename(self.get_ext_filename(ext.name)))
            target = self.get_ext_fullpath(ext.name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(built, target)
        # The word list beside the package, where it looks first.
        words = os.path.join(os.path.dirname(self.get_ext_fullpath(self.extensions[0].name)), "kelvra.dic")
        shutil.copyfile(os.path.join(HERE, "data", "kelvra.dic"), words)
        shutil.copyfile(os.path.join(build, "python", "installed", "_location.py"),
                        os.path.join(os.path.dirname(words), "_location.py"))


# setuptools' own folders, out of the way of CMake's build/.
os.makedirs(os.path.join(HERE, "build-pip"), exist_ok=True)
setup(
    version=project_version(),
    packages=["kelvra"],
    package_dir={"kelvra": "python/kelvra"},
    ext_modules=[CMakeModule("kelvra._kelvra"), CMakeModule("kelvra._kelvracc")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-pip"}, "egg_info": {"egg_base": "build-pip"}},
    zip_safe=False,
)
