// COM names as both systems write them: "COM7", "com7", "\\.\COM7".
#include <cctype>
#include <string_view>

#include "serial/serial_namespace.h"

namespace host {

int ParseComName(std::string_view name) {
  constexpr std::string_view device = "\\\\.\\";
  if (name.substr(0, device.size()) == device) name.remove_prefix(device.size());
  if (name.size() < 4 || name.size() > 6) return 0;
  for (size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  }
  std::string_view digits = name.substr(3);
  if (digits[0] == '0') return 0;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number >= kFirstComPort && number <= kLastComPort ? number : 0;
}

}  // namespace host
