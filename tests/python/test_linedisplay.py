"""linedisplay against the simulated display: output, a marquee, character
sets, power events and what a status callback may do, failures with their
codes, the GIL during waiting calls, and the typed stub."""

import ast
import gc
import pathlib
import os
import queue
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time
import weakref

import pytest

import linedisplay
from linedisplay import Attribute, MarqueeType, OposError, PowerNotify, PowerState, ResultCode, State, StatusUpdate

from conftest import CLAIM_TIMEOUT_MS, QUIT_TIMEOUT_S, free_com, polesim_command

# The status monitor looks every 200 ms; a loaded machine may be slower.
EVENT_TIMEOUT_S = 20
# A forked child has nothing to wait for; a loaded machine may still be slow
# to run it.
FORK_CHILD_TIMEOUT_S = 20


def next_status(statuses):
    try:
        return statuses.get(timeout=EVENT_TIMEOUT_S)
    except queue.Empty:
        raise AssertionError(f"no status update within {EVENT_TIMEOUT_S} s") from None


def test_text_and_a_price_line(start_display):
    sim = start_display()
    with linedisplay.open(sim.device, claim=CLAIM_TIMEOUT_MS) as d:
        assert (d.claimed, d.device_enabled, d.state) == (True, True, State.IDLE)
        assert (d.device_rows, d.device_columns) == (2, 20)
        assert isinstance(d.device_description, str) and d.device_name == sim.device
        d.display_text("Hello, Python")
        sim.wait_for(lambda rows: rows[0].startswith("Hello, Python"))
        d.clear_text()
        d.display_text_at(0, 0, "Coffee          2.50")
        d.display_text_at(1, 0, "TOTAL           7.90", Attribute.NORMAL)
        assert sim.wait_for(lambda rows: rows[1] == "TOTAL           7.90")[0] == "Coffee          2.50"
    assert d.state == State.CLOSED


def test_a_marquee_moves_through_its_window(start_display):
    sim = start_display()
    text = "Two teas for the price of one, today!"
    with linedisplay.open(sim.device, claim=CLAIM_TIMEOUT_MS) as d:
        d.create_window(0, 0, 1, 20, 1, 40)
        d.display_text(text)
        d.marquee_unit_wait = 100
        d.marquee_type = MarqueeType.LEFT
        assert d.marquee_type is MarqueeType.LEFT
        # The row shows ever other parts of the text as it moves on.
        seen = set()
        sim.wait_for(lambda rows: seen.add(rows[0]) or len(seen) >= 4)
        moving_through = (text + " " * 40) * 3
        assert all(row in moving_through for row in seen), seen
        d.marquee_type = MarqueeType.NONE


@pytest.mark.parametrize("code_page, text", [(866, "Привет, мир"), (1253, "Καλημέρα")])
def test_a_character_set_shows_non_latin_text(start_display, code_page, text):
    sim = start_display()
    with linedisplay.open(sim.device, claim=CLAIM_TIMEOUT_MS) as d:
        assert str(code_page) in d.character_set_list.split(",")
        d.map_character_set = True
        d.character_set = code_page
        assert d.character_set == code_page
        d.display_text(text)
        sim.wait_for(lambda rows: rows[0].startswith(text))


def test_power_events_reach_the_callback_on_a_thread_of_the_module(start_display):
    sim = start_display()
    statuses = queue.Queue()
    with linedisplay.open(sim.device, claim=CLAIM_TIMEOUT_MS) as d:
        d.power_notify = PowerNotify.ENABLED

        def on_status(status):
            # Called back into the object, from the callback's own thread.
            statuses.put((status, d.power_state, threading.get_ident()))

        d.on_status_update = on_status
        assert d.on_status_update is on_status
        sim.command("off")
        status, power, thread = next_status(statuses)
        assert (status, power) == (StatusUpdate.POWER_OFF, PowerState.OFF)
        assert type(status) is StatusUpdate and thread != threading.main_thread().ident
        sim.command("on")
        assert next_status(statuses)[:2] == (StatusUpdate.POWER_ONLINE, PowerState.ONLINE)
        d.on_status_update = None


