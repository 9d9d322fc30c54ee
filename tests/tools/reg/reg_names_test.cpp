// Key and value names at the edges of what the registry file can hold: each
// written through the calls and through reg add, read back by a fresh read of
// the hive file (as another process reads it), exported by reg export (UTF-8
// and UTF-16), deleted and imported again; a name the file cannot hold is
// refused with its reason before anything is written. Also the default value
// beside a value named "@", RegImport of a file built in code with names that
// no file can hold, and a stored hive with a name that is refused now.
#include <filesystem>

#include "registry/compact_tree.h"
#include "registry/hive.h"
#include "registry/regfile.h"
#include "sys/text.h"
#include "platform/registry/test_support.h"

namespace {

using namespace host;
using regtest::ReadFile;

constexpr char kParent[] = "SOFTWARE\\Names";
const hive::Path kParentPath = {"SOFTWARE", "Names"};
// What every case stores: a value "v" of the key named, or the value named.
constexpr char kData[] = "data";

struct NameCase {
  const char* what;
  bool key;  // a key below kParent, with a value "v"; otherwise a value of kParent
  std::string name;
  std::string refused;  // RegLastError()'s reason; empty: the name is stored as it is
};

const std::string kBracket = "']' followed by ';' in a key name (a [KEY] line of a registry file ends at such a ']')";

std::vector<NameCase> Cases() {
  using namespace std::string_literals;
  return {
      // A [KEY] line ends at the first ']' that only blanks and a ';' follow.
      {"']' before ';'", true, "x];y", kBracket},
      {"']', a blank, ';'", true, "x] ;y", kBracket},
      {"']', a tab, ';'", true, "x]\t;y", kBracket},
      {"\"];\" alone", true, "];", kBracket},
      {"']' before ';' after another ']'", true, "a]b];", kBracket},
      {"']' at the end", true, "x]", ""},
      {"']' and a blank at the end", true, "x] ", ""},
      {"']' alone", true, "]", ""},
      {"']' before other text and ';'", true, "a]b;c", ""},
      {"brackets around", true, "[x]", ""},
      {"';' first", true, ";x", ""},
      {"';' last", true, "x;", ""},
      {"'#' first", true, "#x", ""},
      {"'-' first", true, "-x", ""},
      {"'@'", true, "@", ""},
      {"a quote", true, "a\"b", ""},
      {"'='", true, "x=y", ""},
      {"a leading blank", true, " x", ""},
      {"a trailing blank", true, "x ", ""},
      {"a blank alone", true, " ", ""},
      {"a tab alone", true, "\t", ""},
      {"a control character", true, "a\x01" "b", ""},
      {"non-ASCII text", true, "Caf\xC3\xA9", ""},
      {"bytes that are not UTF-8", true, "\xFF\xFE", ""},
      {"255 bytes", true, std::string(kMaxKeyNameLength, 'k'), ""},
      {"256 bytes", true, std::string(kMaxKeyNameLength + 1, 'k'), "key name longer than 255 bytes"},
      {"CR in a key name", true, "a\rb", "carriage return (CR) in a key name"},
      {"LF in a key name", true, "a\nb", "line feed (LF) in a key name"},
      {"NUL in a key name", true, "a\0b"s, "NUL character in a key name"},

      {"a quote", false, "\"", ""},
      {"a backslash", false, "\\", ""},
      {"an escaped quote as written", false, "\\\"", ""},
      {"a quote, then a backslash", false, "\"\\", ""},
      {"a removal as written", false, "x\"=-", ""},
      {"'@'", false, "@", ""},
      {"\"@=\"", false, "@=", ""},
      {"';'", false, ";", ""},
      {"'#'", false, "#", ""},
      {"'='", false, "=", ""},
      {"\"];\"", false, "];", ""},
      {"blanks around", false, " x ", ""},
      {"a blank alone", false, " ", ""},
      {"a tab alone", false, "\t", ""},
      {"non-ASCII text", false, "\xE2\x82\xAC", ""},
      {"bytes that are not UTF-8", false, "\xFF", ""},
      {"16383 bytes", false, std::string(kMaxValueNameLength, 'v'), ""},
      {"16383 bytes of quotes", false, std::string(kMaxValueNameLength, '"'), ""},
      {"16384 bytes", false, std::string(kMaxValueNameLength + 1, 'v'), "value name longer than 16383 bytes"},
      {"CR in a value name", false, "a\rb", "carriage return (CR) in the value name"},
      {"LF in a value name", false, "a\nb", "line feed (LF) in the value name"},
      {"NUL in a value name", false, "a\0b"s, "NUL character in the value name"},
  };
}

class RegNames : public regtest::TempRegistry {
 protected:
  void Clear() { std::filesystem::remove(Hive()); }

