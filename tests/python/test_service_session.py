"""linedisplay.ServiceSession against build/bin/poledrvd serving a simulated
display: two sessions of different priority, events to both, the callback
rules, the service's refusals as ServiceError."""

import queue
import subprocess
import threading
import time

import pytest

import linedisplay
from linedisplay import ServiceError, ServiceSession

from conftest import QUIT_TIMEOUT_S, START_TIMEOUT_S, build_dir

EVENT_TIMEOUT_S = 20


@pytest.fixture
def service(start_display, tmp_path):
    """poledrvd on a private socket, serving one simulated KR412; yields
    (socket path, the simulated display)."""
    sim = start_display()
    sock = tmp_path / "poledrvd.sock"
    conf = tmp_path / "poledrvd.conf"
    conf.write_text(f'[service]\nsocket = "{sock}"\nsocket_group = ""\n'
                    f'[[display]]\nname = "{sim.device}"\nidle_rows = ["Idle"]\n')
    log = open(tmp_path / "poledrvd.log", "w")
    process = subprocess.Popen(["setpriv", "--pdeathsig", "TERM", "--", str(build_dir() / "bin" / "poledrvd"),
                                "--foreground", "--config", str(conf)], stdout=log, stderr=subprocess.STDOUT)
    try:
        sim.wait_for(lambda rows: rows[0].startswith("Idle"), timeout=START_TIMEOUT_S)
        yield str(sock), sim
    finally:
        process.terminate()
        try:
            process.wait(timeout=QUIT_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        log.close()


def test_two_priorities_share_the_display(service):
    path, sim = service
    with ServiceSession(sim.device, "background", socket_path=path, client="ads") as ads:
        assert (ads.rows, ads.columns) == (2, 20)
        ads.set_row(0, "Fresh bread")
        sim.wait_for(lambda rows: rows[0].startswith("Fresh bread"))
        with ServiceSession(sim.device, "foreground", socket_path=path) as pos:
            pos.display_text_at(1, 0, "Café crème      3.20")
            rows = sim.wait_for(lambda rows: rows[1] == "Café crème      3.20")
            assert rows[0].strip() == ""
            assert pos.status()["visible"] is True
            assert ads.status()["visible"] is False
            assert ads.screen()[0].startswith("Fresh bread")
        sim.wait_for(lambda rows: rows[0].startswith("Fresh bread"))
    sim.wait_for(lambda rows: rows[0].startswith("Idle"))


def test_events_reach_every_session_and_a_callback_may_call_back(service):
    path, sim = service
    got = {"a": queue.Queue(), "b": queue.Queue()}
    a = ServiceSession(sim.device, 20, socket_path=path)
    b = ServiceSession(sim.device, 70, socket_path=path)
    threads = set()

    def on_a(event):
        threads.add(threading.current_thread().name)
        if event["event"] == "power":
            # A callback may call its session back.
            a.set_row(0, f"power {event['status']}")
            got["a"].put(event["status"])

    a.on_event = on_a
    b.on_event = lambda event: event["event"] == "power" and got["b"].put(event["status"])
    try:
        sim.command("off")
        for name in ("a", "b"):
            assert got[name].get(timeout=EVENT_TIMEOUT_S) == 2002
        sim.command("on")
        for name in ("a", "b"):
            assert got[name].get(timeout=EVENT_TIMEOUT_S) == 2001
        assert a.power == 2001 and b.power == 2001
        assert threading.current_thread().name not in threads
        assert a.screen()[0].startswith("power 2001")
    finally:
        a.close()
        b.close()
        a.close()  # again: nothing


def test_refusals_raise_service_error(service, tmp_path):
    path, sim = service
    with pytest.raises(ServiceError) as e:
        ServiceSession("NOSUCH", socket_path=path)
    assert e.value.code == "no-display"
    assert f"it serves {sim.device}" in e.value.message
    with pytest.raises(ServiceError) as e:
        ServiceSession(sim.device, "urgent", socket_path=path)
    assert e.value.code == "bad-request"
    with pytest.raises(ServiceError) as e:
        ServiceSession(sim.device, socket_path=str(tmp_path / "missing.sock"))
    assert e.value.code == "connection"
    with ServiceSession(sim.device, socket_path=path) as s:
        with pytest.raises(ServiceError) as e:
            s.set_row(5, "x")
        assert e.value.message == "row must be a whole number from 0 to 1"
        s.set_row(0, "still open")
        assert s.screen()[0].startswith("still open")
    with pytest.raises(ServiceError) as e:
        s.clear()
    assert e.value.code == "closed"
    assert repr(s).endswith("closed>")
    assert linedisplay.ServiceSession is ServiceSession
