#!/usr/bin/env python3
"""Every shell command the documents print runs as printed, or names the test
that runs it.

  commands_test.py SOURCE_DIR BUILD_DIR

The commands are the lines of the code blocks of README.md and docs/*.md
(indented or fenced) and of the .nf blocks of the man pages, in a block
whose first line starts with a program (after `sudo` and VAR=value words),
or fenced as sh, bash, shell or console; a line ending in a backslash goes
on on the next. Blocks of other languages (TOML, YAML, Python, HTML) start
with no program and are left alone.

A command in COVERED is run by the test named beside it (it needs root, a
package, a browser or the service). Every other one runs here as printed, in
a scratch folder against a private registry and the simulated display,
with `sudo` left out, the build's programs first on the PATH and the tree's
folders linked in, and must exit 0 within its time. A command that is
neither, or fails, fails the test with its text and where it is printed.
"""
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile

PROGRAMS = {
    "polecfg", "poledisplay", "polesim", "poleprobe", "reg", "regsvr", "serialports", "poledrvd", "priceline",
    "run", "apt", "apt-get", "adduser", "cmake", "ctest", "c++", "make", "pkg-config", "curl", "python3", "cd",
    "systemctl", "journalctl", "systemd-analyze", "man", "ser2net", "env", "export", "bash", "sh",
}

# Commands that cannot run here (they need root, the packages, a browser,
# the service, Windows or a fixed port), and the existing test that runs each: a CTest
# entry of this build, or a script of the tree that runs outside it (CI runs
# .ci/run; ./run windows runs tests/windows under Wine).
COVERED = {
    "./run demo    # set up a fresh Debian machine, build, and drive the simulated display":
        "Demo.ShowsTheScreensAndLeavesNothingBehind",
    "./run test    # set up, build and run the whole test suite": ".ci/run",
    "sudo apt install ./build/libposhost1_*.deb ./build/liblinedisplaycontrol1_*.deb ./build/libpoledrv1_*.deb "
    "./build/poledrv-tools_*.deb": "package.debian",
    "sudo apt install ./build/libposhost1_*.deb ./build/liblinedisplaycontrol1_*.deb ./build/libpoledrv1_*.deb "
    "./build/poledrv-tools_*.deb ./build/poledrv-service_*.deb": "package.debian",
    "sudo apt install ./build/python3-linedisplay_*.deb": "package.debian",
    "regsvr /usr/lib/x86_64-linux-gnu/libPOLEDRV.so.1": "package.debian",
    "cmake -S examples/priceLine -B build-example && cmake --build build-example": "package.install",
    "c++ -o priceline examples/priceLine/priceLine.cpp $(pkg-config --cflags --libs linedisplay)": "package.install",
    "./priceline KR412 Coffee 2.50 7.90 --hold 60": "PriceLineExample.ShowsUtf8TextAsTyped",
    'curl -H "Authorization: Bearer $(cat /etc/poledrv/web-token)" -H "Content-Type: application/json" '
    """-d '{"rows": ["Please insert card"]}' http://127.0.0.1:8017/api/displays/KR412/rows""":
        "Web.HttpCallsShowRowsClearAndTellTheStatus",
    "poledisplay --script FILE          # one command a line; - reads standard input":
        "PoledisplayOnSimulator.AScriptShowsTextOnTheDisplay",
    # A fixed TCP port, which another run on the same machine may hold.
    "polesim --model KR412 --rfc2217 4001": "PolesimProgram.ServesItsDisplayOverTheNetwork",
    '"C:\\Program Files (x86)\\POLEDRV\\polecfg.exe" setup --model KR412 --name KR412 --port COM3':
        "tests/windows/installer_test.sh",
}

# How long each command has to end; one that does not is ended with every
# process it started, and fails.
RUN_TIMEOUT_S = 30


def first_program(line):
    """The program a command line starts with, or None."""
    rest = re.sub(r"^(\s*(sudo|[A-Z_][A-Z0-9_]*=\S*)\s+)*", "", line).lstrip()
    quoted = re.match(r'"([^"]*)"', rest)
    word = quoted.group(1) if quoted else (rest.split() or [""])[0]
    name = re.sub(r"\.exe$", "", word.replace("\\", "/").rsplit("/", 1)[-1])
    return name if name in PROGRAMS else None


def joined(lines):
    """Lines with their backslash continuations joined, blanks dropped."""
    out, pending = [], ""
    for line in lines:
        if line.rstrip().endswith("\\") and not line.rstrip().endswith("\\\\"):
            pending += line.rstrip()[:-1].rstrip() + " "
            continue
        out.append((pending + line.strip()).strip())
        pending = ""
    return [line for line in out if line]


SHELL_FENCES = {"sh", "bash", "shell", "console"}


def markdown_blocks(text):
    """(lines, fenced as shell) for each code block."""
    blocks, block, fenced, shell, previous_blank = [], None, False, False, True
    for line in text.splitlines():
        if line.lstrip().startswith("```"):
            if fenced:
                blocks.append((block, shell))
                block, fenced = None, False
            else:
                if block:
                    blocks.append((block, False))
                block, fenced, shell = [], True, line.strip().strip("`").strip() in SHELL_FENCES
            continue
        if fenced:
            block.append(line)
            continue
        indented = line.startswith("    ") and line.strip()
        if indented and (block is not None or previous_blank):
            if block is None:
                block = []
            block.append(line)
        elif block is not None and not line.strip():
            block.append(line)
        elif block is not None:
            blocks.append((block, False))
            block = None
        previous_blank = not line.strip()
    if block:
        blocks.append((block, False))
    return blocks