  // The stored names below kParent by a fresh read of the hive file in both
  // of its forms, the readers' and the writers': kParent's subkeys, its
  // values, and the values of its first subkey.
  void ExpectStored(const NameCase& c) {
    const std::string bytes = ReadFile(Hive());
    std::shared_ptr<const hive::CompactTree> compact;
    std::string error;
    ASSERT_EQ(hive::CompactTree::Parse(bytes, "HKLM.reg", &compact, &error), ERROR_SUCCESS) << error;
    std::shared_ptr<hive::Node> nodes;
    ASSERT_EQ(hive::ParseHive(bytes, "HKLM.reg", &nodes, &error), ERROR_SUCCESS) << error;

    std::vector<ComputedValue> values;
    std::vector<std::string> subkeys;
    ASSERT_TRUE(compact->ReadKey(kParentPath, &values, &subkeys)) << bytes;
    const hive::Node* parent = hive::Descend(*nodes, kParentPath);
    ASSERT_NE(parent, nullptr);
    std::vector<std::string> nodeSubkeys;
    for (const hive::Node& k : parent->subkeys) nodeSubkeys.push_back(k.name);
    ASSERT_EQ(nodeSubkeys, subkeys);

    const hive::Node* holder = parent;
    if (c.key) {
      ASSERT_EQ(subkeys, std::vector<std::string>{c.name}) << bytes;
      EXPECT_TRUE(values.empty());
      values.clear();
      subkeys.clear();
      hive::Path path = kParentPath;
      path.push_back(c.name);
      ASSERT_TRUE(compact->ReadKey(path, &values, &subkeys));
      EXPECT_TRUE(subkeys.empty());
      holder = &parent->subkeys[0];
    } else {
      EXPECT_TRUE(subkeys.empty()) << bytes;
    }
    const std::string valueName = c.key ? "v" : c.name;
    ASSERT_EQ(values.size(), 1u) << bytes;
    EXPECT_EQ(values[0].name, valueName);
    EXPECT_EQ(values[0].type, REG_SZ);
    EXPECT_EQ(values[0].data, Utf8ToRegSz(kData));
    ASSERT_EQ(holder->values.size(), 1u);
    EXPECT_EQ(holder->values[0].name, valueName);
  }

  // The case through the calls: the key made, then its value set.
  LONG WriteByCalls(const NameCase& c) {
    HKEY key = nullptr;
    const std::string path = c.key ? std::string(kParent) + "\\" + c.name : std::string(kParent);
    LONG rc = RegCreateKey(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    const std::vector<uint8_t> data = Utf8ToRegSz(kData);
    rc = RegSetValue(key, c.key ? "v" : c.name, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return rc;
  }

  Result AddByTool(const NameCase& c) {
    const std::string key = "HKLM\\" + std::string(kParent) + (c.key ? "\\" + c.name : "");
    return Reg({"add", key, "--value", c.key ? "v" : c.name, "--data", kData});
  }
};

TEST_F(RegNames, EveryNameRoundTripsOrIsRefusedBeforeAnythingIsWritten) {
  for (const NameCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.key ? "key name: " : "value name: ") + c.what);
    Clear();
    // A value's key is made first, by a call of its own.
    if (!c.key) {
      HKEY parent = nullptr;
      ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, kParent, 0, KEY_ALL_ACCESS, &parent, nullptr), ERROR_SUCCESS);
      RegCloseKey(parent);
    }
    const std::string before = ReadFile(Hive());
    const LONG rc = WriteByCalls(c);
    if (!c.refused.empty()) {
      EXPECT_EQ(rc, ERROR_INVALID_PARAMETER);
      EXPECT_EQ(RegLastError(), c.refused);
      EXPECT_EQ(std::filesystem::exists(Hive()), !c.key);
      EXPECT_EQ(ReadFile(Hive()), before);
    } else {
      ASSERT_EQ(rc, ERROR_SUCCESS) << RegLastError();
      ExpectStored(c);
    }

