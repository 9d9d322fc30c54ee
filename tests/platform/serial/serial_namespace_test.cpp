// The COM namespace: mappings and the computed keys read through the
// ordinary registry calls.
#include <unistd.h>

#include <map>

#include "serial_test_support.h"

namespace {

using host::ComPortEntry;
using serialtest::SerialTest;

// Every value of a key as name -> text; the type of each must be REG_SZ.
std::map<std::string, std::string> Values(const std::string& path) {
  std::map<std::string, std::string> out;
  host::HKEY key = nullptr;
  if (host::RegOpenKey(host::HKEY_LOCAL_MACHINE, path, host::KEY_READ, &key) != host::ERROR_SUCCESS) {
    return out;
  }
  for (host::DWORD i = 0;; ++i) {
    char name[512];
    host::DWORD nameLength = sizeof name;
    uint8_t data[512];
    host::DWORD size = sizeof data;
    host::DWORD type = 0;
    if (host::RegEnumValue(key, i, name, &nameLength, &type, data, &size) != host::ERROR_SUCCESS) break;
    EXPECT_EQ(type, host::REG_SZ);
    out[std::string(name, nameLength)] = host::RegSzToUtf8(data, size);
  }
  host::RegCloseKey(key);
  return out;
}

TEST_F(SerialTest, MappingsRoundTripInNumberOrder) {
  ASSERT_EQ(host::MapComPort(12, "/dev/ttyUSB3", "067B_2303", "A9X", "/run/sig"), host::ERROR_SUCCESS);
  ASSERT_EQ(host::MapComPort(255, "/dev/ttyS9"), host::ERROR_SUCCESS);
  ASSERT_EQ(host::MapComPort(2, "/dev/ttyS1"), host::ERROR_SUCCESS);

  std::vector<ComPortEntry> ports = host::ListComPorts();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].number, 2);
  EXPECT_EQ(ports[1].number, 12);
  EXPECT_EQ(ports[2].number, 255);
  EXPECT_EQ(ports[1].device, "/dev/ttyUSB3");
  EXPECT_EQ(ports[1].usbId, "067b_2303") << "USB ids are stored lower-case";
  EXPECT_EQ(ports[1].instance, "A9X");
  EXPECT_EQ(ports[1].signalsFile, "/run/sig");
  EXPECT_FALSE(ports[1].present);

  std::string stored;
  ASSERT_EQ(host::RegGetString(host::HKEY_LOCAL_MACHINE,
                               "SYSTEM\\CurrentControlSet\\Control\\SerialPorts\\COM12", "UsbId", &stored),
            host::ERROR_SUCCESS);
  EXPECT_EQ(stored, "067b_2303");
}

TEST_F(SerialTest, RemappingDropsOldOptionalValues) {
  ASSERT_EQ(host::MapComPort(4, "/dev/ttyUSB0", "067b_2303", "X1", "/run/s"), host::ERROR_SUCCESS);
  ASSERT_EQ(host::MapComPort(4, "/dev/ttyS0"), host::ERROR_SUCCESS);
  ComPortEntry entry;
  ASSERT_EQ(host::LookupComPort(4, &entry), host::ERROR_SUCCESS);
  EXPECT_EQ(entry.device, "/dev/ttyS0");
  EXPECT_EQ(entry.usbId, "");
  EXPECT_EQ(entry.instance, "");
  EXPECT_EQ(entry.signalsFile, "");
}

