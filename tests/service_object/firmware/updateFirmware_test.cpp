// UpdateFirmware on a claimed display on a pseudo-terminal: every refusal
// with its own result and nothing sent, the update key from the device key
// and never written out, an update beside the running status monitor, the
// monitor leaving the port alone while an update holds it and reporting
// what changed afterwards, and a whole stream-protocol update (family 1).
#include <chrono>
#include <fstream>
#include <thread>

#include "claim_test_support.h"
#include "core/opos.h"
#include "isp_test_support.h"
#include "sys/debug.h"
#include "sys/time.h"

namespace claimtest {
namespace {

using polesim::Model;

constexpr int kCom = 11;

// Real time, but for the 1 ms polls of the thread that made it: they end as
// soon as an answer waits on the port, and otherwise last up to
// kPatientPollMs. A loaded machine can hold up the simulated display for
// more than a second, which a protocol's count of polls would take for a
// display that stopped answering; a display that does answer is never
// waited for longer than it takes.
class PatientPolls final : public host::TimeSource {
 public:
  static constexpr auto kPatientPollMs = std::chrono::milliseconds(10);
  static constexpr auto kLookEvery = std::chrono::microseconds(100);

  explicit PatientPolls(poledrv::CCommPort& port)
      : port_(port), owner_(std::this_thread::get_id()), previous_(host::SetTimeSource(this)) {}
  ~PatientPolls() override { host::SetTimeSource(previous_); }
  PatientPolls(const PatientPolls&) = delete;
  PatientPolls& operator=(const PatientPolls&) = delete;

  int64_t NowMs() override { return host::RealTimeSource().NowMs(); }
  void SleepMs(uint32_t ms) override {
    if (ms != 1 || std::this_thread::get_id() != owner_) return host::RealTimeSource().SleepMs(ms);
    const auto end = std::chrono::steady_clock::now() + kPatientPollMs;
    while (port_.BytesWaiting() == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(kLookEvery);
  }

 private:
  poledrv::CCommPort& port_;
  std::thread::id owner_;
  host::TimeSource* previous_;
};

class UpdateFirmwareTest : public ClaimFixture {
 protected:
  void SetUp() override {
    ClaimFixture::SetUp();
    previousBox_ = host::SetMessageBoxHandler([this](const std::string& caption, const std::string& text) {
      std::lock_guard lock(boxMutex_);
      boxes_.push_back(caption + ": " + text);
      return host::IDOK;
    });
  }
  void TearDown() override {
    if (display_) Release();
    ClaimFixture::TearDown();
    host::SetMessageBoxHandler(previousBox_);
  }

  void ClaimKRM517(std::vector<Value> more = {}, bool answersUpdates = true) {
    polesim::Settings settings = polesim::DefaultSettings(Model::KRM517);
    settings.answers[static_cast<int>(polesim::Answer::FirmwareUpdate)] = answersUpdates;
    ClaimModel(settings, "KRM517", std::move(more));
  }
  // A display of the model claimed and online at the speed it is set to,
  // its device key with `more`.
  void ClaimModel(const polesim::Settings& settings, const std::string& model, std::vector<Value> more = {}) {
    StartDisplay(settings, kCom);
    more.push_back({"DeviceModel", model});
    WriteSerialKey(model, kCom, std::to_string(settings.baud), more);
    NewDisplay();
    ASSERT_EQ(Open(host::Utf8ToUtf16(model), &sink_), opos::OPOS_SUCCESS);
    ASSERT_EQ(Claim(), opos::OPOS_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return Display().PowerState == opos::OPOS_PS_ONLINE; }));
    EXPECT_TRUE(Sim().WaitTakenIn());
  }
  // A file of isptest::RandomImage(size).
  std::string WriteImage(const std::string& name, size_t size) {
    const std::string path = dir_ + "/" + name;
    const Bytes image = isptest::RandomImage(size);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size()));
    return path;
  }
  int32_t Update(const std::string& path, HRESULT* status = nullptr) {
    BSTR name = host::SysAllocString(host::Utf8ToUtf16(path));
    int32_t rc = -1;
    const HRESULT hr = Display().UpdateFirmware(name, &rc);
    host::SysFreeString(name);
    if (status) *status = hr;
    return rc;
  }
  std::vector<std::string> Boxes() {
    std::lock_guard lock(boxMutex_);
    return boxes_;
  }

  EventSink sink_;
  std::mutex boxMutex_;
  std::vector<std::string> boxes_;
  host::MessageBoxHandler previousBox_;
};