    // A command line cannot hold a NUL.
    if (c.name.find('\0') != std::string::npos) continue;
    Clear();
    Result r = AddByTool(c);
    if (!c.refused.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.refused + " (error 87)"), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(Hive()));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectStored(c);
    const std::string file = dir_ + "/names.reg";
    for (const bool utf16 : {false, true}) {
      SCOPED_TRACE(utf16 ? "UTF-16 export" : "UTF-8 export");
      // Names that are not UTF-8 text have no UTF-16 form (the export says so).
      if (utf16 && !IsUtf8(c.name)) continue;
      std::vector<std::string> exportArgs = {"export", "HKLM\\" + std::string(kParent), file};
      if (utf16) exportArgs.insert(exportArgs.begin() + 1, "--utf16");
      r = Reg(exportArgs);
      ASSERT_EQ(r.status, 0) << r.err;
      r = Reg({"delete", "HKLM\\" + std::string(kParent), "--tree"});
      ASSERT_EQ(r.status, 0) << r.err;
      r = Reg({"import", file});
      ASSERT_EQ(r.status, 0) << r.err;
      ExpectStored(c);
    }
  }
}

// "" is the default value, written @=; a value named "@" is another value,
// written "@"=.
TEST_F(RegNames, ValueNamedAtIsNotTheDefaultValue) {
  const std::string key = "HKLM\\" + std::string(kParent);
  ASSERT_EQ(Reg({"add", key, "--data", "default"}).status, 0);
  ASSERT_EQ(Reg({"add", key, "--value", "@", "--data", "at"}).status, 0);
  const std::string file = dir_ + "/at.reg";
  ASSERT_EQ(Reg({"export", key, file}).status, 0);
  EXPECT_NE(ReadFile(file).find("\n@=\"default\"\n\"@\"=\"at\"\n"), std::string::npos) << ReadFile(file);
  ASSERT_EQ(Reg({"delete", key, "--tree"}).status, 0);
  Result r = Reg({"import", file});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"", "default"}, {"@", "at"}}) {
    std::string read;
    EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, kParent, name, &read), ERROR_SUCCESS) << name;
    EXPECT_EQ(read, text) << name;
  }
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, kParent, KEY_READ, &k), ERROR_SUCCESS);
  DWORD values = 0;
  EXPECT_EQ(RegQueryInfoKey(k, nullptr, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(values, 2u);
  RegCloseKey(k);
}

// A file built in code reaches the hive without the reader's checks: what no
// file can hold is refused naming the section's line, and nothing is written.
TEST_F(RegNames, ImportOfABuiltFileWithNamesNoFileCanHoldChangesNothing) {
  using namespace std::string_literals;
  struct Built {
    const char* what;
    std::string path;       // below HKEY_LOCAL_MACHINE
    std::string valueName;  // of the one value
    size_t dataBytes;
    std::string reason;
  } cases[] = {
      {"']' before ';' in a key name", "SOFTWARE\\x];y", "v", 2, kBracket},
      {"LF in a key name", "SOFTWARE\\a\nb", "v", 2, "line feed (LF) in a key name"},
      {"CR in a key name", "SOFTWARE\\a\rb", "v", 2, "carriage return (CR) in a key name"},
      {"NUL in a key name", "SOFTWARE\\a\0b"s, "v", 2, "NUL character in a key name"},
      {"a key name too long", "SOFTWARE\\" + std::string(kMaxKeyNameLength + 1, 'k'), "v", 2,
       "key name longer than 255 bytes"},
      {"LF in a value name", "SOFTWARE\\Ok", "a\nb", 2, "line feed (LF) in the value name"},
      {"NUL in a value name", "SOFTWARE\\Ok", "a\0b"s, 2, "NUL character in the value name"},
      {"a value name too long", "SOFTWARE\\Ok", std::string(kMaxValueNameLength + 1, 'v'), 2,
       "value name longer than 16383 bytes"},
      {"value data too large", "SOFTWARE\\Ok", "v", kMaxValueDataBytes + 1, "value data larger than 1 MiB"},
  };
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE", "keep", "me"), ERROR_SUCCESS);
  const std::string before = ReadFile(Hive());
  for (const Built& c : cases) {
    SCOPED_TRACE(c.what);
    RegFile file;
    file.source = "built.reg";
    file.keys.push_back({"HKEY_LOCAL_MACHINE\\SOFTWARE\\Fine", false, {}, 3});
    RegFileKey bad{"HKEY_LOCAL_MACHINE\\" + c.path, false, {}, 5};
    bad.values.push_back({c.valueName, false, REG_BINARY, std::vector<uint8_t>(c.dataBytes, 1), 6});
    file.keys.push_back(std::move(bad));
    EXPECT_EQ(RegImport(file), ERROR_INVALID_PARAMETER);
    const std::string line = c.path.find("Ok") != std::string::npos ? "6" : "5";
    EXPECT_EQ(RegLastError().rfind("built.reg:" + line + ": " + c.reason, 0), 0u) << RegLastError();
    EXPECT_EQ(ReadFile(Hive()), before);
  }
  // Deleting is no storing: such names may be named in [-KEY] and "name"=-.
  RegFile removal;
  removal.source = "removal.reg";
  removal.keys.push_back({"HKEY_LOCAL_MACHINE\\SOFTWARE\\x];y", true, {}, 2});
  RegFileKey values{"HKEY_LOCAL_MACHINE\\SOFTWARE", false, {}, 3};
  values.values.push_back({"a\nb", true, REG_SZ, {}, 4});
  removal.keys.push_back(std::move(values));
  EXPECT_EQ(RegImport(removal), ERROR_SUCCESS) << RegLastError();
  std::string text;
  EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, "SOFTWARE", "keep", &text), ERROR_SUCCESS);
}

