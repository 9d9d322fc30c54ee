// The registry at its limits and on unusual files: keys 512 levels deep,
// long names, hives with many siblings, transactions, a hive reached through a
// symbolic link, and a registry directory that is not a directory.
#include <filesystem>

#include "registry/hive.h"
#include "registry/regfile.h"
#include "registry/registry.h"
#include "sys/debug.h"
#include "test_support.h"

namespace {

using namespace host;
using regtest::ReadFile;
using regtest::WriteFile;

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n";

// "A\A\...": depth levels of the same short name.
std::string Chain(size_t depth) {
  std::string path;
  for (size_t i = 0; i < depth; ++i) path += i ? "\\A" : "A";
  return path;
}

std::string Section(std::string_view root, const std::string& below) {
  return "\n[" + std::string(root) + "\\" + below + "]\n";
}

// "Big"=hex:00,00,... with size bytes, on one line.
std::string HexValue(size_t size) {
  std::string line = "\"Big\"=hex:";
  line.reserve(line.size() + 3 * size + 1);
  for (size_t i = 0; i < size; ++i) line += "00,";
  return line + "\n";
}

class Limits : public regtest::TempRegistry {
 protected:
  bool TempLeft() const { return std::filesystem::exists(Hive() + ".tmp"); }
  LONG SetString(std::string_view path, std::string_view name, std::string_view text) {
    return RegSetString(HKEY_LOCAL_MACHINE, path, name, text);
  }
  std::string Get(std::string_view path, std::string_view name) {
    std::string text;
    return RegGetString(HKEY_LOCAL_MACHINE, path, name, &text) == ERROR_SUCCESS ? text : "<missing>";
  }
};

struct BadHive {
  const char* what;
  std::string text;
  std::string error;  // after "HKLM.reg:"
};

// A file past a limit is malformed like any other: every call reads
// ERROR_BADDB with the file and line, and writes leave it as it was.
TEST_F(Limits, HivesPastTheLimitsAreRefusedWithTheirLineAndLeftAlone) {
  const std::vector<BadHive> cases = {
      {"513 levels", kHeader + Section("HKEY_LOCAL_MACHINE", Chain(513)),
       "3: key path deeper than 512 levels"},
      {"511 levels below HKCR", kHeader + Section("HKEY_CLASSES_ROOT", Chain(511)),
       "3: key path deeper than 512 levels"},
      {"100000 levels", kHeader + Section("HKLM", Chain(100000)),
       "3: key path deeper than 512 levels"},
      {"256-byte key name", kHeader + Section("HKLM", "SOFTWARE\\" + std::string(256, 'k')),
       "3: key name longer than 255 bytes"},
      {"16384-byte value name",
       kHeader + Section("HKLM", "SOFTWARE") + "\"" + std::string(16384, 'v') + "\"=\"x\"\n",
       "4: value name longer than 16383 bytes"},
      {"value data of 1 MiB and a byte", kHeader + Section("HKLM", "SOFTWARE") + HexValue(kMaxValueDataBytes + 1),
       "4: value data larger than 1 MiB (1048576 bytes), the limit of a registry value"},
  };
  for (const BadHive& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Hive(), c.text);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ, &key), ERROR_BADDB);
    EXPECT_EQ(RegLastError(), Hive() + ":" + c.error);
    EXPECT_EQ(SetString("SOFTWARE\\Other", "v", "x"), ERROR_BADDB);
    EXPECT_NE(RegLastError().find(Hive() + ":" + c.error), std::string::npos) << RegLastError();
    EXPECT_EQ(ReadFile(Hive()), c.text);
    EXPECT_FALSE(TempLeft());
  }
}

// A hive longer than 64 MiB costs a reader no more than reading that much:
// it is refused naming the line where it crosses the limit.
TEST_F(Limits, HiveLongerThanTheFileLimitIsRefusedWithTheLine) {
  WriteFile(Hive(), kHeader + Section("HKLM", "SOFTWARE") + "\"V\"=\"");
  const size_t size = kMaxRegFileBytes + 1;  // the rest is NUL bytes, without disk space (sparse)
  std::filesystem::resize_file(Hive(), size);
  const std::string reason =
      Hive() + ":4: the file goes on past 64 MiB (67108864 bytes), the limit of a registry file";
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ, &key), ERROR_BADDB);
  EXPECT_EQ(RegLastError(), reason);
  EXPECT_EQ(SetString("SOFTWARE\\Other", "v", "x"), ERROR_BADDB);
  EXPECT_NE(RegLastError().find(reason), std::string::npos) << RegLastError();
  EXPECT_EQ(std::filesystem::file_size(Hive()), size);
  EXPECT_FALSE(TempLeft());
}