TEST_F(UpdateFirmwareTest, EveryRefusalEndsWithItsOwnResultAndSendsNothing) {
  ClaimKRM517({{"UpdateKey", "50 4F 4C 45 49 53 50 4B 45 59"}});
  struct Case {
    const char* what;
    std::string path;
    std::function<void()> arrange;
    int32_t result;
    std::vector<std::string> boxes;
  };
  const std::string image = WriteImage("image.bin", poledrv::kPageImageBytes);
  const std::vector<Case> cases = {
      {"missing file", dir_ + "/none.bin", [] {}, opos::OPOS_E_NOEXIST, {"SO:UpdateFirmware: File Not Found"}},
      {"a directory", dir_, [] {}, opos::OPOS_E_ILLEGAL, {}},
      {"one byte short", WriteImage("short.bin", poledrv::kPageImageBytes - 1), [] {}, opos::OPOS_E_ILLEGAL, {}},
      {"family 0", image, [&] { Display().commandFamily = 0; }, opos::OPOS_E_ILLEGAL, {}},
      {"stream image one byte short", WriteImage("short1.bin", poledrv::kStreamImageBytes - 1),
       [&] { Display().commandFamily = 1; }, opos::OPOS_E_ILLEGAL, {}},
      {"an update key that is not ten bytes of hex", image,
       [&] { WriteKey("KRM517", {{"UpdateKey", "50 4F 4C 45 49 53 50 4B 45"}}); }, opos::OPOS_E_ILLEGAL, {}},
  };
  for (const Case& c : cases) {
    Display().commandFamily = 2;
    c.arrange();
    const size_t before = Sim().BytesReceived();
    boxes_.clear();
    Display().ResultCode = 4242;
    Display().ResultCodeExtended = 4343;
    host::DebugCapture debug;
    HRESULT status = -1;
    EXPECT_EQ(Update(c.path, &status), c.result) << c.what;
    EXPECT_EQ(status, c.result) << c.what;
    EXPECT_EQ(Display().ResultCode, c.result) << c.what;
    EXPECT_EQ(Display().ResultCodeExtended, 4343) << c.what;
    EXPECT_EQ(Boxes(), c.boxes) << c.what;
    EXPECT_TRUE(Display().commPort.IsOpen()) << c.what;
    for (const std::string& line : debug.Lines()) EXPECT_EQ(line.find("4B 45"), std::string::npos) << line;
    // A reset written after the call is the first thing that arrives.
    const uint8_t reset[] = {0x1B, 0x40};
    ASSERT_EQ(Display().commPort.Write(reset, 2), 2) << c.what;
    EXPECT_EQ(Hex(Sent(before, kReset.size())), Hex(kReset)) << c.what;
  }
}

