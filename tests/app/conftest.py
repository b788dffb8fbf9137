"""What the window tests share: the program under test, the stand-in tool and the artefact folder
(pytest options, given by ctest: tests/app/CMakeLists.txt), and the helpers in tests/support."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))


def pytest_addoption(parser):
    parser.addoption("--program", required=True, help="the program to start")
    parser.addoption("--fake-tool", help="the stand-in dfu-util (tests/fake-dfu-util)")
    parser.addoption("--artefacts", required=True, help="where screenshots and the program's output go")


@pytest.fixture(scope="session")
def program(request):
    return request.config.getoption("--program")


@pytest.fixture(scope="session")
def fake_tool(request):
    tool = request.config.getoption("--fake-tool")
    if not tool:
        pytest.fail("--fake-tool is needed for this test")
    return tool


@pytest.fixture(scope="session")
def artefacts(request):
    folder = request.config.getoption("--artefacts")
    os.makedirs(folder, exist_ok=True)
    return folder
