// The .reg reader: hive files and imports. Whatever it accepts must write
// back into a file it reads again to the same keys and values, so nothing a
// hive holds is lost on the next rewrite.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "registry/regfile.h"

namespace {

bool SameValues(const host::RegFileKey& a, const host::RegFileKey& b) {
  if (a.path != b.path || a.remove != b.remove || a.values.size() != b.values.size()) return false;
  for (size_t i = 0; i < a.values.size(); ++i) {
    const host::RegFileValue& x = a.values[i];
    const host::RegFileValue& y = b.values[i];
    if (x.name != y.name || x.remove != y.remove || (!x.remove && (x.type != y.type || x.data != y.data)))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  host::RegFile file;
  std::string error;
  if (!host::ParseRegFile(bytes, "fuzz.reg", &file, &error)) {
    // A refusal always says where and why.
    if (error.rfind("fuzz.reg:", 0) != 0) std::abort();
    return 0;
  }
  const std::string written = host::FormatRegFile(file);
  host::RegFile again;
  if (!host::ParseRegFile(written, "again.reg", &again, &error)) std::abort();
  if (again.keys.size() != file.keys.size()) std::abort();
  for (size_t i = 0; i < file.keys.size(); ++i) {
    if (!SameValues(file.keys[i], again.keys[i])) std::abort();
  }
  return 0;
}
