// Conversion of UTF-16 text to Windows and IBM code pages, with best-fit
// fallbacks and the code page's default character for what it cannot show,
// and of code-page text back to UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The state of an open converter: ICU's on Linux, the code page on Windows.
struct UConverter;

namespace host {

// One open converter for one code page, for callers that convert character
// by character: opening a converter is costly, converting one character
// with an open one is not, and Convert never allocates. Not safe for use
// from two threads at once.
class CodePageConverter {
 public:
  CodePageConverter() = default;
  explicit CodePageConverter(unsigned cp);
  ~CodePageConverter();
  CodePageConverter(CodePageConverter&& other) noexcept;
  CodePageConverter& operator=(CodePageConverter&& other) noexcept;
  CodePageConverter(const CodePageConverter&) = delete;
  CodePageConverter& operator=(const CodePageConverter&) = delete;

  bool IsOpen() const { return conv_ != nullptr; }
  unsigned CodePage() const { return cp_; }
  // The bytes of text (one character: one unit or a surrogate pair) in out;
  // their count, 0 when the converter is not open or out is too small.
  size_t Convert(std::u16string_view text, uint8_t* out, size_t capacity);

 private:
  UConverter* conv_ = nullptr;
  unsigned cp_ = 0;
};

// Bytes of text in code page cp; empty and false when the code page is not
// known. usedDefault (may be null) tells whether a default character was used.
bool ConvertToCodePage(unsigned cp, std::u16string_view text, std::string* bytes,
                       bool* usedDefault = nullptr);
bool IsCodePageSupported(unsigned cp);
// UTF-16 of bytes in code page cp (NUL bytes stay NUL characters; a byte the
// code page does not define becomes U+FFFD); false when cp is not known.
bool ConvertFromCodePage(unsigned cp, std::string_view bytes, std::u16string* text);

// The text that bytes in code page cp stand for, without fallbacks: false
// when the code page is not known or a byte sequence has no character.
bool ConvertFromCodePageExactly(unsigned cp, std::string_view bytes, std::u16string* text);

// The system ANSI code page: HKLM\SYSTEM\CurrentControlSet\Control\Nls\CodePage
// value ACP ("1252" unless configured).
unsigned GetACP();

}  // namespace host
