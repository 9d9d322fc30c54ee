"""Customer line displays from Python, through the POLEDRV control object.

The module is built for Debian's python3 (/usr/lib/python3/dist-packages): a
python3 of pyenv or a virtual environment of the same 3.X version sees it
with "python3 -m venv --system-site-packages DIR", or with that folder on
PYTHONPATH."""

import os
from enum import IntEnum, IntFlag
from types import TracebackType
from typing import Callable, Literal, Optional, Tuple, Type, Union

_Path = Union[str, "os.PathLike[str]"]
# Without raise_errors a method answers its result code: a ResultCode, or a
# plain int for a code without a name.
_Code = Union["ResultCode", int]


class ResultCode(IntEnum):
    """Result codes of the calls (OPOS_SUCCESS, OPOS_E_...)."""
    SUCCESS = 0
    CLOSED = 101
    CLAIMED = 102
    NOT_CLAIMED = 103
    NO_SERVICE = 104
    DISABLED = 105
    ILLEGAL = 106
    NO_HARDWARE = 107
    OFFLINE = 108
    NO_EXIST = 109
    EXISTS = 110
    FAILURE = 111
    TIMEOUT = 112
    BUSY = 113
    EXTENDED = 114
    DEPRECATED = 115


class State(IntEnum):
    """The device's state (the state property)."""
    CLOSED = 1
    IDLE = 2
    BUSY = 3
    ERROR = 4


class PowerState(IntEnum):
    """The display's power state (power_state)."""
    UNKNOWN = 2000
    ONLINE = 2001
    OFF = 2002
    OFFLINE = 2003
    OFF_OFFLINE = 2004


class PowerNotify(IntEnum):
    """Whether power changes are reported (power_notify)."""
    DISABLED = 0
    ENABLED = 1


class PowerReporting(IntEnum):
    """How much the device can tell of its power (cap_power_reporting)."""
    NONE = 0
    STANDARD = 1
    ADVANCED = 2


class StatusUpdate(IntEnum):
    """Statuses the status-update callback gets: the new power state."""
    POWER_ONLINE = 2001
    POWER_OFF = 2002
    POWER_OFFLINE = 2003
    POWER_OFF_OFFLINE = 2004


class BinaryConversion(IntEnum):
    """How binary data is packed into strings (binary_conversion)."""
    NONE = 0
    NIBBLE = 1
    DECIMAL = 2


class HealthLevel(IntEnum):
    """The level of a health check (check_health)."""
    INTERNAL = 1
    EXTERNAL = 2
    INTERACTIVE = 3


class FirmwareComparison(IntEnum):
    """The device's firmware against a file's (compare_firmware_version)."""
    OLDER = 1
    SAME = 2
    NEWER = 3
    DIFFERENT = 4
    UNKNOWN = 5


class Attribute(IntEnum):
    """How text is shown (display_text, display_text_at)."""
    NORMAL = 0
    BLINK = 1
    REVERSE = 2
    BLINK_REVERSE = 3


class ScrollDirection(IntEnum):
    """The direction of scroll_text."""
    UP = 1
    DOWN = 2
    LEFT = 3
    RIGHT = 4


class MarqueeType(IntEnum):
    """How the current window's text moves (marquee_type)."""
    NONE = 0
    UP = 1
    DOWN = 2
    LEFT = 3
    RIGHT = 4
    INIT = 5


class MarqueeFormat(IntEnum):
    """How a marquee's text enters the window (marquee_format)."""
    WALK = 0
    PLACE = 1


class DescriptorAttribute(IntEnum):
    """The state set_descriptor gives a descriptor."""
    OFF = 0
    ON = 1
    BLINK = 2


class CharacterSet(IntEnum):
    """The named character sets; character_set is otherwise a code page number."""
    UNICODE = 997
    ASCII = 998
    ANSI = 999
    WINDOWS = 999


class CapCharacterSet(IntEnum):
    """The widest character set the display has (cap_character_set)."""
    NUMERIC = 0
    ALPHA = 1
    KANA = 10
    KANJI = 11
    UNICODE = 997
    ASCII = 998


class CapBlink(IntEnum):
    """What the display can blink (cap_blink)."""
    NONE = 0
    ALL = 1
    EACH = 2