// A value of 1 MiB is stored, a larger one is refused; a change that would
// make the hive longer than it may be read is refused and writes nothing.
TEST_F(Limits, ValueAndHiveSizeLimitsRefuseTheCallAndKeepTheHive) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Big", 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
  const std::vector<uint8_t> atLimit(kMaxValueDataBytes, 0x5a);
  EXPECT_EQ(RegSetValue(key, "v", REG_BINARY, atLimit.data(), static_cast<DWORD>(atLimit.size())), ERROR_SUCCESS)
      << RegLastError();
  std::vector<uint8_t> back(atLimit.size());
  DWORD size = static_cast<DWORD>(back.size());
  EXPECT_EQ(RegQueryValue(key, "v", nullptr, back.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(back, atLimit);
  const std::string before = ReadFile(Hive());

  const std::vector<uint8_t> over(kMaxValueDataBytes + 1, 0x5a);
  EXPECT_EQ(RegSetValue(key, "w", REG_BINARY, over.data(), static_cast<DWORD>(over.size())),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegLastError(),
            "value data of 1048577 bytes is larger than 1 MiB (1048576 bytes), the limit of a registry value");
  EXPECT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Big", "s", std::string(kMaxValueDataBytes / 2, 'x')),
            ERROR_INVALID_PARAMETER);  // its NUL makes it two bytes too long

  // Values of 1 MiB each take some 3.3 MB of the file: 24 of them are more
  // than a hive may hold.
  const LONG rc = RegTransact([&] {
    for (int i = 0; i < 24; ++i) {
      const LONG set = RegSetValue(key, "v" + std::to_string(i), REG_BINARY, atLimit.data(),
                                   static_cast<DWORD>(atLimit.size()));
      if (set != ERROR_SUCCESS) return set;
    }
    return ERROR_SUCCESS;
  });
  EXPECT_EQ(rc, ERROR_CANTWRITE);
  EXPECT_NE(RegLastError().find("past 64 MiB (67108864 bytes), the limit of a registry file"), std::string::npos)
      << RegLastError();
  RegCloseKey(key);
  EXPECT_EQ(ReadFile(Hive()), before);
  EXPECT_FALSE(TempLeft());
}

// At the limits everything works, and the deepest tree is written, read and
// exported without recursion.
TEST_F(Limits, KeysAtTheLimitsAreStoredAndExported) {
  const std::string deepest = Chain(kMaxKeyDepth);
  const std::string longName(kMaxKeyNameLength, 'k');
  const std::string longValue(kMaxValueNameLength, 'v');
  ASSERT_EQ(SetString(deepest, "leaf", "bottom"), ERROR_SUCCESS) << RegLastError();
  ASSERT_EQ(SetString("SOFTWARE\\" + longName, longValue, "wide"), ERROR_SUCCESS) << RegLastError();
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, Chain(kMaxKeyDepth - 2), "c", "classes"), ERROR_SUCCESS);

  // Another process's view: the file as parsed from scratch.
  std::shared_ptr<hive::Node> tree;
  std::string error;
  ASSERT_EQ(hive::ParseHive(ReadFile(Hive()), "copy", &tree, &error), ERROR_SUCCESS) << error;
  hive::Path path(kMaxKeyDepth, "a");
  const hive::Node* bottom = hive::Descend(*tree, path);
  ASSERT_NE(bottom, nullptr);
  ASSERT_NE(hive::FindValue(*bottom, "LEAF"), nullptr);
  EXPECT_EQ(Get("SOFTWARE\\" + longName, longValue), "wide");

  RegFile exported;
  ASSERT_EQ(RegExport(HKEY_LOCAL_MACHINE, "A", &exported), ERROR_SUCCESS);
  ASSERT_EQ(exported.keys.size(), kMaxKeyDepth);
  EXPECT_EQ(exported.keys.back().path, "HKEY_LOCAL_MACHINE\\" + deepest);
  EXPECT_EQ(exported.keys.back().values.size(), 1u);
}

struct BadCall {
  const char* what;
  std::string path;
  std::string value;
  std::string error;
};

