// DisplayText strings of any length and content (lone surrogates, marks,
// right-to-left and double-byte text, control characters) through the
// conversion, the right-to-left reordering and shaping, and the writing into
// windows of any size with the cursor anywhere, on the display profiles
// that take each branch. A text either fits or is refused; nothing is ever
// written outside the window's cells. Reordering twice gives the text back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "com/automation.h"
#include "core/opos.h"
#include "core/poslDisplay.h"
#include "display/rightToLeft.h"

namespace {

struct Profile {
  const char16_t* model;
  int32_t firmware;
  int32_t characterSet;
  int32_t conversion;
  bool unicode;
  bool doubleByteCells;
  const char16_t* vidPid;
};

// One profile for each branch of the conversion.
constexpr Profile kProfiles[] = {
    {u"Normal", 0, 437, 437, false, false, u""},
    {u"Normal", 0, 1252, 1252, false, false, u""},
    {u"KR412", 13000, 1255, 1255, false, false, u""},
    {u"KR412", 13000, 1256, 1256, false, false, u""},
    {u"Normal", 0, 1256, 1256, false, false, u"1f3c_0a13"},
    {u"KR517", 210000, 1256, 1256, false, false, u""},
    {u"KR517", 210000, 720, 720, false, false, u""},
    {u"KR517", 210000, 864, 864, false, false, u""},
    {u"KRM517", 150000, 1256, 1256, false, false, u""},
    {u"KR517", 234000, 1255, 1255, false, false, u""},
    {u"KR517", 234000, 1258, 1258, false, false, u""},
    {u"KR517", 234000, 852, 852, false, false, u""},
    {u"KR517", 230000, 437, 997, true, false, u""},
    {u"KRM517", 160000, 1252, 997, true, false, u""},
    // Arabic shaping on text stored as UTF-16, where a cell may hold any
    // unit (fullwidth forms, specials) before the letter being joined.
    {u"KR517", 250000, 1256, 997, true, false, u""},
    {u"KRM517", 150000, 720, 997, true, false, u""},
    {u"KR517", 227001, 864, 997, true, false, u""},
    {u"Normal", 0, 932, 932, false, true, u""},
    {u"Normal", 0, 9320, 932, false, true, u""},
    {u"Normal", 0, 936, 936, false, true, u""},
    {u"Normal", 0, 949, 949, false, true, u""},
    {u"Normal", 0, 950, 950, false, false, u""},
    {u"Normal", 0, 874, 874, false, false, u""},
    {u"Normal", 0, 1258, 1258, false, false, u""},
    {u"Normal", 0, 99999, 99999, false, false, u""},
};

bool WellFormed(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

CPOSLDisplay* Display() {
  static CPOSLDisplay* display = [] {
    IPOSLDisplay* raw = nullptr;
    CPOSLDisplay::CreateInstance(nullptr, IID_IPOSLDisplay, reinterpret_cast<void**>(&raw));
    return static_cast<CPOSLDisplay*>(raw);
  }();
  return display;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const Profile& profile = kProfiles[data[0] % std::size(kProfiles)];
  const uint8_t flags = data[1];
  std::u16string text;
  for (size_t i = 6; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));

  // Lone surrogates may pair up once reversed; well-formed text must come
  // back as it was.
  if (WellFormed(text)) {
    std::u16string twice = text;
    poledrv::ReverseLeftToRightRuns(twice);
    poledrv::ReverseLeftToRightRuns(twice);
    if (twice != text) std::abort();
  }

  CPOSLDisplay& d = *Display();
  d.DeviceModel = profile.model;
  d.firmwareVersion = profile.firmware;
  d.CharacterSet = profile.characterSet;
  d.conversionCodePage = profile.conversion;
  d.unicodeMode = profile.unicode;
  d.dbcsCells = profile.doubleByteCells;
  d.vidPid = profile.vidPid;
  d.Claimed = true;
  d.DeviceEnabled = true;
  d.CurrentWindow = 0;
  d.DeviceRows = d.Rows = data[2] % 16;
  d.DeviceColumns = d.Columns = data[3] % 96;
  poledrv::WindowRecord& w = d.windows[0];
  w.Rows = d.Rows;
  w.Columns = d.Columns;
  w.ViewportHeight = d.DeviceRows;
  w.ViewportWidth = d.DeviceColumns;
  w.CursorRow = static_cast<int8_t>(data[4]);
  w.CursorColumn = static_cast<int8_t>(data[5]);
  // Reverse or normal only: a blink would start a timer that outlives the
  // input and reads the object while the next one changes it.
  const int32_t attribute = (flags & 1) ? 2 : 0;

  host::BSTR bstr = host::SysAllocStringLen(text.data(), static_cast<host::UINT>(text.size()));
  int32_t rc = -1;
  if (flags & 2) {
    d.DisplayTextAt(static_cast<int8_t>(data[4]), static_cast<int8_t>(data[5]), bstr, attribute, &rc);
  } else {
    d.DisplayText(bstr, attribute, &rc);
  }
  host::SysFreeString(bstr);
  // No port is open: a text that was written into the window fails only
  // because its frame reached no display.
  const bool written = rc == opos::OPOS_SUCCESS ||
                       (rc == opos::OPOS_E_FAILURE && d.ResultCodeExtended == opos::EXT_TEXT_NOT_TAKEN);
  if (!written && rc != opos::OPOS_E_ILLEGAL) std::abort();
  // The cursor stays inside the window (one past its last column at most).
  if (w.Rows > 0 && w.Columns > 0 && written &&
      (w.CursorRow < 0 || w.CursorRow >= std::min(w.Rows, poledrv::kWindowCellRows) || w.CursorColumn < 0 ||
       w.CursorColumn > std::min(w.Columns, poledrv::kWindowCellColumns)))
    std::abort();
  return 0;
}
