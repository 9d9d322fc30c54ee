// The poledisplay program: its help and usage faults, script faults with
// file and line, standard input run line by line, the output of a script
// run against the simulated display, and events printed as they come.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "child_output.h"
#include "dialout_device.h"
#include "device_fixture.h"
#include "pty_display.h"
#include "serial/serial_namespace.h"
#include "simulator/test_support.h"

namespace {

std::string Program() { return cotest::BuildDir() + "/bin/poledisplay"; }

using testsupport::Child;

struct Result {
  int status;
  std::string out, err;
};

Result RunProgram(const std::vector<std::string>& args, const std::string& input = "") {
  Child child(Program(), args);
  if (!input.empty()) child.Send(input);
  Result r;
  r.status = child.Finish(&r.out, &r.err);
  return r;
}

// A reason as poledisplay's why= writes it, between double quotes.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

class Poledisplay : public cotest::RegistryFixture {
 protected:
  std::string WriteScript(const std::string& text) {
    const std::string path = dir_ + "/script.txt";
    std::ofstream(path) << text;
    return path;
  }
  // The control's reason for a device name without an entry.
  std::string NoEntry(const std::string& name) const {
    return "there is no device entry \"" + name + "\" in the registry " + dir_ + ": set it up with `polecfg setup "
           "--model MODEL --name " + name + " --port COMn` (`polecfg list` shows the entries there are)";
  }
};

TEST_F(Poledisplay, HelpAndCommandLineFaults) {
  Result r = RunProgram({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: poledisplay [--strict] --script FILE", 0), 0u) << r.out;

  const struct {
    std::vector<std::string> args;
    std::string err;
  } faults[] = {
      {{}, "poledisplay: no command\n"},
      {{"--verbose"}, "poledisplay: unknown option: --verbose\n"},
      {{"--script"}, "poledisplay: --script takes one FILE (- for standard input)\n"},
      {{"--script", "/nonexistent/script"},
       "poledisplay: /nonexistent/script: cannot open the script: No such file or directory\n"},
      {{"Open", "KR412", ";", "ClaimDevice"},
       "poledisplay: command line:2: ClaimDevice takes 1 argument: ClaimDevice Timeout\n"},
  };
  for (const auto& f : faults) {
    r = RunProgram(f.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find("Try")), f.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Poledisplay, AScriptErrorIsReportedWithFileAndLineBeforeAnythingRuns) {
  const std::string path = WriteScript(
      "Open \"KR412\"\n"
      "# the text comes next\n"
      "DisplayText 5 0\n"
      "Close\n");
  const Result r = RunProgram({"--script", path});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "poledisplay: " + path + ":3: DisplayText: Data (a string in double quotes) expected\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(Poledisplay, OutputOfEachKindOfCommandOnAClosedControl) {
  const std::string path = WriteScript(
      "open \"Missing\"   # no such device\n"
      "\n"
      "GET state\n"
      "ClaimDevice 0x3E8\n"
      "set DeviceEnabled true\n"
      "get DeviceEnabled\n"
      "DirectIO 1 -5 \"in\\tout\\u00e9\"\n"
      "sleep 1\n"
      "get ResultCode\n"
      "get DeviceName\n");
  const Result r = RunProgram({"--script", path});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string missing = Escaped(NoEntry("Missing"));
  const std::string closed = "the control has no device open: call Open first";
  EXPECT_EQ(r.out,
            "Open rc=109 ext=0 why=\"" + missing + "\"\n"
            "State = 1\n"
            "ClaimDevice rc=101 ext=0 why=\"" + closed + "\"\n"
            "DeviceEnabled rc=101 ext=0 why=\"" + closed + "\"\n"
            "DeviceEnabled = false\n"
            "DirectIO rc=101 ext=0 why=\"" + closed + "\" Data=-5 String=\"in\\tout\xC3\xA9\"\n"
            "ResultCode = 101\n"
            "DeviceName = \"\"\n");
  // The libraries write nothing of their own: the reasons are in the lines
  // above, where the program puts them.
  EXPECT_EQ(r.err, "");

  // A log that asks for the failures gets one line of the control's for each.
  setenv("POLEDRV_DEBUG", "failures", 1);
  const Result logged = RunProgram({"--script", path});
  unsetenv("POLEDRV_DEBUG");
  EXPECT_EQ(logged.out, r.out);
  EXPECT_EQ(logged.err,
            "LineDisplay control: Open rc=109: " + NoEntry("Missing") + "\n"
            "LineDisplay control: ClaimDevice rc=101: " + closed + "\n"
            "LineDisplay control: SetNumber rc=101: " + closed + "\n"
            "LineDisplay control: GetNumber rc=101: " + closed + "\n"
            "LineDisplay control: DirectIO rc=101: " + closed + "\n"
            "LineDisplay control: GetString rc=101: " + closed + "\n");
}

TEST_F(Poledisplay, StandardInputRunsEachLineAsItComes) {
  Child child(Program(), {"--script", "-"});
  child.Send("Open \"Missing\"\n");
  // Answered before the next line exists.
  EXPECT_EQ(child.ReadLine(), "Open rc=109 ext=0 why=\"" + Escaped(NoEntry("Missing")) + "\"");
  child.Send("get State\nbogus 1\nget State\n");
  std::string out, err;
  EXPECT_EQ(child.Finish(&out, &err), 2);
  EXPECT_EQ(out, "State = 1\n");
  EXPECT_EQ(err, "poledisplay: stdin:3: unknown command: bogus\n");
}

// Each cause a till meets, with its reason after rc and ext, and nothing of
// the libraries' on standard error.
TEST_F(Poledisplay, FailuresSayWhy) {
  WriteDevice("KR412", "POLEDRV.POSLDisplay.1", {{"DeviceModel", "KR412"}, {"Port", "COM5"}, {"BaudRate", "9600"}});
  // No regsvr has run in this registry.
  const std::string unregistered = "the service object \"POLEDRV.POSLDisplay.1\" of the device entry \"KR412\" is "
                                   "not registered in the registry " + dir_ +
                                   ": register POLEDRV with `regsvr " + cotest::BuildDir() + "/lib/libPOLEDRV.so.1`";
  Result r = RunProgram({"Open", "KR412"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Open rc=104 ext=0 why=\"" + Escaped(unregistered) + "\"\n");
  EXPECT_EQ(r.err, "");

  // COM5 has no device.
  RegisterServer();
  const std::string unmapped = "COM5 is not mapped to a device: run `serialports scan`";
  r = RunProgram({"Open", "KR412", ";", "ClaimDevice", "1000", ";", "Close"});
  EXPECT_EQ(r.status, 0);
  // Close succeeds and leaves ResultCodeExtended as the claim set it.
  EXPECT_EQ(r.out, "Open rc=0 ext=0\nClaimDevice rc=111 ext=10004 why=\"" + unmapped + "\"\nClose rc=0 ext=10004\n");
  EXPECT_EQ(r.err, "");
}

// poledisplay run by a user who is not in the group of the display's
// device file; the tests run as root, so the child drops to nobody.
TEST_F(Poledisplay, PermissionDeniedOnTheDeviceFile) {
  const std::string why = testsupport::WhyNoUnprivilegedCase();
  ASSERT_TRUE(why.empty()) << why;
  RegisterServer();
  WriteDevice("KR412", "POLEDRV.POSLDisplay.1", {{"DeviceModel", "KR412"}, {"Port", "COM3"}, {"BaudRate", "9600"}});
  const std::string device = testsupport::MakeDialoutDevice(dir_, 3);
  ASSERT_FALSE(device.empty());

  // Opened here: as nobody the child may not make files in the directory.
  const std::string out = dir_ + "/out", err = dir_ + "/err";
  const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(o, 0);
  ASSERT_GE(e, 0);
  std::string program = Program();
  std::vector<std::string> args = {program, "--strict", "Open", "KR412", ";", "ClaimDevice", "1000", ";", "Close"};
  const testsupport::NobodyRun run = testsupport::RunAsNobody([&](std::string*) {
    if (dup2(o, 1) < 0 || dup2(e, 2) < 0) return 100;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(program.c_str(), argv.data(), environ);
    return 101;
  });
  close(o);
  close(e);
  EXPECT_EQ(run.exitCode, 1) << "--strict ends at the failed claim";
  const std::string printed = polesim::test::ReadFile(out);
  const std::string errors = polesim::test::ReadFile(err);
  const std::string denied = "permission denied on " + device +
                             ": add the user to the dialout group (`sudo adduser nobody dialout`, then log in again)";
  EXPECT_EQ(printed, "Open rc=0 ext=0\nClaimDevice rc=111 ext=10004 why=\"" + denied + "\"\n");
  EXPECT_EQ(errors, "poledisplay: stopped at command 2: result code 111\n");
}

// --strict: scripts can tell success from failure by the exit status.
TEST_F(Poledisplay, StrictStopsAtTheFirstFailingCommand) {
  const std::string path = WriteScript("get State\nOpen \"NOSUCH\"\nget State\nClose\n");
  Result r = RunProgram({"--strict", "--script", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "State = 1\nOpen rc=109 ext=0 why=\"" + Escaped(NoEntry("NOSUCH")) + "\"\n");
  EXPECT_EQ(r.err.substr(r.err.find("poledisplay:")), "poledisplay: stopped at " + path + ":2: result code 109\n");

  // Without it every command runs, and the exit status is 0.
  r = RunProgram({"--script", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nState = 1\nClose rc=101 ext=0 why="), std::string::npos) << r.out;

  r = RunProgram({"--strict", "Open", "NOSUCH", ";", "Close"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Open rc=109 ext=0 why=\"" + Escaped(NoEntry("NOSUCH")) + "\"\n");
  EXPECT_NE(r.err.find("poledisplay: stopped at command 1: result code 109\n"), std::string::npos) << r.err;

  // Standard input stops reading at the failure.
  Child child(Program(), {"--strict", "--script", "-"});
  child.Send("get State\nClose\n");
  EXPECT_EQ(child.ReadLine(), "State = 1");
  EXPECT_EQ(child.ReadLine(), "Close rc=101 ext=0 why=\"the control has no device open: call Open first\"");
  std::string out, err;
  EXPECT_EQ(child.Finish(&out, &err), 1);
  EXPECT_EQ(out, "");

  // A run whose every command succeeds exits 0 with --strict too.
  r = RunProgram({"--strict", "get", "State"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "State = 1\n");
}

// The service object registered, a KR412 device entry on COM7, and the
// simulated display behind COM7.
class PoledisplayOnSimulator : public Poledisplay {
 protected:
  void SetUp() override {
    Poledisplay::SetUp();
    RegisterServer();
    WriteDevice("KR412", "POLEDRV.POSLDisplay.1",
                {{"DeviceModel", "KR412"}, {"Port", "COM7"}, {"BaudRate", "9600"}});
    polesim::PtyOptions options;
    options.com = 7;
    sim_ = std::make_unique<polesim::PtyDisplay>(polesim::DefaultSettings(polesim::Model::KR412), options);
  }
  void TearDown() override {
    sim_.reset();
    Poledisplay::TearDown();
  }
  std::unique_ptr<polesim::PtyDisplay> sim_;
};

TEST_F(PoledisplayOnSimulator, AScriptShowsTextOnTheDisplay) {
  const std::string path = WriteScript(
      "Open \"KR412\"\n"
      "ClaimDevice 1000\n"
      "set DeviceEnabled true\n"
      "get DeviceRows\n"
      "get DeviceColumns\n"
      "DisplayText \"Hello, world\" 0\n"
      "DisplayTextAt 1 4 \"line two\" 0\n"
      "ReleaseDevice\n"
      "DisplayText \"not claimed\" 0\n"
      "Close\n");
  const Result r = RunProgram({"--script", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Open rc=0 ext=0\n"
            "ClaimDevice rc=0 ext=0\n"
            "DeviceEnabled rc=0 ext=0\n"
            "DeviceRows = 2\n"
            "DeviceColumns = 20\n"
            "DisplayText rc=0 ext=0\n"
            "DisplayTextAt rc=0 ext=0\n"
            "ReleaseDevice rc=0 ext=0\n"
            "DisplayText rc=103 ext=0 why=\"the device is not claimed: call ClaimDevice first\"\n"
            "Close rc=0 ext=0\n");
  ASSERT_TRUE(sim_->WaitTakenIn());
  EXPECT_EQ(sim_->RowText(0), "Hello, world        ");
  EXPECT_EQ(sim_->RowText(1), "    line two        ");
}

// A second program that claims the display poledisplay holds learns who.
TEST_F(PoledisplayOnSimulator, APortHeldByAnotherProcessNamesIt) {
  Child holder(Program(), {"--script", "-"});
  holder.Send("Open \"KR412\"\nClaimDevice 1000\n");
  ASSERT_EQ(holder.ReadLine(), "Open rc=0 ext=0");
  ASSERT_EQ(holder.ReadLine(), "ClaimDevice rc=0 ext=0");

  const std::string held = "COM7 (" + sim_->DevicePath() + ") is in use by process " + std::to_string(holder.pid()) +
                           " (poledisplay): release the display there or end that program";
  const Result r = RunProgram({"--strict", "Open", "KR412", ";", "ClaimDevice", "0", ";", "Close"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Open rc=0 ext=0\nClaimDevice rc=111 ext=10004 why=\"" + Escaped(held) + "\"\n");
  EXPECT_EQ(r.err, "poledisplay: stopped at command 2: result code 111\n");
}

TEST_F(PoledisplayOnSimulator, StatusUpdatesArePrintedAsTheyArrive) {
  Child child(Program(), {"--script", "-"});
  const std::pair<const char*, const char*> steps[] = {
      {"Open \"KR412\"", "Open rc=0 ext=0"},
      {"ClaimDevice 1000", "ClaimDevice rc=0 ext=0"},
      {"set PowerNotify 1", "PowerNotify rc=0 ext=0"},
      {"set DeviceEnabled 1", "DeviceEnabled rc=0 ext=0"},
  };
  for (const auto& [command, reply] : steps) {
    child.Send(std::string(command) + "\n");
    ASSERT_EQ(child.ReadLine(), reply);
  }
  // No command is pending: the lines come from the events alone.
  sim_->PowerOff();
  EXPECT_EQ(child.ReadLine(), "event StatusUpdateEvent 2002");
  sim_->PowerOn();
  EXPECT_EQ(child.ReadLine(), "event StatusUpdateEvent 2001");
  child.Send("get PowerState\nClose\n");
  std::string out, err;
  EXPECT_EQ(child.Finish(&out, &err), 0) << err;
  EXPECT_EQ(out, "PowerState = 2001\nClose rc=0 ext=0\n");
}

TEST_F(PoledisplayOnSimulator, TerminationReleasesAndClosesTheDevice) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Child child(Program(), {"--script", "-"});
    child.Send("Open \"KR412\"\nClaimDevice 1000\n");
    ASSERT_EQ(child.ReadLine(), "Open rc=0 ext=0");
    ASSERT_EQ(child.ReadLine(), "ClaimDevice rc=0 ext=0");
    ASSERT_EQ(kill(child.pid(), signal), 0);
    // It ends by itself, not by the signal, with 128 + the signal number.
    int status = 0;
    ASSERT_EQ(waitpid(child.pid(), &status, 0), child.pid());
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    }
    child.Forget();
    // The device is free for the next program.
    const Result r = RunProgram({"Open", "KR412", ";", "ClaimDevice", "1000", ";", "Close"});
    EXPECT_EQ(r.out, "Open rc=0 ext=0\nClaimDevice rc=0 ext=0\nClose rc=0 ext=0\n") << r.err;
  }
}

}  // namespace
