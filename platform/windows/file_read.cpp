// Reading a named data file on Windows: only a file on a disk is read, so
// that a device name ("COM1", a pipe) never opens something that blocks or
// has side effects beyond the open.
#include <algorithm>
#include <string>

#include "sys/file_read.h"
#include "win32.h"

namespace host {

FileReadStatus ReadFilePrefix(std::u16string_view path, size_t limit, std::vector<uint8_t>* data) {
  data->clear();
  // A name with an embedded NUL would open a shorter one.
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) return FileReadStatus::NotFound;
  const std::u16string name(path);
  const DWORD attributes = GetFileAttributesW(win32::Wide(name.c_str()));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileReadStatus::NotFound
                                                                         : FileReadStatus::CannotRead;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileReadStatus::CannotRead;
  HANDLE file = CreateFileW(win32::Wide(name.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileReadStatus::NotFound
                                                                         : FileReadStatus::CannotRead;
  }
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    return FileReadStatus::CannotRead;
  }
  const size_t wanted = size.QuadPart > 0 && static_cast<uint64_t>(size.QuadPart) < limit
                            ? static_cast<size_t>(size.QuadPart)
                            : limit;
  data->resize(wanted);
  size_t got = 0;
  while (got < wanted) {
    // One read takes at most what a DWORD counts.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wanted - got, 1u << 30));
    ::DWORD n = 0;
    if (!ReadFile(file, data->data() + got, chunk, &n, nullptr)) {
      CloseHandle(file);
      data->clear();
      return FileReadStatus::CannotRead;
    }
    if (n == 0) break;  // the file shrank since its size was taken
    got += n;
  }
  data->resize(got);
  CloseHandle(file);
  return FileReadStatus::Ok;
}

}  // namespace host
