"""A session on a line display shared by the display service poledrvd.

Pure Python over the service's Unix socket and its JSON protocol (one
message a line; docs/service-protocol.md). The linedisplay module offers it
as linedisplay.ServiceSession:

    import linedisplay
    with linedisplay.ServiceSession("FrontCounter", priority="foreground") as s:
        s.set_row(0, "Coffee          2.50")

Status events (power, visible, ended) go to on_event on a thread of this
module, as LineDisplay's status updates do: the callback may call the
session back, close it or drop it. Every wait is bounded; a failure raises
ServiceError with the service's reason.
"""

from __future__ import annotations

import json
import queue
import socket
import threading
from typing import Any, Callable, Dict, List, Optional, Union

DEFAULT_SOCKET = "/run/poledrv/poledrvd.sock"
# An answer may wait for a display's claim: generous, as the service's own
# clients are.
DEFAULT_TIMEOUT_S = 20.0
# A line longer than this is no message of the service.
MAX_LINE = 16 << 20
_READ_CHUNK = 65536

Priority = Union[str, int]


class ServiceError(Exception):
    """A request the service refused or could not answer: code is the
    protocol's error code ("no-session", "unavailable", ...) or
    "connection" when the service could not be reached."""

    def __init__(self, code: str, message: str) -> None:
        super().__init__(message)
        self.code = code
        self.message = message


