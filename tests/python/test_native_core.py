"""Builds and runs the native (GoogleTest) tests of the Python-free core, so
that one pytest run covers the whole suite.

The core is compiled once: when the installed extension was built from this
checkout (pip keeps its build tree under build/<wheel tag>), that tree also
builds the test binary, reusing its compiled core library, and only the test
sources are compiled. Otherwise the tests get a tree of their own under
build/native-tests. The native tests run on every interpreter, since the
platform (a 32-bit x86 build above all) is what they exercise."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import kalvorin._accelerate

ROOT = pathlib.Path(__file__).resolve().parents[2]
OWN_TREE = ROOT / "build" / "native-tests"


def _tool(name):
    local = pathlib.Path(sys.executable).parent / name
    return str(local) if local.exists() else shutil.which(name)


def _gtest_available():
    return any(
        pathlib.Path(p).exists()
        for p in ("/usr/lib/x86_64-linux-gnu/cmake/GTest", "/usr/lib/cmake/GTest", "/usr/include/gtest/gtest.h")
    )


def extension_tree():
    """The build tree that made the imported extension: a configured tree of
    this checkout holding a shared object of the same file name (the name
    carries the interpreter and the platform)."""
    name = pathlib.Path(kalvorin._accelerate.__file__).name
    for cache in sorted((ROOT / "build").glob("*/CMakeCache.txt")):
        tree = cache.parent
        if (tree / name).exists() and f"CMAKE_HOME_DIRECTORY:INTERNAL={ROOT}" in cache.read_text(errors="replace"):
            return tree
    return None


def test_native_core_suite():
    cmake, ninja = _tool("cmake"), _tool("ninja")
    if cmake is None or ninja is None or not _gtest_available():
        if os.environ.get("KALVORIN_REQUIRE_NATIVE_TESTS"):
            pytest.fail("cmake, ninja and GoogleTest (Debian: libgtest-dev) are needed for the native tests")
        pytest.skip("native tests need cmake, ninja and GoogleTest (Debian: libgtest-dev)")

    def run(*command):
        result = subprocess.run(command, cwd=ROOT, capture_output=True, text=True)
        assert result.returncode == 0, result.stdout[-8000:] + result.stderr[-8000:]
        return result.stdout

    tree = extension_tree()
    if tree is not None:
        # Turning the tests on in the extension's tree leaves its compiled
        # core in place; the next pip build turns them off again.
        run(cmake, "-B", str(tree), f"-DCMAKE_MAKE_PROGRAM={ninja}", "-DKALVORIN_BUILD_TESTS=ON")
    else:
        tree = OWN_TREE
        run(
            cmake, "-S", str(ROOT), "-B", str(tree), "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}",
            "-DKALVORIN_BUILD_EXTENSION=OFF", "-DKALVORIN_BUILD_TESTS=ON",
        )
    run(cmake, "--build", str(tree), "--target", "kalvorin_core_tests", "-j", str(os.cpu_count() or 2))
    out = run(str(tree / "kalvorin_core_tests"), "--gtest_brief=1")
    print(out[-2000:])
