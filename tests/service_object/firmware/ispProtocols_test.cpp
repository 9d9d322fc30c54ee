// The page protocol (family 2) and the stream protocol (family 1) step by
// step against the simulator's display model on virtual time: the image
// the display keeps, the rates, the waits, every failure with its extended
// code, and the settled outcomes (a short image refused, an unacknowledged
// page sent once more, then failure).
#include "core/failureReasons.h"
#include "core/opos.h"
#include "isp_test_support.h"
#include "simulator/test_support.h"
#include "sys/debug.h"
#include "sys/text.h"

namespace isptest {
namespace {

using polesim::Model;
using polesim::test::B;
using polesim::test::Hex;
using poledrv::kDefaultUpdateKey;

const Bytes kSync = B({0x02, 0x55, 0xAA});
const Bytes kStart = B({0x00, 0x55, 0xAA});
const Bytes kEnd = B({0x05, 0x55, 0xAA});
const Bytes kPage = B({0x01, 0x55, 0xAA});
const Bytes kPageEntry = B({0x1D, 0x49, 0x80});
const Bytes kUpdateRequest = B({0x1C, 0x3E, 0x03});
const Bytes kStreamEntry = B({0x1B, 0xEA});

Bytes WithKey(const Bytes& command, const poledrv::UpdateKey& key = kDefaultUpdateKey) {
  Bytes b = command;
  b.insert(b.end(), key.begin(), key.end());
  return b;
}

// Whether a write is the page command for that page.
bool PageNumbered(const Bytes& w, int page) {
  return w.size() > 5 && w[0] == 0x01 && w[3] == (page >> 8) && w[4] == (page & 0xFF);
}

class IspTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousBox_ = host::SetMessageBoxHandler([this](const std::string& caption, const std::string& text) {
      boxes_.push_back(caption + ": " + text);
      return host::IDOK;
    });
  }
  void TearDown() override { host::SetMessageBoxHandler(previousBox_); }

  poledrv::IspOutcome Pages(SimulatedIspPort& port, const Bytes& image,
                            const poledrv::UpdateKey& key = kDefaultUpdateKey) {
    return poledrv::RunPageProtocol(port, image, key, [this](int64_t done, int64_t total) {
      progress_.emplace_back(done, total);
    });
  }
  poledrv::IspOutcome Stream(SimulatedIspPort& port, const Bytes& image,
                             const poledrv::UpdateKey& key = kDefaultUpdateKey) {
    return poledrv::RunStreamProtocol(port, image, key, [this](int64_t done, int64_t total) {
      progress_.emplace_back(done, total);
    });
  }

  RecordingTime time_;
  std::vector<std::string> boxes_;
  std::vector<std::pair<int64_t, int64_t>> progress_;
  host::MessageBoxHandler previousBox_;
};

// ---- page protocol ----

TEST_F(IspTest, PageProtocolSendsPages2047DownTo64AndTheDisplayKeepsThem) {
  SimulatedIspPort port(polesim::DefaultSettings(Model::KRM517));
  const Bytes image = RandomImage(poledrv::kPageImageBytes);
  const poledrv::IspOutcome out = Pages(port, image);
  EXPECT_EQ(out.result, opos::OPOS_SUCCESS);
  EXPECT_EQ(out.status, opos::OPOS_SUCCESS);
  EXPECT_FALSE(out.extended);
  ASSERT_NE(out.message, nullptr);
  EXPECT_STREQ(out.message, "ISP Success!!!");

  const Bytes kept = port.display.FirmwareImage();
  ASSERT_EQ(kept.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin() + 0x4000, image.end(), kept.begin() + 0x4000))
      << "bytes 0x4000 to 0x7FFFF as in the file";
  EXPECT_EQ(std::count(kept.begin(), kept.begin() + 0x4000, 0xFF), 0x4000) << "the first 16 KiB never sent";

  const std::vector<Written> pages = port.WritesStartingWith(kPage);
  ASSERT_EQ(pages.size(), 1984u);
  EXPECT_EQ(Hex(Bytes(pages.front().bytes.begin(), pages.front().bytes.begin() + 6)), "01 55 AA 07 FF 00 ");
  EXPECT_EQ(Hex(Bytes(pages.back().bytes.begin(), pages.back().bytes.begin() + 6)), "01 55 AA 00 40 00 ");
  for (const Written& w : pages) EXPECT_EQ(w.rate, 115200);

  // The entry at 9600 with the key, then the mode switch, then 115200; the
  // port is left open at 9600.
  const std::vector<Written> entries = port.WritesStartingWith(kPageEntry);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].bytes, WithKey(kPageEntry));
  EXPECT_EQ(entries[0].rate, 9600);
  EXPECT_EQ(port.opens, (std::vector<int>{115200, 9600, 115200, 9600}));
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(time_.SleepsOf(1500), 1u);
  EXPECT_EQ(port.WritesStartingWith(kEnd).size(), 1u);
  EXPECT_EQ(port.display.UpdatesCompleted(), 1);

  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.front(), std::make_pair(int64_t{0}, int64_t{1984}));
  EXPECT_EQ(progress_.back(), std::make_pair(int64_t{1984}, int64_t{1984}));
}

