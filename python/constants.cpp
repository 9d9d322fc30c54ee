// The OPOS constants an application passes and gets back, as IntEnum (and,
// where values combine, IntFlag) classes of the module. Their values are
// the standard ones the control and the driver use.
#include <initializer_list>
#include <utility>

#include "bindings.h"

namespace py = pybind11;

namespace ldpy {

namespace {

struct Member {
  const char* name;
  int32_t value;
};

enum class Kind { IntEnum, IntFlag };

// A class made with the enum module's functional form, so that it is a real
// IntEnum (members compare and format as ints, pickle by name).
void AddEnum(py::module_& module, const char* name, Kind kind, const char* doc,
             std::initializer_list<Member> members) {
  py::list items;
  for (const Member& m : members) items.append(py::make_tuple(m.name, m.value));
  py::module_ enumModule = py::module_::import("enum");
  py::object base = enumModule.attr(kind == Kind::IntFlag ? "IntFlag" : "IntEnum");
  py::object cls = base(name, items, py::arg("module") = module.attr("__name__"), py::arg("qualname") = name);
  cls.attr("__doc__") = doc;
  module.add_object(name, cls);
}

}  // namespace

void AddConstants(py::module_& m) {
  AddEnum(m, "ResultCode", Kind::IntEnum, "Result codes of the calls (OPOS_SUCCESS, OPOS_E_...).",
          {{"SUCCESS", 0},
           {"CLOSED", 101},
           {"CLAIMED", 102},
           {"NOT_CLAIMED", 103},
           {"NO_SERVICE", 104},
           {"DISABLED", 105},
           {"ILLEGAL", 106},
           {"NO_HARDWARE", 107},
           {"OFFLINE", 108},
           {"NO_EXIST", 109},
           {"EXISTS", 110},
           {"FAILURE", 111},
           {"TIMEOUT", 112},
           {"BUSY", 113},
           {"EXTENDED", 114},
           {"DEPRECATED", 115}});
  AddEnum(m, "State", Kind::IntEnum, "The device's state (the state property).",
          {{"CLOSED", 1}, {"IDLE", 2}, {"BUSY", 3}, {"ERROR", 4}});
  AddEnum(m, "PowerState", Kind::IntEnum, "The display's power state (power_state).",
          {{"UNKNOWN", 2000}, {"ONLINE", 2001}, {"OFF", 2002}, {"OFFLINE", 2003}, {"OFF_OFFLINE", 2004}});
  AddEnum(m, "PowerNotify", Kind::IntEnum, "Whether power changes are reported (power_notify).",
          {{"DISABLED", 0}, {"ENABLED", 1}});
  AddEnum(m, "PowerReporting", Kind::IntEnum,
          "How much the device can tell of its power (cap_power_reporting).",
          {{"NONE", 0}, {"STANDARD", 1}, {"ADVANCED", 2}});
  AddEnum(
      m, "StatusUpdate", Kind::IntEnum,
      "Statuses the status-update callback gets: the new power state. Other "
      "statuses arrive as plain ints.",
      {{"POWER_ONLINE", 2001}, {"POWER_OFF", 2002}, {"POWER_OFFLINE", 2003}, {"POWER_OFF_OFFLINE", 2004}});
  AddEnum(m, "BinaryConversion", Kind::IntEnum, "How binary data is packed into strings (binary_conversion).",
          {{"NONE", 0}, {"NIBBLE", 1}, {"DECIMAL", 2}});
  AddEnum(m, "HealthLevel", Kind::IntEnum, "The level of a health check (check_health).",
          {{"INTERNAL", 1}, {"EXTERNAL", 2}, {"INTERACTIVE", 3}});
  AddEnum(m, "FirmwareComparison", Kind::IntEnum,
          "The device's firmware against a file's (compare_firmware_version).",
          {{"OLDER", 1}, {"SAME", 2}, {"NEWER", 3}, {"DIFFERENT", 4}, {"UNKNOWN", 5}});
  AddEnum(m, "Attribute", Kind::IntEnum, "How text is shown (display_text, display_text_at).",
          {{"NORMAL", 0}, {"BLINK", 1}, {"REVERSE", 2}, {"BLINK_REVERSE", 3}});
  AddEnum(m, "ScrollDirection", Kind::IntEnum, "The direction of scroll_text.",
          {{"UP", 1}, {"DOWN", 2}, {"LEFT", 3}, {"RIGHT", 4}});
  AddEnum(m, "MarqueeType", Kind::IntEnum,
          "How the current window's text moves (marquee_type); INIT collects text to move "
          "once another type is set.",
          {{"NONE", 0}, {"UP", 1}, {"DOWN", 2}, {"LEFT", 3}, {"RIGHT", 4}, {"INIT", 5}});
  AddEnum(m, "MarqueeFormat", Kind::IntEnum, "How a marquee's text enters the window (marquee_format).",
          {{"WALK", 0}, {"PLACE", 1}});
  AddEnum(m, "DescriptorAttribute", Kind::IntEnum, "The state set_descriptor gives a descriptor.",
          {{"OFF", 0}, {"ON", 1}, {"BLINK", 2}});
  AddEnum(m, "CharacterSet", Kind::IntEnum,
          "The named character sets; character_set is otherwise a code page number.",
          {{"UNICODE", 997}, {"ASCII", 998}, {"ANSI", 999}, {"WINDOWS", 999}});
  AddEnum(m, "CapCharacterSet", Kind::IntEnum,
          "The widest character set the display has (cap_character_set).",
          {{"NUMERIC", 0}, {"ALPHA", 1}, {"KANA", 10}, {"KANJI", 11}, {"UNICODE", 997}, {"ASCII", 998}});
  AddEnum(m, "CapBlink", Kind::IntEnum, "What the display can blink (cap_blink).",
          {{"NONE", 0}, {"ALL", 1}, {"EACH", 2}});
  AddEnum(m, "CapReverse", Kind::IntEnum, "What the display can show reversed (cap_reverse).",
          {{"NONE", 0}, {"ALL", 1}, {"EACH", 2}});
  AddEnum(m, "CapReadBack", Kind::IntEnum, "What the display can read back (cap_read_back).",
          {{"NONE", 0}, {"SINGLE", 1}});
  AddEnum(m, "CursorType", Kind::IntFlag,
          "The cursor's look (cursor_type): one of the shapes, with BLINK added for a "
          "blinking one.",
          {{"NONE", 0},
           {"FIXED", 1},
           {"BLOCK", 2},
           {"HALFBLOCK", 3},
           {"UNDERLINE", 4},
           {"REVERSE", 5},
           {"OTHER", 6},
           {"BLINK", 0x10000000}});
  AddEnum(m, "CapCursorType", Kind::IntFlag, "The cursor looks the display has (cap_cursor_type).",
          {{"NONE", 0},
           {"FIXED", 1},
           {"BLOCK", 2},
           {"HALFBLOCK", 4},
           {"UNDERLINE", 8},
           {"REVERSE", 16},
           {"OTHER", 32},
           {"BLINK", 64}});
  AddEnum(m, "Bitmap", Kind::IntEnum,
          "Width and alignments of display_bitmap and set_bitmap: ASIS keeps the "
          "bitmap's own width; LEFT, CENTER, RIGHT place it across, TOP, CENTER, "
          "BOTTOM down.",
          {{"ASIS", -11}, {"LEFT", -1}, {"CENTER", -2}, {"RIGHT", -3}, {"TOP", -1}, {"BOTTOM", -3}});
}

}  // namespace ldpy
