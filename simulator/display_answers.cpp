// The display's answers to the host's queries: identification, the
// code-page list and status, the screen-mode list and status.
#include <algorithm>
#include <cstdio>
#include <string>

#include "display.h"

namespace polesim {

Bytes Display::IdentificationAnswer() const {
  Bytes a;
  IdLayout layout = IdentificationLayout(settings_.model);
  if (layout != IdLayout::VersionOnly) a = {0x02, 0x00, 0x30, 0x41};
  if (layout == IdLayout::UnitSeparator) a.push_back(0x1F);
  a.insert(a.end(), settings_.firmware.begin(), settings_.firmware.end());
  if (layout != IdLayout::VersionOnly) a.push_back(0x00);
  return a;
}

Bytes Display::CodePageEntryBytes(size_t i) const {
  const auto& e = settings_.codePages[i];
  Bytes b{e.index};
  std::string digits = std::to_string(e.codePage);
  b.insert(b.end(), digits.begin(), digits.end());
  b.push_back(i + 1 == settings_.codePages.size() ? 0x0B : 0x0A);
  return b;
}

void Display::AnswerCodePageList() {
  // Most models send one entry per acknowledgement, some all at once.
  const bool all = BehaviourOf(settings_.model).codePagesAtOnce;
  while (listNext_ < settings_.codePages.size()) {
    Reply(CodePageEntryBytes(listNext_));
    ++listNext_;
    if (listNext_ == settings_.codePages.size()) return;
    if (!all) {
      listAwaitingAck_ = true;
      return;
    }
  }
}

Bytes Display::CodePageStatus() const {
  // 1B EC 00 10, table, variant, double-byte mode, Unicode text, code page as
  // four digits, double-byte table (1 950, 2 936, 3 949, 4 932, else 0), 00 00 00.
  int cp = ActiveCodePage();
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d", std::clamp(cp, 0, 9999));
  char dbcs = cp == 950 ? 1 : cp == 936 ? 2 : cp == 949 ? 3 : cp == 932 ? 4 : 0;
  std::string b{'\x1B', '\xEC', '\0', '\x10', char(table_), char(variant_), char(doubleByte_ ? 1 : 0),
                char(mode_ == Mode::UnicodeText ? 1 : 0)};
  b += std::string(digits, 4);
  b += std::string{dbcs, 0, 0, 0};
  return Bytes(b.begin(), b.end());
}

Bytes Display::ScreenModeList() const {
  std::string text;
  for (const auto& m : settings_.screenModes) {
    if (!text.empty()) text += ',';
    text += char(m.id);
    text += std::to_string(m.rows) + "x" + std::to_string(m.columns);
  }
  Bytes b(text.begin(), text.end());
  b.push_back(0x00);
  return b;
}

Bytes Display::ScreenModeStatus() const {
  // 1D 49 15 1F, "r" rows (2 digits), "c" columns (3 digits), "m=", 0x30 +
  // the mode id (14th byte), "t", the table selector (16th byte).
  char text[16];
  std::snprintf(text, sizeof text, "r%02dc%03dm=", rows_ % 100, columns_ % 1000);
  int cp = ActiveCodePage();
  char selector = cp == 950 ? 'a' : cp == 936 ? 'b' : cp == 949 ? 'c' : cp == 932 ? 'd' : char(0x30 + table_);
  std::string b = "\x1D\x49\x15\x1F";
  b += text;
  b += char(0x30 + settings_.screenMode);
  b += 't';
  b += selector;
  return Bytes(b.begin(), b.end());
}

}  // namespace polesim
