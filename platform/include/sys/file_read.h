// Reading a whole data file that a caller names (a bitmap, a firmware
// image) into memory, bounded in size, without ever blocking on something
// that is not a plain file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace host {

enum class FileReadStatus {
  Ok,
  NotFound,    // no such file
  CannotRead,  // exists, but is not a readable plain file (a directory, a
               // device, no permission, an I/O error)
};

// Reads the first `limit` bytes of the file at path (UTF-16 name, UTF-8 on
// disk), or all of it when it is shorter; *data holds what was read.
FileReadStatus ReadFilePrefix(std::u16string_view path, size_t limit, std::vector<uint8_t>* data);

}  // namespace host
