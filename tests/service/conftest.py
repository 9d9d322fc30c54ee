"""The browser test's simulated displays: the fixtures of the Python
suite (tests/python/conftest.py: a private registry, polesim on a free COM
port and its device entry), loaded under a name of their own so that both
folders keep a conftest.py."""

import importlib.util
import pathlib
import sys

_path = pathlib.Path(__file__).resolve().parent.parent / "python" / "conftest.py"
_spec = importlib.util.spec_from_file_location("polesim_fixtures", _path)
polesim_fixtures = importlib.util.module_from_spec(_spec)
sys.modules["polesim_fixtures"] = polesim_fixtures
_spec.loader.exec_module(polesim_fixtures)

pytest_configure = polesim_fixtures.pytest_configure
pytest_unconfigure = polesim_fixtures.pytest_unconfigure
registered_driver = polesim_fixtures.registered_driver
start_display = polesim_fixtures.start_display
