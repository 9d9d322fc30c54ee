"""The simulated display the linedisplay tests drive.

One private registry for the session, with POLEDRV registered in it and no
hardware serial ports; per test, build/bin/polesim on a free COM port and a
device entry naming it, written with build/bin/reg as the setup dialog
writes one. CTest passes the build folder in POLEDRV_BUILD_DIR.

Every polesim started here ends with its test, whatever the test did: the
fixture stops it (killing it when it does not quit) and reaps it, the
session's end kills any a fixture could not reach, and the kernel ends it
should pytest itself be killed.
"""

import os
import pathlib
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time

import pytest

# Generous: the machines are shared with other builds.
START_TIMEOUT_S = 30
SCREEN_TIMEOUT_S = 20
QUIT_TIMEOUT_S = 15
# How often a waiting test looks at the simulated screen again.
POLL_INTERVAL_S = 0.05
# After a kill the kernel reaps at once; this only bounds a wait on a
# process stuck in the kernel.
KILL_TIMEOUT_S = 10

DEVICE_KEYS = "HKLM\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\"
PROG_ID = "POLEDRV.POSLDisplay.1"
# A claim identifies the display over the serial line; a few hundred ms.
CLAIM_TIMEOUT_MS = 5000


def build_dir():
    value = os.environ.get("POLEDRV_BUILD_DIR")
    if not value:
        pytest.exit("POLEDRV_BUILD_DIR must name the build folder (CTest sets it)", returncode=2)
    return pathlib.Path(value)


def run_tool(*args):
    """Runs a program of build/bin and answers its output; fails the test
    with its output when it fails."""
    result = subprocess.run([str(build_dir() / "bin" / args[0]), *map(str, args[1:])],
                            capture_output=True, text=True, timeout=START_TIMEOUT_S)
    if result.returncode != 0:
        pytest.fail(f"{' '.join(map(str, args))} exited {result.returncode}:\n{result.stdout}{result.stderr}")
    return result.stdout


def pytest_configure(config):
    # Set before anything reads the environment: the driver reads the
    # registry folder on every access, also from its own threads.
    root = tempfile.mkdtemp(prefix="poledrv-python.")
    config.poledrv_root = root
    for name, folder in (("POLEDRV_REGISTRY", "registry"), ("POLEDRV_SYSFS_ROOT", "no-sysfs"),
                         ("POLEDRV_LOCK_DIR", "lock"), ("TMPDIR", "tmp")):
        os.makedirs(os.path.join(root, folder))
        os.environ[name] = os.path.join(root, folder)
    # The ports' lock files, which every user may write, as in /run/lock.
    os.chmod(os.environ["POLEDRV_LOCK_DIR"], 0o1777)


# Every polesim of the session not yet reaped: the session's end kills
# those a fixture's teardown did not get to.
_running = set()


def pytest_unconfigure(config):
    for process in list(_running):
        end_process(process)
    root = getattr(config, "poledrv_root", None)
    if root:
        shutil.rmtree(root, ignore_errors=True)


@pytest.fixture(scope="session")
def registered_driver():
    library = (build_dir() / "lib" / "libPOLEDRV.so").resolve()
    run_tool("regsvr", library)


class SimulatedDisplay:
    """polesim as a child process: commands on its standard input, the
    screen read back from its standard output."""

    def __init__(self, com, device, process):
        self.com = com
        self.device = device
        self.process = process
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        # The pipe is this thread's to close: it ends with the process.
        with self.process.stdout as output:
            for line in output:
                self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def line(self, timeout=SCREEN_TIMEOUT_S):
        try:
            line = self._lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"polesim on COM{self.com} said nothing for {timeout} s") from None
        if line is None:
            raise AssertionError(f"polesim on COM{self.com} ended")
        return line

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def screen(self):
        """The rows of the screen now, as text."""
        self.command("show")
        header = self.line()
        while not re.match(r"\S+ fw \S+\s+\d+x\d+", header):
            header = self.line()
        rows = int(re.match(r"\S+ fw \S+\s+(\d+)x", header).group(1))
        texts = []
        while len(texts) < rows:
            line = self.line()
            if line.startswith("|"):
                # A row is framed by bars; a note on a hardware marquee may follow.
                texts.append(line[1:line.rindex("|")])
        self.line()  # the closing border
        return texts

    def wait_for(self, condition, timeout=SCREEN_TIMEOUT_S):
        """The first screen for which condition(rows) holds; fails with the
        last screen seen when none does in time."""
        deadline = time.monotonic() + timeout
        rows = self.screen()
        while not condition(rows):
            if time.monotonic() > deadline:
                raise AssertionError("the simulated display never showed what was expected; last screen:\n"
                                     + "\n".join(f"|{row}|" for row in rows))
            time.sleep(POLL_INTERVAL_S)
            rows = self.screen()
        return rows

    def stop(self):
        """Asks polesim to quit, so that it unmaps its port, and kills it
        when it does not; it is reaped either way."""
        try:
            if self.process.poll() is None:
                self.command("quit")
                self.process.wait(timeout=QUIT_TIMEOUT_S)
        except (OSError, ValueError, subprocess.TimeoutExpired):
            pass  # a closed or broken pipe, or no answer: the kill below ends it
        finally:
            end_process(self.process)


def end_process(process):
    """Kills the process unless it has ended, reaps it and closes its input
    (its output is closed by the thread reading it)."""
    try:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=KILL_TIMEOUT_S)
    finally:
        try:
            process.stdin.close()
        except OSError:
            pass  # a command still buffered for a process that is gone
        _running.discard(process)


def polesim_command(model, size, com, state_dir):
    """polesim's command line. setpriv has the kernel send it SIGTERM when
    the process that starts it ends without a teardown (pytest killed by a
    timeout or by hand)."""
    return ["setpriv", "--pdeathsig", "TERM", "--", str(build_dir() / "bin" / "polesim"),
            "--model", model, "--size", size, "--com", str(com), "--state-dir", str(state_dir)]


def free_com():
    mapped = {int(n) for n in re.findall(r"^COM(\d+)\b", run_tool("serialports", "list"), re.MULTILINE)}
    return next(n for n in range(7, 256) if n not in mapped)


@pytest.fixture
def start_display(registered_driver, tmp_path):
    """start_display(model="KR412", size="2x20") starts a simulated display
    and answers it; its device entry is named after its COM port unless
    device names it."""
    started = []

    def start(model="KR412", size="2x20", device=None):
        com = free_com()
        process = subprocess.Popen(polesim_command(model, size, com, tmp_path / f"sim{com}"),
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8")
        _running.add(process)
        display = SimulatedDisplay(com, device or f"PY{com}", process)
        started.append(display)
        # Its first line says the port is mapped and the display listens.
        ready = display.line(timeout=START_TIMEOUT_S)
        assert ready.startswith(f"COM{com} "), f"polesim answered: {ready}"
        key = DEVICE_KEYS + display.device
        run_tool("reg", "add", key, "--data", PROG_ID)
        for value, data in (("DeviceModel", model), ("Port", f"COM{com}"), ("BaudRate", "9600")):
            run_tool("reg", "add", key, "--value", value, "--data", data)
        return display

    try:
        yield start
    finally:
        # Each one is stopped even when stopping another one fails.
        failures = []
        for display in started:
            try:
                display.stop()
            except Exception as error:  # noqa: BLE001 - reported below, after the others
                failures.append(f"COM{display.com}: {error!r}")
        assert not failures, "polesim could not be stopped: " + "; ".join(failures)
