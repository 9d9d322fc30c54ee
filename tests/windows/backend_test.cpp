// The Windows backend of the host layer against the contract of its
// headers: the registry through advapi32, modules, reading data files and
// the comm API. Run under Wine by wine_tests.sh; the serial cases need a
// COM port with a simulated display behind it, named by POLEDRV_TEST_COM
// (for example "COM6"), and fail without one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "com/activation.h"
#include "com/base.h"
#include "link/commPort.h"
#include "registry/registry.h"
#include "serial/serial_port.h"
#include "sys/file_read.h"
#include "sys/module.h"
#include "sys/time.h"

using namespace host;

namespace {

// A key of its own under HKLM for each test, removed afterwards.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = "SOFTWARE\\POLEDRV backend tests\\" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    RegDeleteTree(HKEY_LOCAL_MACHINE, base_);
  }
  void TearDown() override {
    RegDeleteTree(HKEY_LOCAL_MACHINE, base_);
    RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\POLEDRV backend tests");
  }
  bool Exists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  std::string base_;
};

TEST_F(Registry, TextInAndOutInUtf8) {
  const std::string key = base_ + "\\Gr\xc3\xb6\xc3\x9f" "e";
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, key, "Na\xc3\xafve", "caf\xc3\xa9 \xe2\x82\xac"), ERROR_SUCCESS);
  std::string text;
  ASSERT_EQ(RegGetString(HKEY_LOCAL_MACHINE, key, "Na\xc3\xafve", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "caf\xc3\xa9 \xe2\x82\xac");
  // The raw data is UTF-16LE with its NUL, as the contract says.
  HKEY handle = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, key, KEY_READ, &handle), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValue(handle, "Na\xc3\xafve", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 7u * 2u);
  std::vector<uint8_t> small(2);
  DWORD smallSize = 2;
  EXPECT_EQ(RegQueryValue(handle, "Na\xc3\xafve", &type, small.data(), &smallSize), ERROR_MORE_DATA);
  EXPECT_EQ(smallSize, size);
  RegCloseKey(handle);

  EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, key, "missing", &text), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, base_ + "\\missing", "", &text), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, key, "Number", 7), ERROR_SUCCESS);
  EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, key, "Number", &text), ERROR_INVALID_DATA);
}

TEST_F(Registry, EnumerationAndLengthsCountUtf8Bytes) {
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, base_ + "\\\xc3\xa9t\xc3\xa9", "", "x"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, base_, "\xe2\x82\xac", "euro"), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, base_, KEY_READ, &key), ERROR_SUCCESS);
  DWORD subkeys = 0, maxKey = 0, values = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKey(key, &subkeys, &maxKey, &values, &maxName, &maxData), ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 1u);
  EXPECT_EQ(maxKey, 5u) << "two two-byte letters and a t";
  EXPECT_EQ(values, 1u);
  EXPECT_EQ(maxName, 3u);
  EXPECT_EQ(maxData, 10u);

  char name[16];
  DWORD length = sizeof name;
  ASSERT_EQ(RegEnumKey(key, 0, name, &length), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, length), "\xc3\xa9t\xc3\xa9");
  length = 5;  // no room for the NUL
  EXPECT_EQ(RegEnumKey(key, 0, name, &length), ERROR_MORE_DATA);
  EXPECT_EQ(length, 5u) << "left as it was";
  length = sizeof name;
  EXPECT_EQ(RegEnumKey(key, 1, name, &length), ERROR_NO_MORE_ITEMS);
  length = sizeof name;
  ASSERT_EQ(RegEnumValue(key, 0, name, &length, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, length), "\xe2\x82\xac");
  RegCloseKey(key);
}

TEST_F(Registry, DeletesKeysAsTheContractSays) {
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, base_ + "\\a\\b", "", "x"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, base_ + "\\a"), ERROR_ACCESS_DENIED) << "has a subkey";
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, base_ + "\\a\\b"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(base_ + "\\a\\b"));

  // An empty subkey names the key itself, for both deletes.
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, base_ + "\\a\\c\\d", "v", "x"), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, base_ + "\\a", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTree(key, ""), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_FALSE(Exists(base_ + "\\a"));
  EXPECT_TRUE(Exists(base_));

  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, base_ + "\\e", REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                         &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(key, ""), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_FALSE(Exists(base_ + "\\e"));

  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, base_ + "\\missing"), ERROR_FILE_NOT_FOUND);
}

