// The serialports program.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "device/deviceProfile.h"
#include "platform/serial/serial_test_support.h"
#include "sys/text.h"

namespace {

class ToolTest : public serialtest::SerialTest {
 protected:
  Result Tool(std::vector<std::string> args) {
    args.insert(args.begin(), regtest::BuildDir() + "/bin/serialports");
    return Run(std::move(args));
  }
};

TEST_F(ToolTest, MapListUnmap) {
  auto pty = std::make_unique<serialtest::Pty>();
  ASSERT_TRUE(pty->ok());
  Result r = Tool({"map", "COM12", pty->slave(), "--usb", "1F3C_0A11", "--instance", "SN7",
                   "--signals", dir_ + "/sig"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Tool({"map", "com3", dir_ + "/gone"});
  ASSERT_EQ(r.status, 0) << r.err;

  host::ComPortEntry entry;
  ASSERT_EQ(host::LookupComPort(12, &entry), host::ERROR_SUCCESS);
  EXPECT_EQ(entry.device, pty->slave());
  EXPECT_EQ(entry.usbId, "1f3c_0a11");
  EXPECT_EQ(entry.instance, "SN7");
  EXPECT_EQ(entry.signalsFile, dir_ + "/sig");

  r = Tool({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("COM3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("absent"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("present"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(pty->slave()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1f3c_0a11 (SN7)"), std::string::npos) << r.out;
  EXPECT_LT(r.out.find("COM3"), r.out.find("COM12")) << "listed by number";

  EXPECT_EQ(Tool({"unmap", "COM3"}).status, 0);
  EXPECT_EQ(Tool({"unmap", "COM3"}).status, 1) << "already gone";
  EXPECT_EQ(host::ListComPorts().size(), 1u);
}

TEST_F(ToolTest, BadArgumentsGiveUsageAndChangeNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"map", "COM0", "/dev/ttyS0"},
      {"map", "COM256", "/dev/ttyS0"},
      {"map", "COM4"},
      {"map", "COM4", "/dev/ttyS0", "--usb", "4b_2303"},
      {"map", "COM4", "/dev/ttyS0", "--instance", "x"},
      {"map", "COM4", "/dev/ttyS0", "--usb"},
      {"map", "COM4", "/dev/ttyS0", "--speed", "9600"},
      {"unmap", "LPT1"},
      {"list", "extra"},
  };
  for (const auto& args : cases) {
    Result r = Tool(args);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(host::ListComPorts().empty());
}

TEST_F(ToolTest, ScanDetectsAndListsNewPorts) {
  serialtest::FakeSysfs sys(dir_ + "/sys");
  sys.AddUart("ttyS0", "4");
  sys.PlugUsb("ttyUSB0", "1-2", "067b", "2303", "P7");
  Result r = Tool({"scan", "--sysfs", sys.root(), "--dev", sys.dev()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("COM1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(sys.dev() + "/ttyS0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("067b_2303 (P7)"), std::string::npos) << r.out;
  host::ComPortEntry entry;
  ASSERT_EQ(host::LookupComPort(2, &entry), host::ERROR_SUCCESS);
  EXPECT_EQ(entry.device, sys.dev() + "/ttyUSB0");
  EXPECT_EQ(Tool({"scan", "--sysfs"}).status, 2);
}

TEST_F(ToolTest, HelpNamesEveryCommand) {
  Result r = Tool({"--help"});
  ASSERT_EQ(r.status, 0);
  for (const char* word : {"list", "map", "unmap", "scan", "--usb", "--instance", "--signals"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
}

TEST_F(ToolTest, MapsPortsOnTheNetwork) {
  Result r = Tool({"map", "COM5", "rfc2217://127.0.0.1:4001"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Tool({"map", "COM6", "tcp://[::1]:4002"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Tool({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("COM5    network  rfc2217://127.0.0.1:4001"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("COM6    network  tcp://[::1]:4002"), std::string::npos) << r.out;

  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"map", "COM7", "rfc2217://127.0.0.1"}, "port number is missing"},
      {{"map", "COM7", "tcp://127.0.0.1:99999"}, "1 to 65535"},
      {{"map", "COM7", "rfc2217://127.0.0.1:4001", "--usb", "0403_6001"}, "takes no --usb"},
      {{"map", "COM7", "rfc2217://127.0.0.1:4001", "--signals", "/tmp/x"}, "takes no --usb"},
      {{"map", "COM7", "rfc2271://127.0.0.1:4001"}, "\"rfc2271://\" names no kind of network port"},
      {{"map", "COM7", "ssh://till:22"}, "rfc2217://HOST:PORT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    r = Tool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(host::ListComPorts().size(), 2u) << "a refused mapping changes nothing";
}

// The package's udev rule: which devices it watches, and its command run as
// udev runs it (no arguments, the machine's sysfs: here a fake one) gives a
// display plugged in since the last scan its COM name; until then `list`
// says the list may be stale.
TEST_F(ToolTest, TheUdevRuleScansWhenAUsbSerialDeviceComesOrGoes) {
  std::ifstream file(UDEV_RULE);
  ASSERT_TRUE(file) << UDEV_RULE;
  std::string rule;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line[0] != '#') rule += line;
  }
  EXPECT_NE(rule.find("ACTION==\"add|remove\""), std::string::npos) << rule;
  EXPECT_NE(rule.find("SUBSYSTEM==\"tty\""), std::string::npos) << rule;
  EXPECT_NE(rule.find("KERNEL==\"ttyUSB[0-9]*|ttyACM[0-9]*\""), std::string::npos) << rule;
  std::smatch run;
  const std::regex command("RUN\\+=\"(/[^ \"]*)/serialports scan\"");
  const bool found = std::regex_search(rule, run, command);
  ASSERT_TRUE(found) << rule;
  EXPECT_EQ(run[1], "/usr/bin");

  serialtest::FakeSysfs sys(dir_ + "/sys");
  setenv("POLEDRV_SYSFS_ROOT", sys.root().c_str(), 1);
  sys.PlugUsb("ttyACM0", "1-1", "0483", "5740", "D1");
  Result r = Tool({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "no COM ports mapped\n");
  EXPECT_EQ(r.err, "serialports: the list may be stale: /dev/ttyACM0 has no COM name yet: run `serialports scan` (as "
                   "root)\n");

  r = Tool({"scan"});  // the rule's command
  ASSERT_EQ(r.status, 0) << r.err;
  host::ComPortEntry entry;
  ASSERT_EQ(host::LookupComPort(1, &entry), host::ERROR_SUCCESS);
  EXPECT_EQ(entry.device, "/dev/ttyACM0");
  EXPECT_EQ(entry.usbId, "0483_5740");
  r = Tool({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// The rule's lines as udev reads them: every element KEY, an operator and a
// quoted value; and the ids it keeps ModemManager off are those of the one
// USB id table, in a file numbered before ModemManager's rules (77-, 80-)
// read the property. udevadm here has no `verify`, so the rules are parsed.
TEST_F(ToolTest, TheUdevRuleKeepsModemManagerOffTheDisplaysUsbIds) {
  std::ifstream file(UDEV_RULE);
  ASSERT_TRUE(file) << UDEV_RULE;
  const std::regex element(R"re(^(ACTION|SUBSYSTEM|KERNEL|RUN|ATTRS\{idVendor\}|ATTRS\{idProduct\}|ENV\{[A-Z_]+\})(==|!=|\+=|=)"([^"]*)"$)re");
  std::set<std::string> ignored;
  int rules = 0;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    ++rules;
    std::map<std::string, std::string> values;
    bool matches = false, assigns = false;
    size_t at = 0;
    while (at <= line.size()) {
      const size_t comma = line.find(", ", at);
      const std::string part = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      std::smatch m;
      ASSERT_TRUE(std::regex_match(part, m, element)) << "not a rule element: " << part << " in " << line;
      (m[2] == "==" || m[2] == "!=" ? matches : assigns) = true;
      values[m[1]] = m[3];
      if (comma == std::string::npos) break;
      at = comma + 2;
    }
    EXPECT_TRUE(matches && assigns) << "a rule matches and assigns: " << line;
    if (!values.count("ENV{ID_MM_DEVICE_IGNORE}")) continue;
    EXPECT_EQ(values["ENV{ID_MM_DEVICE_IGNORE}"], "1") << line;
    const std::regex hex4("[0-9a-f]{4}");
    EXPECT_TRUE(std::regex_match(values["ATTRS{idVendor}"], hex4)) << line;
    EXPECT_TRUE(std::regex_match(values["ATTRS{idProduct}"], hex4)) << line;
    ignored.insert(values["ATTRS{idVendor}"] + "_" + values["ATTRS{idProduct}"]);
  }
  std::set<std::string> table;
  for (const poledrv::UsbIdRow& row : poledrv::kUsbIdTable) table.insert(host::Utf16ToUtf8(row.usbId));
  EXPECT_EQ(ignored, table);
  EXPECT_EQ(rules, 1 + static_cast<int>(table.size()));
  const std::string name = std::filesystem::path(UDEV_RULE).filename().string();
  constexpr int kFirstModemManagerRules = 77;
  EXPECT_LT(std::stoi(name), kFirstModemManagerRules) << name;
}

}  // namespace
