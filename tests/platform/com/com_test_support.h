// Shared pieces of the COM tests: the private registry directory of a test
// and a listing of registry subtrees to compare against expected keys.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "registry/registry.h"
#include "support/fixture.h"

namespace comtest {

using testsupport::BuildDir;
class TempRegistry : public testsupport::PrivateRegistryTest {};

inline bool KeyExists(host::HKEY root, const std::string& path) {
  host::HKEY key = nullptr;
  if (host::RegOpenKey(root, path, host::KEY_READ, &key) != host::ERROR_SUCCESS) return false;
  host::RegCloseKey(key);
  return true;
}

inline std::string GetString(host::HKEY root, const std::string& path, const std::string& name = "") {
  std::string text;
  if (host::RegGetString(root, path, name, &text) != host::ERROR_SUCCESS) return "<missing>";
  return text;
}

// Every key below path (path itself included, relative names) as "key" and
// every string value as "key|name=data"; "(default)" names the default value.
inline void ListTree(host::HKEY root, const std::string& path, const std::string& shown,
                     std::set<std::string>* out) {
  host::HKEY key = nullptr;
  if (host::RegOpenKey(root, path, host::KEY_READ, &key) != host::ERROR_SUCCESS) return;
  out->insert(shown);
  for (host::DWORD i = 0;; ++i) {
    char name[512];
    host::DWORD nameLength = sizeof name;
    uint8_t data[2048];
    host::DWORD size = sizeof data;
    host::DWORD type = 0;
    if (host::RegEnumValue(key, i, name, &nameLength, &type, data, &size) != host::ERROR_SUCCESS) break;
    const std::string valueName = nameLength ? std::string(name, nameLength) : "(default)";
    out->insert(shown + "|" + valueName + "=" + host::RegSzToUtf8(data, size));
  }
  std::vector<std::string> subkeys;
  for (host::DWORD i = 0;; ++i) {
    char name[512];
    host::DWORD nameLength = sizeof name;
    if (host::RegEnumKey(key, i, name, &nameLength) != host::ERROR_SUCCESS) break;
    subkeys.emplace_back(name, nameLength);
  }
  host::RegCloseKey(key);
  for (const std::string& sub : subkeys) {
    ListTree(root, path.empty() ? sub : path + "\\" + sub, shown.empty() ? sub : shown + "\\" + sub, out);
  }
}

inline std::set<std::string> ListTree(host::HKEY root, const std::string& path) {
  std::set<std::string> out;
  ListTree(root, path, path, &out);
  return out;
}

}  // namespace comtest
