// Keys that exist without being stored: the computed subtrees that other
// parts of the host layer provide (SERIALCOMM, Enum\USB), the default values
// that read while the stored hive does not set them (the ANSI code page), and
// every key above them, which reads see as present.
#include <memory>
#include <mutex>

#include "registry/hive.h"
#include "registry/registry.h"
#include "registry/registry_internal.h"

namespace host {
namespace registry {
namespace {

struct Computed {
  Path path;
  ComputedProvider provider;
};

// The registered computed keys.
struct State {
  std::mutex mutex;
  std::vector<Computed> computed;
};

State& TheState() {
  static State* state = new State;  // outlives every static destructor
  return *state;
}

}  // namespace

const std::vector<DefaultValue>& Defaults() {
  static const std::vector<DefaultValue> defaults = {
      {{"SYSTEM", "CurrentControlSet", "Control", "Nls", "CodePage"}, "ACP", REG_SZ, "1252"},
  };
  return defaults;
}

const ComputedValue* FindDefault(const Path& path, std::string_view name) {
  static const std::vector<ComputedValue> values = [] {
    std::vector<ComputedValue> v;
    for (const DefaultValue& d : Defaults()) v.push_back({d.name, d.type, Utf8ToRegSz(d.text)});
    return v;
  }();
  const auto& defaults = Defaults();
  for (size_t i = 0; i < defaults.size(); ++i) {
    const Path& p = defaults[i].path;
    if (p.size() == path.size() && hive::PathHasPrefix(path, p) &&
        hive::NamesEqual(defaults[i].name, name))
      return &values[i];
  }
  return nullptr;
}

// Keys that exist without being stored: HKEY_CLASSES_ROOT, the keys holding
// default values and every key above them or above a computed key. Appends
// the names of their virtual subkeys directly below path.
bool IsVirtualKey(const Path& path, std::vector<std::string>* children) {
  std::vector<Path> skeleton = {{"SOFTWARE", "Classes"}};
  for (const DefaultValue& d : Defaults()) skeleton.push_back(d.path);
  {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const Computed& c : s.computed) skeleton.push_back(c.path);
  }
  bool exists = path.empty();
  for (const Path& p : skeleton) {
    if (!hive::PathHasPrefix(p, path)) continue;
    exists = true;
    if (children && p.size() > path.size()) {
      bool seen = false;
      for (const std::string& c : *children) seen = seen || hive::NamesEqual(c, p[path.size()]);
      if (!seen) children->push_back(p[path.size()]);
    }
  }
  return exists;
}

// The provider of the computed key at or above path, and that key's depth.
bool FindComputed(const Path& path, ComputedProvider* provider, size_t* depth) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const Computed& c : s.computed) {
    if (hive::PathHasPrefix(path, c.path)) {
      if (provider) *provider = c.provider;
      if (depth) *depth = c.path.size();
      return true;
    }
  }
  return false;
}

// The computed subtree node at path (which lies at or below a computed key).
// Inside an already computed handle the handle's snapshot is used.
LONG ComputedNode(const RegKey& base, const Path& full,
                  std::shared_ptr<const ComputedKey>* node) {
  std::shared_ptr<const ComputedKey> top;
  size_t depth = 0;
  if (base.computed) {
    top = base.computed;
    depth = base.path.size();
  } else {
    ComputedProvider provider;
    if (!FindComputed(full, &provider, &depth)) return ERROR_FILE_NOT_FOUND;
    auto made = std::make_shared<ComputedKey>();
    made->name = full[depth - 1];
    if (provider) provider(*made);
    top = std::move(made);
  }
  const ComputedKey* n = hive::Descend(*top, full, depth);
  if (!n) return ERROR_FILE_NOT_FOUND;
  *node = std::shared_ptr<const ComputedKey>(top, n);
  return ERROR_SUCCESS;
}

bool IsComputed(const RegKey& base, const Path& full) {
  return base.computed || FindComputed(full, nullptr, nullptr);
}

}  // namespace registry

using namespace registry;

ComputedKey& ComputedKey::Subkey(std::string_view keyName) {
  if (ComputedKey* k = hive::FindSubkey(*this, keyName)) return *k;
  return hive::AddSubkey(*this, keyName);
}

void ComputedKey::SetString(std::string_view valueName, std::string_view text) {
  hive::SetValue(*this, valueName, REG_SZ, Utf8ToRegSz(text));
}

void RegisterComputedKey(std::string_view path, ComputedProvider provider) {
  Path p;
  if (!SplitPath(path, 0, &p) || p.empty()) return;
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto it = s.computed.begin(); it != s.computed.end(); ++it) {
    if (it->path.size() == p.size() && hive::PathHasPrefix(it->path, p)) {
      if (provider) {
        it->provider = std::move(provider);
      } else {
        s.computed.erase(it);
      }
      return;
    }
  }
  if (provider) s.computed.push_back({std::move(p), std::move(provider)});
}

}  // namespace host