// A hive may hold a name with a CR that an import took before such names
// were refused: it reads as before, and a change elsewhere keeps it.
TEST_F(RegNames, StoredHiveWithACrInANameReadsAsBefore) {
  regtest::WriteFile(Hive(),
                     "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Names\\a\rb]\n"
                     "\"c\rd\"=\"x\"\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Names]\n\"kept\"=\"y\"\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, kParent, KEY_READ, &key), ERROR_SUCCESS) << RegLastError();
  char name[kMaxKeyNameLength + 1];
  DWORD length = sizeof name;
  EXPECT_EQ(RegEnumKey(key, 0, name, &length), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, length), "a\rb");
  RegCloseKey(key);
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, kParent, "new", "z"), ERROR_SUCCESS) << RegLastError();
  std::shared_ptr<hive::Node> tree;
  std::string error;
  ASSERT_EQ(hive::ParseHive(ReadFile(Hive()), "HKLM.reg", &tree, &error), ERROR_SUCCESS) << error;
  const hive::Node* stored = hive::Descend(*tree, {"SOFTWARE", "Names", "a\rb"});
  ASSERT_NE(stored, nullptr) << ReadFile(Hive());
  EXPECT_NE(hive::FindValue(*stored, "c\rd"), nullptr);
  std::string text;
  EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, kParent, "kept", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "y");
}

}  // namespace