TEST_F(IspTest, PageProtocolSkipsTheEntryWhenTheDisplayIsAlreadyProgramming) {
  SimulatedIspPort port(polesim::DefaultSettings(Model::KRM517));
  port.display.EnterProgrammingMode();
  const Bytes image = RandomImage(poledrv::kPageImageBytes, 3);
  EXPECT_EQ(Pages(port, image).result, opos::OPOS_SUCCESS);
  EXPECT_TRUE(port.WritesStartingWith(kPageEntry).empty());
  EXPECT_EQ(port.WritesStartingWith(kSync).size(), 1u) << "the first sync was answered";
  EXPECT_EQ(time_.SleepsOf(1500), 0u);
  EXPECT_EQ(port.opens, (std::vector<int>{115200, 9600}));
  const Bytes kept = port.display.FirmwareImage();
  EXPECT_TRUE(std::equal(image.begin() + 0x4000, image.end(), kept.begin() + 0x4000));
}

TEST_F(IspTest, PageProtocolFailures) {
  struct Case {
    const char* what;
    std::function<void(SimulatedIspPort&)> arrange;
    int32_t extended;
  };
  const std::vector<Case> cases = {
      {"a display that does not answer at all",
       [](SimulatedIspPort& p) { p.display.SetAnswer(polesim::Answer::FirmwareUpdate, false); },
       opos::EXT_ISP_ENTRY_NOT_ACKNOWLEDGED},
      {"a display with another key",
       [](SimulatedIspPort& p) { p.display.SetUpdateKey({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); },
       opos::EXT_ISP_ENTRY_NOT_ACKNOWLEDGED},
      {"9600 refused twice before the entry",
       [](SimulatedIspPort& p) { p.refuseOpen = [](int rate) { return rate == 9600; }; },
       opos::EXT_ISP_OPEN_9600_BEFORE},
      {"115200 refused twice after the entry",
       [](SimulatedIspPort& p) {
         p.refuseOpen = [&p](int rate) { return rate == 115200 && p.Attempts(9600) > 0; };
       },
       opos::EXT_ISP_OPEN_115200},
      {"syncs unanswered after the entry",
       [](SimulatedIspPort& p) {
         p.loseAnswerTo = [&p](const Bytes& w) { return w == kSync && p.Attempts(9600) > 0; };
       },
       opos::EXT_ISP_SYNC_UNANSWERED},
      {"start unanswered", [](SimulatedIspPort& p) { p.loseAnswerTo = [](const Bytes& w) { return w == kStart; }; },
       opos::EXT_ISP_START_NOT_ACKNOWLEDGED},
      {"end unanswered", [](SimulatedIspPort& p) { p.loseAnswerTo = [](const Bytes& w) { return w == kEnd; }; },
       opos::EXT_ISP_END_NOT_ACKNOWLEDGED},
      {"9600 refused twice after the update",
       [](SimulatedIspPort& p) {
         p.refuseOpen = [&p](int rate) { return rate == 9600 && p.display.UpdatesCompleted() > 0; };
       },
       opos::EXT_ISP_OPEN_9600_AFTER},
      {"page 1000 never acknowledged",
       [](SimulatedIspPort& p) {
         p.loseAnswerTo = [](const Bytes& w) { return w.size() > 5 && w[0] == 0x01 && w[3] == 0x03 && w[4] == 0xE8; };
       },
       opos::EXT_ISP_PAGE_NOT_ACKNOWLEDGED},
  };
  const Bytes image = RandomImage(poledrv::kPageImageBytes);
  for (const Case& c : cases) {
    SimulatedIspPort port(polesim::DefaultSettings(Model::KRM517));
    c.arrange(port);
    boxes_.clear();
    const poledrv::IspOutcome out = Pages(port, image);
    EXPECT_EQ(out.result, opos::OPOS_E_FAILURE) << c.what;
    EXPECT_EQ(out.status, opos::OPOS_E_FAILURE) << c.what;
    EXPECT_EQ(out.extended, c.extended) << c.what;
    EXPECT_EQ(out.message, nullptr) << c.what;
    EXPECT_TRUE(boxes_.empty()) << c.what;
  }
}

TEST_F(IspTest, AWrongKeyGetsNoProgrammingMode) {
  SimulatedIspPort port(polesim::DefaultSettings(Model::KRM517));
  const poledrv::UpdateKey other = {'O', 'T', 'H', 'E', 'R', 'K', 'E', 'Y', '0', '1'};
  EXPECT_EQ(Pages(port, RandomImage(poledrv::kPageImageBytes), other).extended,
            opos::EXT_ISP_ENTRY_NOT_ACKNOWLEDGED);
  EXPECT_EQ(port.WritesStartingWith(kPageEntry).at(0).bytes, WithKey(kPageEntry, other));
  EXPECT_EQ(port.display.Update(), polesim::UpdateMode::Off);
  EXPECT_TRUE(port.WritesStartingWith(kPage).empty());
}

TEST_F(IspTest, AnUnacknowledgedPageIsSentOnceMore) {
  SimulatedIspPort port(polesim::DefaultSettings(Model::KRM517));
  int lost = 0;
  // The first answer to page 100 goes astray.
  port.loseAnswerTo = [&](const Bytes& w) {
    return w.size() > 5 && w[0] == 0x01 && w[3] == 0x00 && w[4] == 100 && lost++ == 0;
  };
  const Bytes image = RandomImage(poledrv::kPageImageBytes, 11);
  EXPECT_EQ(Pages(port, image).result, opos::OPOS_SUCCESS);
  EXPECT_EQ(port.WritesStartingWith(kPage).size(), 1985u);
  EXPECT_EQ(port.WritesStartingWith(B({0x01, 0x55, 0xAA, 0x00, 100, 0x00})).size(), 2u);
  const Bytes kept = port.display.FirmwareImage();
  EXPECT_TRUE(std::equal(image.begin() + 0x4000, image.end(), kept.begin() + 0x4000));
}

TEST_F(IspTest, APageStillUnacknowledgedEndsTheUpdateWithoutTheEndCommand) {
  SimulatedIspPort port(polesim::DefaultSettings(Model::KRM517));
  port.loseAnswerTo = [](const Bytes& w) { return w.size() > 5 && w[0] == 0x01 && w[3] == 0x05 && w[4] == 0x00; };
  const poledrv::IspOutcome out = Pages(port, RandomImage(poledrv::kPageImageBytes));
  EXPECT_EQ(out.extended, opos::EXT_ISP_PAGE_NOT_ACKNOWLEDGED);
  EXPECT_EQ(port.WritesStartingWith(B({0x01, 0x55, 0xAA, 0x05, 0x00, 0x00})).size(), 2u);
  EXPECT_TRUE(port.WritesStartingWith(B({0x01, 0x55, 0xAA, 0x04, 0xFF, 0x00})).empty()) << "no page after it";
  EXPECT_TRUE(port.WritesStartingWith(kEnd).empty());
  // Still in programming mode: the next update starts where it can.
  EXPECT_EQ(port.display.Update(), polesim::UpdateMode::Pages);
  EXPECT_EQ(port.display.UpdatesCompleted(), 0);
}

TEST_F(IspTest, AShortImageIsRefusedBeforeAnythingIsSent) {
  for (Model model : {Model::KRM517, Model::KR517}) {
    SimulatedIspPort port(polesim::DefaultSettings(model));
    const bool pages = model == Model::KRM517;
    const Bytes image = RandomImage((pages ? poledrv::kPageImageBytes : poledrv::kStreamImageBytes) - 1);
    const poledrv::IspOutcome out = pages ? Pages(port, image) : Stream(port, image);
    EXPECT_EQ(out.result, opos::OPOS_E_ILLEGAL);
    EXPECT_TRUE(port.opens.empty());
    EXPECT_TRUE(port.written.empty());
  }
}

// ---- stream protocol ----

TEST_F(IspTest, StreamProtocolSendsTheFirst58368BytesInGroupsOfFour) {
  SimulatedIspPort port(polesim::DefaultSettings(Model::KR517));
  Bytes image = RandomImage(poledrv::kStreamImageBytes + 100, 5);
  const poledrv::IspOutcome out = Stream(port, image);
  EXPECT_EQ(out.result, opos::OPOS_SUCCESS);
  EXPECT_EQ(out.status, opos::OPOS_SUCCESS);
  EXPECT_EQ(out.message, nullptr) << "no message after the stream protocol";
  EXPECT_TRUE(boxes_.empty());
  const Bytes kept = port.display.FirmwareImage();
  ASSERT_EQ(kept.size(), poledrv::kStreamImageBytes);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), image.begin()));
  EXPECT_EQ(port.display.UpdatesCompleted(), 1);

  const std::vector<Written> requests = port.WritesStartingWith(kUpdateRequest);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rate, 9600);
  const std::vector<Written> entries = port.WritesStartingWith(kStreamEntry);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].bytes, WithKey(kStreamEntry));
  EXPECT_EQ(entries[0].rate, 115200);
  EXPECT_EQ(port.opens, (std::vector<int>{115200, 9600, 115200})) << "left open at 115200";
  EXPECT_EQ(progress_.back(), std::make_pair(int64_t{58368}, int64_t{58368}));
}