TEST_F(SerialTest, InvalidMappingsAreRefusedAndStoreNothing) {
  struct Case {
    int number;
    const char* device;
    const char* usbId;
    const char* instance;
  } cases[] = {
      {0, "/dev/ttyS0", "", ""},          {256, "/dev/ttyS0", "", ""},
      {-3, "/dev/ttyS0", "", ""},         {5, "", "", ""},
      {5, "/dev/ttyS0", "67b_2303", ""},  {5, "/dev/ttyS0", "067b-2303", ""},
      {5, "/dev/ttyS0", "g67b_2303", ""}, {5, "/dev/ttyS0", "067b_23034", ""},
      {5, "/dev/ttyS0", "", "lonely"},    {5, "/dev/ttyS0", "067b_2303", "a\\b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " '" + c.device + "' '" + c.usbId + "' '" + c.instance + "'");
    EXPECT_EQ(host::MapComPort(c.number, c.device, c.usbId, c.instance), host::ERROR_INVALID_PARAMETER);
  }
  EXPECT_TRUE(host::ListComPorts().empty());
}

TEST_F(SerialTest, UnmapRemovesOnlyThatPort) {
  ASSERT_EQ(host::MapComPort(3, "/dev/ttyS2"), host::ERROR_SUCCESS);
  ASSERT_EQ(host::MapComPort(30, "/dev/ttyS3"), host::ERROR_SUCCESS);
  EXPECT_EQ(host::UnmapComPort(3), host::ERROR_SUCCESS);
  EXPECT_EQ(host::UnmapComPort(3), host::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(host::UnmapComPort(0), host::ERROR_FILE_NOT_FOUND);
  ComPortEntry entry;
  EXPECT_EQ(host::LookupComPort(3, &entry), host::ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(host::ListComPorts().size(), 1u);
  EXPECT_EQ(host::ListComPorts()[0].number, 30);
}

TEST_F(SerialTest, FreeNumberIsTheLowestGap) {
  EXPECT_EQ(host::FreeComPortNumber(), 1);
  host::MapComPort(1, "/dev/a");
  host::MapComPort(2, "/dev/b");
  host::MapComPort(4, "/dev/c");
  EXPECT_EQ(host::FreeComPortNumber(), 3);
}

TEST(ParseComName, AcceptsOnlyComNamesOneTo255) {
  const std::pair<const char*, int> cases[] = {
      {"COM1", 1},      {"com7", 7},   {"\\\\.\\COM12", 12}, {"COM255", 255}, {"COM256", 0},
      {"COM0", 0},      {"COM01", 0},  {"COM", 0},           {"COM1x", 0},    {"LPT1", 0},
      {"\\\\.\\COMa", 0}, {" COM1", 0}, {"COM-1", 0},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(host::ParseComName(text), number) << text;
}

TEST_F(SerialTest, SerialCommListsPresentPortsOnly) {
  auto pty = MapPty(12);
  ASSERT_EQ(host::MapComPort(3, dir_ + "/gone"), host::ERROR_SUCCESS);
  const std::string ptsName = "pts" + pty->slave().substr(pty->slave().rfind('/') + 1);

  std::map<std::string, std::string> values = Values("HARDWARE\\DEVICEMAP\\SERIALCOMM");
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"\\Device\\" + ptsName, "COM12"}}));

  // The key is never stored: writes are refused.
  EXPECT_NE(host::RegSetString(host::HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", "x", "COM9"),
            host::ERROR_SUCCESS);

  // The slave goes away with its master. Other programs on the machine may
  // be given the same pts number at once; the port is listed only while a
  // device stands at its path.
  const std::string slave = pty->slave();
  pty.reset();
  const bool listed = !Values("HARDWARE\\DEVICEMAP\\SERIALCOMM").empty();
  EXPECT_TRUE(!listed || access(slave.c_str(), F_OK) == 0) << slave << " is gone but COM12 is still listed";
}

TEST_F(SerialTest, AWatchedPortFollowsItsDeviceAndItsMapping) {
  serialtest::Pty first;
  serialtest::Pty second;
  ASSERT_TRUE(first.ok() && second.ok());
  const std::string link = dir_ + "/ttyWATCH";
  ASSERT_EQ(symlink(first.slave().c_str(), link.c_str()), 0);
  ASSERT_EQ(host::MapComPort(21, link), host::ERROR_SUCCESS);
  host::ComPortWatch watch(21);
  EXPECT_TRUE(watch.Present());
  EXPECT_TRUE(watch.Present()) << "asked again without a change";
  // Unplugged: the link goes.
  ASSERT_EQ(unlink(link.c_str()), 0);
  EXPECT_FALSE(watch.Present());
  // Plugged back on another tty behind the same name.
  ASSERT_EQ(symlink(second.slave().c_str(), link.c_str()), 0);
  EXPECT_TRUE(watch.Present());
  // The mapping moves to a path that does not exist; then it is removed.
  ASSERT_EQ(host::MapComPort(21, dir_ + "/elsewhere"), host::ERROR_SUCCESS);
  EXPECT_FALSE(watch.Present());
  ASSERT_EQ(host::MapComPort(21, link), host::ERROR_SUCCESS);
  EXPECT_TRUE(watch.Present());
  ASSERT_EQ(host::UnmapComPort(21), host::ERROR_SUCCESS);
  EXPECT_FALSE(watch.Present());
}

TEST_F(SerialTest, UsbEnumKeepsPortNamesOfAbsentDevices) {
  auto pty = MapPty(7, "DSR", "1f3c_0a11", "SN2");
  ASSERT_EQ(host::MapComPort(4, dir_ + "/unplugged", "1f3c_0a11", "SN1"), host::ERROR_SUCCESS);
  ASSERT_EQ(host::MapComPort(9, "/dev/ttyS4"), host::ERROR_SUCCESS);  // not USB: not listed

  // Lookups ignore case, as with the keys Windows writes in upper case.
  const std::string base = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1F3C&PID_0A11\\";
  EXPECT_EQ(Values(base + "SN1\\Device Parameters"),
            (std::map<std::string, std::string>{{"PortName", "COM4"}}));
  EXPECT_EQ(Values(base + "sn2\\Device Parameters"),
            (std::map<std::string, std::string>{{"PortName", "COM7"}}));

  host::HKEY key = nullptr;
  ASSERT_EQ(host::RegOpenKey(host::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\USB",
                             host::KEY_READ, &key),
            host::ERROR_SUCCESS);
  host::DWORD subkeys = 0;
  ASSERT_EQ(host::RegQueryInfoKey(key, &subkeys, nullptr, nullptr, nullptr, nullptr), host::ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 1u);
  host::RegCloseKey(key);
}

}  // namespace

