// Detection of serial hardware in a fake sysfs tree, and COM numbers that
// stay with their device across re-scans, unplugging and replugging.
#include <algorithm>

#include "serial/serial_scan.h"
#include "serial_test_support.h"

namespace {

using host::ComPortEntry;
using host::DetectedPort;

class ScanTest : public serialtest::SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    sys_ = std::make_unique<serialtest::FakeSysfs>(dir_ + "/sys");
  }
  std::vector<ComPortEntry> Scan() { return host::ScanSerialPorts(sys_->root(), sys_->dev()); }
  static const ComPortEntry* Find(const std::vector<ComPortEntry>& ports, const std::string& instance) {
    auto it = std::find_if(ports.begin(), ports.end(),
                           [&](const ComPortEntry& p) { return p.instance == instance; });
    return it == ports.end() ? nullptr : &*it;
  }
  std::unique_ptr<serialtest::FakeSysfs> sys_;
};

TEST_F(ScanTest, DetectsUartsAndUsbPortsWithTheirIdentity) {
  sys_->AddUart("ttyS0", "4");
  sys_->AddUart("ttyS1", "0");  // no UART behind it
  sys_->AddVirtual("ttyS2");
  sys_->AddVirtual("tty5");
  sys_->PlugUsb("ttyUSB0", "1-1.2", "067B", "2303", "A1B2");
  sys_->PlugUsb("ttyACM0", "1-1.3", "1f3c", "0a11", "");
  sys_->PlugUsb("ttyUSB1", "1-4", "0403", "6011", "FT77", 2);

  std::vector<DetectedPort> ports = host::DetectSerialPorts(sys_->root(), sys_->dev());
  struct Expected {
    const char* tty;
    const char* usbId;
    const char* instance;
  } expected[] = {
      {"ttyS0", "", ""},
      {"ttyUSB0", "067b_2303", "A1B2"},
      {"ttyUSB1", "0403_6011", "FT77&02"},
      {"ttyACM0", "1f3c_0a11", "1-1.3"},  // no serial number: the bus-port path
  };
  ASSERT_EQ(ports.size(), std::size(expected));
  for (size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(expected[i].tty);
    EXPECT_EQ(ports[i].ttyName, expected[i].tty);
    EXPECT_EQ(ports[i].device, sys_->dev() + "/" + expected[i].tty);
    EXPECT_EQ(ports[i].usbId, expected[i].usbId);
    EXPECT_EQ(ports[i].instance, expected[i].instance);
  }
}

TEST_F(ScanTest, TwoAdaptersWithOneSerialNumberStayApart) {
  sys_->PlugUsb("ttyUSB0", "1-1", "067b", "2303", "0");
  sys_->PlugUsb("ttyUSB1", "1-2", "067b", "2303", "0");
  std::vector<DetectedPort> ports = host::DetectSerialPorts(sys_->root(), sys_->dev());
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_NE(ports[0].instance, ports[1].instance);
}

TEST_F(ScanTest, UsbAdapterKeepsItsNumberAcrossRescanUnplugAndReplug) {
  sys_->AddUart("ttyS0", "4");
  sys_->PlugUsb("ttyUSB0", "1-1.2", "067b", "2303", "A1B2");

  std::vector<ComPortEntry> ports = Scan();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].number, 1);
  EXPECT_EQ(ports[0].device, sys_->dev() + "/ttyS0");
  EXPECT_EQ(ports[1].number, 2);
  EXPECT_EQ(ports[1].usbId, "067b_2303");
  EXPECT_EQ(ports[1].instance, "A1B2");
  EXPECT_TRUE(ports[1].present);

  // A second scan changes nothing.
  EXPECT_EQ(Scan().size(), 2u);
  ComPortEntry entry;
  ASSERT_EQ(host::LookupComPort(2, &entry), host::ERROR_SUCCESS);
  EXPECT_EQ(entry.instance, "A1B2");

  // Unplugged: the mapping stays, the port is absent.
  sys_->Unplug("ttyUSB0", "1-1.2");
  ports = Scan();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[1].number, 2);
  EXPECT_FALSE(ports[1].present);

  // Another adapter meanwhile gets a number of its own.
  sys_->PlugUsb("ttyUSB0", "1-3", "1f3c", "0a11", "D9");
  ports = Scan();
  ASSERT_EQ(ports.size(), 3u);
  const ComPortEntry* other = Find(ports, "D9");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->number, 3);
  EXPECT_EQ(other->device, sys_->dev() + "/ttyUSB0");
  const ComPortEntry* first = Find(ports, "A1B2");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->device, "") << "the old mapping no longer claims a path it lost";
  EXPECT_FALSE(first->present);

  // Replugged elsewhere under another tty name: the same number again.
  sys_->PlugUsb("ttyUSB1", "2-1", "067b", "2303", "A1B2");
  ports = Scan();
  ASSERT_EQ(ports.size(), 3u);
  first = Find(ports, "A1B2");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->number, 2);
  EXPECT_EQ(first->device, sys_->dev() + "/ttyUSB1");
  EXPECT_TRUE(first->present);
}

