"""The build step of the Python package (see pyproject.toml).

The package's pure Python module comes from python/quirebind/; the CMake
target quirebind_python builds the shared library and writes, in the CMake
build tree, the package's _version.py (from the header's version) and a copy
of the library, which are added to the wheel beside the module."""

import os
import re
import shutil
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

TOP = os.path.dirname(os.path.abspath(__file__))
GENERATED = ("_version.py", "libquirebind.so.1")


def header_version():
    with open(os.path.join(TOP, "include", "quirebind.h")) as f:
        return re.search(r'#define QUIREBIND_VERSION "([^"]+)"', f.read()).group(1)


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        tree = os.path.join(os.path.abspath(self.get_finalized_command("build").build_temp),
                            "cmake")
        subprocess.check_call(["cmake", "-S", TOP, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                               "-DQUIREBIND_TESTS=OFF"])
        subprocess.check_call(["cmake", "--build", tree, "--target", "quirebind_python",
                               "-j", str(os.cpu_count() or 2)])
        package = os.path.join(self.build_lib, "quirebind")
        for name in GENERATED:
            shutil.copyfile(os.path.join(tree, "python", "quirebind", name),
                            os.path.join(package, name))


class PlatformDistribution(Distribution):
    """The wheel holds a compiled library: it is for this platform only."""

    def has_ext_modules(self):
        return True


setup(
    version=header_version(),
    cmdclass={"build_py": BuildWithLibrary},
    distclass=PlatformDistribution,
    # Beside the CMake trees of the clone, not in the build/ of its README.
    options={"build": {"build_base": "build-python"},
             "egg_info": {"egg_base": "build-python"}},
)
