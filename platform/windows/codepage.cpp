// Code pages on Windows: the system's own conversion (WideCharToMultiByte,
// MultiByteToWideChar), with its best-fit mappings and each code page's
// default character. Which code pages exist, and a few of the best fits,
// are the system's and differ from the tables on Linux (Wine, for one,
// lacks 858).
#include <utility>

#include "sys/codepage.h"
#include "win32.h"

// The state a CodePageConverter keeps: the system converts from the code
// page number alone.
struct UConverter {
  UINT codePage;
};

namespace host {

namespace {

// Code pages whose conversion cannot say whether the default character was
// used; the system refuses the question for them.
bool ReportsDefaultUse(UINT cp) {
  return cp != CP_UTF8 && cp != CP_UTF7 && cp != 42 && cp != 52936 && cp != 54936 &&
         !(cp >= 50220 && cp <= 50229) && !(cp >= 57002 && cp <= 57011);
}

bool Known(unsigned cp) { return cp != 0 && IsValidCodePage(cp); }

int ToBytes(unsigned cp, DWORD flags, std::u16string_view text, char* out, int capacity,
            BOOL* usedDefault) {
  return WideCharToMultiByte(cp, flags, win32::Wide(text.data()), static_cast<int>(text.size()), out,
                             capacity, nullptr, ReportsDefaultUse(cp) ? usedDefault : nullptr);
}

bool Decode(unsigned cp, std::string_view bytes, std::u16string* text, DWORD flags) {
  text->clear();
  if (!Known(cp)) return false;
  if (bytes.empty()) return true;
  const int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return false;
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), win32::Wide(out.data()), n);
  *text = std::move(out);
  return true;
}

}  // namespace

CodePageConverter::CodePageConverter(unsigned cp)
    : conv_(Known(cp) ? new UConverter{cp} : nullptr), cp_(cp) {}

CodePageConverter::~CodePageConverter() { delete conv_; }

CodePageConverter::CodePageConverter(CodePageConverter&& other) noexcept
    : conv_(std::exchange(other.conv_, nullptr)), cp_(other.cp_) {}

CodePageConverter& CodePageConverter::operator=(CodePageConverter&& other) noexcept {
  if (this != &other) {
    delete conv_;
    conv_ = std::exchange(other.conv_, nullptr);
    cp_ = other.cp_;
  }
  return *this;
}

size_t CodePageConverter::Convert(std::u16string_view text, uint8_t* out, size_t capacity) {
  if (!conv_ || capacity == 0 || text.empty()) return 0;
  BOOL used = FALSE;
  const int n = ToBytes(conv_->codePage, 0, text, reinterpret_cast<char*>(out),
                        static_cast<int>(capacity), &used);
  if (n <= 0) return 0;
  // One character is one default character, also where the system (Wine)
  // writes one for each half of a surrogate pair it cannot convert.
  if (used && text.size() == 2 && n == 2 && out[0] == out[1]) return 1;
  return static_cast<size_t>(n);
}

bool IsCodePageSupported(unsigned cp) { return Known(cp); }

bool ConvertToCodePage(unsigned cp, std::u16string_view text, std::string* bytes, bool* usedDefault) {
  bytes->clear();
  if (usedDefault) *usedDefault = false;
  if (!Known(cp)) return false;
  if (text.empty()) return true;
  BOOL used = FALSE;
  const int n = ToBytes(cp, 0, text, nullptr, 0, nullptr);
  if (n <= 0) return false;
  std::string out(static_cast<size_t>(n), '\0');
  if (ToBytes(cp, 0, text, out.data(), n, &used) != n) return false;
  if (usedDefault) *usedDefault = used != FALSE;
  *bytes = std::move(out);
  return true;
}

bool ConvertFromCodePage(unsigned cp, std::string_view bytes, std::u16string* text) {
  return Decode(cp, bytes, text, 0);
}

bool ConvertFromCodePageExactly(unsigned cp, std::string_view bytes, std::u16string* text) {
  std::u16string decoded;
  if (!Decode(cp, bytes, &decoded, MB_ERR_INVALID_CHARS)) {
    text->clear();
    return false;
  }
  // The system gives every byte of a single-byte code page a character, the
  // undefined ones a private-use or replacement one: those are no text, and
  // neither is a character that would not convert back to the same bytes.
  for (char16_t c : decoded) {
    if (c == u'\uFFFD' || (c >= u'\uE000' && c <= u'\uF8FF')) {
      text->clear();
      return false;
    }
  }
  if (cp != CP_UTF8 && !decoded.empty()) {
    BOOL used = FALSE;
    std::string back(bytes.size() + 1, '\0');
    const int n = ToBytes(cp, WC_NO_BEST_FIT_CHARS, decoded, back.data(), static_cast<int>(back.size()), &used);
    if (n <= 0 || used || std::string_view(back.data(), static_cast<size_t>(n)) != bytes) {
      text->clear();
      return false;
    }
  }
  *text = std::move(decoded);
  return true;
}

unsigned GetACP() { return ::GetACP(); }

}  // namespace host
