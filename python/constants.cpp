// The OPOS constants an application passes and gets back, as IntEnum (and,
// where values combine, IntFlag) classes of the module, with the values of
// oposConstants.h that the control and the driver use.
#include <pybind11/eval.h>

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

// The bases of the module's constants: IntEnum and IntFlag whose classes
// list only their members to dir(), and so to help() and pydoc, which would
// otherwise show every method of int for each of them. The members are
// still ints in every other way. Private to the module.
constexpr const char* kConstantBases = R"py(
import enum as _enum

class _ConstantsType(type(_enum.IntEnum)):
    def __dir__(cls):
        return sorted({"__class__", "__doc__", "__module__", *cls._member_names_})

class _IntEnum(_enum.IntEnum, metaclass=_ConstantsType):
    pass

class _IntFlag(_enum.IntFlag, metaclass=_ConstantsType):
    pass

del _enum
)py";

// A class made with the enum module's functional form, so that it is a real
// IntEnum (members compare and format as ints, pickle by name).
void AddEnum(py::module_& module, const char* name, Kind kind, const char* doc,
             std::initializer_list<Member> members) {
  py::list items;
  for (const Member& m : members) items.append(py::make_tuple(m.name, m.value));
  py::object base = module.attr(kind == Kind::IntFlag ? "_IntFlag" : "_IntEnum");
  py::object cls = base(name, items, py::arg("module") = module.attr("__name__"), py::arg("qualname") = name);
  cls.attr("__doc__") = doc;
  module.add_object(name, cls);
}

// What the calls answer: result codes, states and power.
void AddStatusEnums(py::module_& m) {
  using namespace opos;
  AddEnum(m, "ResultCode", Kind::IntEnum, "Result codes of the calls (OPOS_SUCCESS, OPOS_E_...).",
          {{"SUCCESS", OPOS_SUCCESS},
           {"CLOSED", OPOS_E_CLOSED},
           {"CLAIMED", OPOS_E_CLAIMED},
           {"NOT_CLAIMED", OPOS_E_NOTCLAIMED},
           {"NO_SERVICE", OPOS_E_NOSERVICE},
           {"DISABLED", OPOS_E_DISABLED},
           {"ILLEGAL", OPOS_E_ILLEGAL},
           {"NO_HARDWARE", OPOS_E_NOHARDWARE},
           {"OFFLINE", OPOS_E_OFFLINE},
           {"NO_EXIST", OPOS_E_NOEXIST},
           {"EXISTS", OPOS_E_EXISTS},
           {"FAILURE", OPOS_E_FAILURE},
           {"TIMEOUT", OPOS_E_TIMEOUT},
           {"BUSY", OPOS_E_BUSY},
           {"EXTENDED", OPOS_E_EXTENDED},
           {"DEPRECATED", OPOS_E_DEPRECATED}});
  AddEnum(m, "State", Kind::IntEnum, "The device's state (the state property).",
          {{"CLOSED", OPOS_S_CLOSED}, {"IDLE", OPOS_S_IDLE}, {"BUSY", OPOS_S_BUSY}, {"ERROR", OPOS_S_ERROR}});
  AddEnum(m, "PowerState", Kind::IntEnum, "The display's power state (power_state).",
          {{"UNKNOWN", OPOS_PS_UNKNOWN},
           {"ONLINE", OPOS_PS_ONLINE},
           {"OFF", OPOS_PS_OFF},
           {"OFFLINE", OPOS_PS_OFFLINE},
           {"OFF_OFFLINE", OPOS_PS_OFF_OFFLINE}});
  AddEnum(m, "PowerNotify", Kind::IntEnum, "Whether power changes are reported (power_notify).",
          {{"DISABLED", OPOS_PN_DISABLED}, {"ENABLED", OPOS_PN_ENABLED}});
  AddEnum(m, "PowerReporting", Kind::IntEnum,
          "How much the device can tell of its power (cap_power_reporting).",
          {{"NONE", OPOS_PR_NONE}, {"STANDARD", OPOS_PR_STANDARD}, {"ADVANCED", OPOS_PR_ADVANCED}});
  AddEnum(
      m, "StatusUpdate", Kind::IntEnum,
      "Statuses the status-update callback gets: the new power state. Other "
      "statuses arrive as plain ints.",
      {{"POWER_ONLINE", OPOS_SUE_POWER_ONLINE},
       {"POWER_OFF", OPOS_SUE_POWER_OFF},
       {"POWER_OFFLINE", OPOS_SUE_POWER_OFFLINE},
       {"POWER_OFF_OFFLINE", OPOS_SUE_POWER_OFF_OFFLINE}});
}