TEST_F(UpdateFirmwareTest, TheKeyOfTheDeviceKeyIsSentAndNeverWrittenOut) {
  // A display that never answers: the update ends after the entry command.
  ClaimKRM517({{"UpdateKey", "01:02:03:04:05:06:07:08:09:0A"}}, false);
  const size_t before = Sim().BytesReceived();
  host::DebugCapture debug;
  HRESULT status = -1;
  EXPECT_EQ(Update(WriteImage("image.bin", poledrv::kPageImageBytes), &status), opos::OPOS_E_FAILURE);
  EXPECT_EQ(status, opos::OPOS_E_FAILURE);
  EXPECT_EQ(Display().ResultCodeExtended, opos::EXT_ISP_ENTRY_NOT_ACKNOWLEDGED);
  const Bytes sent = Sim().Received(before);
  const Bytes entry = polesim::test::B({0x1D, 0x49, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_NE(std::search(sent.begin(), sent.end(), entry.begin(), entry.end()), sent.end());
  for (const std::string& line : debug.Lines()) {
    EXPECT_EQ(line.find("01:02"), std::string::npos) << line;
    EXPECT_EQ(line.find("0A"), std::string::npos) << line;
  }
  EXPECT_TRUE(Boxes().empty());

  // The monitor went on watching: a change of power is still reported.
  Sim().PowerOff();
  EXPECT_TRUE(Eventually([&] { return sink_.Statuses() == std::vector<int32_t>{opos::OPOS_PS_OFF}; }));
}

TEST_F(UpdateFirmwareTest, TheMonitorLeavesThePortAloneWhileAnUpdateHoldsIt) {
  ClaimKRM517();
  CPOSLDisplay& d = Display();

  // Closed by the update to reopen it at another rate: the monitor does not
  // reopen it at the claimed rate in between.
  d.portReserved.Acquire();
  d.commPort.Close();
  ASSERT_TRUE(PassesGo());
  EXPECT_FALSE(d.commPort.IsOpen());
  d.portReserved.Release();
  EXPECT_TRUE(Eventually([&] { return d.commPort.IsOpen(); }));

  // Unplugged meanwhile: no pass looks until the update lets go, then the
  // port is closed and the change reported.
  d.portReserved.Acquire();
  Sim().Unplug();
  ASSERT_TRUE(PassesGo());
  EXPECT_TRUE(d.commPort.IsOpen());
  EXPECT_TRUE(sink_.Statuses().empty());
  d.portReserved.Release();
  EXPECT_TRUE(Eventually([&] { return !d.commPort.IsOpen(); }));
  EXPECT_TRUE(Eventually([&] { return sink_.Statuses() == std::vector<int32_t>{opos::OPOS_PS_OFFLINE}; }))
      << sink_.Statuses().size();
}

// However an update ends, the claimed display gets its port back at the
// speed it was claimed at: text written after it shows on the glass, not
// as noise.
class UpdateThenTextTest : public UpdateFirmwareTest {
 protected:
  void ClaimAt(Model model, int baud) {
    polesim::Settings settings = polesim::DefaultSettings(model);
    settings.baud = baud;
    ASSERT_NO_FATAL_FAILURE(ClaimModel(settings, std::string(polesim::ModelName(model))));
    int32_t rc = -1;
    Display().SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
    ASSERT_EQ(Display().ResultCode, opos::OPOS_SUCCESS);
    Display().ClearText(&rc);
    ASSERT_EQ(rc, opos::OPOS_SUCCESS);
    EXPECT_TRUE(Sim().WaitTakenIn());
  }
  // DisplayText, and the row the simulated display shows for it.
  std::string ShowAfter(std::u16string_view text) {
    const size_t before = Sim().BytesReceived();
    BSTR data = host::SysAllocString(text);
    int32_t rc = -1;
    Display().DisplayText(data, 0, &rc);
    host::SysFreeString(data);
    EXPECT_EQ(rc, opos::OPOS_SUCCESS);
    Sim().WaitForBytes(before + 1);
    EXPECT_TRUE(Sim().WaitTakenIn());
    return Sim().RowText(0);
  }
};

TEST_F(UpdateThenTextTest, AFailedEntryLeavesAKR605AtItsClaimedSpeed) {
  // The entry goes at 9600, which a display set to 19200 cannot read.
  ClaimAt(Model::KR605, 19200);
  EXPECT_EQ(Update(WriteImage("image.bin", poledrv::kPageImageBytes)), opos::OPOS_E_FAILURE);
  EXPECT_EQ(Display().ResultCodeExtended, opos::EXT_ISP_ENTRY_NOT_ACKNOWLEDGED);
  EXPECT_EQ(Display().commPort.Speed(), 19200);
  EXPECT_EQ(ShowAfter(u"AFTER THE UPDATE").substr(0, 16), "AFTER THE UPDATE");
}

TEST_F(UpdateThenTextTest, ADisplaySwitchedOffAmidThePagesTakesTextAtTheClaimedSpeed) {
  ClaimAt(Model::KRM517, 9600);
  Sim().Change([](polesim::Display& d) { d.EnterProgrammingMode(); });
  std::thread switchOff([&] {
    Sim().WaitUntil([](const polesim::Display& d) { return d.PagesReceived() >= 20; }, 60000);
    Sim().PowerOff();
  });
  EXPECT_EQ(Update(WriteImage("image.bin", poledrv::kPageImageBytes)), opos::OPOS_E_FAILURE);
  switchOff.join();
  EXPECT_EQ(Display().ResultCodeExtended, opos::EXT_ISP_PAGE_NOT_ACKNOWLEDGED);
  EXPECT_EQ(Display().commPort.Speed(), 9600);
  Sim().PowerOn();
  ASSERT_TRUE(Eventually([&] { return Display().PowerState == opos::OPOS_PS_ONLINE; }));
  EXPECT_EQ(ShowAfter(u"BACK ON").substr(0, 7), "BACK ON");
}

// After ReleaseDevice nothing holds the port: an update opens it for
// itself and closes it again, so that another program can use the display.
TEST_F(UpdateFirmwareTest, AnUpdateWithoutAClaimClosesThePortItOpened) {
  ClaimKRM517({}, false);
  ASSERT_EQ(Release(), opos::OPOS_SUCCESS);
  ASSERT_FALSE(Display().commPort.IsOpen());
  const size_t before = Sim().BytesReceived();
  EXPECT_EQ(Update(WriteImage("image.bin", poledrv::kPageImageBytes)), opos::OPOS_E_FAILURE);
  EXPECT_EQ(Display().ResultCodeExtended, opos::EXT_ISP_ENTRY_NOT_ACKNOWLEDGED);
  EXPECT_GT(Sim().BytesReceived(), before) << "the update went to the display";
  EXPECT_FALSE(Display().commPort.IsOpen());
  poledrv::CCommPort other;
  EXPECT_TRUE(other.Open(kCom, 9600)) << "the port is free";
}

// Family 1 through the service object: the stream protocol on the claimed
// port (about 15 000 acknowledged groups of four bytes), and the display
// keeps the first 58368 bytes of the image.
TEST_F(UpdateFirmwareTest, AKR517TakesTheImageByTheStreamProtocol) {
  ClaimModel(polesim::DefaultSettings(Model::KR517), "KR517");
  ASSERT_EQ(Display().commandFamily, 1);
  const size_t size = poledrv::kStreamImageBytes + 100;
  const std::string path = WriteImage("stream.bin", size);
  host::DebugCapture debug;
  HRESULT status = -1;
  {
    PatientPolls patient(Display().commPort);
    EXPECT_EQ(Update(path, &status), opos::OPOS_SUCCESS) << "extended " << Display().ResultCodeExtended;
  }
  EXPECT_EQ(status, opos::OPOS_SUCCESS);
  EXPECT_EQ(Display().ResultCode, opos::OPOS_SUCCESS);
  EXPECT_TRUE(Boxes().empty()) << "no message after the stream protocol";

  const Bytes image = isptest::RandomImage(size);
  const Bytes kept = Sim().FirmwareImage();
  ASSERT_EQ(kept.size(), poledrv::kStreamImageBytes);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), image.begin()));
  EXPECT_EQ(Sim().Inspect([](const polesim::Display& d) { return d.UpdatesCompleted(); }), 1);
  const std::vector<std::string> lines = debug.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "progress UpdateFirmware 58368/58368"), lines.end());
}

}  // namespace
}  // namespace claimtest
