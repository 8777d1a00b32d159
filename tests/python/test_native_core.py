"""Builds and runs the native (GoogleTest) tests of the Python-free core, so
that one pytest run covers the whole suite."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "native-tests"


def _tool(name):
    local = pathlib.Path(sys.executable).parent / name
    return str(local) if local.exists() else shutil.which(name)


def _gtest_available():
    return any(
        pathlib.Path(p).exists()
        for p in ("/usr/lib/x86_64-linux-gnu/cmake/GTest", "/usr/lib/cmake/GTest", "/usr/include/gtest/gtest.h")
    )


@pytest.mark.skipif(sys.implementation.name != "cpython", reason="the native tests do not depend on the interpreter")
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

    run(
        cmake, "-S", str(ROOT), "-B", str(BUILD), "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}",
        "-DKALVORIN_BUILD_EXTENSION=OFF", "-DKALVORIN_BUILD_TESTS=ON",
    )
    run(cmake, "--build", str(BUILD), "-j", "2")
    out = run(str(BUILD / "kalvorin_core_tests"), "--gtest_brief=1")
    print(out[-2000:])
