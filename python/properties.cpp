// Every property of the control as a LineDisplay attribute with its Python
// type: flags as bool, enumerated values as the module's enum classes,
// counts and sizes as int, texts as str. Read-only properties have no
// setter, so assigning one is an AttributeError.
#include <string>

#include "bindings.h"

namespace py = pybind11;
using linedisplay::NumberProperty;
using linedisplay::StringProperty;

namespace ldpy {

namespace {

enum class Type { Int, Bool, Enum };
enum class Access { ReadOnly, ReadWrite };

struct NumberAttribute {
  const char* name;
  NumberProperty index;
  Type type;
  const char* enumClass;  // Type::Enum: the module's class
  Access access;
  const char* doc;
};

// clang-format off
constexpr NumberAttribute kNumbers[] = {
  {"claimed", NumberProperty::Claimed, Type::Bool, nullptr, Access::ReadOnly,
   "True while this application has claimed the device."},
  {"device_enabled", NumberProperty::DeviceEnabled, Type::Bool, nullptr, Access::ReadWrite,
   "True while the device is enabled; it must be claimed to be enabled."},
  {"freeze_events", NumberProperty::FreezeEvents, Type::Bool, nullptr, Access::ReadWrite,
   "True holds events back (this driver reports status updates all the same)."},
  {"result_code", NumberProperty::ResultCode, Type::Enum, "ResultCode", Access::ReadOnly,
   "The result code of the last call (a ResultCode where it has a name)."},
  {"result_code_extended", NumberProperty::ResultCodeExtended, Type::Int, nullptr, Access::ReadOnly,
   "The extended result code of the last call: which step failed, 0 when it names none."},
  {"service_object_version", NumberProperty::ServiceObjectVersion, Type::Int, nullptr, Access::ReadOnly,
   "The driver's version as major * 1000000 + minor * 1000 + build."},
  {"state", NumberProperty::State, Type::Enum, "State", Access::ReadOnly,
   "The device's state: State.CLOSED until open() succeeds."},
  {"binary_conversion", NumberProperty::BinaryConversion, Type::Enum, "BinaryConversion", Access::ReadWrite,
   "How binary data is packed into strings."},
  {"power_notify", NumberProperty::PowerNotify, Type::Enum, "PowerNotify", Access::ReadWrite,
   "Whether the application asks for power reporting."},
  {"power_state", NumberProperty::PowerState, Type::Enum, "PowerState", Access::ReadOnly,
   "The display's power state as the driver last saw it."},
  {"cap_power_reporting", NumberProperty::CapPowerReporting, Type::Enum, "PowerReporting", Access::ReadOnly,
   "How much the device can tell of its power."},
  {"character_set", NumberProperty::CharacterSet, Type::Enum, "CharacterSet", Access::ReadWrite,
   "The character set text is shown in: a code page number, or a CharacterSet."},
  {"columns", NumberProperty::Columns, Type::Int, nullptr, Access::ReadOnly,
   "Columns of the current window."},
  {"current_window", NumberProperty::CurrentWindow, Type::Int, nullptr, Access::ReadWrite,
   "The window that output goes to (0 is the whole display)."},
  {"cursor_column", NumberProperty::CursorColumn, Type::Int, nullptr, Access::ReadWrite,
   "The cursor's column in the current window."},
  {"cursor_row", NumberProperty::CursorRow, Type::Int, nullptr, Access::ReadWrite,
   "The cursor's row in the current window."},
  {"cursor_update", NumberProperty::CursorUpdate, Type::Bool, nullptr, Access::ReadWrite,
   "True moves the cursor along with the text written."},
  {"device_brightness", NumberProperty::DeviceBrightness, Type::Int, nullptr, Access::ReadWrite,
   "The display's brightness level; the driver passes the value to the display as it is."},
  {"device_columns", NumberProperty::DeviceColumns, Type::Int, nullptr, Access::ReadOnly,
   "Columns of the display."},
  {"device_descriptors", NumberProperty::DeviceDescriptors, Type::Int, nullptr, Access::ReadOnly,
   "What the driver reports as the display's descriptors (this driver: its firmware version)."},
  {"device_rows", NumberProperty::DeviceRows, Type::Int, nullptr, Access::ReadOnly,
   "Rows of the display."},
  {"device_windows", NumberProperty::DeviceWindows, Type::Int, nullptr, Access::ReadOnly,
   "How many windows can be created besides window 0."},
  {"inter_character_wait", NumberProperty::InterCharacterWait, Type::Int, nullptr, Access::ReadWrite,
   "Milliseconds between characters as the current window shows text."},
  {"marquee_repeat_wait", NumberProperty::MarqueeRepeatWait, Type::Int, nullptr, Access::ReadWrite,
   "Milliseconds a marquee waits before it starts over."},
  {"marquee_type", NumberProperty::MarqueeType, Type::Enum, "MarqueeType", Access::ReadWrite,
   "How the current window's text moves."},
  {"marquee_unit_wait", NumberProperty::MarqueeUnitWait, Type::Int, nullptr, Access::ReadWrite,
   "Milliseconds between a marquee's steps."},
  {"rows", NumberProperty::Rows, Type::Int, nullptr, Access::ReadOnly,
   "Rows of the current window."},
  {"marquee_format", NumberProperty::MarqueeFormat, Type::Enum, "MarqueeFormat", Access::ReadWrite,
   "How a marquee's text enters the window."},
  {"blink_rate", NumberProperty::BlinkRate, Type::Int, nullptr, Access::ReadWrite,
   "Milliseconds of one blink cycle."},
  {"cursor_type", NumberProperty::CursorType, Type::Enum, "CursorType", Access::ReadWrite,
   "The cursor's look."},
  {"glyph_height", NumberProperty::GlyphHeight, Type::Int, nullptr, Access::ReadOnly,
   "Dots of a glyph, down."},
  {"glyph_width", NumberProperty::GlyphWidth, Type::Int, nullptr, Access::ReadOnly,
   "Dots of a glyph, across."},
  {"map_character_set", NumberProperty::MapCharacterSet, Type::Bool, nullptr, Access::ReadWrite,
   "True has the driver convert text into the display's character set."},
  {"maximum_x", NumberProperty::MaximumX, Type::Int, nullptr, Access::ReadOnly,
   "Dots of the graphic area, across."},
  {"maximum_y", NumberProperty::MaximumY, Type::Int, nullptr, Access::ReadOnly,
   "Dots of the graphic area, down."},
  {"screen_mode", NumberProperty::ScreenMode, Type::Int, nullptr, Access::ReadWrite,
   "The screen mode: a number from screen_mode_list."},
  {"cap_blink", NumberProperty::CapBlink, Type::Enum, "CapBlink", Access::ReadOnly,
   "What the display can blink."},
  {"cap_brightness", NumberProperty::CapBrightness, Type::Bool, nullptr, Access::ReadOnly,
   "True when the brightness can be set."},
  {"cap_character_set", NumberProperty::CapCharacterSet, Type::Enum, "CapCharacterSet", Access::ReadOnly,
   "The widest character set the display has."},
  {"cap_descriptors", NumberProperty::CapDescriptors, Type::Bool, nullptr, Access::ReadOnly,
   "True when the display has descriptors."},
  {"cap_h_marquee", NumberProperty::CapHMarquee, Type::Bool, nullptr, Access::ReadOnly,
   "True when text can move across."},
  {"cap_i_char_wait", NumberProperty::CapICharWait, Type::Bool, nullptr, Access::ReadOnly,
   "True when inter_character_wait is honoured."},
  {"cap_v_marquee", NumberProperty::CapVMarquee, Type::Bool, nullptr, Access::ReadOnly,
   "True when text can move up and down."},
  {"cap_blink_rate", NumberProperty::CapBlinkRate, Type::Bool, nullptr, Access::ReadOnly,
   "True when blink_rate can be set."},
  {"cap_cursor_type", NumberProperty::CapCursorType, Type::Enum, "CapCursorType", Access::ReadOnly,
   "The cursor looks the display has."},
  {"cap_custom_glyph", NumberProperty::CapCustomGlyph, Type::Bool, nullptr, Access::ReadOnly,
   "True when glyphs can be defined."},
  {"cap_read_back", NumberProperty::CapReadBack, Type::Enum, "CapReadBack", Access::ReadOnly,
   "What the display can read back."},
  {"cap_reverse", NumberProperty::CapReverse, Type::Enum, "CapReverse", Access::ReadOnly,
   "What the display can show reversed."},
};

struct TextAttribute {
  const char* name;
  StringProperty index;
  const char* doc;
};

constexpr TextAttribute kTexts[] = {
  {"check_health_text", StringProperty::CheckHealthText, "What the last health check found."},
  {"device_description", StringProperty::DeviceDescription, "The display: model, firmware and USB id."},
  {"device_name", StringProperty::DeviceName, "The device entry's name."},
  {"service_object_description", StringProperty::ServiceObjectDescription, "The driver and its version."},
  {"character_set_list", StringProperty::CharacterSetList,
   "The character sets the display has, as comma-separated numbers."},
  {"custom_glyph_list", StringProperty::CustomGlyphList, "The character codes glyphs can be defined for."},
  {"screen_mode_list", StringProperty::ScreenModeList,
   "The screen modes, comma-separated, each as rows x columns."},
};
// clang-format on

// A closed control answers these itself, without failing.
bool AnsweredWhenClosed(NumberProperty index) {
  return index == NumberProperty::State || index == NumberProperty::ResultCode ||
         index == NumberProperty::ResultCodeExtended;
}

}  // namespace

void AddProperties(DisplayClass& cls, py::module_& module, std::shared_ptr<ModuleState> state) {
  for (const NumberAttribute& a : kNumbers) {
    const std::string reading = std::string("reading ") + a.name;
    const std::string setting = std::string("setting ") + a.name;
    py::object enumClass = a.enumClass ? module.attr(a.enumClass) : py::object();
    const NumberProperty index = a.index;
    const Type type = a.type;
    py::cpp_function getter([state, reading, enumClass, index, type](Display& d) -> py::object {
      bool closed = false;
      const int32_t value = d.GetNumber(index, &closed);
      if (closed && !AnsweredWhenClosed(index)) {
        const Outcome refused{linedisplay::OPOS_E_CLOSED, 0, {}};
        if (d.raiseErrors) Raise(*state, d, reading.c_str(), refused);
        d.NoteFailure(refused);
      }
      switch (type) {
        case Type::Bool:
          return py::bool_(value != 0);
        case Type::Enum:
          return AsEnum(enumClass, value);
        case Type::Int:
          break;
      }
      return py::int_(value);
    });
    if (a.access == Access::ReadOnly) {
      cls.def_property_readonly(a.name, getter, a.doc);
      continue;
    }
    const std::string name = a.name;
    py::cpp_function setter([state, setting, name, index](Display& d, const py::object& value) {
      const int32_t number = Int32From(value, name);
      const Outcome outcome = d.SetNumber(index, number);
      if (outcome.code != linedisplay::OPOS_SUCCESS && d.raiseErrors) Raise(*state, d, setting.c_str(), outcome);
      d.NoteFailure(outcome);
    });
    cls.def_property(a.name, getter, setter, a.doc);
  }
  for (const TextAttribute& a : kTexts) {
    const std::string reading = std::string("reading ") + a.name;
    const StringProperty index = a.index;
    py::cpp_function getter([state, reading, index](Display& d) -> py::str {
      bool closed = false;
      const std::u16string value = d.GetString(index, &closed);
      if (closed) {
        const Outcome refused{linedisplay::OPOS_E_CLOSED, 0, {}};
        if (d.raiseErrors) Raise(*state, d, reading.c_str(), refused);
        d.NoteFailure(refused);
      }
      return FromUtf16(value);
    });
    cls.def_property_readonly(a.name, getter, a.doc);
  }
}

}  // namespace ldpy
