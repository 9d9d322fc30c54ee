// Whole trees to and from .reg files (declared in regfile.h): an import is
// one write of the hive, all or nothing; an export walks the key's view and
// leaves out the computed keys below it.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "registry/hive.h"
#include "registry/regfile.h"
#include "registry/regfile_sink.h"
#include "registry/registry_internal.h"

namespace host {

using namespace registry;

namespace {

void AddSection(RegFile* out, const std::string& path, const View& view) {
  RegFileKey section;
  section.path = path;
  for (const ComputedValue* v : view.values) {
    RegFileValue value;
    value.name = v->name;
    value.type = v->type;
    value.data = v->data;
    section.values.push_back(std::move(value));
  }
  out->keys.push_back(std::move(section));
}

// What of a section would be stored that no file can hold, so that the hive
// would not read back: a file built in code has not been through the reader,
// which refuses the same. The reason, and its line in *line; empty when none.
// Nothing is stored of a [-KEY] section or of a "name"=- removal.
std::string Unstorable(const RegFileKey& section, int* line) {
  *line = section.line;
  if (section.remove) return "";
  for (const std::string& name : hive::SectionPath(section.path)) {
    if (std::string why = KeyNameFault(name); !why.empty()) return why;
  }
  for (const RegFileValue& v : section.values) {
    if (v.remove) continue;
    *line = v.line > 0 ? v.line : section.line;
    if (std::string why = ValueNameFault(v.name); !why.empty()) return why;
    if (v.data.size() > kMaxValueDataBytes) return ValueDataTooLarge();
  }
  return "";
}

// The key and its subkeys in depth-first order. The walk keeps its own stack:
// a tree may be as deep as kMaxKeyDepth.
LONG ExportTree(const RegKey& top, const std::string& topName, RegFile* out) {
  std::vector<std::pair<RegKey, std::string>> pending{{top, topName}};
  while (!pending.empty()) {
    auto [key, name] = std::move(pending.back());
    pending.pop_back();
    View view;
    LONG rc = MakeView(key, &view, ERROR_FILE_NOT_FOUND);
    if (rc != ERROR_SUCCESS) return rc;
    AddSection(out, name, view);
    // Pushed last first, so that they come out in their stored order.
    for (auto sub = view.subkeys.rbegin(); sub != view.subkeys.rend(); ++sub) {
      RegKey child{key.path, key.access, nullptr};
      child.path.push_back(*sub);
      if (key.computed) {
        child.computed = std::shared_ptr<const ComputedKey>(key.computed,
                                                            hive::FindSubkey(*key.computed, *sub));
      } else if (FindComputed(child.path, nullptr, nullptr)) {
        continue;  // never stored, so not exported below its parent
      }
      pending.emplace_back(std::move(child), name + "\\" + *sub);
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegImport(const RegFile& file) {
  hive::ClearLastError();
  for (const RegFileKey& section : file.keys) {
    HKEY root;
    std::string below;
    if (!SplitRootPath(section.path, &root, &below)) {
      hive::SetLastError(file.source + ":" + std::to_string(section.line) +
                         ": unsupported root key");
      return ERROR_INVALID_PARAMETER;
    }
    int line = 0;
    if (std::string why = Unstorable(section, &line); !why.empty()) {
      hive::SetLastError(file.source + ":" + std::to_string(line) + ": " + why);
      return ERROR_INVALID_PARAMETER;
    }
    if (FindComputed(hive::SectionPath(section.path), nullptr, nullptr)) {
      hive::SetLastError(file.source + ":" + std::to_string(section.line) + ": " + section.path +
                         " is computed by the system and cannot be written");
      return ERROR_ACCESS_DENIED;
    }
  }
  LONG rc = hive::Modify([&](Node& root, bool* changed) -> LONG {
    *changed = true;
    return hive::ApplyRegFile(file, root);
  });
  if (rc != ERROR_SUCCESS && !RegLastError().empty())
    hive::SetLastError("cannot import " + file.source + ": " + RegLastError());
  return rc;
}

LONG RegExport(HKEY root, std::string_view subKey, RegFile* out) {
  hive::ClearLastError();
  out->keys.clear();
  HKEY key = nullptr;
  LONG rc = RegOpenKey(root, subKey, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return rc;
  RegKey k;
  rc = Resolve(key, &k);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return rc;
  // Sections are named below the root the caller used, so that an export of
  // HKEY_CLASSES_ROOT\X imports back to the same place.
  std::string name;
  size_t skip = 0;
  if (root == HKEY_CLASSES_ROOT) {
    name = "HKEY_CLASSES_ROOT";
    skip = 2;
  } else {
    name = "HKEY_LOCAL_MACHINE";
  }
  for (size_t i = skip; i < k.path.size(); ++i) name += "\\" + k.path[i];
  return ExportTree(k, name, out);
}

}  // namespace host
