#include "sys/codepage.h"

#include <unicode/ucnv.h>

#include <cstdlib>
#include <string>

#include "registry/registry.h"

namespace host {

namespace {

// ICU names the Windows code pages "windows-NNNN" and the IBM/DOS ones
// "ibm-NNN"; a few need their own alias.
std::string IcuName(unsigned cp) {
  switch (cp) {
    case 932: return "windows-932";     // Shift-JIS with the Windows extensions
    case 936: return "windows-936";
    case 949: return "windows-949";
    case 950: return "windows-950";
    case 874: return "windows-874";
    case 20127: return "US-ASCII";
    case 28591: return "ISO-8859-1";
    case 65001: return "UTF-8";
    default: break;
  }
  if (cp >= 1250 && cp <= 1258) return "windows-" + std::to_string(cp);
  return "ibm-" + std::to_string(cp);
}

struct Converter {
  explicit Converter(unsigned cp) {
    UErrorCode status = U_ZERO_ERROR;
    conv = ucnv_open(IcuName(cp).c_str(), &status);
    if (U_FAILURE(status)) {
      conv = nullptr;
      return;
    }
    ucnv_setFallback(conv, true);
    status = U_ZERO_ERROR;
    ucnv_setSubstChars(conv, "?", 1, &status);
  }
  ~Converter() {
    if (conv) ucnv_close(conv);
  }
  UConverter* conv = nullptr;
};

}  // namespace

bool IsCodePageSupported(unsigned cp) { return Converter(cp).conv != nullptr; }

bool ConvertToCodePage(unsigned cp, std::u16string_view text, std::string* bytes, bool* usedDefault) {
  bytes->clear();
  if (usedDefault) *usedDefault = false;
  Converter c(cp);
  if (!c.conv) return false;
  if (text.empty()) return true;
  std::string out(text.size() * 4 + 8, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(c.conv, out.data(), static_cast<int32_t>(out.size()),
                              reinterpret_cast<const UChar*>(text.data()),
                              static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<size_t>(n));
  if (usedDefault) {
    // A '?' more than the text held came from the substitution.
    size_t inText = 0, inOut = 0;
    for (char16_t ch : text) inText += ch == u'?';
    for (char ch : out) inOut += ch == '?';
    *usedDefault = inOut > inText;
  }
  *bytes = std::move(out);
  return true;
}

bool ConvertFromCodePage(unsigned cp, std::string_view bytes, std::u16string* text) {
  text->clear();
  Converter c(cp);
  if (!c.conv) return false;
  if (bytes.empty()) return true;
  // One UTF-16 unit per byte covers single- and double-byte code pages; a longer result
  // is converted again at its size.
  std::u16string out(bytes.size() + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(c.conv, reinterpret_cast<UChar*>(out.data()),
                            static_cast<int32_t>(out.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n), u'\0');
    status = U_ZERO_ERROR;
    n = ucnv_toUChars(c.conv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                      bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  }
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<size_t>(n));
  *text = std::move(out);
  return true;
}

unsigned GetACP() {
  std::string text;
  if (RegGetString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP",
                   &text) == ERROR_SUCCESS) {
    unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (v > 0) return static_cast<unsigned>(v);
  }
  return 1252;
}

}  // namespace host
