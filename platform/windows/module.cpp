// Modules on Windows: the loader's LoadLibrary, GetProcAddress and the
// module that holds an address.
#include <vector>

#include "sys/module.h"
#include "win32.h"

namespace host {

namespace {

// Paths longer than MAX_PATH exist; the buffer grows until the name fits.
constexpr DWORD kLongestPath = 32768;

}  // namespace

namespace {

// The file of a loaded module; null for the program's own.
std::string FileOfModule(HMODULE module) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return win32::Utf8FromWide(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= kLongestPath) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string ModuleFileName(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<const wchar_t*>(address), &module)) {
    return {};
  }
  return FileOfModule(module);
}

std::string ProgramFileName() { return FileOfModule(nullptr); }

std::string ModuleDirectory(std::string_view path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? std::string(".") : std::string(path.substr(0, separator));
}

ModuleHandle LoadModule(std::string_view path, std::string* error) {
  // A module named by its full path finds the modules it needs in its own
  // folder; a bare name is searched for as usual.
  const bool full = path.size() > 2 && (path[1] == ':' || (path[0] == '\\' && path[1] == '\\'));
  HMODULE module = LoadLibraryExW(win32::WideFromUtf8(path).c_str(), nullptr,
                                  full ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  if (!module && error) *error = win32::ErrorText(GetLastError());
  return reinterpret_cast<ModuleHandle>(module);
}

void* ModuleSymbol(ModuleHandle module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

void UnloadModule(ModuleHandle module) {
  if (module) FreeLibrary(reinterpret_cast<HMODULE>(module));
}

}  // namespace host
