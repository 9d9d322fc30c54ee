// The poledisplay program: its help and usage faults, script faults with
// file and line, standard input run line by line, the output of a script
// run against the simulated display, and events printed as they come.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_output.h"
#include "device_fixture.h"
#include "pty_display.h"

namespace {

std::string Program() { return cotest::BuildDir() + "/bin/poledisplay"; }

// poledisplay as a child with pipes on standard input, output and error.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string program = Program();
    std::vector<std::string> copy = args;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~Child() {
    CloseInput();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(stdout_);
    close(stderr_);
  }

  void Send(const std::string& text) {
    ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseInput() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  // The next output line; empty after a generous time-out.
  std::string ReadLine(int timeoutMs = 20000) { return testsupport::ReadLineFrom(stdout_, timeoutMs); }
  pid_t pid() const { return pid_; }
  // The child was waited for elsewhere.
  void Forget() { pid_ = -1; }
  // Waits for the end; exit status, with the rest of both outputs.
  int Finish(std::string* out, std::string* err) {
    CloseInput();
    *out = Drain(stdout_);
    *err = Drain(stderr_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  static std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  }
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
};

struct Result {
  int status;
  std::string out, err;
};

Result RunProgram(const std::vector<std::string>& args, const std::string& input = "") {
  Child child(args);
  if (!input.empty()) child.Send(input);
  Result r;
  r.status = child.Finish(&r.out, &r.err);
  return r;
}

class Poledisplay : public cotest::RegistryFixture {
 protected:
  std::string WriteScript(const std::string& text) {
    const std::string path = dir_ + "/script.txt";
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(Poledisplay, HelpAndCommandLineFaults) {
  Result r = RunProgram({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: poledisplay --script FILE", 0), 0u) << r.out;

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
  EXPECT_EQ(r.out,
            "Open rc=109 ext=0\n"
            "State = 1\n"
            "ClaimDevice rc=101 ext=0\n"
            "DeviceEnabled rc=101 ext=0\n"
            "DeviceEnabled = false\n"
            "DirectIO rc=101 ext=0 Data=-5 String=\"in\\tout\xC3\xA9\"\n"
            "ResultCode = 101\n"
            "DeviceName = \"\"\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Poledisplay, StandardInputRunsEachLineAsItComes) {
  Child child({"--script", "-"});
  child.Send("Open \"Missing\"\n");
  // Answered before the next line exists.
  EXPECT_EQ(child.ReadLine(), "Open rc=109 ext=0");
  child.Send("get State\nbogus 1\nget State\n");
  std::string out, err;
  EXPECT_EQ(child.Finish(&out, &err), 2);
  EXPECT_EQ(out, "State = 1\n");
  EXPECT_EQ(err, "poledisplay: stdin:3: unknown command: bogus\n");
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
            "DisplayText rc=103 ext=0\n"
            "Close rc=0 ext=0\n");
  ASSERT_TRUE(sim_->WaitIdle());
  EXPECT_EQ(sim_->RowText(0), "Hello, world        ");
  EXPECT_EQ(sim_->RowText(1), "    line two        ");
}

TEST_F(PoledisplayOnSimulator, StatusUpdatesArePrintedAsTheyArrive) {
  Child child({"--script", "-"});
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
    Child child({"--script", "-"});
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
