"""What the pytest window tests are given (by ctest, tests/CMakeLists.txt), and the X server
connection they share."""

import os

import pytest

import programrun  # noqa: F401  (puts tests/support on the path)
import xscreen

# tesseract's threads only spin on a loaded machine for the few lines read here.
os.environ.setdefault("OMP_THREAD_LIMIT", "1")


def pytest_addoption(parser):
    group = parser.getgroup("zem", "the program under test and what goes beside it")
    group.addoption("--program", help="the built program (ZEMDrumFirmwareUpdater)")
    group.addoption("--fake-dfu-util", help="the stand-in dfu-util (tests/fake-dfu-util)")
    group.addoption("--e2e-bin", help="the folder with the e2e dfu-util wrapper and its ZEM_Drum.dfu")
    group.addoption("--artefacts", help="where screenshots and the program's output go")
    group.addoption("--status-texts", default=programrun.STATUS_TEXTS,
                    help="the program's StatusTexts.h (default: this checkout's)")


def _option(config, name):
    value = config.getoption(name)
    if not value:
        pytest.fail(f"--{name.replace('_', '-')} is not given")
    return value


@pytest.fixture(scope="session")
def program(pytestconfig):
    return _option(pytestconfig, "program")


@pytest.fixture(scope="session")
def fake_dfu_util(pytestconfig):
    return _option(pytestconfig, "fake_dfu_util")


@pytest.fixture(scope="session")
def e2e_bin(pytestconfig):
    return _option(pytestconfig, "e2e_bin")


@pytest.fixture(scope="session")
def artefacts(pytestconfig):
    folder = pytestconfig.getoption("artefacts") or os.path.join(os.getcwd(), "artefacts")
    os.makedirs(folder, exist_ok=True)
    return folder


@pytest.fixture(scope="session")
def status_text(pytestconfig):
    """status_text(name): the lines of a plain status text of the program's source."""
    return lambda name: programrun.status_text(name, pytestconfig.getoption("status_texts"))


@pytest.fixture(scope="session")
def display():
    if not os.environ.get("DISPLAY"):
        pytest.fail("no DISPLAY: run under an X server (tools/private_xvfb.py -- ...)")
    return xscreen.connect_as_window_manager()


@pytest.fixture
def started(display, artefacts):
    """start(args, cwd, env, name): the program started, its window shown; ended after the test."""
    programs = []

    def start(args, cwd, env, name):
        p = programrun.Program(display, args, cwd, env, artefacts, name)
        programs.append(p)
        p.wait_for_window()
        return p

    yield start
    for p in programs:
        p.end()