def test_an_exception_in_the_callback_is_reported_and_delivery_goes_on(start_display, monkeypatch):
    sim = start_display()
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    statuses = queue.Queue()

    def on_status(status):
        statuses.put(status)
        if status == StatusUpdate.POWER_OFF:
            raise ValueError("a fault in the application")

    with linedisplay.open(sim.device, claim=CLAIM_TIMEOUT_MS) as d:
        d.on_status_update = on_status
        sim.command("off")
        assert next_status(statuses) == StatusUpdate.POWER_OFF
        sim.command("on")
        assert next_status(statuses) == StatusUpdate.POWER_ONLINE
        assert d.power_state == PowerState.ONLINE
    assert len(reports) == 1
    assert isinstance(reports[0].exc_value, ValueError) and reports[0].object is on_status


def test_a_callback_may_close_the_display(start_display):
    sim = start_display()
    d = linedisplay.open(sim.device, claim=CLAIM_TIMEOUT_MS)
    seen = queue.Queue()

    def on_status(status):
        d.close()
        seen.put((status, d.state))

    d.on_status_update = on_status
    sim.command("off")
    assert next_status(seen) == (StatusUpdate.POWER_OFF, State.CLOSED)
    with pytest.raises(OposError) as closed:
        d.display_text("too late")
    assert closed.value.result_code == ResultCode.CLOSED


def test_a_callback_may_drop_the_display_and_its_device_is_freed(start_display):
    sim = start_display()
    holder = [linedisplay.open(sim.device, claim=CLAIM_TIMEOUT_MS)]
    gone = weakref.ref(holder[0])
    dropped = queue.Queue()

    def on_status(status):
        holder.clear()  # the last reference: the display ends here, on this thread
        dropped.put(gone() is None)

    holder[0].on_status_update = on_status
    sim.command("off")
    assert next_status(dropped) is True
    sim.command("on")
    # The display closed on its way out: the device can be claimed again.
    with linedisplay.open(sim.device, claim=CLAIM_TIMEOUT_MS) as again:
        assert again.claimed


def test_a_display_in_a_reference_cycle_is_collected_and_its_device_freed(start_display):
    sim = start_display()

    def leave_behind():
        d = linedisplay.open(sim.device, claim=CLAIM_TIMEOUT_MS)
        d.on_status_update = lambda status: d.display_text("")  # refers back to d
        return weakref.ref(d)

    gone = leave_behind()
    gc.collect()
    assert gone() is None
    with linedisplay.open(sim.device, claim=CLAIM_TIMEOUT_MS) as again:
        assert again.claimed


def test_python_exits_cleanly_with_a_display_left_open(start_display):
    sim = start_display()
    program = textwrap.dedent(f"""
        import queue, linedisplay
        statuses = queue.Queue()
        d = linedisplay.open({sim.device!r}, claim={CLAIM_TIMEOUT_MS})
        d.on_status_update = statuses.put
        print("claimed", flush=True)
        print(statuses.get(timeout={EVENT_TIMEOUT_S}), flush=True)
        # Ends with the display open, claimed and reporting.
    """)
    child = subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        assert child.stdout.readline() == "claimed\n"
        sim.command("off")
        out, err = child.communicate(timeout=EVENT_TIMEOUT_S)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert (child.returncode, out, err) == (0, f"{int(StatusUpdate.POWER_OFF)}\n", "")
    sim.command("on")
    with linedisplay.open(sim.device, claim=CLAIM_TIMEOUT_MS) as again:
        assert again.claimed


# A forked child gets a copy of the parent's displays, but not the threads
# that drive them nor the right to its claim. It leaves at once whatever it
# does with its copy, and the parent's display goes on unchanged.
FORK_CHILDREN = {
    "leaves untouched": "sys.exit(0)",
    "closes it": textwrap.dedent("""
        try:
            d.display_text("from the child")
        except OposError as error:
            assert error.result_code == ResultCode.CLOSED and "forked" in error.reason, error
        else:
            raise AssertionError("the child's copy wrote to the display")
        assert d.close() == ResultCode.SUCCESS and d.state == State.CLOSED
        sys.exit(0)
    """),
    "leaves a with block": textwrap.dedent("""
        with d:
            pass
        assert d.state == State.CLOSED
        sys.exit(0)
    """),
}