TEST(RegistryText, FailuresAreDescribedInWords) {
  EXPECT_FALSE(RegErrorText(ERROR_FILE_NOT_FOUND).empty());
  EXPECT_EQ(RegErrorText(ERROR_FILE_NOT_FOUND).find('\n'), std::string::npos);
  EXPECT_EQ(RegSzToUtf8(Utf8ToRegSz("\xc3\xa9t\xc3\xa9").data(), 8), "\xc3\xa9t\xc3\xa9");
}

// ---- Modules ----

std::filesystem::path ProgramFolder() {
  return std::filesystem::path(ModuleFileName(reinterpret_cast<const void*>(&ProgramFolder))).parent_path();
}

TEST(Module, NamesTheFileThatHoldsAnAddress) {
  const std::string self = ModuleFileName(reinterpret_cast<const void*>(&ProgramFolder));
  EXPECT_NE(self.find("host_backend_tests.exe"), std::string::npos) << self;
  EXPECT_EQ(ModuleDirectory("C:\\a\\b\\c.dll"), "C:\\a\\b");
  EXPECT_EQ(ModuleDirectory("c.dll"), ".");
}

TEST(Module, LoadsAServerAndFindsItsEntryPoints) {
  const std::string path = (ProgramFolder() / "POLEDRV.dll").string();
  std::string why;
  ModuleHandle module = LoadModule(path, &why);
  ASSERT_NE(module, nullptr) << why;
  auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(ModuleSymbol(module, "DllCanUnloadNow"));
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_OK);
  EXPECT_EQ(ModuleSymbol(module, "NoSuchEntry"), nullptr);
  EXPECT_EQ(ModuleFileName(reinterpret_cast<const void*>(canUnload)), path);
  UnloadModule(module);

  EXPECT_EQ(LoadModule((ProgramFolder() / "missing.dll").string(), &why), nullptr);
  EXPECT_FALSE(why.empty());
}

// ---- Data files ----

TEST(FileRead, ReadsPlainFilesOnly) {
  const auto dir = std::filesystem::temp_directory_path() / "poledrv-file-read";
  std::filesystem::create_directories(dir);
  const auto file = dir / "image.bin";
  {
    std::ofstream out(file, std::ios::binary);
    out << "0123456789";
  }
  std::vector<uint8_t> data;
  EXPECT_EQ(ReadFilePrefix(file.u16string(), 4, &data), FileReadStatus::Ok);
  EXPECT_EQ(std::string(data.begin(), data.end()), "0123");
  EXPECT_EQ(ReadFilePrefix(file.u16string(), 100, &data), FileReadStatus::Ok);
  EXPECT_EQ(data.size(), 10u);
  EXPECT_EQ(ReadFilePrefix(dir.u16string(), 100, &data), FileReadStatus::CannotRead);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(ReadFilePrefix((dir / "missing").u16string(), 100, &data), FileReadStatus::NotFound);
  EXPECT_EQ(ReadFilePrefix(u"NUL", 100, &data), FileReadStatus::CannotRead) << "a device";
  std::filesystem::remove_all(dir);
}

// ---- The comm API, against a simulated display ----

TEST(Comm, AMissingPortIsNotFound) {
  HCOMM port = nullptr;
  EXPECT_EQ(CreateComm("\\\\.\\COM250", &port), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(port, nullptr);
}

class SimulatedPort : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* com = std::getenv("POLEDRV_TEST_COM");
    ASSERT_TRUE(com && *com) << "POLEDRV_TEST_COM names no port (tests/windows/wine_tests.sh sets it)";
    name_ = com;
    number_ = std::atoi(name_.c_str() + 3);
  }
  std::string name_;
  int number_ = 0;
};

