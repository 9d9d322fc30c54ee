// ClaimDevice and ReleaseDevice against simulated displays on real
// pseudo-terminals: the bytes each claim sends, the firmware version, the
// code pages and screen modes it learns, and its failures.
#include "claim_test_support.h"

#include "core/opos.h"
#include "sys/debug.h"
#include "sys/time.h"

namespace claimtest {
namespace {

using polesim::CodePageEntry;
using polesim::DefaultSettings;
using polesim::Model;
using polesim::Settings;

struct SerialCase {
  const char* title;
  Model model;
  std::string firmware;                  // the display's version text
  std::vector<CodePageEntry> codePages;  // the display's own list
  std::string device;
  std::vector<Value> key;  // beyond ProgID, Port and BaudRate
  Bytes sent;
  int32_t firmwareVersion;
  std::string table;
  std::u16string characterSetList;
  int32_t characterSet;
  int32_t conversionCodePage;
  bool unicodeMode;
  std::u16string screenModes;
};

class ClaimTest : public ClaimFixture {
 protected:
  static constexpr int kCom = 7;
  // How long a claim waits for the answer to its probe.
  static constexpr int64_t kProbeWaitMs = 3000;

  // A display of `settings` on COM7 whose device key names it, at the
  // display's speed unless baud says otherwise; the object is opened, not
  // claimed.
  void Prepare(const Settings& settings, const std::string& device, std::vector<Value> key = {},
               int baud = 0) {
    StartDisplay(settings, kCom);
    WriteSerialKey(device, kCom, std::to_string(baud != 0 ? baud : settings.baud), std::move(key));
    NewDisplay();
    ASSERT_EQ(Open(host::Utf8ToUtf16(device)), opos::OPOS_SUCCESS);
  }
};

TEST_F(ClaimTest, SerialDisplaysByModelAndFirmware) {
  const std::vector<CodePageEntry> two = {{0x00, 437}, {0x10, 1252}};
  const SerialCase cases[] = {
      {"KR412 answers its version and lists two tables", Model::KR412, "13100", two, "KR412", {},
       Cat({kShortId, kListQuery, kAck, kReset, kReset, kReset}), 13100, "0:{437,0} 1:{1252,16} ",
       u"437,1252,", 437, 437, false, u"2x20"},
      {"a display without a model of its own", Model::Normal, "100", two, "Pole",
       {{"DeviceModel", "Normal"}}, Cat({kShortId, kListQuery, kAck, kReset, kReset, kReset}), 100,
       "0:{437,0} 1:{1252,16} ", u"437,1252,", 437, 437, false, u""},
      {"KR517 before Unicode firmware asks which table is in force", Model::KR517, "226001",
       {{0x00, 437}, {0x33, 932}}, "KR517", {},
       Cat({kShortId, kListQuery, kAck, kReset, kReset, kCodePageQuery, kReset}), 226001,
       "0:{437,0} 1:{932,244} ", u"437,932,", 437, 437, false, u"2x20"},
      {"KR517 with Unicode firmware; 1001 is the katakana table", Model::KR517, "227001",
       {{0x00, 437}, {0x05, 1001}}, "KR517", {},
       Cat({kShortId, kListQuery, kAck, kReset, kReset, kCodePageQuery, kReset}), 227001,
       "0:{437,0} 1:{9320,244} ", u"437,9320,", 437, 997, true, u"2x20"},
      {"KRM517 skips four header bytes and the dots", Model::KRM517, "2.27.001", two, "KRM517", {},
       Cat({kLongId, kListQuery, kAck, kReset, kReset, kReset}), 227001, "0:{437,0} 1:{1252,16} ",
       u"437,1252,", 437, 997, true, u"2x20"},
      {"KRM517 whose first table is right-to-left stays out of Unicode mode", Model::KRM517,
       "2.27.001", {{49, 1255}, {0, 437}}, "KRM517", {},
       Cat({kLongId, kListQuery, kAck, kReset, kReset, kReset}), 227001, "0:{1255,49} 1:{437,0} ",
       u"1255,437,", 1255, 1255, false, u"2x20"},
      {"KN640 reads its screen modes", Model::KN640, "1.10.002", two, "KN640", {},
       Cat({kLongId, kListQuery, kAck, kReset, kReset, kScreenModeList, kReset}), 110002,
       "0:{437,0} 1:{1252,16} ", u"437,1252,", 437, 437, false, u"4x30,3x30,2x20"},
      {"KT708 reads after the unit separator and takes the device key's lists", Model::KT708,
       "1.20.003", two, "KT708",
       {{"DeviceModel", "KT708"}, {"CodepageList", "437,,850"}, {"CodepageCmdIndex", "0,7,2"}},
       Cat({kLongId, kReset, kReset, kReset, kReset}), 120003, "0:{437,0} 1:{0,7} 2:{850,2} ",
       u"437,850,", 437, 437, false, u"3x32,4x32,2x20"},
  };
  for (const SerialCase& c : cases) {
    SCOPED_TRACE(c.title);
    Settings settings = DefaultSettings(c.model);
    settings.firmware = c.firmware;
    settings.codePages = c.codePages;
    Prepare(settings, c.device, c.key);
    HRESULT status = -1;
    ASSERT_EQ(Claim(&status), opos::OPOS_SUCCESS);
    CPOSLDisplay& d = Display();
    EXPECT_EQ(status, host::S_OK);
    EXPECT_TRUE(d.Claimed);
    EXPECT_EQ(Hex(Sent(0, c.sent.size())), Hex(c.sent));
    EXPECT_EQ(d.firmwareVersion, c.firmwareVersion);
    EXPECT_EQ(TableText(d.codePageTable), c.table);
    EXPECT_EQ(d.codePageListText, c.characterSetList);
    EXPECT_EQ(d.CharacterSet, c.characterSet);
    EXPECT_EQ(d.conversionCodePage, c.conversionCodePage);
    EXPECT_EQ(d.unicodeMode, c.unicodeMode);
    EXPECT_EQ(d.ScreenModeList, c.screenModes);
    EXPECT_FALSE(d.portBusy.IsSet());
    EXPECT_EQ(Release(), opos::OPOS_SUCCESS);
  }
}

TEST_F(ClaimTest, KR472IsProbedInsteadOfIdentified) {
  // Device name KR472 skips the identification; a flood of answers to the
  // probe ends its wait early, and the code pages come from the device key.
  Settings settings = DefaultSettings(Model::KR412);
  settings.probe = polesim::ProbeReply::Flood;
  Prepare(settings, "KR472", {{"CodepageList", "437,,850"}, {"CodepageCmdIndex", ""}});
  ASSERT_EQ(Claim(), opos::OPOS_SUCCESS);
  const Bytes expected = Cat({kProbe, kReset, kReset, kReset, kReset});
  EXPECT_EQ(Hex(Sent(0, expected.size())), Hex(expected));
  EXPECT_EQ(Display().firmwareVersion, 0);
  EXPECT_EQ(TableText(Display().codePageTable), "0:{437,0} 1:{0,-1} 2:{850,2} ");
  EXPECT_EQ(Display().codePageListText, u"437,850,");
  EXPECT_EQ(Display().CharacterSet, 437);
}

// The two cases that wait out the whole probe.
TEST_F(ClaimTest, KR472WithoutAcknowledgementFailsAfterTheProbeWait) {
  Settings settings = DefaultSettings(Model::KR412);
  settings.probe = polesim::ProbeReply::Silent;
  Prepare(settings, "KR472", {{"CodepageList", "437,,850"}});
  HRESULT status = -1;
  {
    // A display that never answers takes the whole probe wait, on virtual
    // time: the clock moves by the sleeps the claim asks for.
    host::ScopedVirtualTime time;
    EXPECT_EQ(Claim(&status), opos::OPOS_E_FAILURE);
    EXPECT_GE(host::Clock(), kProbeWaitMs);
  }
  EXPECT_EQ(status, opos::OPOS_E_FAILURE);
  EXPECT_EQ(Display().ResultCodeExtended, opos::EXT_PROBE_NOT_ACKNOWLEDGED);
  EXPECT_FALSE(Display().Claimed);
  EXPECT_EQ(Hex(Sent(0, 4)), Hex(Cat({kProbe, kReset})));
  EXPECT_TRUE(Display().commPort.IsOpen()) << "a failed claim leaves the port open";

  // One acknowledgement after the whole wait is enough. The claim was slow,
  // so the code-page list text stays as the device key gave it.
  Sim().Change([](polesim::Display& d) { d.SetProbeReply(polesim::ProbeReply::Ack); });
  const size_t before = Sim().BytesReceived();
  EXPECT_EQ(Claim(), opos::OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent(before, 6)), Hex(Cat({kProbe, kReset, kReset})));
  EXPECT_EQ(TableText(Display().codePageTable), "0:{437,0} 1:{0,-1} 2:{850,2} ");
  EXPECT_EQ(Display().codePageListText, u"437,,850");
}

struct UsbCase {
  const char* title;
  Model model;
  std::string usbId;
  std::string firmware;
  Bytes sent;
  int32_t firmwareVersion;
  std::u16string characterSetList;
  std::vector<std::pair<size_t, CPOSLDisplay::CodePageEntry>> entries;  // spot checks
};

TEST_F(ClaimTest, UsbDisplaysTakeTheBuiltInTables) {
  const std::u16string tableD = u"437,9320,850,860,863,865,1252,866,852,858,1253,1255,1257,1258,";
  const std::u16string tableE =
      u"437,9320,850,860,863,865,851,853,857,737,1252,866,852,858,874,720,775,855,861,862,864,869,"
      u"1250,1251,1253,1254,1255,1256,1257,1258,950,936,949,932,";
  const UsbCase cases[] = {
      {"KR412 from version 13000: table D", Model::KR412, "1f3c_0a11", "13000",
       Cat({kShortId, kReset, kReset, kReset}), 13000, tableD, {{6, {1252, 16}}, {14, {-1, -1}}}},
      {"KRM412 below 13000 must answer the probe: table C", Model::KRM412, "1f3c_0a15", "12900",
       Cat({kShortId, kProbe, kReset, kReset, kReset}), 12900,
       u"437,858,865,866,863,852,1255,1257,1253,9320,1252,", {{4, {0, 4}}, {12, {-1, -1}}}},
      {"KR517 below 227000: table A and the double-byte tables", Model::KR517, "1f3c_0a13", "226999",
       Cat({kShortId, kReset, kReset, kReset}), 226999,
       u"437,1252,852,1257,863,1253,1255,9320,865,866,858,1258,874,950,936,949,932,",
       {{3, {-1, -1}}, {22, {9320, 22}}, {38, {-1, -1}}, {39, {950, 0xFC}}, {42, {932, 0xFF}}}},
      {"KR517 from 227000: table E", Model::KR517, "1f3c_0a14", "227000",
       Cat({kShortId, kReset, kReset, kReset}), 227000, tableE, {{33, {932, 244}}, {34, {-1, -1}}}},
      {"KRM517 below 128000: table B", Model::KRM517, "1f3c_0a16", "1.27.999",
       Cat({kLongId, kReset, kReset, kReset}), 127999,
       u"437,1252,852,1251,1257,863,1253,1255,9320,865,866,", {{30, {866, 30}}, {35, {-1, -1}}}},
      {"KRM517 from 128000: table E", Model::KRM517, "1f3c_0a16", "1.28.000",
       Cat({kLongId, kReset, kReset, kReset}), 128000, tableE, {{0, {437, 0}}}},
  };
  for (const UsbCase& c : cases) {
    SCOPED_TRACE(c.title);
    Settings settings = DefaultSettings(c.model);
    settings.firmware = c.firmware;
    polesim::PtyOptions usb;
    usb.usbId = c.usbId;
    usb.instance = "SIM0001";
    StartDisplay(settings, 11, usb);
    const std::string model(polesim::ModelName(c.model));
    WriteKey("ZTDisplay", {{"", kOemProgId}, {"DeviceModel", model}});
    NewDisplay();
    ASSERT_EQ(Open(u"ZTDisplay"), opos::OPOS_SUCCESS);
    ASSERT_EQ(Claim(), opos::OPOS_SUCCESS);
    CPOSLDisplay& d = Display();
    EXPECT_EQ(d.portName, u"COM11");
    EXPECT_EQ(d.baudRate, 9600);
    EXPECT_EQ(d.vidPid, host::Utf8ToUtf16(c.usbId));
    EXPECT_EQ(Hex(Sent(0, c.sent.size())), Hex(c.sent));
    EXPECT_EQ(d.firmwareVersion, c.firmwareVersion);
    EXPECT_EQ(d.codePageListText, c.characterSetList);
    for (const auto& [position, entry] : c.entries) {
      EXPECT_EQ(d.codePageTable[position].codePage, entry.codePage) << "entry " << position;
      EXPECT_EQ(d.codePageTable[position].commandIndex, entry.commandIndex) << "entry " << position;
    }
    EXPECT_EQ(Release(), opos::OPOS_SUCCESS);
  }
}

struct FailureCase {
  const char* title;
  std::vector<Value> key;  // of device "Pole"
  bool display;            // a display on COM5
  int32_t extended;
  HRESULT status;
};

TEST_F(ClaimTest, FailuresNameTheirSite) {
  Settings silent = DefaultSettings(Model::KRM412);
  silent.firmware = "12900";
  silent.probe = polesim::ProbeReply::Silent;
  const FailureCase cases[] = {
      {"no Port value", {{"", kProgId}, {"BaudRate", "9600"}}, false, opos::EXT_NO_PORT_VALUE,
       opos::OPOS_E_FAILURE},
      {"an empty Port value", {{"", kProgId}, {"Port", ""}, {"BaudRate", "9600"}}, false,
       opos::EXT_NO_PORT_VALUE, opos::OPOS_E_FAILURE},
      {"no BaudRate value", {{"", kProgId}, {"Port", "COM5"}}, true, opos::EXT_NO_BAUD_RATE_VALUE,
       opos::OPOS_E_FAILURE},
      {"a port that does not exist", {{"", kProgId}, {"Port", "COM6"}, {"BaudRate", "9600"}}, true,
       opos::EXT_PORT_OPEN_FAILED, opos::OPOS_E_FAILURE},
      {"a rate the port refuses", {{"", kProgId}, {"Port", "COM5"}, {"BaudRate", "fast"}}, true,
       opos::EXT_PORT_OPEN_FAILED, opos::OPOS_E_FAILURE},
      {"a USB model without a USB id", {{"", kOemProgId}, {"DeviceModel", "KR605"}}, true,
       opos::EXT_PORT_OPEN_FAILED, opos::OPOS_E_FAILURE},
      // The one failure the frame reports with S_OK.
      {"an older USB display that ignores the probe", {{"", kOemProgId}, {"DeviceModel", "KRM412"}},
       true, opos::EXT_PROBE_UNANSWERED, host::S_OK},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.title);
    sim_.reset();
    if (c.display) {
      polesim::PtyOptions usb;
      usb.usbId = "1f3c_0a15";
      usb.instance = "SIM0002";
      StartDisplay(silent, 5, usb);
    }
    host::RegDeleteTree(host::HKEY_LOCAL_MACHINE, std::string(kLineDisplayKey) + "Pole");
    WriteKey("Pole", c.key);
    NewDisplay();
    ASSERT_EQ(Open(u"Pole"), opos::OPOS_SUCCESS);
    HRESULT status = -1;
    EXPECT_EQ(Claim(&status), opos::OPOS_E_FAILURE);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Display().ResultCode, opos::OPOS_E_FAILURE);
    EXPECT_EQ(Display().ResultCodeExtended, c.extended);
    EXPECT_FALSE(Display().Claimed);
    EXPECT_TRUE(Display().monitorExited) << "no monitor after a failed claim";
  }
}