class CapReverse(IntEnum):
    """What the display can show reversed (cap_reverse)."""
    NONE = 0
    ALL = 1
    EACH = 2


class CapReadBack(IntEnum):
    """What the display can read back (cap_read_back)."""
    NONE = 0
    SINGLE = 1


class CursorType(IntFlag):
    """The cursor's look (cursor_type): a shape, with BLINK added for a blinking one."""
    NONE = 0
    FIXED = 1
    BLOCK = 2
    HALFBLOCK = 3
    UNDERLINE = 4
    REVERSE = 5
    OTHER = 6
    BLINK = 0x10000000


class CapCursorType(IntFlag):
    """The cursor looks the display has (cap_cursor_type)."""
    NONE = 0
    FIXED = 1
    BLOCK = 2
    HALFBLOCK = 4
    UNDERLINE = 8
    REVERSE = 16
    OTHER = 32
    BLINK = 64


class Bitmap(IntEnum):
    """Width and alignments of display_bitmap and set_bitmap."""
    ASIS = -11
    LEFT = -1
    CENTER = -2
    RIGHT = -3
    TOP = -1
    BOTTOM = -3


class OposError(Exception):
    """A line display call failed."""
    result_code: _Code
    """The OPOS result code."""
    result_code_extended: int
    """The driver's extended code: which step failed, 0 when it names none."""
    reason: str
    """The failure in words."""
    operation: str
    """The call that failed."""

    def __init__(self, result_code: int, result_code_extended: int = 0, reason: str = "",
                 operation: str = "") -> None: ...