TEST_F(IspTest, StreamProtocolToADisplayAlreadyProgrammingSaysSoAndStreams) {
  SimulatedIspPort port(polesim::DefaultSettings(Model::KR517));
  port.display.EnterProgrammingMode();
  const Bytes image = RandomImage(poledrv::kStreamImageBytes, 9);
  EXPECT_EQ(Stream(port, image).result, opos::OPOS_SUCCESS);
  EXPECT_EQ(boxes_, (std::vector<std::string>{
                        "SO:UpdateFirmware: VFD was failed, Please restart the device then continue."}));
  EXPECT_TRUE(port.WritesStartingWith(kUpdateRequest).empty());
  EXPECT_TRUE(port.WritesStartingWith(kStreamEntry).empty());
  EXPECT_EQ(port.display.FirmwareImage(), image);
}

TEST_F(IspTest, StreamProtocolFailures) {
  struct Case {
    const char* what;
    std::function<void(SimulatedIspPort&)> arrange;
    int32_t extended;
    int32_t status;
  };
  const std::vector<Case> cases = {
      {"update request unanswered",
       [](SimulatedIspPort& p) { p.display.SetAnswer(polesim::Answer::FirmwareUpdate, false); },
       opos::EXT_STREAM_REQUEST_NOT_ACKNOWLEDGED, opos::OPOS_E_FAILURE},
      {"the loader never greets", [](SimulatedIspPort& p) { p.silentLoader = true; },
       opos::EXT_STREAM_LOADER_SILENT, opos::OPOS_E_FAILURE},
      {"a display with another key: the entry is not answered",
       [](SimulatedIspPort& p) { p.display.SetUpdateKey({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); },
       opos::EXT_STREAM_ENTRY_UNANSWERED, opos::OPOS_E_FAILURE},
      {"acknowledgements stop after 100 groups",
       [](SimulatedIspPort& p) {
         p.loseAnswerTo = [&p](const Bytes&) { return p.display.StreamBytesReceived() > 400; };
       },
       opos::EXT_STREAM_NOT_ACKNOWLEDGED, opos::OPOS_SUCCESS},
  };
  const Bytes image = RandomImage(poledrv::kStreamImageBytes);
  for (const Case& c : cases) {
    SimulatedIspPort port(polesim::DefaultSettings(Model::KR517));
    c.arrange(port);
    const poledrv::IspOutcome out = Stream(port, image);
    EXPECT_EQ(out.result, opos::OPOS_E_FAILURE) << c.what;
    EXPECT_EQ(out.extended, c.extended) << c.what;
    EXPECT_EQ(out.status, c.status) << c.what;
  }
}

// ---- the port after an update ----

// However an update ends, a port it found open is open again at the
// claimed speed, where the display takes text again; a port it found
// closed is closed.
TEST_F(IspTest, TheLineIsPutBackAtTheClaimedSpeedHoweverTheUpdateEnds) {
  struct Case {
    const char* what;
    Model model;
    int claimed;  // the display works at this speed
    std::function<void(SimulatedIspPort&)> arrange;
    int32_t result;
    std::optional<int32_t> extended;
  };
  const std::vector<Case> cases = {
      {"pages, done", Model::KR605, 19200, [](SimulatedIspPort& p) { p.display.EnterProgrammingMode(); },
       opos::OPOS_SUCCESS, std::nullopt},
      {"pages, done from the entry", Model::KRM517, 9600, [](SimulatedIspPort&) {}, opos::OPOS_SUCCESS,
       std::nullopt},
      {"pages, an entry at 9600 a 19200 display cannot read", Model::KR605, 19200, [](SimulatedIspPort&) {},
       opos::OPOS_E_FAILURE, opos::EXT_ISP_ENTRY_NOT_ACKNOWLEDGED},
      {"pages, syncs unanswered at 115200", Model::KRM517, 9600,
       [](SimulatedIspPort& p) {
         p.loseAnswerTo = [&p](const Bytes& w) { return w == kSync && p.Attempts(9600) > 0; };
       },
       opos::OPOS_E_FAILURE, opos::EXT_ISP_SYNC_UNANSWERED},
      {"pages, switched off after page 1000", Model::KR605, 19200,
       [&](SimulatedIspPort& p) {
         p.display.EnterProgrammingMode();
         p.loseAnswerTo = [&p](const Bytes& w) {
           if (PageNumbered(w, 1000)) p.display.SetPower(false);
           return false;
         };
       },
       opos::OPOS_E_FAILURE, opos::EXT_ISP_PAGE_NOT_ACKNOWLEDGED},
      {"pages, the line stalls at page 1000", Model::KRM517, 9600,
       [&](SimulatedIspPort& p) {
         p.stalled = [](const Bytes& w) { return PageNumbered(w, 1000); };
       },
       opos::OPOS_E_FAILURE, opos::EXT_UPDATE_NOT_TAKEN},
      {"stream, done", Model::KR517, 9600, [](SimulatedIspPort&) {}, opos::OPOS_SUCCESS, std::nullopt},
      {"stream, acknowledgements stop", Model::KR517, 9600,
       [](SimulatedIspPort& p) {
         p.loseAnswerTo = [&p](const Bytes&) { return p.display.StreamBytesReceived() > 400; };
       },
       opos::OPOS_E_FAILURE, opos::EXT_STREAM_NOT_ACKNOWLEDGED},
      {"stream, the loader never greets", Model::KR517, 9600, [](SimulatedIspPort& p) { p.silentLoader = true; },
       opos::OPOS_E_FAILURE, opos::EXT_STREAM_LOADER_SILENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    polesim::Settings settings = polesim::DefaultSettings(c.model);
    settings.baud = c.claimed;
    SimulatedIspPort port(settings);
    ASSERT_TRUE(port.Open(c.claimed));
    c.arrange(port);
    const int family = c.model == Model::KR517 ? 1 : 2;
    const Bytes image = RandomImage(family == 2 ? poledrv::kPageImageBytes : poledrv::kStreamImageBytes);
    const poledrv::IspOutcome out =
        poledrv::RunUpdate(port, family, image, kDefaultUpdateKey, nullptr, {true, c.claimed});
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.extended, c.extended);
    ASSERT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Rate(), c.claimed);

    // A display still stuck in its programming mode takes no text, and a
    // switched-off one comes back at its own speed.
    port.display.SetPower(true);
    if (port.display.Update() != polesim::UpdateMode::Off) port.display.PowerOnReset();
    port.stalled = nullptr;
    const Bytes text = B({0x0B, 'O', 'K'});
    ASSERT_TRUE(port.Write(text.data(), 3));
    EXPECT_EQ(port.display.RowText(0).substr(0, 2), "OK");
  }
}