TEST_F(ClaimTest, AClaimAfterARefusedOpenShowsTheMessageAndFails) {
  Prepare(DefaultSettings(Model::KR412), "KR412");
  ASSERT_EQ(Claim(), opos::OPOS_SUCCESS);
  ASSERT_EQ(Release(), opos::OPOS_SUCCESS);
  WriteKey("KR412", {{"", "Other.Display.1"}});
  ASSERT_EQ(Open(u"KR412"), opos::OPOS_E_ILLEGAL);

  std::vector<std::pair<std::string, std::string>> boxes;
  auto previous = host::SetMessageBoxHandler([&](const std::string& caption, const std::string& text) {
    boxes.emplace_back(caption, text);
    return host::IDOK;
  });
  const size_t before = Sim().BytesReceived();
  HRESULT status = -1;
  EXPECT_EQ(Claim(&status), opos::OPOS_E_FAILURE);
  host::SetMessageBoxHandler(previous);
  EXPECT_EQ(status, opos::OPOS_E_FAILURE);
  EXPECT_EQ(Display().ResultCodeExtended, opos::EXT_DISCOVERY_MODE_UNSETTLED);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, "SO:Claim");
  EXPECT_EQ(boxes[0].second, "GetCodepageList=0");
  EXPECT_EQ(Hex(Sent(before, kShortId.size())), Hex(kShortId)) << "identified, then nothing more";
}