TEST_F(Limits, CallsPastTheLimitsAreRefusedWithTheReason) {
  const std::vector<BadCall> cases = {
      {"513 levels", Chain(513), "v", "key path deeper than 512 levels"},
      {"100000 levels", Chain(100000), "v", "key path deeper than 512 levels"},
      {"256-byte key name", "SOFTWARE\\" + std::string(256, 'k'), "v", "key name longer than 255 bytes"},
      {"16384-byte value name", "SOFTWARE", std::string(16384, 'v'), "value name longer than 16383 bytes"},
      {"line break in a key name", "SOFTWARE\\a\nb", "v", "line feed (LF) in a key name"},
      {"empty key name", "SOFTWARE\\\\X", "v", "empty key name in path"},
  };
  ASSERT_EQ(SetString("SOFTWARE", "keep", "me"), ERROR_SUCCESS);
  const std::string before = ReadFile(Hive());
  for (const BadCall& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SetString(c.path, c.value, "x"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegLastError(), c.error);
  }
  EXPECT_EQ(ReadFile(Hive()), before);
  // Depth counts from the root, also below an open handle.
  HKEY deep = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, Chain(500), 0, KEY_ALL_ACCESS, &deep, nullptr), ERROR_SUCCESS);
  HKEY below = nullptr;
  EXPECT_EQ(RegCreateKey(deep, Chain(13), 0, KEY_ALL_ACCESS, &below, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKey(deep, Chain(12), 0, KEY_ALL_ACCESS, &below, nullptr), ERROR_SUCCESS);
  RegCloseKey(below);
  RegCloseKey(deep);
  EXPECT_EQ(Get("SOFTWARE", "keep"), "me");
  EXPECT_FALSE(TempLeft());
}

TEST_F(Limits, ImportOfAFileBuiltPastTheDepthChangesNothing) {
  ASSERT_EQ(SetString("SOFTWARE", "keep", "me"), ERROR_SUCCESS);
  const std::string before = ReadFile(Hive());
  RegFile file;
  file.source = "built.reg";
  file.keys.push_back({"HKEY_LOCAL_MACHINE\\SOFTWARE\\New", false, {}, 1});
  file.keys.push_back({"HKEY_LOCAL_MACHINE\\" + Chain(kMaxKeyDepth + 1), false, {}, 7});
  EXPECT_EQ(RegImport(file), ERROR_INVALID_PARAMETER);
  EXPECT_NE(RegLastError().find("built.reg:7: key path deeper than 512 levels"), std::string::npos)
      << RegLastError();
  EXPECT_EQ(ReadFile(Hive()), before);
  EXPECT_FALSE(TempLeft());
}

