// Typed text as an ANSI program reads it out of an edit field into a small
// fixed buffer: only as many whole characters as fit, with the terminating
// NUL, once the text is put into the system's ANSI code page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace polecfg {

// The longest prefix of text (whole code points) whose bytes in codePage,
// plus a NUL, fit into bufferBytes. The characters kept are the ones typed,
// not their code-page stand-ins: a name must not turn into question marks.
// A code page the host cannot convert counts one byte per code point.
std::u16string CutToAnsiBuffer(std::u16string_view text, unsigned codePage, size_t bufferBytes);

}  // namespace polecfg