class LineDisplay:
    """A line display, reached through the control object.

    With raise_errors (the default) a failing call raises OposError; with
    raise_errors False methods answer their result code, those with a value
    a tuple (code, value...), and last_failure_reason says why in words. As
    a context manager the display is released and closed at the end of the
    block. After os.fork() the child's copy is closed; the parent keeps the
    device and its claim.
    """

    raise_errors: bool
    """True: failures raise OposError. False: calls answer result codes."""
    on_status_update: Optional[Callable[[Union[StatusUpdate, int]], object]]
    """fn(status) for each status update, on a thread of the module, or None."""
    @property
    def last_failure_reason(self) -> str:
        """Why the last call on this display whose result code was not 0 failed,
        in words: the reason OposError carries, set by every failing call,
        whether it raised or, with raise_errors False, answered its code. A
        call that succeeds leaves it; empty before any call failed."""

    def __init__(self, *, raise_errors: bool = True) -> None: ...
    def __enter__(self) -> "LineDisplay": ...
    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> Literal[False]: ...

    # Methods: ResultCode.SUCCESS, or the result code without raise_errors.
    def open(self, device_name: str) -> _Code:
        """Opens the device entry of that name and loads its driver."""
    def close(self) -> _Code:
        """Closes the device (releasing it if claimed)."""
    def claim(self, timeout_ms: int) -> _Code:
        """Claims the device: opens its port and identifies the display."""
    def release(self) -> _Code:
        """Releases the claimed device."""
    def check_health(self, level: int) -> _Code:
        """Checks the device's health at a HealthLevel."""
    def direct_io(self, command: int, data: int = 0,
                  string: str = "") -> Union[Tuple[int, str], Tuple[_Code, int, str]]:
        """A driver-specific command; answers (data, string)."""
    def display_text(self, text: str, attribute: int = Attribute.NORMAL) -> _Code:
        """Shows text at the cursor of the current window."""
    def display_text_at(self, row: int, column: int, text: str, attribute: int = Attribute.NORMAL) -> _Code:
        """Shows text at a row and column of the current window."""
    def clear_text(self) -> _Code:
        """Blanks the current window and puts its cursor home."""
    def scroll_text(self, direction: int, units: int) -> _Code:
        """Scrolls the current window's text by units in a ScrollDirection."""
    def set_descriptor(self, descriptor: int, attribute: int) -> _Code:
        """Sets a descriptor to a DescriptorAttribute."""
    def clear_descriptors(self) -> _Code:
        """Turns every descriptor off."""
    def refresh_window(self, window: int) -> _Code:
        """Makes a window current and shows its content again."""
    def read_character_at_cursor(self) -> Union[int, Tuple[_Code, int]]:
        """The code at the cursor as the display holds it."""
    def define_glyph(self, glyph_code: int, glyph: str) -> _Code:
        """Defines the dots of a glyph for a character code."""
    def create_window(self, viewport_row: int, viewport_column: int, viewport_height: int,
                      viewport_width: int, window_height: int, window_width: int) -> _Code:
        """Creates a window over a viewport and makes it current."""
    def destroy_window(self) -> _Code:
        """Destroys the current window; window 0 becomes current."""
    def compare_firmware_version(
            self, firmware_file_name: _Path) -> Union[FirmwareComparison, int, Tuple[_Code, Union[FirmwareComparison, int]]]:
        """Compares the display's firmware with a firmware file's."""
    def reset_statistics(self, statistics_buffer: str = "") -> _Code:
        """Resets the named statistics (all when empty)."""
    def retrieve_statistics(self) -> Union[str, Tuple[_Code, str]]:
        """The device's statistics as the driver reports them."""
    def update_firmware(self, firmware_file_name: _Path) -> _Code:
        """Writes a firmware file into the display."""
    def update_statistics(self, statistics_buffer: str) -> _Code:
        """Sets statistics to the values given."""
    def display_bitmap(self, file_name: _Path, width: int = Bitmap.ASIS, alignment_x: int = Bitmap.LEFT,
                       alignment_y: int = Bitmap.TOP) -> _Code:
        """Shows a monochrome bitmap file."""
    def set_bitmap(self, bitmap_number: int, file_name: _Path, width: int = Bitmap.ASIS,
                   alignment_x: int = Bitmap.LEFT, alignment_y: int = Bitmap.TOP) -> _Code:
        """Keeps a bitmap under a number for later output."""

    # Properties: reading one on a closed display raises OposError (CLOSED)
    # unless raise_errors is False; state and the result codes always answer.
    @property
    def claimed(self) -> bool: ...
    @property
    def device_enabled(self) -> bool: ...
    @device_enabled.setter
    def device_enabled(self, value: int) -> None: ...
    @property
    def freeze_events(self) -> bool: ...
    @freeze_events.setter
    def freeze_events(self, value: int) -> None: ...
    @property
    def result_code(self) -> _Code: ...
    @property
    def result_code_extended(self) -> int: ...
    @property
    def service_object_version(self) -> int: ...
    @property
    def state(self) -> Union[State, int]: ...
    @property
    def binary_conversion(self) -> Union[BinaryConversion, int]: ...
    @binary_conversion.setter
    def binary_conversion(self, value: int) -> None: ...
    @property
    def power_notify(self) -> Union[PowerNotify, int]: ...
    @power_notify.setter
    def power_notify(self, value: int) -> None: ...
    @property
    def power_state(self) -> Union[PowerState, int]: ...
    @property
    def cap_power_reporting(self) -> Union[PowerReporting, int]: ...
    @property
    def character_set(self) -> Union[CharacterSet, int]: ...
    @character_set.setter
    def character_set(self, value: int) -> None: ...
    @property
    def columns(self) -> int: ...
    @property
    def current_window(self) -> int: ...
    @current_window.setter
    def current_window(self, value: int) -> None: ...
    @property
    def cursor_column(self) -> int: ...
    @cursor_column.setter
    def cursor_column(self, value: int) -> None: ...
    @property
    def cursor_row(self) -> int: ...
    @cursor_row.setter
    def cursor_row(self, value: int) -> None: ...
    @property
    def cursor_update(self) -> bool: ...
    @cursor_update.setter
    def cursor_update(self, value: int) -> None: ...
    @property
    def device_brightness(self) -> int: ...
    @device_brightness.setter
    def device_brightness(self, value: int) -> None: ...
    @property
    def device_columns(self) -> int: ...
    @property
    def device_descriptors(self) -> int: ...
    @property
    def device_rows(self) -> int: ...
    @property
    def device_windows(self) -> int: ...
    @property
    def inter_character_wait(self) -> int: ...
    @inter_character_wait.setter
    def inter_character_wait(self, value: int) -> None: ...
    @property
    def marquee_repeat_wait(self) -> int: ...
    @marquee_repeat_wait.setter
    def marquee_repeat_wait(self, value: int) -> None: ...
    @property
    def marquee_type(self) -> Union[MarqueeType, int]: ...
    @marquee_type.setter
    def marquee_type(self, value: int) -> None: ...
    @property
    def marquee_unit_wait(self) -> int: ...
    @marquee_unit_wait.setter
    def marquee_unit_wait(self, value: int) -> None: ...
    @property
    def rows(self) -> int: ...
    @property
    def marquee_format(self) -> Union[MarqueeFormat, int]: ...
    @marquee_format.setter
    def marquee_format(self, value: int) -> None: ...
    @property
    def blink_rate(self) -> int: ...
    @blink_rate.setter
    def blink_rate(self, value: int) -> None: ...
    @property
    def cursor_type(self) -> CursorType: ...
    @cursor_type.setter
    def cursor_type(self, value: int) -> None: ...
    @property
    def glyph_height(self) -> int: ...
    @property
    def glyph_width(self) -> int: ...
    @property
    def map_character_set(self) -> bool: ...
    @map_character_set.setter
    def map_character_set(self, value: int) -> None: ...
    @property
    def maximum_x(self) -> int: ...
    @property
    def maximum_y(self) -> int: ...
    @property
    def screen_mode(self) -> int: ...
    @screen_mode.setter
    def screen_mode(self, value: int) -> None: ...
    @property
    def cap_blink(self) -> Union[CapBlink, int]: ...
    @property
    def cap_brightness(self) -> bool: ...
    @property
    def cap_character_set(self) -> Union[CapCharacterSet, int]: ...
    @property
    def cap_descriptors(self) -> bool: ...
    @property
    def cap_h_marquee(self) -> bool: ...
    @property
    def cap_i_char_wait(self) -> bool: ...
    @property
    def cap_v_marquee(self) -> bool: ...
    @property
    def cap_blink_rate(self) -> bool: ...
    @property
    def cap_cursor_type(self) -> CapCursorType: ...
    @property
    def cap_custom_glyph(self) -> bool: ...
    @property
    def cap_read_back(self) -> Union[CapReadBack, int]: ...
    @property
    def cap_reverse(self) -> Union[CapReverse, int]: ...
    @property
    def check_health_text(self) -> str: ...
    @property
    def device_description(self) -> str: ...
    @property
    def device_name(self) -> str: ...
    @property
    def service_object_description(self) -> str: ...
    @property
    def character_set_list(self) -> str: ...
    @property
    def custom_glyph_list(self) -> str: ...
    @property
    def screen_mode_list(self) -> str: ...


