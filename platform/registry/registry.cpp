// The registry calls on handles: opening, creating and closing keys, reading
// and writing values, and the views that reads see of a key (the stored key
// merged with what exists without being stored, or a computed key).
#include "registry/registry.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "registry/hive.h"
#include "registry/regfile_sink.h"
#include "registry/registry_internal.h"
#include "sys/text.h"

namespace host {
namespace registry {
namespace {

// Only the addresses of these two objects matter. Resolve() makes up their path and access itself
// and does not read their fields.
RegKey localMachine;
RegKey classesRoot;

bool IsPredefined(HKEY key) { return key == &localMachine || key == &classesRoot; }

// The open handles.
struct State {
  std::mutex mutex;
  // Owns the keys NewHandle() allocated, until RegCloseKey() erases and deletes them. Looking a
  // handle up by address comes before reading through it, so a pointer that is not in the set is
  // refused without being touched.
  std::unordered_set<RegKey*> handles;
};

State& TheState() {
  static State* state = new State;  // outlives every static destructor
  return *state;
}

}  // namespace

// Splits a relative key path below base levels; a trailing backslash is
// tolerated. On a bad path tells RegLastError() why.
bool SplitPath(std::string_view text, size_t base, Path* out) {
  if (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  if (text.empty()) return true;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t next = text.find('\\', pos);
    if (next == std::string_view::npos) next = text.size();
    std::string_view part = text.substr(pos, next - pos);
    std::string why;
    if (part.empty()) why = "empty key name in path";
    else if (base + out->size() >= kMaxKeyDepth)
      why = "key path deeper than " + std::to_string(kMaxKeyDepth) + " levels";
    else why = KeyNameFault(part);
    if (!why.empty()) {
      hive::SetLastError(why);
      return false;
    }
    out->push_back(std::string(part));
    pos = next + 1;
  }
  return true;
}

namespace {

bool ValidValueName(std::string_view name) {
  std::string why = ValueNameFault(name);
  if (why.empty()) return true;
  hive::SetLastError(std::move(why));
  return false;
}

}  // namespace

// A copy of what a handle refers to, taken under the lock so that the handle
// may be closed by another thread meanwhile.
LONG Resolve(HKEY key, RegKey* out) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (key == &localMachine) {
    *out = RegKey{{}, KEY_ALL_ACCESS, nullptr};
    return ERROR_SUCCESS;
  }
  // An alias into the same tree: ".txt" below this handle is the key SOFTWARE\Classes\.txt below
  // localMachine.
  if (key == &classesRoot) {
    *out = RegKey{{"SOFTWARE", "Classes"}, KEY_ALL_ACCESS, nullptr};
    return ERROR_SUCCESS;
  }
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The lookup and the copy share one lock with the erase in RegCloseKey(), so the object cannot
  // be deleted between them.
  if (!s.handles.count(key)) return ERROR_INVALID_HANDLE;
  *out = *key;
  return ERROR_SUCCESS;
}

namespace {

// Joins the handle's own path and subKey into full, which is written only on success. base hands
// the caller the handle's access and computed node as well.
LONG ResolvePath(HKEY key, std::string_view subKey, RegKey* base, Path* full) {
  LONG rc = Resolve(key, base);
  if (rc != ERROR_SUCCESS) return rc;
  Path rel;
  if (!SplitPath(subKey, base->path.size(), &rel)) return ERROR_INVALID_PARAMETER;
  *full = base->path;
  full->insert(full->end(), rel.begin(), rel.end());
  return ERROR_SUCCESS;
}

// Values are added as pointers into node, not as copies, so the caller must put the owner of node
// in view->hold. Subkey names are copied.
void ViewOfNode(const ComputedKey& node, View* view) {
  for (const ComputedValue& v : node.values) view->values.push_back(&v);
  for (const ComputedKey& k : node.subkeys) view->subkeys.push_back(k.name);
}

}  // namespace

// missing is returned when the key does not exist.
LONG MakeView(const RegKey& key, View* view, LONG missing) {
  if (key.computed) {
    view->hold = key.computed;
    ViewOfNode(*key.computed, view);
    return ERROR_SUCCESS;
  }
  std::shared_ptr<const hive::Snapshot> tree;
  LONG rc = hive::Load(&tree);
  if (rc != ERROR_SUCCESS) return rc;
  const bool stored = tree->ReadKey(key.path, &view->stored, &view->subkeys);
  for (const ComputedValue& v : view->stored) view->values.push_back(&v);
  std::vector<std::string> children;
  bool isVirtual = IsVirtualKey(key.path, &children);
  if (!stored && !isVirtual) return missing;
  for (std::string& c : children) {
    bool seen = false;
    for (const std::string& s : view->subkeys) seen = seen || hive::NamesEqual(s, c);
    if (!seen) view->subkeys.push_back(std::move(c));
  }
  for (const DefaultValue& d : Defaults()) {
    if (d.path.size() == key.path.size() && hive::PathHasPrefix(key.path, d.path) &&
        !view->Value(d.name))
      view->values.push_back(FindDefault(key.path, d.name));
  }
  return ERROR_SUCCESS;
}

namespace {

LONG ViewFor(HKEY key, REGSAM need, View* view) {
  RegKey k;
  LONG rc = Resolve(key, &k);
  if (rc != ERROR_SUCCESS) return rc;
  // Every bit of need must have been granted when the handle was opened. This comes before the
  // hive is loaded.
  if ((k.access & need) != need) return ERROR_ACCESS_DENIED;
  // The key existed when the handle was opened, so if it is missing now it has been deleted since.
  return MakeView(k, view, ERROR_KEY_DELETED);
}

// The caller gets a handle that lives until RegCloseKey().
HKEY NewHandle(RegKey key) {
  RegKey* h = new RegKey(std::move(key));
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.handles.insert(h);
  return h;
}

// With data null it only reports the size. With a buffer that is too small it copies nothing and
// sets the size needed: a 10-byte value and *size 4 give ERROR_MORE_DATA and *size 10. The type is
// filled in even then.
LONG CopyData(const ComputedValue& v, DWORD* type, uint8_t* data, DWORD* size) {
  if (type) *type = v.type;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (!size) return ERROR_SUCCESS;
  const DWORD needed = static_cast<DWORD>(v.data.size());
  if (data && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  // An empty vector may have a null data(), which must not reach memcpy.
  if (data && needed) std::memcpy(data, v.data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

// On entry *nameLength is the buffer size with room for the NUL, on success the length without it.
// "Run" needs 4 and returns 3; given 3 it fails and leaves *nameLength as it was.
LONG CopyName(const std::string& text, char* name, DWORD* nameLength) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  if (text.size() + 1 > *nameLength) return ERROR_MORE_DATA;
  std::memcpy(name, text.c_str(), text.size() + 1);
  *nameLength = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

// Stores one value at path, creating the key (and its parents) when create
// is set or when the key is one that always exists.
LONG StoreValue(const Path& path, bool create, std::string_view name, DWORD type,
                std::vector<uint8_t> data) {
  // Every reader of the hive would pay for a larger value.
  if (data.size() > kMaxValueDataBytes) {
    hive::SetLastError("value data of " + std::to_string(data.size()) + " bytes is larger than " +
                       std::to_string(kMaxValueDataBytes >> 20) + " MiB (" + std::to_string(kMaxValueDataBytes) +
                       " bytes), the limit of a registry value");
    return ERROR_INVALID_PARAMETER;
  }
  // A virtual key may have no stored node yet, so its first write has to create one even when
  // create is false.
  const bool isVirtual = IsVirtualKey(path, nullptr);
  return hive::Modify([&](Node& root, bool* changed) -> LONG {
    bool created = false;
    Node* key = hive::Descend(root, path, create || isVirtual, &created);
    if (!key) return ERROR_KEY_DELETED;
    const ComputedValue* old = hive::FindValue(*key, name);
    // Writing the same type and bytes again leaves changed unset, so Modify() is not told of a
    // change.
    if (!created && old && old->type == type && old->data == data) return ERROR_SUCCESS;
    hive::SetValue(*key, name, type, std::move(data));
    *changed = true;
    return ERROR_SUCCESS;
  });
}

// Writes by path without opening a handle, and creates the key and its missing parents.
LONG SetAt(HKEY root, std::string_view subKey, std::string_view valueName, DWORD type,
           std::vector<uint8_t> data) {
  // RegErrorText() prefers the stored message to the code, so a message left from an earlier call
  // would hide this call's result.
  hive::ClearLastError();
  RegKey base;
  Path full;
  LONG rc = ResolvePath(root, subKey, &base, &full);
  if (rc != ERROR_SUCCESS) return rc;
  if (!ValidValueName(valueName)) return ERROR_INVALID_PARAMETER;
  if (IsComputed(base, full)) return ERROR_ACCESS_DENIED;
  return StoreValue(full, true, valueName, type, std::move(data));
}

}  // namespace
}  // namespace registry

using namespace registry;

const HKEY HKEY_CLASSES_ROOT = &classesRoot;
const HKEY HKEY_LOCAL_MACHINE = &localMachine;

std::string RegistryDirectory() {
  const char* dir = std::getenv("POLEDRV_REGISTRY");
  // A variable that is set but empty counts as unset. The environment is read again on each call.
  return dir && *dir ? dir : "/var/lib/poledrv/registry";
}

namespace {

// Opens the key, or with create makes it (and its missing parents) first.
LONG OpenKey(HKEY root, std::string_view subKey, REGSAM access, bool create, HKEY* result,
             DWORD* disposition) {
  hive::ClearLastError();
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  RegKey base;
  Path full;
  LONG rc = ResolvePath(root, subKey, &base, &full);
  if (rc != ERROR_SUCCESS) return rc;
  // The handle carries the access asked for here, and later calls on it are checked against that.
  RegKey key{full, access, nullptr};
  bool created = false;
  if (IsComputed(base, full)) {
    rc = ComputedNode(base, full, &key.computed);
    // Nothing can be created among computed keys, so a missing one is reported as a refusal.
    if (create && rc == ERROR_FILE_NOT_FOUND) rc = ERROR_ACCESS_DENIED;
  } else {
    View view;
    // The view is built only to learn whether the key exists. A virtual key passes as existing, so
    // creating it stores nothing and reports REG_OPENED_EXISTING_KEY; StoreValue() adds the node
    // at the first write.
    rc = MakeView(key, &view, ERROR_FILE_NOT_FOUND);
    if (create && rc == ERROR_FILE_NOT_FOUND) {
      // The right to create is needed only when the key is really missing; RegCreateKey() on an
      // existing key does not ask for it.
      if (!IsPredefined(root) && !(base.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
      rc = hive::Modify([&](Node& tree, bool* changed) -> LONG {
        hive::Descend(tree, full, true, &created);
        *changed = created;
        return ERROR_SUCCESS;
      });
    }
  }
  if (rc != ERROR_SUCCESS) return rc;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(std::move(key));
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKey(HKEY root, std::string_view subKey, REGSAM access, HKEY* result) {
  return OpenKey(root, subKey, access, false, result, nullptr);
}

LONG RegCreateKey(HKEY root, std::string_view subKey, DWORD /*options*/, REGSAM access,
                  HKEY* result, DWORD* disposition) {
  return OpenKey(root, subKey, access, true, result, disposition);
}

LONG RegCloseKey(HKEY key) {
  if (!key) return ERROR_INVALID_HANDLE;
  // The predefined keys are static objects outside the handle set, so closing them does nothing
  // and they stay usable.
  if (IsPredefined(key)) return ERROR_SUCCESS;
  State& s = TheState();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // If two threads close the same handle, only one erase succeeds, and only that thread goes on
    // to delete. Resolve() copies under this lock, so it keeps no pointer to the object
    // afterwards.
    if (!s.handles.erase(key)) return ERROR_INVALID_HANDLE;
  }
  delete key;
  return ERROR_SUCCESS;
}

LONG RegQueryValue(HKEY key, std::string_view valueName, DWORD* type, uint8_t* data,
                   DWORD* size) {
  hive::ClearLastError();
  View view;
  LONG rc = ViewFor(key, KEY_QUERY_VALUE, &view);
  if (rc != ERROR_SUCCESS) return rc;
  const ComputedValue* v = view.Value(valueName);
  if (!v) return ERROR_FILE_NOT_FOUND;
  return CopyData(*v, type, data, size);
}

LONG RegSetValue(HKEY key, std::string_view valueName, DWORD type, const uint8_t* data,
                 DWORD size) {
  hive::ClearLastError();
  RegKey k;
  LONG rc = Resolve(key, &k);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(k.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // Null data is accepted only with size 0, and then stores an empty value.
  if (!ValidValueName(valueName) || (!data && size)) return ERROR_INVALID_PARAMETER;
  if (IsComputed(k, k.path)) return ERROR_ACCESS_DENIED;
  // With create false, writing through a handle whose key was deleted gives ERROR_KEY_DELETED
  // instead of bringing the key back, unless the key is virtual.
  return StoreValue(k.path, false, valueName, type,
                    data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>());
}

LONG RegDeleteValue(HKEY key, std::string_view valueName) {
  hive::ClearLastError();
  RegKey k;
  LONG rc = Resolve(key, &k);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(k.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (IsComputed(k, k.path)) return ERROR_ACCESS_DENIED;
  const bool isVirtual = IsVirtualKey(k.path, nullptr);
  return hive::Modify([&](Node& root, bool* changed) -> LONG {
    Node* node = hive::Descend(root, k.path, false, nullptr);
    // A virtual key without a stored node still exists, so it goes on to the answers for a missing
    // value.
    if (!node && !isVirtual) return ERROR_KEY_DELETED;
    // Removing a stored value that overrode a default succeeds, and reads then show the default
    // again.
    if (node && hive::RemoveValue(*node, valueName)) {
      *changed = true;
      return ERROR_SUCCESS;
    }
    // A default value can be overridden but not removed.
    return FindDefault(k.path, valueName) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  });
}

namespace {

LONG DeleteKey(HKEY key, std::string_view subKey, bool tree) {
  hive::ClearLastError();
  RegKey base;
  Path full;
  LONG rc = ResolvePath(key, subKey, &base, &full);
  if (rc != ERROR_SUCCESS) return rc;
  // The middle test is for HKEY_CLASSES_ROOT with an empty subKey: its full path is
  // SOFTWARE\Classes, so full.empty() does not catch it.
  if (full.empty() || (subKey.empty() && IsPredefined(key)) || IsComputed(base, full))
    return ERROR_ACCESS_DENIED;
  std::vector<std::string> virtualChildren;
  const bool isVirtual = IsVirtualKey(full, &virtualChildren);
  return hive::Modify([&](Node& root, bool* changed) -> LONG {
    Node* node = hive::Descend(root, full, false, nullptr);
    // A key that is only virtual has nothing stored to remove, so it is refused rather than
    // reported missing.
    if (!node) return isVirtual ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    // Without tree, a child of either kind blocks the deletion, including virtual ones that have
    // no node here.
    if (!tree && (!node->subkeys.empty() || !virtualChildren.empty())) return ERROR_ACCESS_DENIED;
    hive::RemoveKey(root, full);
    *changed = true;
    return ERROR_SUCCESS;
  });
}

}  // namespace

LONG RegDeleteKey(HKEY key, std::string_view subKey) { return DeleteKey(key, subKey, false); }
LONG RegDeleteTree(HKEY key, std::string_view subKey) { return DeleteKey(key, subKey, true); }

// Each call builds a new view, so an index keeps its meaning only while the key's children stay
// the same.
LONG RegEnumKey(HKEY key, DWORD index, char* name, DWORD* nameLength) {
  hive::ClearLastError();
  View view;
  LONG rc = ViewFor(key, KEY_ENUMERATE_SUB_KEYS, &view);
  if (rc != ERROR_SUCCESS) return rc;
  if (index >= view.subkeys.size()) return ERROR_NO_MORE_ITEMS;
  return CopyName(view.subkeys[index], name, nameLength);
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* type,
                  uint8_t* data, DWORD* size) {
  hive::ClearLastError();
  View view;
  LONG rc = ViewFor(key, KEY_QUERY_VALUE, &view);
  if (rc != ERROR_SUCCESS) return rc;
  if (index >= view.values.size()) return ERROR_NO_MORE_ITEMS;
  const ComputedValue& v = *view.values[index];
  // The name goes first: if it does not fit, type and size are untouched. If only the data does
  // not fit, *nameLength already holds the shorter length without the NUL, so the caller must
  // reset it before trying again.
  rc = CopyName(v.name, name, nameLength);
  if (rc != ERROR_SUCCESS) return rc;
  return CopyData(v, type, data, size);
}

LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* values,
                     DWORD* maxValueNameLength, DWORD* maxValueLength) {
  hive::ClearLastError();
  View view;
  LONG rc = ViewFor(key, KEY_QUERY_VALUE, &view);
  if (rc != ERROR_SUCCESS) return rc;
  // The lengths are in bytes and leave out the NUL, so a name buffer for the enumeration calls
  // needs one more. Null outputs are skipped.
  size_t maxKey = 0, maxName = 0, maxData = 0;
  for (const std::string& s : view.subkeys) maxKey = std::max(maxKey, s.size());
  for (const ComputedValue* v : view.values) {
    maxName = std::max(maxName, v->name.size());
    maxData = std::max(maxData, v->data.size());
  }
  if (subKeys) *subKeys = static_cast<DWORD>(view.subkeys.size());
  if (maxSubKeyLength) *maxSubKeyLength = static_cast<DWORD>(maxKey);
  if (values) *values = static_cast<DWORD>(view.values.size());
  if (maxValueNameLength) *maxValueNameLength = static_cast<DWORD>(maxName);
  if (maxValueLength) *maxValueLength = static_cast<DWORD>(maxData);
  return ERROR_SUCCESS;
}

LONG RegGetString(HKEY root, std::string_view subKey, std::string_view valueName,
                  std::string* text) {
  HKEY key = nullptr;
  LONG rc = RegOpenKey(root, subKey, KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) return rc;
  View view;
  rc = ViewFor(key, KEY_QUERY_VALUE, &view);
  // Closed before rc is looked at, so a failed view does not leak the handle. The view stays
  // valid, because it holds its data itself.
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return rc;
  const ComputedValue* v = view.Value(valueName);
  if (!v) return ERROR_FILE_NOT_FOUND;
  // REG_EXPAND_SZ text is returned as stored, with its variables not expanded.
  if (v->type != REG_SZ && v->type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  if (text) *text = RegSzToUtf8(v->data.data(), v->data.size());
  return ERROR_SUCCESS;
}

LONG RegSetString(HKEY root, std::string_view subKey, std::string_view valueName,
                  std::string_view text) {
  return SetAt(root, subKey, valueName, REG_SZ, Utf8ToRegSz(text));
}

LONG RegSetDword(HKEY root, std::string_view subKey, std::string_view valueName, DWORD value) {
  // Shifting fixes the order as low byte first whatever the host's byte order: 0x12345678 is
  // stored as 78 56 34 12.
  return SetAt(root, subKey, valueName, REG_DWORD,
               {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}

std::vector<uint8_t> Utf8ToRegSz(std::string_view text) {
  std::u16string wide = Utf8ToUtf16(text);
  std::vector<uint8_t> out;
  // Two bytes per UTF-16 unit plus a two-byte terminator: "Hi" becomes 48 00 69 00 00 00, and
  // empty text becomes 00 00.
  out.reserve((wide.size() + 1) * 2);
  for (char16_t c : wide) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::string RegSzToUtf8(const uint8_t* data, size_t size) {
  std::u16string wide;
  // Written as i + 1 < size so that size 0 reads nothing and an odd last byte is ignored. The text
  // ends at the first zero unit or, without a terminator, at the end of the data.
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    wide.push_back(c);
  }
  return Utf16ToUtf8(wide);
}

std::string RegErrorText(LONG rc) {
  // The message wins over rc, so ask for the text before another registry call clears it.
  std::string detail = RegLastError();
  if (!detail.empty()) return detail;
  switch (rc) {
    case ERROR_SUCCESS: return "no error";
    case ERROR_FILE_NOT_FOUND: return "the key or value does not exist";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_INVALID_PARAMETER: return "invalid name or parameter";
    case ERROR_BADDB: return "the registry file is malformed";
    case ERROR_KEY_DELETED: return "the key was deleted";
    case ERROR_CANTREAD: return "the registry cannot be read";
    case ERROR_CANTWRITE: return "the registry cannot be written";
    default: return "registry error " + std::to_string(rc);
  }
}

LONG RegTransact(const std::function<LONG()>& body) {
  // body may fail without making a registry call of its own, and an old message would then be
  // taken for its reason.
  hive::ClearLastError();
  return hive::Transact(body);
}

}  // namespace host
