// poledisplay check against the simulated display, which takes bytes only
// at its own line speed and says nothing while switched off: the display
// that works, the three that the plain claim takes for working (the wrong
// speed, switched off, nothing attached), a port held by a plain program,
// a network port behind the simulator's RFC 2217 server and one that
// nothing answers; the words, the exit codes and the JSON object.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_output.h"
#include "device_fixture.h"
#include "displayCheck.h"
#include "plain_holder.h"
#include "pty_display.h"
#include "rfc2217_server.h"
#include "ser2net_front.h"
#include "serial/serial_namespace.h"
#include "platform/serial/serial_test_support.h"
#include "simulator/test_support.h"
#include "support/test_support.h"

namespace {

using testsupport::Child;
using testsupport::PlainHolder;

constexpr int kCom = 7;

struct Result {
  int status = -1;
  std::string out, err;
  bool Says(const std::string& words) const { return out.find(words) != std::string::npos; }
};

class CheckTest : public cotest::RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    RegisterServer();
  }
  void TearDown() override {
    server_.reset();
    sim_.reset();
    RegistryFixture::TearDown();
  }
  static Result Run(const std::string& program, const std::vector<std::string>& args) {
    Child child(cotest::BuildDir() + "/bin/" + program, args);
    Result r;
    r.status = child.Finish(&r.out, &r.err);
    return r;
  }
  static Result Check(std::vector<std::string> args) {
    args.insert(args.begin(), "check");
    return Run("poledisplay", args);
  }
  // A KR412 whose line runs at `speed`, on COM7, and its entry at `configured`.
  void StartKR412(int speed, const std::string& configured, bool powered = true) {
    polesim::Settings settings = polesim::DefaultSettings(polesim::Model::KR412);
    settings.baud = speed;
    polesim::PtyOptions options;
    options.com = kCom;
    options.powered = powered;
    options.stateDir = dir_ + "/sim";
    sim_ = std::make_unique<polesim::PtyDisplay>(settings, options);
    WriteEntry("Till", "COM7", configured);
  }
  void WriteEntry(const std::string& name, const std::string& port, const std::string& baud) {
    WriteDevice(name, "POLEDRV.POSLDisplay.1", {{"DeviceModel", "KR412"}, {"Port", port}, {"BaudRate", baud}});
  }
  std::string Row(int row) const { return sim_->RowText(row); }

  std::unique_ptr<polesim::PtyDisplay> sim_;
  std::unique_ptr<polesim::Rfc2217Server> server_;
};

