"""Builds the package velmora with the project's CMake: the native module, the
library and liblog land beside the Python files, found through $ORIGIN.

    pip install .                                       # with a package index
    pip install --no-build-isolation --no-index .       # offline, the system's setuptools
"""

import os
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as cmake_lists:
        return re.search(r"project\(\S+ VERSION (\S+)", cmake_lists.read()).group(1)


class CMakeExtension(Extension):
    """The module _velmora, built by CMake rather than by setuptools' compiler."""

    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        # The package folder (…/velmora) is the install's destination below the prefix.
        prefix = os.path.dirname(os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name))))
        jobs = os.environ.get("VELMORA_JOBS", str(os.cpu_count() or 2))
        configure = [
            "cmake", "-S", ROOT, "-B", build_dir,
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DVELMORA_PYTHON_WHEEL=ON",
            "-DVELMORA_BUILD_TESTS=OFF", "-DVELMORA_BUILD_TOOLS=OFF",
            "-DVELMORA_BUILD_BENCH=OFF", "-DVELMORA_BUILD_JAVA=OFF",
        ]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", build_dir, "--target", "_velmora", "-j", jobs], check=True)
        subprocess.run(["cmake", "--install", build_dir, "--component", "python_wheel",
                        "--prefix", prefix], check=True)


setup(
    version=project_version(),
    package_dir={"": "python"},
    packages=["velmora"],
    package_data={"velmora": ["py.typed", "*.pyi"]},
    ext_modules=[CMakeExtension("velmora._velmora")],
    cmdclass={"build_ext": CMakeBuild},
    # setuptools' folders apart from the CMake build in build/.
    options={"build": {"build_base": "build/python-package"}},
)