@pytest.mark.parametrize("child", FORK_CHILDREN.values(), ids=FORK_CHILDREN.keys())
def test_a_forked_child_ends_at_once_and_leaves_the_parents_display_alone(start_display, child):
    sim = start_display()
    program = textwrap.dedent(f"""
        import os, sys, time
        import linedisplay
        from linedisplay import OposError, ResultCode, State
        d = linedisplay.open({sim.device!r}, claim={CLAIM_TIMEOUT_MS})
        d.on_status_update = lambda status: None  # the module's thread too
        d.display_text_at(0, 0, "before")
        pid = os.fork()
        if pid == 0:
            try:
                exec({child!r})
            except BaseException as error:
                if not isinstance(error, SystemExit):
                    print("child:", repr(error), file=sys.stderr, flush=True)
                    os._exit(3)
                raise
        deadline = time.monotonic() + {FORK_CHILD_TIMEOUT_S}
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            if time.monotonic() > deadline:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                sys.exit("the child did not end within {FORK_CHILD_TIMEOUT_S} s")
            time.sleep(0.02)
        print("child", os.waitstatus_to_exitcode(status), flush=True)
        d.display_text_at(1, 0, "after")
        print("claimed", d.claimed, flush=True)
        d.close()
    """)
    result = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                            timeout=FORK_CHILD_TIMEOUT_S + EVENT_TIMEOUT_S)
    # The control reports each failed call on stderr, the child's too.
    errors = [line for line in result.stderr.splitlines() if not line.startswith("LineDisplay control: ")]
    assert (result.returncode, result.stdout, errors) == (0, "child 0\nclaimed True\n", [])
    sim.wait_for(lambda rows: rows[0].startswith("before") and rows[1].startswith("after"))


def test_a_multiprocessing_child_in_fork_mode_ends_at_once(start_display):
    sim = start_display()
    program = textwrap.dedent(f"""
        import multiprocessing
        import linedisplay
        d = linedisplay.open({sim.device!r}, claim={CLAIM_TIMEOUT_MS})
        fork = multiprocessing.get_context("fork")
        for target in (None, d.close):  # one that never touches the display, one that closes it
            child = fork.Process(target=target)
            child.start()
            child.join({FORK_CHILD_TIMEOUT_S})
            if child.exitcode is None:
                child.kill()
                child.join()
            print(child.exitcode, flush=True)
        d.display_text("still mine")
        d.close()
    """)
    result = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                            timeout=2 * FORK_CHILD_TIMEOUT_S + EVENT_TIMEOUT_S)
    assert (result.returncode, result.stdout, result.stderr) == (0, "0\n0\n", "")
    sim.wait_for(lambda rows: rows[0].startswith("still mine"))


def test_a_failure_carries_its_codes(start_display):
    with pytest.raises(OposError) as unknown:
        linedisplay.open("NoSuchDisplay")
    assert (unknown.value.result_code, unknown.value.result_code_extended) == (ResultCode.NO_EXIST, 0)
    assert unknown.value.reason and unknown.value.operation == "open"
    # The module's own refusal, with no driver to ask, names the code's meaning.
    with pytest.raises(OposError) as closed:
        linedisplay.LineDisplay().device_rows
    assert closed.value.reason == "OPOS_E_CLOSED: the device is not open"
    assert closed.value.operation == "reading device_rows"

    sim = start_display()
    with linedisplay.open(sim.device, claim=CLAIM_TIMEOUT_MS) as d:
        d.create_window(0, 0, 1, 20, 1, 40)
        d.display_text("A window wider than its viewport")
        d.marquee_type = MarqueeType.LEFT
        # Text cannot be added to a moving marquee: the driver's extended
        # code says so.
        with pytest.raises(OposError) as moving:
            d.display_text("more")
        error = moving.value
        assert (error.result_code, error.result_code_extended) == (ResultCode.ILLEGAL, 10009)
        # The driver's reason, or the code's meaning where it gives none.
        assert error.reason and error.operation == "display_text"
        assert f"{error.reason} (result code 106, extended 10009)" in str(error)
        # The same, answered as codes.
        d.raise_errors = False
        assert d.display_text("more") == ResultCode.ILLEGAL
        assert (d.result_code, d.result_code_extended) == (ResultCode.ILLEGAL, 10009)
        assert d.read_character_at_cursor()[0] == ResultCode.SUCCESS
        d.raise_errors = True
        d.marquee_type = MarqueeType.NONE


def test_waiting_calls_let_other_threads_run(start_display):
    sim = start_display()
    d = linedisplay.open(sim.device)
    claim_running = threading.Event()
    finished = threading.Event()
    ticks = []

    def tick():
        while not finished.is_set():
            if claim_running.is_set():
                ticks.append(time.monotonic())
            time.sleep(0.002)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        claim_running.set()
        start = time.monotonic()
        d.claim(CLAIM_TIMEOUT_MS)
        end = time.monotonic()
    finally:
        finished.set()
        ticker.join()
        d.close()
    # With the GIL held for the whole claim no tick could fall inside it.
    assert sum(start < t < end for t in ticks) >= 5