TEST_F(ClaimTest, ASecondClaimSendsNothingAndAReleaseStartsAfresh) {
  Prepare(DefaultSettings(Model::KR412), "KR412");
  EXPECT_EQ(Release(), opos::OPOS_SUCCESS) << "release without a claim";
  ASSERT_EQ(Claim(), opos::OPOS_SUCCESS);
  // The factory list of fourteen tables: thirteen acknowledgements.
  const Bytes claim = Cat({kShortId, kListQuery, Bytes(13, 0xAA), kReset, kReset, kReset});
  const Bytes first = Sent(0, claim.size());
  ASSERT_EQ(Hex(first), Hex(claim));

  EXPECT_EQ(Claim(), opos::OPOS_SUCCESS);
  EXPECT_EQ(Display().ResultCode, opos::OPOS_SUCCESS);
  EXPECT_EQ(Sent().size(), first.size()) << "the second claim touched the port";

  Display().DeviceEnabled = true;
  Display().ResultCodeExtended = opos::EXT_PORT_OPEN_FAILED;
  EXPECT_EQ(Release(), opos::OPOS_SUCCESS);
  EXPECT_FALSE(Display().Claimed);
  EXPECT_FALSE(Display().DeviceEnabled);
  EXPECT_EQ(Display().ResultCodeExtended, 0);
  EXPECT_FALSE(Display().commPort.IsOpen());
  EXPECT_TRUE(Display().monitorExited);
  EXPECT_FALSE(Display().monitorThread.joinable());

  ASSERT_EQ(Claim(), opos::OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent(first.size(), first.size())), Hex(first));
}