def roff_text(line):
    return line.replace("\\-", "-").replace("\\e", "\\").replace("\\(aq", "'").replace("\\(dq", '"')


def man_blocks(text):
    blocks, block = [], None
    for line in text.splitlines():
        if line.startswith(".nf"):
            block = []
        elif line.startswith(".fi"):
            blocks.append((block, False))
            block = None
        elif block is not None and not line.startswith((".RS", ".RE")):
            block.append(roff_text(re.sub(r"^\.B ", "", line)))
    return blocks


def documented_commands(source):
    """(where, command) for every command printed."""
    found = []
    files = [source / "README.md", *sorted((source / "docs").glob("*.md"))]
    pages = subprocess.run(["git", "-C", str(source), "ls-files", "*.[1-8]"], capture_output=True, text=True)
    files += [source / name for name in pages.stdout.split() if not name.startswith("fuzz/")]
    for path in files:
        text = path.read_text(encoding="utf-8")
        blocks = markdown_blocks(text) if path.suffix == ".md" else man_blocks(text)
        for block, shell in blocks:
            lines = joined(block)
            if lines and (shell or first_program(lines[0])):
                found += [(str(path.relative_to(source)), line) for line in lines]
    return found


class Scratch:
    """A folder that looks like the top of the tree, with a private
    registry, lock folder and sysfs root, and a simulated KR412 on COM3 (the
    port the documents set up)."""

    def __init__(self, source, build):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="poledrv-doc-commands."))
        # The tree's folders, and of the build what the documents use: no
        # `run` and no build folder a command could configure or build in.
        for entry in source.iterdir():
            if entry.is_dir() and entry.name not in ("build", ".git", ".ci"):
                (self.dir / entry.name).symlink_to(entry)
        (self.dir / "build").mkdir()
        for entry in ("bin", "lib", "python"):
            (self.dir / "build" / entry).symlink_to(build / entry)
        for folder in ("registry", "lock", "sys", "tmp", "sim"):
            (self.dir / folder).mkdir()
        self.env = dict(os.environ, POLEDRV_REGISTRY=str(self.dir / "registry"),
                        POLEDRV_LOCK_DIR=str(self.dir / "lock"), POLEDRV_SYSFS_ROOT=str(self.dir / "sys"),
                        TMPDIR=str(self.dir / "tmp"), PATH=f"{build / 'bin'}:{os.environ['PATH']}")
        self.env.pop("POLEDRV_DEBUG", None)
        self.env["PYTHONDONTWRITEBYTECODE"] = "1"
        subprocess.run([str(build / "bin" / "regsvr"), str(build / "lib" / "libPOLEDRV.so")], env=self.env,
                       check=True, capture_output=True, timeout=RUN_TIMEOUT_S)
        self.sim = subprocess.Popen([str(build / "bin" / "polesim"), "--model", "KR412", "--com", "3",
                                     "--state-dir", str(self.dir / "sim")], env=self.env, cwd=self.dir,
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        # Its first line says the port is mapped.
        ready = self.sim.stdout.readline()
        if not ready.startswith("COM3 "):
            self.close()
            raise SystemExit(f"not ok: the simulated display did not start: {ready!r}")

    def run(self, command):
        """The command's exit status and output, or why it did not end."""
        shell = re.sub(r"^sudo\s+", "", command)
        # In a session of its own, so that a command that does not end is
        # ended with every process it started.
        child = subprocess.Popen(["bash", "-c", shell], cwd=self.dir, env=self.env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 start_new_session=True)
        try:
            output, _ = child.communicate("quit\n", timeout=RUN_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            output, _ = child.communicate()
            return None, f"did not end within {RUN_TIMEOUT_S} s: {output[-2000:]}"
        return child.returncode, output

    def close(self):
        if self.sim.poll() is None:
            try:
                self.sim.communicate("quit\n", timeout=RUN_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.sim.kill()
                self.sim.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def ctest_names(build):
    listed = subprocess.run(["ctest", "-N"], cwd=build, capture_output=True, text=True, timeout=RUN_TIMEOUT_S)
    return set(re.findall(r"Test\s+#\d+: (\S+)", listed.stdout))


def main():
    source, build = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve()
    commands = documented_commands(source)
    failures = []
    printed = {command for _, command in commands}
    names = ctest_names(build)
    for command, test in COVERED.items():
        if command not in printed:
            failures.append(f"the table names a command no document prints: {command}")
        if "/" in test:
            if not (source / test).is_file():
                failures.append(f"{command}: {test} does not exist")
        elif test not in names:
            failures.append(f"{command}: no CTest entry {test}")
    scratch = Scratch(source, build)
    try:
        for where, command in commands:
            if command in COVERED:
                print(f"ok: {where}: {command}  (run by {COVERED[command]})")
                continue
            status, output = scratch.run(command)
            # poledisplay ends with 0 when every command ran; a failing one
            # says why="...".
            if status == 0 and 'why="' not in output:
                print(f"ok: {where}: {command}")
            else:
                failures.append(f"{where}: {command}\n  exit status {status}:\n  " +
                                output.strip().replace("\n", "\n  "))
    finally:
        scratch.close()
    for failure in failures:
        print(f"not ok: {failure}")
    if not failures:
        print(f"ok: {len(commands)} commands printed, each run or covered")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
