// Conversion of UTF-16 text to Windows and IBM code pages, with best-fit
// fallbacks and the code page's default character for what it cannot show,
// and of code-page text back to UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Bytes of text in code page cp; empty and false when the code page is not
// known. usedDefault (may be null) tells whether a default character was used.
bool ConvertToCodePage(unsigned cp, std::u16string_view text, std::string* bytes,
                       bool* usedDefault = nullptr);
bool IsCodePageSupported(unsigned cp);
// UTF-16 of bytes in code page cp (NUL bytes stay NUL characters; a byte the
// code page does not define becomes U+FFFD); false when cp is not known.
bool ConvertFromCodePage(unsigned cp, std::string_view bytes, std::u16string* text);

// The system ANSI code page: HKLM\SYSTEM\CurrentControlSet\Control\Nls\CodePage
// value ACP ("1252" unless configured).
unsigned GetACP();

}  // namespace host