struct ScreenModeCase {
  const char* title;
  std::vector<polesim::ScreenModeEntry> modes;
  uint8_t current;
  std::u16string list;
  int count;
  int32_t screenMode;
  int32_t rows, columns;
};

TEST_F(ClaimTest, KR605LearnsItsScreenModes) {
  // The list names a mode by its raw id byte, the status answer by 0x30 + id.
  const ScreenModeCase cases[] = {
      {"the display's own modes, the second one current", DefaultSettings(Model::KR605).screenModes,
       DefaultSettings(Model::KR605).screenMode, u"3x32,4x32,2x20", 3, 2, 4, 32},
      {"another current mode", {{1, 3, 32}, {2, 4, 32}, {3, 2, 20}}, 3, u"3x32,4x32,2x20", 3, 3, 2, 20},
      {"ids beyond the digits", {{0x41, 1, 16}, {0x7F, 3, 40}}, 0x7F, u"1x16,3x40", 2, 0x7F, 3, 40},
      {"a current mode that is not listed", {{1, 3, 32}}, 5, u"3x32", 1, 5, 2, 20},
      {"mode 0, which only the unused records hold", {{1, 3, 32}}, 0, u"3x32", 1, 0, 2, 20},
      {"more modes than the table holds",
       {{1, 1, 20}, {2, 2, 20}, {3, 3, 20}, {4, 4, 20}, {5, 5, 20}, {6, 6, 20}, {7, 7, 20}, {8, 8, 20},
        {9, 2, 40}},
       9, u"1x20,2x20,3x20,4x20,5x20,6x20,7x20,8x20", 8, 9, 2, 20},
  };
  for (const ScreenModeCase& c : cases) {
    SCOPED_TRACE(c.title);
    Settings settings = DefaultSettings(Model::KR605);
    settings.codePages = {{0x02, 850}, {0x00, 437}};
    settings.screenModes = c.modes;
    settings.screenMode = c.current;
    Prepare(settings, "KR605", {{"DeviceRows", "2"}, {"DeviceColumns", "20"}});
    ASSERT_EQ(Claim(), opos::OPOS_SUCCESS);
    CPOSLDisplay& d = Display();
    // No acknowledgement: the KR605 sends its whole list at once.
    const Bytes expected =
        Cat({kLongId, kListQuery, kReset, kReset, kScreenModeList, kScreenModeQueries, kReset});
    EXPECT_EQ(Hex(Sent(0, expected.size())), Hex(expected));
    EXPECT_EQ(d.firmwareVersion, 183000);
    EXPECT_EQ(d.ScreenModeList, c.list);
    EXPECT_EQ(d.screenModeCount, c.count);
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(d.screenModeTable[i].mode, c.modes[i].id);
      EXPECT_EQ(d.screenModeTable[i].rows, c.modes[i].rows);
      EXPECT_EQ(d.screenModeTable[i].columns, c.modes[i].columns);
    }
    EXPECT_EQ(d.ScreenMode, c.screenMode);
    EXPECT_EQ(d.DeviceRows, c.rows);
    EXPECT_EQ(d.Rows, c.rows);
    EXPECT_EQ(d.DeviceColumns, c.columns);
    EXPECT_EQ(d.Columns, c.columns);
    // Window 0 covers the device.
    EXPECT_EQ(d.windows[0].Rows, c.rows);
    EXPECT_EQ(d.windows[0].Columns, c.columns);
    EXPECT_EQ(d.windows[0].ViewportHeight, c.rows);
    EXPECT_EQ(d.windows[0].ViewportWidth, c.columns);
    EXPECT_EQ(d.windows[0].CursorRow, 0);
    EXPECT_EQ(d.windows[0].CursorColumn, 0);
    // The status names the table in force, the display's first one.
    EXPECT_EQ(d.CharacterSet, 850);
    EXPECT_EQ(d.defaultCodePage, 850);
    EXPECT_EQ(d.conversionCodePage, 850);
    EXPECT_EQ(Release(), opos::OPOS_SUCCESS);
  }
}

}  // namespace
}  // namespace claimtest