def test_the_readme_example_shows_its_lines(start_display):
    readme = pathlib.Path(__file__).resolve().parents[2] / "README.md"
    section = readme.read_text(encoding="utf-8").split("## Python applications", 1)[1]
    # The first indented block of the section, its indentation taken off.
    block = re.search(r"\n\n((?:    .*\n|\n)+)", section).group(1)
    example = textwrap.dedent(block)
    sim = start_display(device="FrontCounter")
    shown = ["Coffee         €2.50", "TOTAL          €7.90"]
    child = subprocess.Popen([sys.executable, "-c", example], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    printed = queue.Queue()

    def read_output():
        for line in child.stdout:
            printed.put(line)
        printed.put(None)

    reader = threading.Thread(target=read_output, daemon=True)
    reader.start()

    def next_line():
        try:
            return printed.get(timeout=EVENT_TIMEOUT_S)
        except queue.Empty:
            raise AssertionError(f"the example printed nothing more within {EVENT_TIMEOUT_S} s") from None

    try:
        assert next_line() == "Enter ends the sale\n"
        sim.wait_for(lambda rows: rows == shown)
        # Switched off and on, the display comes back blank; the example
        # shows its lines again.
        sim.command("off")
        assert next_line() == f"display power: {int(StatusUpdate.POWER_OFF)}\n"
        sim.command("on")
        assert next_line() == f"display power: {int(StatusUpdate.POWER_ONLINE)}\n"
        sim.wait_for(lambda rows: rows == shown)
        child.stdin.write("\n")
        child.stdin.close()
        assert next_line() is None
        child.wait(timeout=EVENT_TIMEOUT_S)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        reader.join(timeout=EVENT_TIMEOUT_S)
    assert (child.returncode, child.stderr.read()) == (0, "")


def process_ended(pid):
    """True once pid has ended: gone, or a zombie its new parent has yet to reap."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except FileNotFoundError:
        return True
    return stat.rsplit(")", 1)[1].split()[0] in ("Z", "X")


def test_a_simulator_that_cannot_be_told_to_quit_is_killed_and_reaped(start_display):
    sim = start_display()
    sim.process.stdin.close()  # "quit" can no longer reach it
    sim.stop()
    assert sim.process.returncode == -signal.SIGKILL


def test_a_simulator_ends_with_the_process_that_started_it(registered_driver, tmp_path):
    # As when CTest or a person kills pytest: no teardown runs.
    com = free_com()
    starter = textwrap.dedent(f"""
        import subprocess, sys
        sim = subprocess.Popen({polesim_command("KR412", "2x20", com, tmp_path / "sim")!r},
                               stdout=subprocess.PIPE, text=True)
        print(sim.pid, sim.stdout.readline(), sep="\\n", end="", flush=True)
        sys.stdin.read()
    """)
    parent = subprocess.Popen([sys.executable, "-c", starter], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        pid = int(parent.stdout.readline())
        assert parent.stdout.readline().startswith(f"COM{com} ")
    finally:
        parent.kill()
        parent.communicate()
    deadline = time.monotonic() + QUIT_TIMEOUT_S
    while not process_ended(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    ended = process_ended(pid)
    if not ended:
        os.kill(pid, signal.SIGKILL)  # not left behind by a failing test either
    assert ended, f"polesim {pid} outlived the process that started it"


def stub_tree():
    stub = pathlib.Path(linedisplay.__file__).with_name("linedisplay.pyi")
    return ast.parse(stub.read_text(encoding="utf-8"))


def public(names):
    return {name for name in names if not name.startswith("_")}


def test_the_stub_describes_the_module():
    tree = stub_tree()
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    functions = {node.name for node in tree.body if isinstance(node, ast.FunctionDef)}
    assert set(classes) | functions == public(dir(linedisplay))

    for name, node in classes.items():
        cls = getattr(linedisplay, name)
        if hasattr(cls, "__members__"):
            values = {target.id: ast.literal_eval(stmt.value) for stmt in node.body
                      if isinstance(stmt, ast.Assign) for target in stmt.targets}
            assert values == {member: int(value) for member, value in cls.__members__.items()}, name

    stubbed = classes["LineDisplay"].body
    methods = {f.name for f in stubbed if isinstance(f, ast.FunctionDef)}
    getters = {f.name for f in stubbed if isinstance(f, ast.FunctionDef)
               and any(isinstance(d, ast.Name) and d.id == "property" for d in f.decorator_list)}
    setters = {f.name for f in stubbed if isinstance(f, ast.FunctionDef)
               and any(isinstance(d, ast.Attribute) and d.attr == "setter" for d in f.decorator_list)}
    attributes = {a.target.id for a in stubbed if isinstance(a, ast.AnnAssign)}
    real = linedisplay.LineDisplay
    assert public(methods | attributes) == public(dir(real))
    properties = {name for name in public(dir(real)) if isinstance(getattr(real, name), property)}
    assert getters | attributes == properties
    writable = {name for name in properties if getattr(real, name).fset is not None}
    assert setters | attributes == writable


def test_everything_public_has_a_docstring():
    undocumented = [name for name in public(dir(linedisplay)) if not getattr(linedisplay, name).__doc__]
    real = linedisplay.LineDisplay
    undocumented += [f"LineDisplay.{name}" for name in public(dir(real)) if not getattr(real, name).__doc__]
    assert undocumented == []


def test_a_handled_failure_prints_nothing_of_the_drivers(start_display):
    """The reasons reach the program in its exceptions and its result codes;
    the libraries below print nothing of their own, so a program that shows
    a reason shows it once."""
    sim = start_display()
    program = textwrap.dedent(f"""
        import linedisplay
        try:
            linedisplay.open("NoSuchDevice")
        except linedisplay.OposError as error:
            print("open:", error.result_code_extended, bool(error.reason))
        with linedisplay.open({sim.device!r}, claim={CLAIM_TIMEOUT_MS}) as d:
            try:
                d.display_text_at(d.device_rows + 1, 0, "x")
            except linedisplay.OposError as error:
                print("text:", int(error.result_code), bool(error.reason))
        closed = linedisplay.LineDisplay(raise_errors=False)
        print("closed:", int(closed.claim(0)))
    """)
    environment = {name: value for name, value in os.environ.items() if name != "POLEDRV_DEBUG"}
    result = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                            timeout=EVENT_TIMEOUT_S, env=environment)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == "open: 0 True\ntext: 106 True\nclosed: 101\n"


def test_the_reason_without_exceptions(start_display):
    sim = start_display()
    d = linedisplay.LineDisplay(raise_errors=False)
    assert d.last_failure_reason == ""
    # The control's own reasons (no device entry, a closed display), the
    # module's refusal to read a property of a closed display.
    assert d.open("NoSuchDevice") == ResultCode.NO_EXIST
    assert "NoSuchDevice" in d.last_failure_reason
    assert d.claim(0) == ResultCode.CLOSED
    assert d.last_failure_reason == "the control has no device open: call Open first"
    assert d.device_rows == 0
    assert d.last_failure_reason == "OPOS_E_CLOSED: the device is not open"
    # The driver's, or the words of its code where it gives none: the same
    # words the exception carries.
    assert d.open(sim.device) == ResultCode.SUCCESS
    assert d.claim(CLAIM_TIMEOUT_MS) == ResultCode.SUCCESS
    d.device_enabled = True
    assert d.display_text_at(d.device_rows + 1, 0, "x") == ResultCode.ILLEGAL
    reason = d.last_failure_reason
    assert reason and "closed" not in reason
    # A property write that fails sets it too.
    d.current_window = 9
    assert d.result_code == ResultCode.ILLEGAL and d.last_failure_reason
    reason = d.last_failure_reason
    # A call that succeeds leaves it.
    assert d.display_text("fine") == ResultCode.SUCCESS
    assert d.last_failure_reason == reason
    d.raise_errors = True
    with pytest.raises(OposError) as raised:
        d.display_text_at(d.device_rows + 1, 0, "x")
    assert raised.value.reason == d.last_failure_reason == reason
    d.close()


def test_help_shows_the_module_and_not_what_int_has():
    import pydoc
    text = pydoc.render_doc(linedisplay, renderer=pydoc.plaintext)
    # Every public name is there, and no constant lists the methods of int.
    for name in public(dir(linedisplay)):
        assert f"class {name}(" in text or f"{name}(" in text, name
    assert "Methods inherited from builtins.int" not in text
    assert "bit_length" not in text
    for name in ("display_text_at", "last_failure_reason", "--system-site-packages"):
        assert name in text
    # The constants still behave as ints and list their members.
    assert isinstance(PowerState.ONLINE, int) and PowerState.ONLINE + 1 == 2002
    assert "ONLINE" in dir(PowerState) and "bit_length" not in dir(PowerState)