// The pages went in, but the display's claimed rate cannot be had again:
// the update fails with the reopen's code, whose words name no rate that
// was not the one refused.
TEST_F(IspTest, AnUpdateThatCannotReturnToTheClaimedRateFailsAndSaysSo) {
  polesim::Settings settings = polesim::DefaultSettings(Model::KR605);
  settings.baud = 19200;
  SimulatedIspPort port(settings);
  ASSERT_TRUE(port.Open(19200));
  port.display.EnterProgrammingMode();
  port.refuseSpeed = [](int rate) { return rate == 19200; };
  port.refuseOpen = [](int rate) { return rate == 19200; };
  const poledrv::IspOutcome out = poledrv::RunUpdate(port, 2, RandomImage(poledrv::kPageImageBytes),
                                                     kDefaultUpdateKey, nullptr, {true, 19200});
  EXPECT_EQ(port.display.UpdatesCompleted(), 1);
  EXPECT_EQ(out.result, opos::OPOS_E_FAILURE);
  EXPECT_EQ(out.extended, opos::EXT_ISP_OPEN_9600_AFTER);
  EXPECT_FALSE(port.IsOpen());
  const std::string reason = poledrv::ExtendedCodeReason(opos::EXT_ISP_OPEN_9600_AFTER);
  EXPECT_NE(reason.find("could not be opened again"), std::string::npos) << reason;
  EXPECT_EQ(reason.find("9600"), std::string::npos) << reason;
}

