// DirectIO(POLEDRV_DIO_IDENTIFY): the identification at a line speed, as
// a check uses it to find the speed a display works at. The simulated
// display takes bytes only at its own speed, as a real one.
#include <string>

#include "claim_test_support.h"
#include "core/opos.h"
#include "link/displayExchange.h"

namespace claimtest {
namespace {

using polesim::DefaultSettings;
using polesim::Model;

constexpr int kCom = 7;

class IdentifyTest : public ClaimFixture {
 protected:
  struct Answer {
    int32_t rc = -1;
    int32_t version = -1;
    std::string text;
  };
  Answer Identify(int32_t speed) {
    Answer a;
    a.version = speed;
    host::BSTR text = nullptr;
    Display().DirectIO(opos::POLEDRV_DIO_IDENTIFY, &a.version, &text, &a.rc);
    a.text = host::Utf16ToUtf8(text ? std::u16string(text) : std::u16string());
    host::SysFreeString(text);
    return a;
  }
  void ClaimAt(Model model, int displaySpeed, const std::string& configured, const std::u16string& name) {
    polesim::Settings settings = DefaultSettings(model);
    settings.baud = displaySpeed;
    StartDisplay(settings, kCom);
    WriteSerialKey(host::Utf16ToUtf8(name), kCom, configured,
                   {{"DeviceModel", std::string(polesim::ModelName(model))}});
    NewDisplay();
    ASSERT_EQ(Open(name), opos::OPOS_SUCCESS);
    ASSERT_EQ(Claim(), opos::OPOS_SUCCESS);
  }
};

TEST_F(IdentifyTest, TheDisplayAnswersOnlyAtItsOwnSpeed) {
  ASSERT_NO_FATAL_FAILURE(ClaimAt(Model::KR412, 19200, "9600", u"KR412"));
  EXPECT_EQ(Display().firmwareVersion, 0) << "the claim at 9600 read no version";
  const Answer configured = Identify(0);
  EXPECT_EQ(configured.rc, opos::OPOS_E_TIMEOUT);
  EXPECT_EQ(configured.version, 0);
  const Answer right = Identify(19200);
  EXPECT_EQ(right.rc, opos::OPOS_SUCCESS);
  const std::string firmware = Sim().Inspect([](const polesim::Display& d) { return d.settings().firmware; });
  EXPECT_EQ(right.version, poledrv::FirmwareVersionFromReply(u"KR412", firmware));
  EXPECT_GT(right.version, 0);
  EXPECT_EQ(right.text, firmware);
  EXPECT_EQ(Identify(115200).rc, opos::OPOS_E_TIMEOUT);
  EXPECT_EQ(Display().commPort.Speed(), 9600) << "the port is back at the claimed speed";
  EXPECT_EQ(Identify(12345).rc, opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(Display().commPort.Speed(), 9600);
}

TEST_F(IdentifyTest, ALongIdentificationAndAProbedDeviceAnswerToo) {
  ASSERT_NO_FATAL_FAILURE(ClaimAt(Model::KRM517, 9600, "9600", u"Till"));
  const Answer identified = Identify(0);
  EXPECT_EQ(identified.rc, opos::OPOS_SUCCESS);
  EXPECT_EQ(identified.version, Display().firmwareVersion);
  EXPECT_GT(identified.version, 0);

  // A KR472 has no identification: it answers the probe.
  ASSERT_NO_FATAL_FAILURE(ClaimAt(Model::KR412, 9600, "9600", u"KR472"));
  const Answer probed = Identify(0);
  EXPECT_EQ(probed.rc, opos::OPOS_SUCCESS);
  EXPECT_EQ(probed.version, 1);
  EXPECT_EQ(probed.text, "\\xAA");
}

TEST_F(IdentifyTest, APortThatIsNotOpenIsRefused) {
  StartDisplay(DefaultSettings(Model::KR412), kCom);
  WriteSerialKey("KR412", kCom);
  NewDisplay();
  ASSERT_EQ(Open(u"KR412"), opos::OPOS_SUCCESS);
  EXPECT_EQ(Identify(9600).rc, opos::OPOS_E_NOTCLAIMED);
}

// What comes at a wrong speed is garbage that must not pass for a version.
TEST(IdentificationAnswer, OnlyAVersionInTheModelsSpellingReadsAsOne) {
  const struct {
    std::u16string model;
    std::string reply;
    bool reads;
  } cases[] = {
      {u"KR412", "13100", true},
      {u"KR412", "", false},
      {u"KR412", "000", false},
      {u"KR412", std::string("\x92\x13\xF0", 3), false},
      {u"KR412", "131a0", false},
      {u"KRM517", std::string("\x02\x00\x30\x41" "2.27.001\0", 13), true},
      {u"KRM517", std::string("\x02\x00\x30\x41" "2x27", 8), false},
      {u"KT708", std::string("ab\x1F" "1.05", 7), true},
      {u"KT708", "1.05", false},
      {u"KT708", std::string("\x1F" "1?5", 4), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(poledrv::ReadsAsIdentification(c.model, c.reply), c.reads)
        << host::Utf16ToUtf8(c.model) << " " << testing::PrintToString(c.reply);
  }
}

}  // namespace
}  // namespace claimtest