class ServiceSession:
    """One session on one display of the service, with its own virtual
    screen of the display's size."""

    def __init__(self, display: str, priority: Priority = "foreground", *,
                 socket_path: str = DEFAULT_SOCKET, character_set: Optional[int] = None,
                 client: Optional[str] = None, timeout: float = DEFAULT_TIMEOUT_S) -> None:
        self._timeout = timeout
        self._lock = threading.Lock()  # one request on the wire at a time
        self._answers: "queue.Queue[Optional[Dict[str, Any]]]" = queue.Queue()
        self._events: "queue.Queue[Optional[Dict[str, Any]]]" = queue.Queue()
        self._next_id = 1
        self._closed = False
        self.on_event: Optional[Callable[[Dict[str, Any]], object]] = None
        self.power: int = 0
        self.visible: bool = False
        try:
            self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self._sock.settimeout(timeout)
            self._sock.connect(socket_path)
            self._sock.settimeout(None)
        except OSError as e:
            self._sock.close()
            raise ServiceError("connection", f"cannot reach the display service at {socket_path}: "
                                             f"{e.strerror or e}: is poledrvd running?") from None
        self._reader = threading.Thread(target=self._read, name="linedisplay-service-reader", daemon=True)
        self._pump = threading.Thread(target=self._deliver, name="linedisplay-service-events", daemon=True)
        self._reader.start()
        self._pump.start()
        try:
            if client:
                self._call("hello", client=client)
            request: Dict[str, Any] = {"display": display, "priority": priority}
            if character_set is not None:
                request["characterSet"] = character_set
            opened = self._call("open", **request)
        except BaseException:
            self.close()
            raise
        self.session: int = opened["session"]
        self.rows: int = opened["rows"]
        self.columns: int = opened["columns"]
        self.character_set: int = opened["characterSet"]
        self.power = opened["power"]
        self.display = display

    # -- the screen --
    def display_text_at(self, row: int, column: int, text: str) -> None:
        """Text from (row, column) on, cut at the row's end."""
        self._call("text", session=self.session, row=row, column=column, text=text)

    def set_row(self, row: int, text: str) -> None:
        """The whole row: text padded with spaces, or cut."""
        self._call("row", session=self.session, row=row, text=text)

    def clear(self) -> None:
        self._call("clear", session=self.session)

    def blink(self, row: int, on: bool = True) -> None:
        self._call("blink", session=self.session, row=row, on=on)

    def marquee(self, row: int, text: str, step_ms: int = 300) -> None:
        """The row scrolls text to the left; empty text ends it."""
        self._call("marquee", session=self.session, row=row, text=text, stepMs=step_ms)

    def brightness(self, level: int) -> None:
        """Brightness in percent while this session's screen is shown."""
        self._call("brightness", session=self.session, level=level)

    def screen(self) -> List[str]:
        """The rows of this session's virtual screen."""
        return self._call("session", session=self.session)["screen"]

    def status(self) -> Dict[str, Any]:
        """visible, power, priority, rows, columns and screen, as the service says."""
        answer = self._call("session", session=self.session)
        answer.pop("id", None)
        answer.pop("ok", None)
        return answer

    # -- the end --
    def close(self) -> None:
        """Ends the session and the connection; the display shows the next
        session's screen. Closing again does nothing."""
        if self._closed:
            return
        try:
            if hasattr(self, "session"):
                self._call("close", session=self.session)
        except ServiceError:
            pass
        finally:
            self._closed = True
            try:
                self._sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            # The shutdown ends the reader's recv; the descriptor is closed
            # only after it has left, so that its number cannot be reused
            # under a read still in progress.
            reader = getattr(self, "_reader", None)
            if reader is not None and reader.is_alive() and threading.current_thread() is not reader:
                reader.join(self._timeout)
            self._sock.close()
            self._events.put(None)
            if threading.current_thread() is not self._pump:
                self._pump.join(self._timeout)

    def __enter__(self) -> "ServiceSession":
        return self

    def __exit__(self, *exc_info: object) -> bool:
        self.close()
        return False

    def __repr__(self) -> str:
        state = "closed" if self._closed else f"session {getattr(self, 'session', '?')}"
        return f"<linedisplay.ServiceSession {getattr(self, 'display', '?')} {state}>"

    # -- the wire --
    def _call(self, op: str, **members: Any) -> Dict[str, Any]:
        with self._lock:
            if self._closed:
                raise ServiceError("closed", "the session is closed")
            request_id = self._next_id
            self._next_id += 1
            line = json.dumps({"id": request_id, "op": op, **members}, ensure_ascii=False) + "\n"
            try:
                self._sock.sendall(line.encode("utf-8"))
            except OSError as e:
                raise ServiceError("connection", f"the display service closed the connection: {e}") from None
            while True:
                try:
                    answer = self._answers.get(timeout=self._timeout)
                except queue.Empty:
                    raise ServiceError("timeout", f"the display service did not answer {op} "
                                                  f"in {self._timeout:g} s") from None
                # A late answer to a request that timed out is not this one's.
                if answer is None or answer.get("id") in (request_id, None):
                    break
        if answer is None:
            raise ServiceError("connection", "the display service closed the connection")
        if not answer.get("ok"):
            error = answer.get("error") or {}
            raise ServiceError(error.get("code", "failure"), error.get("message", f"{op} failed"))
        return answer

    def _read(self) -> None:
        buffer = b""
        try:
            while True:
                chunk = self._sock.recv(_READ_CHUNK)
                if not chunk:
                    break
                buffer += chunk
                if len(buffer) > MAX_LINE and b"\n" not in buffer:
                    break
                *lines, buffer = buffer.split(b"\n")
                for raw in lines:
                    try:
                        message = json.loads(raw)
                    except ValueError:
                        continue
                    if "event" in message:
                        self._note(message)
                        self._events.put(message)
                    else:
                        self._answers.put(message)
        except OSError:
            pass
        self._answers.put(None)

    def _note(self, event: Dict[str, Any]) -> None:
        if event.get("event") == "power":
            self.power = event.get("status", self.power)
        elif event.get("event") == "visible":
            self.visible = bool(event.get("visible"))

    def _deliver(self) -> None:
        while True:
            event = self._events.get()
            if event is None:
                return
            callback = self.on_event
            if callback is not None:
                try:
                    callback(event)
                except Exception:  # a failing callback must not end the delivery
                    import traceback
                    traceback.print_exc()
