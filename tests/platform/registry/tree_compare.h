// The readers' form of a hive against the tree of nodes ParseHive makes of
// the same file: every key with the same values and subkeys in the same
// order. For the tests and the fuzz target of the hive reader.
#pragma once

#include <string>
#include <vector>

#include "registry/compact_tree.h"
#include "registry/hive.h"

namespace regtest {

// The first difference, in words; empty when the two agree.
inline std::string CompareTrees(const host::hive::Node& root, const host::hive::Snapshot& compact) {
  struct Frame {
    const host::hive::Node* node;
    host::hive::Path path;
  };
  std::vector<Frame> pending{{&root, {}}};
  while (!pending.empty()) {
    Frame frame = std::move(pending.back());
    pending.pop_back();
    std::string where;
    for (const std::string& name : frame.path) where += "\\" + name;
    std::vector<host::ComputedValue> values;
    std::vector<std::string> subkeys;
    if (!compact.ReadKey(frame.path, &values, &subkeys)) return "missing key " + where;
    const host::hive::Node& node = *frame.node;
    if (values.size() != node.values.size()) return "another number of values at " + where;
    for (size_t i = 0; i < values.size(); ++i) {
      const host::ComputedValue& a = node.values[i];
      const host::ComputedValue& b = values[i];
      if (a.name != b.name || a.type != b.type || a.data != b.data) return "value " + a.name + " differs at " + where;
    }
    if (subkeys.size() != node.subkeys.size()) return "another number of subkeys at " + where;
    for (size_t i = 0; i < subkeys.size(); ++i) {
      if (subkeys[i] != node.subkeys[i].name) return "subkey " + node.subkeys[i].name + " differs at " + where;
      host::hive::Path below = frame.path;
      below.push_back(node.subkeys[i].name);
      pending.push_back({&node.subkeys[i], std::move(below)});
    }
  }
  return "";
}

}  // namespace regtest