TEST_F(IspTest, APortTheUpdateFoundClosedIsClosedAfterIt) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "done" : "not answered");
    SimulatedIspPort port(polesim::DefaultSettings(Model::KRM517));
    port.display.SetAnswer(polesim::Answer::FirmwareUpdate, answers);
    const poledrv::IspOutcome out = poledrv::RunUpdate(port, 2, RandomImage(poledrv::kPageImageBytes),
                                                       kDefaultUpdateKey, nullptr, {false, 9600});
    EXPECT_EQ(out.result, answers ? opos::OPOS_SUCCESS : opos::OPOS_E_FAILURE);
    EXPECT_FALSE(port.opens.empty());
    EXPECT_FALSE(port.IsOpen());
  }
}

TEST_F(IspTest, AClaimedPortThatCannotBeOpenedAgainStaysClosed) {
  // Unplugged at page 1000: the port went with the display.
  SimulatedIspPort port(polesim::DefaultSettings(Model::KRM517));
  ASSERT_TRUE(port.Open(9600));
  port.stalled = [&port](const Bytes& w) {
    if (!PageNumbered(w, 1000)) return false;
    port.Close();
    port.refuseOpen = [](int) { return true; };
    return true;
  };
  const poledrv::IspOutcome out = poledrv::RunUpdate(port, 2, RandomImage(poledrv::kPageImageBytes),
                                                     kDefaultUpdateKey, nullptr, {true, 9600});
  EXPECT_EQ(out.extended, opos::EXT_UPDATE_NOT_TAKEN);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Attempts(9600), 4) << "the claim's open, the entry's, then two tries";
}

TEST(UpdateKey, ParsesTwentyHexDigitsWithOrWithoutSeparators) {
  const poledrv::UpdateKey key = {0x50, 0x4F, 0x4C, 0x45, 0x49, 0x53, 0x50, 0x4B, 0x45, 0x59};
  for (const char16_t* text : {u"504F4C45495350 4B4559", u"50 4f 4c 45 49 53 50 4b 45 59",
                               u"50:4F:4C:45:49:53:50:4B:45:59", u"50-4F-4C-45-49-53-50-4B-45-59"})
    EXPECT_EQ(poledrv::ParseUpdateKey(text), key) << host::Utf16ToUtf8(text);
  for (const char16_t* text : {u"", u"504F4C45495350", u"504F4C454953504B455900", u"504F4C45495350 4B455",
                               u"5 04F4C45495350 4B4559", u"504F4C45495350 4B45ZZ", u"POLEISPKEY"})
    EXPECT_FALSE(poledrv::ParseUpdateKey(text)) << host::Utf16ToUtf8(text);
}

}  // namespace
}  // namespace isptest
