// The registry API: keys, values, handles, enumeration, computed keys and the
// hive file as the callers see them.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "dialout_device.h"
#include "registry/regfile.h"
#include "registry/registry.h"
#include "sys/codepage.h"
#include "test_support.h"

namespace {

using namespace host;
using regtest::ReadFile;
using regtest::ReplaceFile;

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

class Registry : public regtest::TempRegistry {
 protected:
  // Opens or creates a key; the handle is closed at the end of the test.
  HKEY Create(std::string_view path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, path, REG_OPTION_NON_VOLATILE, access, &key,
                           disposition),
              ERROR_SUCCESS)
        << path;
    handles_.push_back(key);
    return key;
  }
  LONG Open(std::string_view path, REGSAM access, HKEY* key, HKEY root = HKEY_LOCAL_MACHINE) {
    LONG rc = RegOpenKey(root, path, access, key);
    if (rc == ERROR_SUCCESS) handles_.push_back(*key);
    return rc;
  }
  void TearDown() override {
    for (HKEY k : handles_) RegCloseKey(k);
    TempRegistry::TearDown();
  }
  static std::string Text(HKEY key, std::string_view name) {
    DWORD type = 0, size = 0;
    if (RegQueryValue(key, name, &type, nullptr, &size) != ERROR_SUCCESS) return "<missing>";
    std::vector<uint8_t> data(size);
    EXPECT_EQ(RegQueryValue(key, name, &type, data.data(), &size), ERROR_SUCCESS);
    return RegSzToUtf8(data.data(), size);
  }
  static std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD len = sizeof name;
      LONG rc = RegEnumKey(key, i, name, &len);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(rc, ERROR_SUCCESS);
      if (rc != ERROR_SUCCESS) break;
      names.emplace_back(name, len);
    }
    return names;
  }
  static std::vector<std::string> ValueNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD len = sizeof name;
      LONG rc = RegEnumValue(key, i, name, &len, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(rc, ERROR_SUCCESS);
      if (rc != ERROR_SUCCESS) break;
      names.emplace_back(name, len);
    }
    return names;
  }

  std::vector<HKEY> handles_;
};

// A registry made by a root shell whose umask is 077 (a hardened till's):
// its folders and files still get the modes that let the point-of-sale
// user read it, and that user reads it.
TEST_F(Registry, AFreshRegistryGetsItsModesWhateverTheUmask) {
  const std::string top = dir_ + "/machine", registry = top + "/registry";
  setenv("POLEDRV_REGISTRY", registry.c_str(), 1);
  const mode_t umaskBefore = umask(077);
  const LONG written = RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Till", "Lane", "7");
  umask(umaskBefore);
  ASSERT_EQ(written, ERROR_SUCCESS) << RegLastError();
  const struct {
    std::string path;
    mode_t mode;
  // The lock file is the writers' alone: a reader who could open it could
  // hold every writer off.
  } made[] = {{top, 0755}, {registry, 0755}, {registry + "/HKLM.reg", 0644}, {registry + "/HKLM.lock", 0600}};
  for (const auto& [path, mode] : made) {
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
  }
  // A change keeps the modes.
  umask(077);
  EXPECT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Till", "Lane", "8"), ERROR_SUCCESS);
  umask(umaskBefore);
  struct stat hive{};
  ASSERT_EQ(stat((registry + "/HKLM.reg").c_str(), &hive), 0);
  EXPECT_EQ(hive.st_mode & 07777, 0644u);

  if (const std::string why = testsupport::WhyNoUnprivilegedCase(); !why.empty()) {
    setenv("POLEDRV_REGISTRY", dir_.c_str(), 1);
    GTEST_SKIP() << "the reading as another user: " << why;
  }
  const testsupport::NobodyRun read = testsupport::RunAsNobody([](std::string* report) {
    std::string lane;
    const LONG rc = RegGetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Till", "Lane", &lane);
    *report = std::to_string(rc) + " " + lane + " " + RegLastError();
    return rc == ERROR_SUCCESS && lane == "8" ? 0 : 1;
  });
  setenv("POLEDRV_REGISTRY", dir_.c_str(), 1);
  EXPECT_EQ(read.exitCode, 0) << read.report;
}

