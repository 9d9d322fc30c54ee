// Internal to the registry: what its three sources share.
//   registry.cpp       handles, and the views that reads see of a key
//   computed_keys.cpp  keys that exist without being stored: computed
//                      subtrees, default values and the keys above them
//   import_export.cpp  whole trees to and from .reg files (regfile.h)
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/hive.h"
#include "registry/registry.h"

namespace host {

// An open key: its path below HKEY_LOCAL_MACHINE and the access it was opened
// with. A key in a computed subtree also holds the subtree as its provider
// made it when the key was opened.
struct RegKey {
  hive::Path path;
  REGSAM access = 0;
  std::shared_ptr<const ComputedKey> computed;
};

namespace registry {

using hive::Node;
using hive::Path;

// registry.cpp

// Splits a relative key path below base levels; a trailing backslash is
// tolerated. On a bad path tells RegLastError() why.
bool SplitPath(std::string_view text, size_t base, Path* out);

// A copy of what a handle refers to, taken under the lock so that the handle
// may be closed by another thread meanwhile.
LONG Resolve(HKEY key, RegKey* out);

// What reads see of one key: the stored key merged with its virtual subkeys
// and default values, or the computed key.
struct View {
  std::shared_ptr<const void> hold;
  std::vector<ComputedValue> stored;  // the stored key's values, which values points to
  std::vector<const ComputedValue*> values;
  std::vector<std::string> subkeys;

  const ComputedValue* Value(std::string_view name) const {
    for (const ComputedValue* v : values)
      if (hive::NamesEqual(v->name, name)) return v;
    return nullptr;
  }
};

// missing is returned when the key does not exist.
LONG MakeView(const RegKey& key, View* view, LONG missing);

// computed_keys.cpp

// Values that read with a default while the stored hive does not set them.
struct DefaultValue {
  Path path;
  std::string name;
  DWORD type;
  std::string text;
};
const std::vector<DefaultValue>& Defaults();
const ComputedValue* FindDefault(const Path& path, std::string_view name);

// Keys that exist without being stored: HKEY_CLASSES_ROOT, the keys holding
// default values and every key above them or above a computed key. Appends
// the names of their virtual subkeys directly below path.
bool IsVirtualKey(const Path& path, std::vector<std::string>* children);

// The provider of the computed key at or above path, and that key's depth.
bool FindComputed(const Path& path, ComputedProvider* provider, size_t* depth);

// The computed subtree node at path (which lies at or below a computed key).
// Inside an already computed handle the handle's snapshot is used.
LONG ComputedNode(const RegKey& base, const Path& full,
                  std::shared_ptr<const ComputedKey>* node);

bool IsComputed(const RegKey& base, const Path& full);

}  // namespace registry
}  // namespace host