TEST_F(ScanTest, APortIsPresentOnlyWhileItsDeviceIsTheOneMapped) {
  setenv("POLEDRV_SYSFS_ROOT", sys_->root().c_str(), 1);
  sys_->PlugUsb("ttyUSB0", "1-1.2", "067b", "2303", "A1B2");
  ASSERT_EQ(Scan().size(), 1u);
  ComPortEntry entry;
  ASSERT_EQ(host::LookupComPort(1, &entry), host::ERROR_SUCCESS);
  EXPECT_TRUE(entry.present);

  // Before any rescan, another adapter takes the tty name the first one freed.
  sys_->Unplug("ttyUSB0", "1-1.2");
  sys_->PlugUsb("ttyUSB0", "1-3", "1f3c", "0a11", "D9");
  ASSERT_EQ(host::LookupComPort(1, &entry), host::ERROR_SUCCESS);
  EXPECT_EQ(entry.device, sys_->dev() + "/ttyUSB0");
  EXPECT_FALSE(entry.present) << "the port of another device counts as the display's";

  // The first adapter back on that name: present again.
  sys_->Unplug("ttyUSB0", "1-3");
  sys_->PlugUsb("ttyUSB0", "1-1.2", "067b", "2303", "A1B2");
  ASSERT_EQ(host::LookupComPort(1, &entry), host::ERROR_SUCCESS);
  EXPECT_TRUE(entry.present);
}

TEST_F(ScanTest, NewDevicesTakeTheLowestFreeNumberBesideManualMappings) {
  ASSERT_EQ(host::MapComPort(1, "/dev/pts/77"), host::ERROR_SUCCESS);
  ASSERT_EQ(host::MapComPort(3, "/dev/pts/78"), host::ERROR_SUCCESS);
  sys_->AddUart("ttyS0", "4");
  sys_->AddUart("ttyS1", "4");
  std::vector<ComPortEntry> ports = Scan();
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[1].number, 2);
  EXPECT_EQ(ports[1].device, sys_->dev() + "/ttyS0");
  EXPECT_EQ(ports[3].number, 4);
  EXPECT_EQ(ports[3].device, sys_->dev() + "/ttyS1");
}

TEST_F(ScanTest, AdapterMappedByHandUnderItsPathIsAdopted) {
  ASSERT_EQ(host::MapComPort(6, sys_->dev() + "/ttyUSB0"), host::ERROR_SUCCESS);
  sys_->PlugUsb("ttyUSB0", "1-1", "067b", "2303", "Q1");
  std::vector<ComPortEntry> ports = Scan();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].number, 6);
  EXPECT_EQ(ports[0].usbId, "067b_2303");
  EXPECT_EQ(ports[0].instance, "Q1");
}

// Reading the computed keys brings the mappings up to date by itself.
TEST_F(ScanTest, ReadingTheUsbKeysScansTheSysfsTree) {
  setenv("POLEDRV_SYSFS_ROOT", sys_->root().c_str(), 1);
  sys_->PlugUsb("ttyACM0", "3-2", "1f3c", "0a16", "K5");
  std::string port;
  EXPECT_EQ(host::RegGetString(host::HKEY_LOCAL_MACHINE,
                               "SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_1f3c&Pid_0a16\\K5\\Device Parameters",
                               "PortName", &port),
            host::ERROR_SUCCESS);
  EXPECT_EQ(port, "COM1");
  ComPortEntry entry;
  ASSERT_EQ(host::LookupComPort(1, &entry), host::ERROR_SUCCESS);
  EXPECT_EQ(entry.device, "/dev/ttyACM0");
}

}  // namespace
