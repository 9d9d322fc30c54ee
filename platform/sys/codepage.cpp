#include "sys/codepage.h"

#include <unicode/ucnv.h>

#include <cstdlib>
#include <string>
#include <utility>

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

UConverter* Open(unsigned cp) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(IcuName(cp).c_str(), &status);
  if (U_FAILURE(status)) return nullptr;
  ucnv_setFallback(conv, true);
  status = U_ZERO_ERROR;
  ucnv_setSubstChars(conv, "?", 1, &status);
  return conv;
}

}  // namespace

CodePageConverter::CodePageConverter(unsigned cp) : conv_(Open(cp)), cp_(cp) {}

CodePageConverter::~CodePageConverter() {
  if (conv_) ucnv_close(conv_);
}

CodePageConverter::CodePageConverter(CodePageConverter&& other) noexcept
    : conv_(std::exchange(other.conv_, nullptr)), cp_(other.cp_) {}

CodePageConverter& CodePageConverter::operator=(CodePageConverter&& other) noexcept {
  if (this != &other) {
    if (conv_) ucnv_close(conv_);
    conv_ = std::exchange(other.conv_, nullptr);
    cp_ = other.cp_;
  }
  return *this;
}

size_t CodePageConverter::Convert(std::u16string_view text, uint8_t* out, size_t capacity) {
  if (!conv_ || capacity == 0) return 0;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_fromUChars(conv_, reinterpret_cast<char*>(out), static_cast<int32_t>(capacity),
                                    reinterpret_cast<const UChar*>(text.data()),
                                    static_cast<int32_t>(text.size()), &status);
  // A result that fills out exactly is not terminated; that is no failure.
  if (U_FAILURE(status) || n < 0 || static_cast<size_t>(n) > capacity) return 0;
  return static_cast<size_t>(n);
}

bool IsCodePageSupported(unsigned cp) { return CodePageConverter(cp).IsOpen(); }

bool ConvertToCodePage(unsigned cp, std::u16string_view text, std::string* bytes, bool* usedDefault) {
  bytes->clear();
  if (usedDefault) *usedDefault = false;
  CodePageConverter c(cp);
  if (!c.IsOpen()) return false;
  if (text.empty()) return true;
  std::string out(text.size() * 4 + 8, '\0');
  const size_t n = c.Convert(text, reinterpret_cast<uint8_t*>(out.data()), out.size());
  if (n == 0) return false;
  out.resize(n);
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

namespace {

// Bytes to UTF-16; exactly: an undefined byte fails instead of becoming U+FFFD.
bool Decode(unsigned cp, std::string_view bytes, std::u16string* text, bool exactly) {
  text->clear();
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(IcuName(cp).c_str(), &status);
  if (U_FAILURE(status)) return false;
  if (exactly) ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // Two units per byte cover every single- and double-byte code page.
  std::u16string out(bytes.size() * 2 + 2, u'\0');
  const int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                  bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(conv);
  if (U_FAILURE(status) || n < 0) return false;
  out.resize(static_cast<size_t>(n));
  *text = std::move(out);
  return true;
}

}  // namespace

bool ConvertFromCodePage(unsigned cp, std::string_view bytes, std::u16string* text) {
  return Decode(cp, bytes, text, false);
}

bool ConvertFromCodePageExactly(unsigned cp, std::string_view bytes, std::u16string* text) {
  return Decode(cp, bytes, text, true);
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