// Many siblings: found by any spelling of their name, also after others
// around them were deleted or added.
TEST_F(Limits, WideKeysFindEveryChildByAnySpelling) {
  constexpr int kKeys = 20000;
  std::string text = kHeader;
  for (int i = 0; i < kKeys; ++i) {
    text += "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wide\\Key" + std::to_string(i) + "]\n\"N\"=\"" +
            std::to_string(i) + "\"\n";
  }
  WriteFile(Hive(), text);
  struct Lookup {
    std::string path;
    std::string expected;
  };
  const std::vector<Lookup> before = {
      {"SOFTWARE\\Wide\\Key0", "0"},
      {"software\\WIDE\\key19999", "19999"},
      {"SOFTWARE\\Wide\\KEY10000", "10000"},
      {"SOFTWARE\\Wide\\Key20000", "<missing>"},
  };
  for (const Lookup& l : before) EXPECT_EQ(Get(l.path, "n"), l.expected) << l.path;

  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wide\\Key5"), ERROR_SUCCESS);
  ASSERT_EQ(SetString("SOFTWARE\\Wide\\Added", "N", "new"), ERROR_SUCCESS);
  const std::vector<Lookup> after = {
      {"SOFTWARE\\Wide\\Key5", "<missing>"},
      {"SOFTWARE\\Wide\\key6", "6"},
      {"SOFTWARE\\Wide\\KEY19999", "19999"},
      {"SOFTWARE\\Wide\\added", "new"},
  };
  for (const Lookup& l : after) EXPECT_EQ(Get(l.path, "N"), l.expected) << l.path;

  HKEY wide = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wide", KEY_READ, &wide), ERROR_SUCCESS);
  DWORD count = 0;
  EXPECT_EQ(RegQueryInfoKey(wide, &count, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(count, static_cast<DWORD>(kKeys));
  char name[256];
  DWORD length = sizeof name;
  ASSERT_EQ(RegEnumKey(wide, kKeys - 1, name, &length), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, length), "Added");  // order of first storing kept
  RegCloseKey(wide);
}

TEST_F(Limits, TransactionIsAllOrNothingAndSeesItsOwnChanges) {
  ASSERT_EQ(SetString("SOFTWARE", "keep", "me"), ERROR_SUCCESS);
  const std::string before = ReadFile(Hive());

  // A failing body leaves the file exactly as it was.
  LONG rc = RegTransact([&]() -> LONG {
    EXPECT_EQ(SetString("SOFTWARE\\T", "a", "1"), ERROR_SUCCESS);
    EXPECT_EQ(Get("SOFTWARE\\T", "a"), "1");
    EXPECT_EQ(ReadFile(Hive()), before);  // nothing written yet
    EXPECT_EQ(SetString("SOFTWARE\\T", "b", "2"), ERROR_SUCCESS);
    return ERROR_ACCESS_DENIED;
  });
  EXPECT_EQ(rc, ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadFile(Hive()), before);
  EXPECT_EQ(Get("SOFTWARE\\T", "a"), "<missing>");

  // A successful one, with a nested one joining it, stores everything.
  rc = RegTransact([&]() -> LONG {
    EXPECT_EQ(SetString("SOFTWARE\\T", "a", "1"), ERROR_SUCCESS);
    EXPECT_EQ(RegTransact([&] { return SetString("SOFTWARE\\T", "b", "2"); }), ERROR_SUCCESS);
    return ERROR_SUCCESS;
  });
  EXPECT_EQ(rc, ERROR_SUCCESS);
  EXPECT_EQ(Get("SOFTWARE\\T", "a"), "1");
  EXPECT_EQ(Get("SOFTWARE\\T", "b"), "2");
  EXPECT_EQ(Get("SOFTWARE", "keep"), "me");

  // A transaction on a malformed hive does not run its body.
  WriteFile(Hive(), "junk\n");
  bool ran = false;
  EXPECT_EQ(RegTransact([&] {
              ran = true;
              return ERROR_SUCCESS;
            }),
            ERROR_BADDB);
  EXPECT_FALSE(ran);
  EXPECT_EQ(ReadFile(Hive()), "junk\n");
}

struct LinkCase {
  const char* what;
  std::string target;  // as the link spells it
  std::string file;    // where the content lands, below the registry directory
  bool exists;         // the target exists before the write
};

// The administrator's link stays a link; the file it names gets the content,
// replaced whole as always.
TEST_F(Limits, HiveThatIsASymbolicLinkIsWrittenThroughToItsTarget) {
  const std::vector<LinkCase> cases = {
      {"relative", "store/hive.reg", "store/hive.reg", true},
      {"absolute", "", "store/abs.reg", true},
      {"dangling", "store/new.reg", "store/new.reg", false},
      {"link to a link", "store/second", "store/final.reg", true},
  };
  std::filesystem::create_directory(dir_ + "/store");
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Hive());
    const std::string file = dir_ + "/" + c.file;
    std::string target = c.target.empty() ? file : c.target;
    if (std::string(c.what) == "link to a link")
      std::filesystem::create_symlink("final.reg", dir_ + "/store/second");
    if (c.exists) WriteFile(file, std::string(kHeader) + "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n");
    std::filesystem::create_symlink(target, Hive());

    ASSERT_EQ(SetString("SOFTWARE\\New", "v", c.what), ERROR_SUCCESS) << RegLastError();
    EXPECT_TRUE(std::filesystem::is_symlink(Hive()));
    EXPECT_EQ(std::filesystem::read_symlink(Hive()).string(), target);
    EXPECT_NE(ReadFile(file).find(c.what), std::string::npos);
    EXPECT_EQ(ReadFile(file).find("Old") != std::string::npos, c.exists);
    EXPECT_EQ(Get("SOFTWARE\\New", "v"), c.what);
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    EXPECT_FALSE(TempLeft());
  }
}

TEST_F(Limits, RegistryDirectoryThatIsAFileIsAnError) {
  const std::string file = dir_ + "/plain";
  WriteFile(file, "not a directory\n");
  setenv("POLEDRV_REGISTRY", file.c_str(), 1);
  std::string text;
  EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, "SOFTWARE", "v", &text), ERROR_CANTREAD);
  EXPECT_EQ(RegLastError(), "cannot read " + file + "/HKLM.reg: Not a directory");
  EXPECT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE", "v", "x"), ERROR_CANTWRITE);
  EXPECT_NE(RegLastError().find("Not a directory"), std::string::npos) << RegLastError();
  EXPECT_EQ(ReadFile(file), "not a directory\n");
}

// The service object and the control object pass on a result code only; the
// debug output says why, once for each new reason.
TEST_F(Limits, UnreadableHiveIsExplainedOnceInTheDebugOutput) {
  WriteFile(Hive(), std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\X]\nbad line\n");
  DebugCapture capture;
  std::string text;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, "X", "v", &text), ERROR_BADDB);
  const std::string expected = "registry: " + Hive() + ":3: unexpected text: bad line";
  int seen = 0;
  for (const std::string& line : capture.Lines()) seen += line.find(expected) != std::string::npos;
  EXPECT_EQ(seen, 1);
}

}  // namespace