TEST_F(SimulatedPort, AnswersComeBackThroughCommPort) {
  poledrv::CCommPort port;
  ASSERT_TRUE(port.Open(number_, 9600));
  EXPECT_TRUE(port.Open(number_, 19200)) << "already open";
  const uint8_t probe[] = {0x1B, 0xEE};
  EXPECT_EQ(port.Write(probe, 2), 2);
  ASSERT_EQ(port.WaitForBytes(2000), 1);
  uint8_t answer = 0;
  EXPECT_EQ(port.Read(&answer, 1), 1);
  EXPECT_EQ(answer, 0xAA);

  // The identification answer: taken in two parts, the rest stays queued.
  const uint8_t identify[] = {0x1D, 0x49, 0x04};
  EXPECT_EQ(port.Write(identify, 3), 3);
  ASSERT_GT(port.WaitForBytes(2000), 0);
  Sleep(100);
  const int queued = port.BytesWaiting();
  ASSERT_GE(queued, 3);
  uint8_t part[2] = {};
  EXPECT_EQ(port.Read(part, 2), 2);
  EXPECT_EQ(port.BytesWaiting(), queued - 2);
  std::vector<uint8_t> rest(static_cast<size_t>(queued));
  EXPECT_EQ(port.Read(rest.data(), queued), queued - 2);
  EXPECT_EQ(port.Read(rest.data(), queued), 0) << "nothing left";
  EXPECT_EQ(port.Write(probe, 0), 0);
  EXPECT_TRUE(port.Close());
  EXPECT_EQ(port.BytesWaiting(), 0);
  EXPECT_FALSE(port.LinesPresent());
}

// The pseudo-terminal under the simulated port always carries 8 bits
// without parity, whatever is set, so of these only the stop bits show.
TEST_F(SimulatedPort, ParityAndStopBitsAreSetAndReadBack) {
  HCOMM port = nullptr;
  ASSERT_EQ(CreateComm(name_, &port), ERROR_SUCCESS);
  CommState state;
  ASSERT_EQ(GetCommState(port, &state), ERROR_SUCCESS);
  state.BaudRate = 9600;
  state.Parity = EVENPARITY;
  state.StopBits = TWOSTOPBITS;
  EXPECT_EQ(SetCommState(port, state), ERROR_SUCCESS);
  CommState back;
  ASSERT_EQ(GetCommState(port, &back), ERROR_SUCCESS);
  EXPECT_EQ(back.StopBits, TWOSTOPBITS);
  state.Parity = SPACEPARITY + 1;
  EXPECT_EQ(SetCommState(port, state), ERROR_INVALID_PARAMETER);
  state.Parity = NOPARITY;
  state.StopBits = TWOSTOPBITS + 1;
  EXPECT_EQ(SetCommState(port, state), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CloseComm(port), ERROR_SUCCESS);
}

TEST_F(SimulatedPort, ACancelledReadTakesNothingAfterwards) {
  HCOMM port = nullptr;
  ASSERT_EQ(CreateComm(name_, &port), ERROR_SUCCESS);
  CommState state;
  ASSERT_EQ(GetCommState(port, &state), ERROR_SUCCESS);
  state.BaudRate = 9600;
  EXPECT_EQ(SetCommState(port, state), ERROR_SUCCESS);
  state.ByteSize = 4;
  EXPECT_EQ(SetCommState(port, state), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetupComm(port, 0, 1600), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetupComm(port, 1600, 1600), ERROR_SUCCESS);

  uint8_t buffer[4] = {0x11, 0x11, 0x11, 0x11};
  CommIo io{};
  DWORD done = 0;
  const LONG rc = ReadComm(port, buffer, 4, &done, &io);
  if (rc == ERROR_IO_PENDING) {
    EXPECT_EQ(WaitCommIo(port, &io, 50), WAIT_TIMEOUT);
    EXPECT_EQ(CancelCommIo(port, &io), ERROR_SUCCESS);
    DWORD moved = 99;
    GetCommIoResult(port, &io, &moved);
    EXPECT_EQ(moved, 0u);
  } else {
    EXPECT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(done, 0u) << "nothing had arrived";
  }
  // An answer arriving now stays queued for the next read.
  CommIo write{};
  const uint8_t probe[] = {0x1B, 0xEE};
  LONG written = WriteComm(port, probe, 2, &done, &write);
  if (written == ERROR_IO_PENDING) {
    ASSERT_EQ(WaitCommIo(port, &write, 1000), WAIT_OBJECT_0);
    written = GetCommIoResult(port, &write, &done);
  }
  EXPECT_EQ(written, ERROR_SUCCESS);
  EXPECT_EQ(done, 2u);
  ComStat stat;
  DWORD errors = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(ClearCommError(port, &errors, &stat), ERROR_SUCCESS);
    if (stat.cbInQue > 0) break;
    Sleep(10);
  }
  EXPECT_EQ(stat.cbInQue, 1u);
  EXPECT_EQ(buffer[0], 0x11) << "the cancelled read took nothing";
  EXPECT_EQ(CheckCommDevice(port), ERROR_SUCCESS);
  EXPECT_EQ(CloseComm(port), ERROR_SUCCESS);
}

}  // namespace
