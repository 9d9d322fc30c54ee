#include "sys/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "sys/text.h"

namespace host {

FileReadStatus ReadFilePrefix(std::u16string_view path, size_t limit, std::vector<uint8_t>* data) {
  data->clear();
  const std::string name = Utf16ToUtf8(path);
  // A name with an embedded NUL would open a shorter one.
  if (name.empty() || name.find('\0') != std::string::npos) return FileReadStatus::NotFound;
  // Non-blocking, so that naming a FIFO cannot hang the caller before the
  // check below refuses it.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileReadStatus::NotFound : FileReadStatus::CannotRead;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return FileReadStatus::CannotRead;
  }
  const size_t wanted = st.st_size > 0 && static_cast<uint64_t>(st.st_size) < limit ? static_cast<size_t>(st.st_size) : limit;
  data->resize(wanted);
  size_t got = 0;
  while (got < wanted) {
    const ssize_t n = ::read(fd, data->data() + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      data->clear();
      return FileReadStatus::CannotRead;
    }
    if (n == 0) break;  // the file shrank since fstat
    got += static_cast<size_t>(n);
  }
  data->resize(got);
  ::close(fd);
  return FileReadStatus::Ok;
}

}  // namespace host