// What the methods and properties take.
void AddParameterEnums(py::module_& m) {
  using namespace opos;
  AddEnum(m, "BinaryConversion", Kind::IntEnum, "How binary data is packed into strings (binary_conversion).",
          {{"NONE", OPOS_BC_NONE}, {"NIBBLE", OPOS_BC_NIBBLE}, {"DECIMAL", OPOS_BC_DECIMAL}});
  AddEnum(m, "HealthLevel", Kind::IntEnum, "The level of a health check (check_health).",
          {{"INTERNAL", OPOS_CH_INTERNAL}, {"EXTERNAL", OPOS_CH_EXTERNAL}, {"INTERACTIVE", OPOS_CH_INTERACTIVE}});
  AddEnum(m, "FirmwareComparison", Kind::IntEnum,
          "The device's firmware against a file's (compare_firmware_version).",
          {{"OLDER", OPOS_CFV_FIRMWARE_OLDER},
           {"SAME", OPOS_CFV_FIRMWARE_SAME},
           {"NEWER", OPOS_CFV_FIRMWARE_NEWER},
           {"DIFFERENT", OPOS_CFV_FIRMWARE_DIFFERENT},
           {"UNKNOWN", OPOS_CFV_FIRMWARE_UNKNOWN}});
  AddEnum(m, "Attribute", Kind::IntEnum, "How text is shown (display_text, display_text_at).",
          {{"NORMAL", DISP_DT_NORMAL},
           {"BLINK", DISP_DT_BLINK},
           {"REVERSE", DISP_DT_REVERSE},
           {"BLINK_REVERSE", DISP_DT_BLINK_REVERSE}});
  AddEnum(m, "ScrollDirection", Kind::IntEnum, "The direction of scroll_text.",
          {{"UP", DISP_ST_UP}, {"DOWN", DISP_ST_DOWN}, {"LEFT", DISP_ST_LEFT}, {"RIGHT", DISP_ST_RIGHT}});
  AddEnum(m, "MarqueeType", Kind::IntEnum,
          "How the current window's text moves (marquee_type); INIT collects text to move "
          "once another type is set.",
          {{"NONE", DISP_MT_NONE},
           {"UP", DISP_MT_UP},
           {"DOWN", DISP_MT_DOWN},
           {"LEFT", DISP_MT_LEFT},
           {"RIGHT", DISP_MT_RIGHT},
           {"INIT", DISP_MT_INIT}});
  AddEnum(m, "MarqueeFormat", Kind::IntEnum, "How a marquee's text enters the window (marquee_format).",
          {{"WALK", DISP_MF_WALK}, {"PLACE", DISP_MF_PLACE}});
  AddEnum(m, "DescriptorAttribute", Kind::IntEnum, "The state set_descriptor gives a descriptor.",
          {{"OFF", DISP_SD_OFF}, {"ON", DISP_SD_ON}, {"BLINK", DISP_SD_BLINK}});
  AddEnum(m, "CharacterSet", Kind::IntEnum,
          "The named character sets; character_set is otherwise a code page number.",
          {{"UNICODE", DISP_CS_UNICODE}, {"ASCII", DISP_CS_ASCII}, {"ANSI", DISP_CS_ANSI}, {"WINDOWS", DISP_CS_WINDOWS}});
  AddEnum(m, "Bitmap", Kind::IntEnum,
          "Width and alignments of display_bitmap and set_bitmap: ASIS keeps the "
          "bitmap's own width; LEFT, CENTER, RIGHT place it across, TOP, CENTER, "
          "BOTTOM down.",
          {{"ASIS", DISP_BM_ASIS},
           {"LEFT", DISP_BM_LEFT},
           {"CENTER", DISP_BM_CENTER},
           {"RIGHT", DISP_BM_RIGHT},
           {"TOP", DISP_BM_TOP},
           {"BOTTOM", DISP_BM_BOTTOM}});
}

// What the display can do, and the cursor's looks.
void AddCapabilityEnums(py::module_& m) {
  using namespace opos;
  AddEnum(m, "CapCharacterSet", Kind::IntEnum,
          "The widest character set the display has (cap_character_set).",
          {{"NUMERIC", DISP_CCS_NUMERIC},
           {"ALPHA", DISP_CCS_ALPHA},
           {"KANA", DISP_CCS_KANA},
           {"KANJI", DISP_CCS_KANJI},
           {"UNICODE", DISP_CCS_UNICODE},
           {"ASCII", DISP_CCS_ASCII}});
  AddEnum(m, "CapBlink", Kind::IntEnum, "What the display can blink (cap_blink).",
          {{"NONE", DISP_CB_NOBLINK}, {"ALL", DISP_CB_BLINKALL}, {"EACH", DISP_CB_BLINKEACH}});
  AddEnum(m, "CapReverse", Kind::IntEnum, "What the display can show reversed (cap_reverse).",
          {{"NONE", DISP_CR_NONE}, {"ALL", DISP_CR_REVERSEALL}, {"EACH", DISP_CR_REVERSEEACH}});
  AddEnum(m, "CapReadBack", Kind::IntEnum, "What the display can read back (cap_read_back).",
          {{"NONE", DISP_CRB_NONE}, {"SINGLE", DISP_CRB_SINGLE}});
  AddEnum(m, "CursorType", Kind::IntFlag,
          "The cursor's look (cursor_type): one of the shapes, with BLINK added for a "
          "blinking one.",
          {{"NONE", DISP_CT_NONE},
           {"FIXED", DISP_CT_FIXED},
           {"BLOCK", DISP_CT_BLOCK},
           {"HALFBLOCK", DISP_CT_HALFBLOCK},
           {"UNDERLINE", DISP_CT_UNDERLINE},
           {"REVERSE", DISP_CT_REVERSE},
           {"OTHER", DISP_CT_OTHER},
           {"BLINK", DISP_CT_BLINK}});
  AddEnum(m, "CapCursorType", Kind::IntFlag, "The cursor looks the display has (cap_cursor_type).",
          {{"NONE", DISP_CCT_NONE},
           {"FIXED", DISP_CCT_FIXED},
           {"BLOCK", DISP_CCT_BLOCK},
           {"HALFBLOCK", DISP_CCT_HALFBLOCK},
           {"UNDERLINE", DISP_CCT_UNDERLINE},
           {"REVERSE", DISP_CCT_REVERSE},
           {"OTHER", DISP_CCT_OTHER},
           {"BLINK", DISP_CCT_BLINK}});
}

}  // namespace

void AddConstants(py::module_& m) {
  py::exec(kConstantBases, m.attr("__dict__"));
  AddStatusEnums(m);
  AddParameterEnums(m);
  AddCapabilityEnums(m);
}

}  // namespace ldpy