def open(device_name: str, claim: Optional[int] = None, enable: bool = True,
         raise_errors: bool = True) -> LineDisplay:
    """Opens a display; with claim (a timeout in milliseconds) also claims and,
    unless enable is False, enables it. A failing step raises OposError."""


class ServiceError(Exception):
    """A request the display service refused or could not answer."""

    code: str
    """The protocol's error code ("no-display", "no-session", "unavailable",
    "bad-request", "limit", "failure"), or "connection", "timeout", "closed"."""
    message: str

    def __init__(self, code: str, message: str) -> None: ...


class ServiceSession:
    """A session on a display shared by the display service poledrvd, over
    its Unix socket: a virtual screen of the display's size, shown while the
    session has the highest priority. Pure Python; no driver in-process."""

    session: int
    rows: int
    columns: int
    character_set: int
    display: str
    power: int
    """The display's power state as the last event said (2001 online...)."""
    visible: bool
    """Whether this session's screen is shown, as the last event said."""
    on_event: Optional[Callable[[dict], object]]
    """fn(event) for each event ("power", "visible", "ended"), on a thread of
    the module, or None; it may call the session back or close it."""

    def __init__(self, display: str, priority: Union[str, int] = "foreground", *,
                 socket_path: str = "/run/poledrv/poledrvd.sock", character_set: Optional[int] = None,
                 client: Optional[str] = None, timeout: float = 20.0) -> None: ...
    def __enter__(self) -> "ServiceSession": ...
    def __exit__(self, *exc_info: object) -> bool: ...
    def display_text_at(self, row: int, column: int, text: str) -> None: ...
    def set_row(self, row: int, text: str) -> None: ...
    def clear(self) -> None: ...
    def blink(self, row: int, on: bool = True) -> None: ...
    def marquee(self, row: int, text: str, step_ms: int = 300) -> None: ...
    def brightness(self, level: int) -> None: ...
    def screen(self) -> list: ...
    def status(self) -> dict: ...
    def close(self) -> None: ...
