// The .reg reader: hive files and imports (both headers, bad lines refused or
// skipped). Whatever it accepts must write back into a hive file that reads
// again to the same keys and values, and its UTF-16 form must read the same:
// nothing a hive holds is lost on the next rewrite or export. A hive's two
// forms, the readers' compact one and the writers' tree, hold the same. And a
// key or value name that the registry calls accept reads back as it was.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry/tree_compare.h"
#include "registry/regfile.h"
#include "registry/regfile_sink.h"
#include "sys/text.h"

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

void CheckReadsBack(const host::RegFile& file, std::string_view written, const host::RegFileOptions& options) {
  host::RegFile again;
  std::string error;
  if (!host::ParseRegFile(written, "again.reg", &again, &error, options)) std::abort();
  if (again.keys.size() != file.keys.size()) std::abort();
  for (size_t i = 0; i < file.keys.size(); ++i) {
    if (!SameValues(file.keys[i], again.keys[i])) std::abort();
  }
}

// The readers' form of a hive holds what the writers' tree does.
void CheckHiveForms(std::string_view bytes) {
  std::shared_ptr<host::hive::Node> tree;
  std::shared_ptr<const host::hive::CompactTree> compact;
  std::string treeError, compactError;
  const host::LONG a = host::hive::ParseHive(bytes, "fuzz.reg", &tree, &treeError);
  const host::LONG b = host::hive::CompactTree::Parse(std::string(bytes), "fuzz.reg", &compact, &compactError);
  if (a != b || treeError != compactError) std::abort();
  if (a == host::ERROR_SUCCESS && !regtest::CompareTrees(*tree, *compact).empty()) std::abort();
}

void Check(std::string_view bytes, const host::RegFileOptions& options) {
  host::RegFile file;
  std::string error;
  if (!host::ParseRegFile(bytes, "fuzz.reg", &file, &error, options)) {
    // A refusal always says where and why.
    if (error.rfind("fuzz.reg:", 0) != 0) std::abort();
    return;
  }
  const std::string written = host::FormatRegFile(file);
  CheckReadsBack(file, written, {});
  // Names that are not UTF-8 have no UTF-16 form; reg export refuses them.
  if (host::IsUtf8(written)) CheckReadsBack(file, host::EncodeRegFileUtf16(written), {});
}

// The bytes up to the first backslash as a key name, all of them as a
// value name: when the calls would store them, a file written with them
// reads back to them, also in its UTF-16 form.
void CheckNames(std::string_view bytes) {
  const std::string_view key = bytes.substr(0, std::min(bytes.find('\\'), host::kMaxKeyNameLength));
  const std::string_view value = bytes.substr(0, std::min(bytes.size(), host::kMaxValueNameLength));
  // An empty key name is refused as part of a path, and adds no level.
  if (key.empty() || !host::KeyNameFault(key).empty() || !host::ValueNameFault(value).empty()) return;
  host::RegFile file;
  file.keys.push_back({"HKEY_LOCAL_MACHINE\\" + std::string(key), false, {}, 0});
  file.keys.back().values.push_back({std::string(value), false, host::REG_SZ, host::Utf8ToRegSz("x"), 0});
  const std::string written = host::FormatRegFile(file);
  CheckReadsBack(file, written, {});
  if (host::IsUtf8(written)) CheckReadsBack(file, host::EncodeRegFileUtf16(written), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // As a hive is read, as reg import reads, and as --skip-bad-lines reads.
  Check(bytes, {});
  CheckHiveForms(bytes);
  Check(bytes, {true, 1252, false, true});
  Check(bytes, {true, 932, true, true});
  CheckNames(bytes);
  return 0;
}
