// Choosing the port at claim time, in both discovery modes.
#include "link/commPort.h"
#include "link/portChoice.h"
#include "platform/serial/serial_test_support.h"
#include "sys/text.h"

namespace {

using poledrv::ChoosePort;
using poledrv::MissingValue;
using poledrv::PortChoice;

// Checks which port, name, rate, USB id and extended code ChoosePort returns for given registry
// values and mapped COM ports. A test first stores device values or maps ports, then calls Choose,
// which passes the fixture's reader, a model, a mode and a starting PortChoice. Mode 0 takes port
// and rate from the device key, mode 1 looks for a present USB port by the model's ids, and mode
// -1 fills in only the name. The starting choice matters because fields a mode does not set come
// back unchanged.
class PortChoiceTest : public serialtest::SerialTest {
 protected:
  // A failed ASSERT_EQ leaves only this helper, so the calling test runs on without the value.
  void SetDeviceValue(const std::string& device, const std::string& name, const std::string& text) {
    ASSERT_EQ(host::RegSetString(host::HKEY_LOCAL_MACHINE,
                                 "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\" + device, name, text),
              host::ERROR_SUCCESS);
  }
  PortChoice Choose(std::u16string_view device, std::u16string_view model, int mode,
                    PortChoice current = {}) {
    return ChoosePort(reader_, device, model, mode, std::move(current));
  }
  poledrv::CRegistryReader reader_;
};

TEST_F(PortChoiceTest, DeviceKeyGivesPortAndRate) {
  struct Case {
    const char* port;   // null: no value
    const char* baud;   // null: no value
    int number;
    int rate;
    MissingValue missing;
  } cases[] = {
      {"COM12", "19200", 12, 19200, MissingValue::None},
      {"COM3", "9600", 3, 9600, MissingValue::None},
      {"COMX", "9600", 0, 9600, MissingValue::None},
      {"COM4", "fast", 4, 0, MissingValue::None},  // handed on as 0; the open refuses it
      {"COM4", " 38400 bps", 4, 38400, MissingValue::None},
      {nullptr, "9600", -1, -1, MissingValue::Port},
      {"", "9600", -1, -1, MissingValue::Port},
      {"COM4", nullptr, 4, -1, MissingValue::BaudRate},
      {"COM4", "", 4, -1, MissingValue::BaudRate},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string device = "dev" + std::to_string(n++);
    SCOPED_TRACE(device);
    if (c.port) SetDeviceValue(device, "Port", c.port);
    if (c.baud) SetDeviceValue(device, "BaudRate", c.baud);
    PortChoice before;
    before.portNumber = -1;  // fields the failing step does not reach stay as they were
    before.baudRate = -1;
    before.vidPid = u"067b_2303";
    PortChoice chosen = Choose(host::Utf8ToUtf16(device), u"KR412", 0, before);
    EXPECT_EQ(chosen.missing, c.missing);
    EXPECT_EQ(chosen.portNumber, c.number);
    EXPECT_EQ(chosen.baudRate, c.rate);
    EXPECT_EQ(chosen.portName, host::Utf8ToUtf16(c.port ? c.port : ""));
    EXPECT_EQ(chosen.vidPid, u"067b_2303");
  }
}

TEST_F(PortChoiceTest, RateThatIsNotANumberMakesTheOpenFail) {
  auto pty = MapPty(4);
  SetDeviceValue("D", "Port", "COM4");
  SetDeviceValue("D", "BaudRate", "fast");
  PortChoice chosen = Choose(u"D", u"KR412", 0);
  ASSERT_EQ(chosen.missing, MissingValue::None);
  EXPECT_EQ(chosen.baudRate, 0);
  poledrv::CCommPort port;
  EXPECT_FALSE(port.Open(chosen.portNumber, chosen.baudRate));
}

TEST_F(PortChoiceTest, UsbSearchSkipsAnUnpluggedFirstInstance) {
  SetDeviceValue("ZT POS Pole Display", "Port", "COM1");
  ASSERT_EQ(host::MapComPort(4, dir_ + "/unplugged", "1f3c_0a11", "SN1"), host::ERROR_SUCCESS);
  auto com7 = MapPty(7, "DSR", "1f3c_0a11", "SN2");

  PortChoice chosen = Choose(u"ZT POS Pole Display", u"KR412", 1);
  EXPECT_EQ(chosen.missing, MissingValue::None);
  EXPECT_EQ(chosen.portNumber, 7);
  EXPECT_EQ(chosen.portName, u"COM7");
  EXPECT_EQ(chosen.baudRate, 9600);
  EXPECT_EQ(chosen.vidPid, u"1f3c_0a11");

  poledrv::CCommPort port;
  EXPECT_TRUE(port.Open(chosen.portNumber, chosen.baudRate));
}

TEST_F(PortChoiceTest, UsbSearchWithoutAPresentPortEndsWithPortZero) {
  SetDeviceValue("U", "Port", "COM2");
  ASSERT_EQ(host::MapComPort(4, dir_ + "/unplugged", "1f3c_0a11", "SN1"), host::ERROR_SUCCESS);
  ASSERT_EQ(host::MapComPort(5, dir_ + "/unplugged2", "1f3c_0a12", "SN3"), host::ERROR_SUCCESS);
  PortChoice before;
  before.portNumber = 9;
  before.baudRate = 19200;
  PortChoice chosen = Choose(u"U", u"KR412", 1, before);
  EXPECT_EQ(chosen.missing, MissingValue::None);
  EXPECT_EQ(chosen.portNumber, 0);
  EXPECT_EQ(chosen.portName, u"COM2") << "the device key's Port value, unused";
  EXPECT_EQ(chosen.baudRate, 19200) << "not read in this mode";
  EXPECT_EQ(chosen.vidPid, u"1f3c_0a12") << "the last row tried";
}

TEST_F(PortChoiceTest, ModelWithoutUsbIdsSearchesNothing) {
  auto pty = MapPty(3, "DSR", "067b_2303", "A");
  PortChoice before;
  before.vidPid = u"1f3c_0a13";
  before.portNumber = 3;
  PortChoice chosen = Choose(u"KR605", u"KR605", 1, before);
  EXPECT_EQ(chosen.missing, MissingValue::None) << "a missing Port or BaudRate is no error here";
  EXPECT_EQ(chosen.portNumber, 0);
  EXPECT_EQ(chosen.vidPid, u"1f3c_0a13");
}

TEST_F(PortChoiceTest, NormalTriesTheBridgeChipBeforeItsOwnId) {
  // The bridge on COM8 wins although COM2 has the lower number.
  auto bridge = MapPty(8, "DSR", "067b_2303", "B1");
  auto own = MapPty(2, "DSR", "1f3c_0a17", "N1");
  PortChoice chosen = Choose(u"N", u"Normal", 1);
  EXPECT_EQ(chosen.portNumber, 8);
  EXPECT_EQ(chosen.vidPid, u"067b_2303");

  // The bridge is unplugged: its device is gone. (Closing its pty would free
  // the pty's number for another process's next pty, which the port would
  // then find.)
  ASSERT_EQ(host::MapComPort(8, dir_ + "/unplugged", "067b_2303", "B1"), host::ERROR_SUCCESS);
  chosen = Choose(u"N", u"Normal", 1);
  EXPECT_EQ(chosen.portNumber, 2);
  EXPECT_EQ(chosen.portName, u"COM2");
  EXPECT_EQ(chosen.vidPid, u"1f3c_0a17");
}

TEST_F(PortChoiceTest, ModelNamesAreComparedWithCase) {
  auto pty = MapPty(6, "DSR", "1f3c_0a11", "K");
  EXPECT_EQ(Choose(u"D", u"kr412", 1).portNumber, 0);
  EXPECT_EQ(Choose(u"D", u"KR412", 1).portNumber, 6);
}

TEST_F(PortChoiceTest, OtherModesOnlyReadThePortName) {
  SetDeviceValue("D", "Port", "COM5");
  SetDeviceValue("D", "BaudRate", "9600");
  PortChoice before;
  before.portNumber = 11;
  before.baudRate = 1200;
  PortChoice chosen = Choose(u"D", u"KR412", -1, before);
  EXPECT_EQ(chosen.missing, MissingValue::None);
  EXPECT_EQ(chosen.portName, u"COM5");
  EXPECT_EQ(chosen.portNumber, 11);
  EXPECT_EQ(chosen.baudRate, 1200);
}

}  // namespace
