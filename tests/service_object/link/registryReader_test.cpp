// CRegistryReader against a private registry and the COM namespace.
#include "link/registryReader.h"
#include "platform/serial/serial_test_support.h"

namespace {

using poledrv::CRegistryReader;

// Checks the registry reader's three jobs: reading a device value as text, finding a serial port
// by name, and walking the instances of a USB id by index. Tests store values directly or through
// SetDeviceValue and map ports with MapPty or MapComPort, then compare what the reader returns; an
// empty string or 0 means nothing was found. The prefix ends in a backslash, so a device name is
// appended to it as it stands.
constexpr const char* kDeviceKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\";

class RegistryReaderTest : public serialtest::SerialTest {
 protected:
  // Stores raw bytes under any type, which a plain string write could not do. RegCreateKey also
  // opens a key that exists, so repeated calls add values to the same device.
  void SetDeviceValue(const std::string& device, const std::string& name, host::DWORD type,
                      const std::vector<uint8_t>& data) {
    host::HKEY key = nullptr;
    ASSERT_EQ(host::RegCreateKey(host::HKEY_LOCAL_MACHINE, kDeviceKey + device, 0, host::KEY_ALL_ACCESS,
                                 &key, nullptr),
              host::ERROR_SUCCESS);
    ASSERT_EQ(host::RegSetValue(key, name, type, data.data(), static_cast<host::DWORD>(data.size())),
              host::ERROR_SUCCESS);
    host::RegCloseKey(key);
  }
  CRegistryReader reader_;
};

TEST_F(RegistryReaderTest, ReadDeviceValueTakesTheDataAsText) {
  ASSERT_EQ(host::RegSetString(host::HKEY_LOCAL_MACHINE, std::string(kDeviceKey) + "KR412", "Port", "COM12"),
            host::ERROR_SUCCESS);
  // The bytes are UTF-16, low byte first: '4',0 and '2',0 give "42", and the fifth byte has no
  // partner.
  SetDeviceValue("KR412", "Odd", host::REG_BINARY, {'4', 0, '2', 0, '7'});
  SetDeviceValue("KR412", "Number", host::REG_DWORD, {'B', 0, 'A', 0});
  SetDeviceValue("KR412", "Cut", host::REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0});
  SetDeviceValue("KR412", "Empty", host::REG_SZ, {});

  EXPECT_EQ(reader_.ReadDeviceValue(u"KR412", u"Port"), u"COM12");
  EXPECT_EQ(reader_.ReadDeviceValue(u"KR412", u"Odd"), u"42") << "an odd last byte is no character";
  EXPECT_EQ(reader_.ReadDeviceValue(u"KR412", u"Number"), u"BA") << "the type is not examined";
  EXPECT_EQ(reader_.ReadDeviceValue(u"KR412", u"Cut"), u"a") << "up to the first NUL";
  EXPECT_EQ(reader_.ReadDeviceValue(u"KR412", u"Empty"), u"");
  EXPECT_EQ(reader_.ReadDeviceValue(u"KR412", u"Missing"), u"");
  // LastStatus tells a missing value from an empty one, since both read as an empty string. It
  // belongs to the latest read, so it is checked right after it.
  EXPECT_NE(reader_.LastStatus(), host::ERROR_SUCCESS);
  EXPECT_EQ(reader_.ReadDeviceValue(u"KR999", u"Port"), u"");
  EXPECT_EQ(reader_.LastStatus(), host::ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryReaderTest, FindSerialCommPortMatchesWholeNameWithCase) {
  auto com5 = MapPty(5);
  auto com12 = MapPty(12);
  ASSERT_EQ(host::MapComPort(3, dir_ + "/absent"), host::ERROR_SUCCESS);

  EXPECT_EQ(reader_.FindSerialCommPort(u"COM12"), 12);
  EXPECT_EQ(reader_.FindSerialCommPort(u"COM5"), 5);
  EXPECT_EQ(reader_.FindSerialCommPort(u"com12"), 0) << "case differs";
  EXPECT_EQ(reader_.FindSerialCommPort(u"COM1"), 0) << "prefix of COM12";
  EXPECT_EQ(reader_.FindSerialCommPort(u"COM3"), 0) << "mapped but not present";
  EXPECT_EQ(reader_.FindSerialCommPort(u""), 0);
}

TEST_F(RegistryReaderTest, UsbInstancesAndTheirPorts) {
  // SN1 is mapped before SN2, and the indexes 0 and 1 below follow that order. An unplugged
  // instance still counts and still has a port name.
  ASSERT_EQ(host::MapComPort(4, dir_ + "/unplugged", "1f3c_0a11", "SN1"), host::ERROR_SUCCESS);
  auto com7 = MapPty(7, "DSR", "1f3c_0a11", "SN2");

  EXPECT_EQ(reader_.CountUsbInstances(u"1f3c_0a11"), 2);
  EXPECT_EQ(reader_.CountUsbInstances(u"1F3C_0A11"), 2) << "key names ignore case";
  EXPECT_EQ(reader_.CountUsbInstances(u"1f3c_0a12"), 0);
  EXPECT_EQ(reader_.CountUsbInstances(u""), 0);

  poledrv::UsbInstancePort first = reader_.GetUsbInstancePort(u"1f3c_0a11", 0);
  EXPECT_EQ(first.instanceName, u"SN1");
  EXPECT_EQ(first.portName, u"COM4");
  poledrv::UsbInstancePort second = reader_.GetUsbInstancePort(u"1f3c_0a11", 1);
  EXPECT_EQ(second.instanceName, u"SN2");
  EXPECT_EQ(second.portName, u"COM7");
  // With two instances, 2 is the first index past the end and -1 lies below the start.
  for (int index : {2, -1}) {
    poledrv::UsbInstancePort none = reader_.GetUsbInstancePort(u"1f3c_0a11", index);
    EXPECT_EQ(none.instanceName, u"") << index;
    EXPECT_EQ(none.portName, u"") << index;
  }
  EXPECT_EQ(reader_.GetUsbInstancePort(u"067b_2303", 0).instanceName, u"");
}

}  // namespace