TEST_F(Registry, CreateMakesParentsAndLookupsIgnoreCaseButKeepIt) {
  DWORD disposition = 0;
  HKEY key = Create("SOFTWARE\\Vendor\\Product", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(RegSetString(key, "", "Setting", "on"), ERROR_SUCCESS);

  HKEY again = Create("software\\VENDOR\\product", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(Text(again, "SETTING"), "on");

  HKEY vendor;
  ASSERT_EQ(Open("Software\\vendor", KEY_READ, &vendor), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(vendor), std::vector<std::string>{"Product"});
  EXPECT_EQ(ValueNames(again), std::vector<std::string>{"Setting"});
  // Setting through another spelling replaces the value, keeping its name.
  ASSERT_EQ(RegSetString(again, "", "SETTING", "off"), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key), std::vector<std::string>{"Setting"});
  EXPECT_EQ(Text(key, "setting"), "off");
}

TEST_F(Registry, QueryValueGivesSizeThenDataAndMoreDataWhenTooSmall) {
  HKEY key = Create("SOFTWARE\\Q");
  const auto blob = Bytes({1, 2, 3, 4, 5, 6});
  ASSERT_EQ(RegSetValue(key, "Blob", REG_BINARY, blob.data(), 6), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValue(key, "blob", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 6u);

  uint8_t small[4] = {};
  size = sizeof small;
  EXPECT_EQ(RegQueryValue(key, "Blob", &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);

  std::vector<uint8_t> data(size);
  ASSERT_EQ(RegQueryValue(key, "Blob", nullptr, data.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(data, blob);

  EXPECT_EQ(RegQueryValue(key, "Blob", nullptr, data.data(), nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValue(key, "Other", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, TypedValuesKeepTypeAndBytes) {
  HKEY key = Create("SOFTWARE\\Types");
  struct Case {
    const char* name;
    DWORD type;
    std::vector<uint8_t> data;
  } cases[] = {
      {"", REG_SZ, Utf8ToRegSz("default")},
      {"Sz", REG_SZ, Utf8ToRegSz("Grüße \"quoted\" \\path")},
      {"Expand", REG_EXPAND_SZ, Utf8ToRegSz("%PATH%;x")},
      {"Multi", REG_MULTI_SZ, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})},
      {"Dword", REG_DWORD, Bytes({0x78, 0x56, 0x34, 0x12})},
      {"Qword", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {"Binary", REG_BINARY, Bytes({0, 0xff, 0x10})},
      {"Empty", REG_BINARY, {}},
      {"None", REG_NONE, Bytes({9})},
  };
  for (const Case& c : cases)
    ASSERT_EQ(RegSetValue(key, c.name, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
  DWORD dword = 0;
  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Types", "Dword2", 0xdeadbeef), ERROR_SUCCESS);
  DWORD size = sizeof dword, type = 0;
  ASSERT_EQ(RegQueryValue(key, "Dword2", &type, reinterpret_cast<uint8_t*>(&dword), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(dword, 0xdeadbeefu);

  // Read back from the file by a fresh process view: replace the cache by
  // reading the hive through another file identity.
  ReplaceFile(Hive(), ReadFile(Hive()));
  for (const Case& c : cases) {
    DWORD t = 0, n = 64;
    std::vector<uint8_t> data(n);
    ASSERT_EQ(RegQueryValue(key, c.name, &t, data.data(), &n), ERROR_SUCCESS) << c.name;
    data.resize(n);
    EXPECT_EQ(t, c.type) << c.name;
    EXPECT_EQ(data, c.data) << c.name;
  }
  std::string text;
  EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Types", "Expand", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "%PATH%;x");
  EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Types", "Dword", &text), ERROR_INVALID_DATA);
}

TEST_F(Registry, DeleteValueAndKeys) {
  HKEY parent = Create("SOFTWARE\\Del");
  Create("SOFTWARE\\Del\\Child\\Grandchild");
  ASSERT_EQ(RegSetString(parent, "", "V", "x"), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteValue(parent, "v"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(parent, "v"), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(RegDeleteKey(parent, "Child"), ERROR_ACCESS_DENIED);  // has a subkey
  EXPECT_EQ(RegDeleteKey(parent, "child\\grandchild"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(parent, "Child\\Grandchild"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKey(parent, "Child"), ERROR_SUCCESS);

  Create("SOFTWARE\\Del\\A\\B\\C");
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "software\\del"), ERROR_SUCCESS);
  HKEY gone;
  EXPECT_EQ(Open("SOFTWARE\\Del", KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  // The handle on the deleted key says so.
  const uint8_t b = 1;
  EXPECT_EQ(RegSetValue(parent, "V", REG_BINARY, &b, 1), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValue(parent, "V", nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, EnumerationIsInInsertionOrderAndEndsWithNoMoreItems) {
  HKEY key = Create("SOFTWARE\\Enum");
  const std::vector<std::string> names = {"zeta", "Alpha", "mid", "Beta"};
  for (const std::string& n : names) {
    Create("SOFTWARE\\Enum\\" + n);
    ASSERT_EQ(RegSetString(key, "", n, n + n), ERROR_SUCCESS);
  }
  ASSERT_EQ(RegSetString(key, "", "alpha", "again"), ERROR_SUCCESS);  // keeps its place
  EXPECT_EQ(SubkeyNames(key), names);
  EXPECT_EQ(ValueNames(key), names);

  char name[4];
  DWORD len = sizeof name;
  EXPECT_EQ(RegEnumKey(key, 0, name, &len), ERROR_MORE_DATA);  // "zeta" needs 5 bytes
  len = sizeof name;
  EXPECT_EQ(RegEnumKey(key, 2, name, &len), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name), "mid");
  EXPECT_EQ(len, 3u);
  len = sizeof name;
  EXPECT_EQ(RegEnumKey(key, 4, name, &len), ERROR_NO_MORE_ITEMS);

  char vname[16];
  DWORD vlen = sizeof vname, type = 0, size = 0;
  ASSERT_EQ(RegEnumValue(key, 1, vname, &vlen, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(vname), "Alpha");
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, Utf8ToRegSz("again").size());
  uint8_t tiny[2];
  size = sizeof tiny;
  vlen = sizeof vname;
  EXPECT_EQ(RegEnumValue(key, 1, vname, &vlen, &type, tiny, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, Utf8ToRegSz("again").size());
  vlen = sizeof vname;
  EXPECT_EQ(RegEnumValue(key, 4, vname, &vlen, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKey(key, &subKeys, &maxSub, &values, &maxName, &maxData), ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 4u);
  EXPECT_EQ(maxSub, 5u);
  EXPECT_EQ(values, 4u);
  EXPECT_EQ(maxName, 5u);
  EXPECT_EQ(maxData, Utf8ToRegSz("zetazeta").size());
}

TEST_F(Registry, HandleErrors) {
  HKEY key;
  EXPECT_EQ(Open("SOFTWARE\\Missing", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegQueryValue(nullptr, "x", nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
  int notAKey = 0;
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&notAKey)), ERROR_INVALID_HANDLE);

  HKEY closed = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\H", 0, KEY_READ, &closed, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);  // predefined: no-op

  // The access mask is enforced per handle.
  HKEY readOnly, writeOnly;
  ASSERT_EQ(Open("SOFTWARE\\H", KEY_READ, &readOnly), ERROR_SUCCESS);
  ASSERT_EQ(Open("SOFTWARE\\H", KEY_SET_VALUE, &writeOnly), ERROR_SUCCESS);
  const uint8_t b = 1;
  EXPECT_EQ(RegSetValue(readOnly, "v", REG_BINARY, &b, 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValue(writeOnly, "v", REG_BINARY, &b, 1), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValue(writeOnly, "v", nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegQueryValue(readOnly, "v", nullptr, nullptr, &size), ERROR_SUCCESS);
  char name[8];
  DWORD len = sizeof name;
  EXPECT_EQ(RegEnumKey(writeOnly, 0, name, &len), ERROR_ACCESS_DENIED);
  HKEY sub;
  EXPECT_EQ(RegCreateKey(readOnly, "Sub", 0, KEY_READ, &sub, nullptr), ERROR_ACCESS_DENIED);

  // Names the file format cannot hold, or beyond the limits, are refused.
  EXPECT_EQ(RegSetValue(writeOnly, std::string(16384, 'n'), REG_BINARY, &b, 1),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValue(writeOnly, "two\nlines", REG_BINARY, &b, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Open(std::string(256, 'k'), KEY_READ, &sub), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Open("SOFTWARE\\\\H", KEY_READ, &sub), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, ClassesRootIsSoftwareClasses) {
  HKEY cls = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, "CLSID\\{1}", 0, KEY_ALL_ACCESS, &cls, nullptr),
            ERROR_SUCCESS);
  handles_.push_back(cls);
  ASSERT_EQ(RegSetString(cls, "", "", "the class"), ERROR_SUCCESS);
  std::string text;
  ASSERT_EQ(RegGetString(HKEY_LOCAL_MACHINE, "Software\\Classes\\clsid\\{1}", "", &text),
            ERROR_SUCCESS);
  EXPECT_EQ(text, "the class");
  EXPECT_NE(ReadFile(Hive()).find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{1}]"),
            std::string::npos);
}

TEST_F(Registry, OpenHandlesSeeChangesMadeByOthers) {
  HKEY key = Create("SOFTWARE\\Shared");
  ASSERT_EQ(RegSetString(key, "", "V", "mine"), ERROR_SUCCESS);
  std::string text = ReadFile(Hive());
  size_t at = text.find("\"mine\"");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 6, "\"theirs\"");
  ReplaceFile(Hive(), text);  // as another process would
  EXPECT_EQ(Text(key, "V"), "theirs");
}

TEST_F(Registry, NoHiveReadsAsEmpty) {
  HKEY key;
  EXPECT_EQ(Open("Vendor", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Open("SOFTWARE\\Classes", KEY_READ, &key), ERROR_SUCCESS);  // HKEY_CLASSES_ROOT
  EXPECT_TRUE(SubkeyNames(key).empty());
  setenv("POLEDRV_REGISTRY", (dir_ + "/not/yet").c_str(), 1);
  EXPECT_EQ(Open("Vendor", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // Writes create the directory.
  EXPECT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", "V", "x"), ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/not/yet/HKLM.reg"));
}

TEST_F(Registry, CodePageDefaultsTo1252UnlessStored) {
  const char* path = "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";
  std::string text;
  ASSERT_EQ(RegGetString(HKEY_LOCAL_MACHINE, path, "ACP", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "1252");
  EXPECT_EQ(GetACP(), 1252u);
  HKEY control;
  ASSERT_EQ(Open("system\\currentcontrolset\\control", KEY_READ, &control), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(control), std::vector<std::string>{"Nls"});

  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, path, "ACP", "1251"), ERROR_SUCCESS);
  ASSERT_EQ(RegGetString(HKEY_LOCAL_MACHINE, path, "ACP", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "1251");
  EXPECT_EQ(GetACP(), 1251u);

  HKEY key;
  ASSERT_EQ(Open(path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key), std::vector<std::string>{"ACP"});
  EXPECT_EQ(RegDeleteValue(key, "acp"), ERROR_SUCCESS);
  EXPECT_EQ(Text(key, "ACP"), "1252");
  EXPECT_EQ(RegDeleteValue(key, "ACP"), ERROR_ACCESS_DENIED);  // only a default is left
}

TEST_F(Registry, ComputedKeysComeFromTheirProvider) {
  std::atomic<int> calls{0};
  RegisterComputedKey("HARDWARE\\DEVICEMAP\\SERIALCOMM", [&](ComputedKey& root) {
    ++calls;
    root.SetString("\\Device\\ttyS0", "COM1");
    root.SetString("\\Device\\ttyUSB0", "COM" + std::to_string(2 + calls));
    root.Subkey("Nested").SetString("Deep", "yes");
  });
  struct Unregister {
    ~Unregister() { RegisterComputedKey("HARDWARE\\DEVICEMAP\\SERIALCOMM", nullptr); }
  } unregister;

  HKEY map;
  ASSERT_EQ(Open("HARDWARE\\DeviceMap", KEY_READ, &map), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(map), std::vector<std::string>{"SERIALCOMM"});
  HKEY hardware;
  ASSERT_EQ(Open("HARDWARE", KEY_READ, &hardware), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(hardware), std::vector<std::string>{"DEVICEMAP"});

  HKEY comm;
  ASSERT_EQ(Open("HARDWARE\\DEVICEMAP\\serialcomm", KEY_ALL_ACCESS, &comm), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(comm), (std::vector<std::string>{"\\Device\\ttyS0", "\\Device\\ttyUSB0"}));
  EXPECT_EQ(Text(comm, "\\device\\ttyusb0"), "COM3");
  EXPECT_EQ(Text(comm, "\\device\\ttyusb0"), "COM3");  // one snapshot per open

  HKEY again;
  ASSERT_EQ(Open("HARDWARE\\DEVICEMAP\\SERIALCOMM", KEY_READ, &again), ERROR_SUCCESS);
  EXPECT_EQ(Text(again, "\\Device\\ttyUSB0"), "COM4");
  HKEY nested;
  ASSERT_EQ(Open("nested", KEY_READ, &nested, again), ERROR_SUCCESS);
  EXPECT_EQ(Text(nested, "Deep"), "yes");

  // Nothing of it can be written, and nothing of it is stored.
  const uint8_t b = 1;
  EXPECT_EQ(RegSetValue(comm, "x", REG_BINARY, &b, 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValue(comm, "\\Device\\ttyS0"), ERROR_ACCESS_DENIED);
  HKEY sub;
  EXPECT_EQ(RegCreateKey(comm, "New", 0, KEY_ALL_ACCESS, &sub, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", "x", "y"),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM"),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP"), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(std::filesystem::exists(Hive()));

  // Exports show a computed key only when it is asked for itself; imports
  // into it are refused with the line.
  RegFile file;
  ASSERT_EQ(RegExport(HKEY_LOCAL_MACHINE, "HARDWARE", &file), ERROR_SUCCESS);
  ASSERT_EQ(file.keys.size(), 2u);
  EXPECT_EQ(file.keys[1].path, "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP");
  ASSERT_EQ(RegExport(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", &file), ERROR_SUCCESS);
  ASSERT_EQ(file.keys.size(), 2u);
  EXPECT_EQ(file.keys[0].values.size(), 2u);
  EXPECT_EQ(file.keys[1].path, "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM\\Nested");
  std::string error;
  ASSERT_TRUE(ParseRegFile("Windows Registry Editor Version 5.00\n\n[HKLM\\SOFTWARE\\Fine]\n"
                           "[HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"x\"=\"y\"\n",
                           "imp.reg", &file, &error))
      << error;
  EXPECT_EQ(RegImport(file), ERROR_ACCESS_DENIED);
  EXPECT_NE(RegLastError().find("imp.reg:4:"), std::string::npos) << RegLastError();
  EXPECT_FALSE(std::filesystem::exists(Hive()));

  RegisterComputedKey("HARDWARE\\DEVICEMAP\\SERIALCOMM", nullptr);
  EXPECT_EQ(Open("HARDWARE\\DEVICEMAP\\SERIALCOMM", KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, MalformedHiveIsReportedWithLineAndNeverOverwritten) {
  const std::string bad =
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n"
      "\"V\"=dword:zz\n";
  regtest::WriteFile(Hive(), bad);
  HKEY key;
  EXPECT_EQ(Open("SOFTWARE\\X", KEY_READ, &key), ERROR_BADDB);
  EXPECT_NE(RegLastError().find(Hive() + ":4:"), std::string::npos) << RegLastError();
  EXPECT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "V", "new"), ERROR_BADDB);
  EXPECT_NE(RegLastError().find(Hive() + ":4:"), std::string::npos) << RegLastError();
  EXPECT_EQ(ReadFile(Hive()), bad);
  // A successful call leaves no stale message behind.
  EXPECT_EQ(Open("HARDWARE", KEY_READ, &key), ERROR_BADDB);
  regtest::WriteFile(Hive(), "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n");
  EXPECT_EQ(Open("A", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegLastError(), "");
}

TEST_F(Registry, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "T" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Threads", name, name), ERROR_SUCCESS);
        std::string text;
        EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Threads", name, &text), ERROR_SUCCESS);
        EXPECT_EQ(text, name);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  HKEY key;
  ASSERT_EQ(Open("SOFTWARE\\Threads", KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(values, static_cast<DWORD>(kThreads * kEach));
}

// Readers in this process while another process rewrites a value again
// and again (tests/platform/registry/stress_writer.cpp): every read finds
// the value whole and never older than the one the reader saw before.
TEST_F(Registry, ReadersSeeWholeValuesWhileAnotherProcessWrites) {
  constexpr int kReaders = 3;
  // Each reader goes on until it has seen the value change this often.
  constexpr int kChanges = 30;
  // A bound for a loaded machine, not a measure.
  constexpr auto kReadFor = std::chrono::seconds(90);
  const pid_t writer =
      regtest::Spawn({regtest::StressWriter(), "churn", "SOFTWARE\\Churn"}, "/dev/null", dir_ + "/writer.err");
  ASSERT_GT(writer, 0);
  const auto deadline = std::chrono::steady_clock::now() + kReadFor;
  std::vector<std::string> faults(kReaders);
  std::vector<int> changes(kReaders, 0);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      std::vector<uint8_t> data(64 * 1024);
      uint32_t last = 0;
      while (changes[r] < kChanges && faults[r].empty() && std::chrono::steady_clock::now() < deadline) {
        HKEY key = nullptr;
        LONG rc = RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Churn", KEY_READ, &key);
        DWORD type = 0, size = static_cast<DWORD>(data.size());
        if (rc == ERROR_SUCCESS) {
          rc = RegQueryValue(key, "Blob", &type, data.data(), &size);
          RegCloseKey(key);
        }
        if (rc == ERROR_FILE_NOT_FOUND) {  // not written yet
          std::this_thread::yield();
          continue;
        }
        if (rc != ERROR_SUCCESS || type != REG_BINARY || size < 4) {
          faults[r] = "read: error " + std::to_string(rc) + ", type " + std::to_string(type) + ", " +
                      std::to_string(size) + " bytes";
          break;
        }
        const uint32_t generation = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
        const DWORD whole = 4 + 20000 + (generation % 97) * 13;
        const auto fill = static_cast<uint8_t>(generation % 251);
        if (size != whole || std::any_of(data.begin() + 4, data.begin() + size, [&](uint8_t b) { return b != fill; }))
          faults[r] = "generation " + std::to_string(generation) + " torn: " + std::to_string(size) + " bytes";
        else if (generation < last)
          faults[r] = "generation " + std::to_string(generation) + " after " + std::to_string(last);
        if (generation > last) ++changes[r];
        last = generation;
      }
    });
  }
  for (std::thread& t : readers) t.join();
  kill(writer, SIGKILL);
  EXPECT_EQ(regtest::Wait(writer), 128 + SIGKILL) << ReadFile(dir_ + "/writer.err");
  for (int r = 0; r < kReaders; ++r) {
    EXPECT_EQ(faults[r], "") << "reader " << r;
    EXPECT_GE(changes[r], kChanges) << "reader " << r << ": the value changed too seldom while it read";
  }
}

}  // namespace
