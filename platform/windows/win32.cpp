// Helpers of the Windows backend: text between the host layer's UTF-8 and
// the system's wide strings, and the system's words for an error code.
#include "sys/text.h"
#include "win32.h"

namespace host::win32 {

std::wstring WideFromUtf8(std::string_view utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  return std::wstring(Wide(text.data()), text.size());
}

std::string Utf8FromWide(std::wstring_view wide) {
  return Utf16ToUtf8(std::u16string_view(Utf16(wide.data()), wide.size()));
}

std::string ErrorText(::DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "system error " + std::to_string(code);
  return Utf8FromWide(text);
}

}  // namespace host::win32
