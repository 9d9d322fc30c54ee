// The polesim program: its help, its start line, commands on standard input
// and signals, and a clean end that removes its mapping.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "child_output.h"
#include "registry/registry.h"
#include "serial/serial_namespace.h"
#include "test_support.h"

namespace polesim {
namespace {

using test::B;
using test::Hex;
using test::PtyClient;
using test::ReadFile;
using test::Text;

std::string Program() {
  const char* build = getenv("POLEDRV_BUILD_DIR");
  if (build && *build) return std::string(build) + "/bin/polesim";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = 0;
  return std::filesystem::path(self).parent_path().parent_path() / "bin" / "polesim";
}

// polesim as a child with pipes on its standard input and output.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv;
      std::string program = Program();
      argv.push_back(program.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
  }
  void Send(const std::string& line) { ASSERT_EQ(write(stdin_, line.data(), line.size()), ssize_t(line.size())); }
  std::string ReadLine(int timeoutMs = 10000) { return testsupport::ReadLineFrom(stdout_, timeoutMs); }
  std::string ReadAll() {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(stdout_, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    return text;
  }
  // Exit status, or -1 when it does not end in time.
  int Wait(int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
};

bool Eventually(const std::function<bool()>& done, int timeoutMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool Listed(int com) {
  for (const auto& e : host::ListComPorts())
    if (e.number == com) {
      host::ComPortEntry now;
      return host::LookupComPort(com, &now) == host::ERROR_SUCCESS && now.present;
    }
  return false;
}

bool Mapped(int com) {
  host::ComPortEntry e;
  return host::LookupComPort(com, &e) == host::ERROR_SUCCESS;
}

using PolesimProgram = test::PrivateRegistry;

TEST_F(PolesimProgram, HelpDocumentsEveryOption) {
  Child child({"--help"});
  std::string help = child.ReadAll();
  EXPECT_EQ(child.Wait(), 0);
  for (const char* option :
       {"--com", "--usb-id", "--instance", "--state-dir", "--link-name", "--model", "--firmware", "--size",
        "--codepages", "--screen-modes", "--screen-mode", "--isp-key", "--probe", "--silent", "--off",
        "--programming-mode", "--show", "--log", "--image-out", "--help", "KR412", "KR517", "KRM412",
        "KRM517", "KR605", "KT708", "KN640", "Normal", "unplug", "replug", "quit", "SIGUSR1"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

TEST_F(PolesimProgram, BadOptionsAreRefused) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--model", "KR999"}, {"--isp-key", "1234"}, {"--codepages", "x"}, {"--com", "300"},
           {"--size", "9x20"}, {"--silent", "everything"}, {"--screen-modes", "0:3x32"},
           {"--screen-mode", "0"}, {"--bogus"}}) {
    Child child(args);
    EXPECT_EQ(child.Wait(), 2) << args[0];
  }
}

TEST_F(PolesimProgram, CommandsOnStandardInput) {
  std::string logFile = dir_ + "/bytes.log";
  Child child({"--com", "9", "--model", "KR605", "--firmware", "190000", "--state-dir", dir_ + "/state",
               "--log", logFile});
  std::string start = child.ReadLine();
  std::istringstream words(start);
  std::string com, link, pty;
  words >> com >> link >> pty;
  ASSERT_EQ(com, "COM9") << start;
  EXPECT_EQ(pty.rfind("/dev/pts/", 0), 0u) << start;
  EXPECT_TRUE(Listed(9));
  host::ComPortEntry entry;
  ASSERT_EQ(host::LookupComPort(9, &entry), host::ERROR_SUCCESS);
  EXPECT_EQ(entry.device, link);
  {
    PtyClient host(link);
    host.Write(B({0x1F, 0x28, 0x42, 0x02, 0x00, 0x30, 0x41}));
    EXPECT_EQ(Hex(host.Read(6)), Hex(Text("190000")));
    host.Write(Text("\x0bHI"));
    EXPECT_TRUE(Eventually([&] { return ReadFile(logFile).find("  48\n") != std::string::npos; }));
  }
  child.Send("show\n");
  std::string line;
  do line = child.ReadLine(); while (!line.empty() && line.rfind("|HI", 0) != 0);
  EXPECT_EQ(line, "|HI" + std::string(30, ' ') + "|");

  child.Send("off\n");
  EXPECT_TRUE(Eventually([&] { return ReadFile(entry.signalsFile).empty(); }));
  child.Send("on\n");
  EXPECT_TRUE(Eventually([&] { return ReadFile(entry.signalsFile) == "DSR CTS"; }));
  child.Send("unplug\n");
  EXPECT_TRUE(Eventually([] { return !Listed(9); }));
  EXPECT_TRUE(Mapped(9));
  child.Send("replug\n");
  EXPECT_TRUE(Eventually([] { return Listed(9); }));
  child.Send("quit\n");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_FALSE(Mapped(9));
}

TEST_F(PolesimProgram, SignalsSwitchPowerAndEndIt) {
  Child child({"--com", "11", "--state-dir", dir_ + "/state", "--off"});
  std::string start = child.ReadLine();
  ASSERT_EQ(start.rfind("COM11 ", 0), 0u) << start;
  host::ComPortEntry entry;
  ASSERT_EQ(host::LookupComPort(11, &entry), host::ERROR_SUCCESS);
  EXPECT_EQ(ReadFile(entry.signalsFile), "");
  kill(child.pid(), SIGUSR1);
  EXPECT_TRUE(Eventually([&] { return ReadFile(entry.signalsFile) == "DSR CTS"; }));
  kill(child.pid(), SIGUSR2);
  EXPECT_TRUE(Eventually([] { return !Listed(11); }));
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_FALSE(Mapped(11));
}

}  // namespace
}  // namespace polesim