TEST_F(SerialTest, NetworkPortsAreMappedByTheirAddress) {
  struct Case {
    const char* device;
    const char* problem;  // empty: accepted
  } cases[] = {
      {"rfc2217://127.0.0.1:4001", ""},
      {"RFC2217://display-server.local:2217", ""},
      {"tcp://[::1]:4002", ""},
      {"tcp://lane_7:65535", ""},
      {"rfc2217://127.0.0.1", "port number is missing"},
      {"rfc2217://:4001", "host is missing"},
      {"rfc2217://127.0.0.1:0", "1 to 65535"},
      {"rfc2217://127.0.0.1:65536", "1 to 65535"},
      {"rfc2217://127.0.0.1:4001/x", "nothing after it"},
      {"rfc2217://a b:4001", "letters, digits"},
      {"tcp://[::1:4002", "closing ]"},
      {"tcp://[]:4002", "not an IPv6 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_TRUE(host::IsNetworkDevice(c.device));
    const std::string problem = host::NetworkDeviceProblem(c.device);
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "");
      EXPECT_EQ(host::MapComPort(7, c.device), host::ERROR_SUCCESS);
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      EXPECT_EQ(host::MapComPort(7, c.device), host::ERROR_INVALID_PARAMETER);
    }
  }
  EXPECT_FALSE(host::IsNetworkDevice("/dev/ttyS0"));
  EXPECT_FALSE(host::IsNetworkDevice("http://127.0.0.1:80"));
  EXPECT_EQ(host::NetworkDeviceProblem("/dev/ttyS0"), "");
  EXPECT_EQ(host::NetworkDeviceProblem("/dev/serial/by-id/usb-a:b"), "");
  // Another scheme is no tty path either: a slip of the pen is refused, not
  // mapped as a path that the claim later calls missing.
  for (const char* device : {"rfc2271://host:4001", "http://127.0.0.1:80", "telnet+x.1://h:1"}) {
    SCOPED_TRACE(device);
    const std::string scheme = std::string(device).substr(0, std::string(device).find("://") + 3);
    EXPECT_EQ(host::NetworkDeviceProblem(device),
              "\"" + scheme + "\" names no kind of network port: a network port is rfc2217://HOST:PORT (a serial "
                               "server with RFC 2217, such as ser2net) or tcp://HOST:PORT (a raw socket)");
    EXPECT_EQ(host::MapComPort(9, device), host::ERROR_INVALID_PARAMETER);
  }
  host::ComPortEntry nothing;
  EXPECT_EQ(host::LookupComPort(9, &nothing), host::ERROR_FILE_NOT_FOUND) << "nothing was mapped";
  // A network port has no USB identity and no Signals file: its lines come
  // from its server.
  EXPECT_EQ(host::MapComPort(8, "rfc2217://127.0.0.1:4001", "0403_6001"), host::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(host::MapComPort(8, "rfc2217://127.0.0.1:4001", {}, {}, dir_ + "/signals"),
            host::ERROR_INVALID_PARAMETER);

  // Mapped, it is there whatever its server does: whether it answers shows
  // when it is opened.
  ASSERT_EQ(host::MapComPort(8, "rfc2217://127.0.0.1:4001"), host::ERROR_SUCCESS);
  host::ComPortEntry entry;
  ASSERT_EQ(host::LookupComPort(8, &entry), host::ERROR_SUCCESS);
  EXPECT_TRUE(entry.network);
  EXPECT_TRUE(entry.present);
  EXPECT_EQ(Values("HARDWARE\\DEVICEMAP\\SERIALCOMM"),
            (std::map<std::string, std::string>{{"\\Device\\NetCOM7", "COM7"}, {"\\Device\\NetCOM8", "COM8"}}));
  host::ComPortWatch watch(8);
  EXPECT_TRUE(watch.Present());
  EXPECT_TRUE(watch.ThroughConnection());
  ASSERT_EQ(host::UnmapComPort(8), host::ERROR_SUCCESS);
  EXPECT_FALSE(watch.Present());
  EXPECT_FALSE(watch.ThroughConnection());
}