TEST_F(CheckTest, AWorkingDisplayPassesAndKeepsTheTestPattern) {
  StartKR412(9600, "9600");
  const Result r = Check({"Till"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.Says("ok      identification: the display answered the identification at 9600 baud: KR412, firmware "))
      << r.out;
  EXPECT_TRUE(r.Says("ok      power: powered")) << r.out;
  EXPECT_TRUE(r.Says("ok      pattern: a test pattern is on the display: 2 rows of 20 columns")) << r.out;
  EXPECT_TRUE(r.Says("result: the display works")) << r.out;
  EXPECT_EQ(Row(0), "12345678901234567890");
  EXPECT_EQ(Row(1), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(r.err, "") << "a display that works leaves nothing on standard error";
}

// The KR412 starts with code page 437, which has the letters but not the
// euro sign: the check names it and the display's pages that show the line.
TEST_F(CheckTest, CharactersTheCodePageLacksAreNamedWithThePagesThatHaveThem) {
  StartKR412(9600, "9600");
  Result r = Check({"Till", "--no-pattern"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.Says("note    characters: code page 437 in force cannot show \u20AC of the test line \"\u20AC \u00E4\u00F6\u00FC "
                     "\u00F1 \u00E9\": this display's code pages 1252, 858"))
      << r.out;
  EXPECT_TRUE(r.Says("an application shows it by setting MapCharacterSet to true and CharacterSet to 1252")) << r.out;
  EXPECT_FALSE(r.Says("pattern")) << "--no-pattern: " << r.out;
  EXPECT_NE(Row(0).find("\u00E4\u00F6\u00FC \u00F1 \u00E9"), std::string::npos) << "the test line stays: " << Row(0);

  r = Check({"Till", "--text", "Caf\u00E9 12,50", "--no-pattern"});
  EXPECT_TRUE(r.Says("ok      characters: code page 437 in force shows the test line \"Caf\u00E9 12,50\"")) << r.out;
}

// The three displays a plain claim takes for working.
TEST_F(CheckTest, AWrongSpeedNamesTheSpeedThatAnswersAndThePolecfgLineMendsIt) {
  StartKR412(19200, "9600");
  Result r = Check({"Till"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.Says("problem identification: the display did not answer the identification at 9600 baud")) << r.out;
  const std::string advice = "polecfg setup --name Till --baud 19200";
  EXPECT_TRUE(r.Says("problem speed: the display answers at 19200 baud, not at the entry's 9600: run `" + advice + "`"))
      << r.out;
  EXPECT_FALSE(r.Says("pattern")) << "no pattern goes out at the wrong speed: " << r.out;

  // As printed.
  ASSERT_EQ(Run("polecfg", {"setup", "--name", "Till", "--baud", "19200"}).status, 0);
  r = Check({"Till", "--no-pattern"});
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(CheckTest, ADisplaySwitchedOffSaysSo) {
  StartKR412(9600, "9600", /*powered=*/false);
  const Result r = Check({"Till"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.Says("problem identification: the display did not answer the identification at 9600 baud")) << r.out;
  EXPECT_TRUE(r.Says("problem power: switched off or unpowered: the modem lines DSR and CTS are off")) << r.out;
}

// An entry on a port with nothing behind it: a pseudo-terminal whose other
// side never answers and has no modem lines, as a UART with no cable.
TEST_F(CheckTest, NothingAttachedAnswersAtNoSpeed) {
  serialtest::Pty nothing;
  ASSERT_TRUE(nothing.ok());
  ASSERT_EQ(host::MapComPort(1, nothing.slave()), host::ERROR_SUCCESS);
  WriteEntry("Till", "COM1", "9600");
  const Result r = Check({"Till"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.Says("problem speed: nothing answers at 19200 or 115200 baud either: the display is not attached, its "
                     "cable is loose or wrong, or COM1 is not its port"))
      << r.out;
  EXPECT_TRUE(r.Says("problem power: switched off or unpowered")) << r.out;
}

TEST_F(CheckTest, APortHeldByAPlainProgramNamesIt) {
  StartKR412(9600, "9600");
  PlainHolder holder(sim_->DevicePath());
  ASSERT_TRUE(holder.Ready());
  const std::string held = "COM7 (" + sim_->DevicePath() + ") is in use by process " + std::to_string(holder.pid()) +
                           " (sleep): release the display there or end that program";
  const Result r = Check({"Till"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_TRUE(r.Says("problem port: " + held + "\n")) << r.out;
  EXPECT_TRUE(r.Says("problem claim: the claim failed (ResultCode 111, ResultCodeExtended 10004), as the port's problem "
                     "above says (still in use when the claim's timeout of 1000 ms ended)\n"))
      << r.out;
  EXPECT_TRUE(r.Says("result: the display could not be reached")) << r.out;
}

// A braille-display daemon took the port: it is named, with the way out.
TEST_F(CheckTest, ABrailleDaemonHoldingThePortIsNamedWithTheRemedy) {
  StartKR412(9600, "9600");
  const std::string daemon = dir_ + "/brltty";
  std::filesystem::copy_file("/bin/sleep", daemon);
  PlainHolder holder(sim_->DevicePath(), daemon);
  ASSERT_TRUE(holder.Ready());
  const Result r = Check({"Till"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_TRUE(r.Says(" (brltty): release the display there or end that program. The holder is a braille-display "
                     "daemon (brltty): it took the port for a braille display"))
      << r.out;
}

TEST_F(CheckTest, ANetworkPortAtTheWrongSpeedAndOneNobodyAnswers) {
  polesim::Settings settings = polesim::DefaultSettings(polesim::Model::KR412);
  settings.baud = 19200;
  polesim::PtyOptions options;
  options.stateDir = dir_ + "/sim";
  sim_ = std::make_unique<polesim::PtyDisplay>(settings, options);
  server_ = std::make_unique<polesim::Rfc2217Server>(*sim_, 0);
  ASSERT_EQ(host::MapComPort(17, server_->Url()), host::ERROR_SUCCESS);
  WriteEntry("Lane", "COM17", "9600");
  Result r = Check({"Lane"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.Says("ok      port: COM17 is the network port " + server_->Url())) << r.out;
  EXPECT_TRUE(r.Says("ok      port: its server answers")) << r.out;
  EXPECT_TRUE(r.Says("the display answers at 19200 baud, not at the entry's 9600: run `polecfg setup --name Lane --baud "
                     "19200`"))
      << r.out;

  const std::string nobody = "rfc2217://127.0.0.1:" + std::to_string(polesim::FreeLoopbackPort());
  ASSERT_EQ(host::MapComPort(18, nobody), host::ERROR_SUCCESS);
  WriteEntry("Gone", "COM18", "9600");
  r = Check({"Gone"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_TRUE(r.Says("problem port: its server does not serve the display: 127.0.0.1:")) << r.out;
  EXPECT_TRUE(r.Says("connection refused")) << r.out;
  EXPECT_TRUE(r.Says("problem claim: the claim failed (ResultCode 111, ResultCodeExtended 10040)\n")) << r.out;
}

TEST_F(CheckTest, TheFindingsAsOneJsonObject) {
  StartKR412(19200, "9600");
  const Result r = Check({"Till", "--json"});
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["device"], "Till");
  EXPECT_EQ(j["verdict"], "does not work");
  EXPECT_EQ(j["exitCode"], 1);
  EXPECT_EQ(j["entry"]["baudRate"], 9600);
  EXPECT_EQ(j["port"]["device"], sim_->DevicePath());
  EXPECT_TRUE(j["port"]["holder"].is_null());
  EXPECT_EQ(j["claim"]["claimed"], true);
  EXPECT_EQ(j["identification"]["answered"], false);
  EXPECT_EQ(j["identification"]["speedsTried"], nlohmann::json::array({19200}));
  EXPECT_EQ(j["identification"]["answeringSpeed"], 19200);
  EXPECT_EQ(j["power"]["name"], "online");
  EXPECT_EQ(j["characters"]["checked"], false);
  ASSERT_TRUE(j["findings"].is_array());
  EXPECT_EQ(j["findings"][0]["topic"], "entry");
  std::vector<std::string> topics;
  for (const auto& finding : j["findings"]) topics.push_back(finding["topic"].get<std::string>() + " " +
                                                             finding["level"].get<std::string>());
  EXPECT_EQ(topics, (std::vector<std::string>{"entry ok", "port ok", "identification problem", "speed problem",
                                              "power ok"}));
}

TEST_F(CheckTest, NoEntryAndABadCommandLine) {
  Result r = Check({"Missing"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.Says("problem entry: there is no device entry Missing: write one with `polecfg setup --name Missing "
                     "--model MODEL --port COMn`"))
      << r.out;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"A", "B"}, {"A", "--text"}, {"A", "--fast"}, {"--json"}}) {
    r = Check(args);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("poledisplay: check: ", 0), 0u) << r.err;
  }
}

// The README's "Set up a real display", steps 3 and 4 as printed, on a
// simulated display where the README has its port.
TEST_F(CheckTest, TheReadmesSetUpStepsRunAsPrinted) {
  std::ifstream file(std::string(POLEDRV_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(file);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t from = text.find("## Set up a real display");
  ASSERT_NE(from, std::string::npos);
  const std::string section = text.substr(from, text.find("\n## ", from + 1) - from);
  std::vector<std::vector<std::string>> commands;
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> command;
    for (std::string word; words >> word;) command.push_back(word);
    if (!command.empty() && command[0] == "sudo") command.erase(command.begin());  // the tests run as root
    if (command.size() > 2 && ((command[0] == "polecfg" && command[1] == "setup") ||
                               (command[0] == "poledisplay" && command[1] == "check"))) {
      commands.push_back(command);
    }
  }
  ASSERT_EQ(commands.size(), 2u) << section;
  ASSERT_EQ(commands[0][0], "polecfg");
  const auto port = std::find(commands[0].begin(), commands[0].end(), "--port");
  ASSERT_NE(port, commands[0].end());
  polesim::PtyOptions options;
  options.com = host::ParseComName(*std::next(port));
  ASSERT_GT(options.com, 0);
  options.stateDir = dir_ + "/sim";
  sim_ = std::make_unique<polesim::PtyDisplay>(polesim::DefaultSettings(polesim::Model::KR412), options);
  for (const std::vector<std::string>& command : commands) {
    const Result r = Run(command[0], std::vector<std::string>(command.begin() + 1, command.end()));
    EXPECT_EQ(r.status, 0) << command[0] << ":\n" << r.out << r.err;
  }
}

TEST(UnshowableCharacters, ABestFitIsNotTheCharacter) {
  const std::u16string line = displaycheck::kDefaultTestText;
  EXPECT_EQ(displaycheck::UnshowableCharacters(437, line), u"\u20AC");
  EXPECT_EQ(displaycheck::UnshowableCharacters(858, line), u"");
  EXPECT_EQ(displaycheck::UnshowableCharacters(1252, line), u"");
  EXPECT_EQ(displaycheck::UnshowableCharacters(850, line), u"\u20AC");
  EXPECT_EQ(displaycheck::UnshowableCharacters(866, line), u"\u20AC\u00E4\u00F6\u00FC\u00F1\u00E9");
  EXPECT_EQ(displaycheck::UnshowableCharacters(997, line), u"") << "Unicode shows everything";
  EXPECT_EQ(displaycheck::UnshowableCharacters(0, u"a b"), u"ab") << "no code page shows nothing";
  EXPECT_EQ(displaycheck::UnshowableCharacters(437, u"\U0001F600 \U0001F600"), u"\U0001F600") << "once, whole";
}

}  // namespace
