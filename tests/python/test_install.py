"""cmake --install puts linedisplay where Debian's python3 finds it, and the
installed module loads the installed control object by its own run path."""

import os
import subprocess
import sys

import pytest

from conftest import build_dir

INSTALL_TIMEOUT_S = 300


@pytest.mark.parametrize("prefix, site", [
    ("/usr", "lib/python3/dist-packages"),
    ("/usr/local", f"lib/python3.{sys.version_info.minor}/dist-packages"),
])
def test_installs_into_the_system_python_path(tmp_path, prefix, site):
    # The folder is one this interpreter searches when installed for real.
    assert os.path.join(prefix, site) in sys.path
    stage = tmp_path / "stage"
    env = {**os.environ, "DESTDIR": str(stage)}
    for component in ("host", "control", "python"):
        result = subprocess.run(["cmake", "--install", str(build_dir()), "--prefix", prefix,
                                 "--component", component],
                                env=env, capture_output=True, text=True, timeout=INSTALL_TIMEOUT_S)
        assert result.returncode == 0, result.stdout + result.stderr
    installed = stage / prefix.lstrip("/") / site
    assert (installed / "linedisplay.pyi").is_file()

    # Only the staged folder on the path: no build tree (not even as the
    # current folder), no library path.
    clean = {"PATH": os.environ["PATH"], "PYTHONPATH": str(installed)}
    probe = "import linedisplay; print(linedisplay.__file__); print(repr(linedisplay.LineDisplay()))"
    result = subprocess.run([sys.executable, "-c", probe], env=clean, cwd=tmp_path, capture_output=True,
                            text=True, timeout=INSTALL_TIMEOUT_S)
    assert result.returncode == 0, result.stderr
    module_file, description = result.stdout.splitlines()
    assert module_file.startswith(str(installed) + "/linedisplay.")
    assert description == "<linedisplay.LineDisplay closed>"
