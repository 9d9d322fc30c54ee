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
#include "serial/serial_port.h"
#include "support/test_support.h"
#include "test_support.h"

namespace polesim {
namespace {

using test::B;
using test::Cat;
using test::Hex;
using test::PtyClient;
using test::ReadFile;
using test::Text;

using testsupport::Eventually;

std::string Program() { return testsupport::BuildDir() + "/bin/polesim"; }

// polesim as a child with pipes on its standard input and output.
class Child {
 public:
  // With withStderr the standard error comes on the same pipe as the output.
  explicit Child(std::vector<std::string> args, bool withStderr = false) {
    // Both pipes exist before the fork so that the two processes share them. If creating one
    // fails, pid_ and the descriptors keep their -1 and the destructor has nothing to end.
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (withStderr) dup2(out[1], 2);
      // The child drops the parent's ends. If it kept in[1], it would itself hold a writer to its
      // own standard input and could not see end of file there.
      close(in[1]);
      close(out[0]);
      // The pointers lead into program and args, so both strings must stay unchanged until execv
      // has replaced the process. The closing null ends the list, as execv requires.
      std::vector<char*> argv;
      std::string program = Program();
      argv.push_back(program.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from the
      // test process, and 127 differs from the 0, 1 and 2 the tests expect.
      _exit(127);
    }
    close(in[0]);
    // The parent must give up its copy of the write end. Otherwise ReadAll would wait on after the
    // child has ended, because a writer would still be open.
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  // Ends a child that a failed test left running, then reaps it so that no zombie stays behind.
  // Once Wait has reaped the child the kill is skipped, since its process id may belong to another
  // process by then.
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
  }
  // The caller supplies the newline that ends a command. A failed ASSERT_EQ here leaves Send and
  // marks the test failed, but the calling test goes on.
  void Send(const std::string& line) { ASSERT_EQ(write(stdin_, line.data(), line.size()), ssize_t(line.size())); }
  std::string ReadLine(int timeoutMs = 10000) { return testsupport::ReadLineFrom(stdout_, timeoutMs); }
  // Reads until end of file, which comes when the child has closed its output, normally by ending.
  // There is no time limit, so this suits runs that end by themselves, such as --help or a refused
  // start.
  std::string ReadAll() {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(stdout_, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    return text;
  }
  // Exit status, or -1 when it does not end in time.
  int Wait(int timeoutMs = 10000) {
    // waitpid has no time limit of its own, so the child is polled with WNOHANG every 10 ms. The
    // steady clock keeps the deadline right when the system time is changed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped from here on, so the destructor must not signal this process id. A
        // further Wait would find no child and return -1 after its full timeout.
        exited_ = true;
        // Death by a signal is reported the way shells do: SIGKILL, number 9, gives 137. That
        // keeps it apart from the -1 of a timeout and from a normal status such as 0.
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
  // Set when Wait has reaped the child; the destructor reads it.
  bool exited_ = false;
};

// True when the number is in the list of ports and its entry also says the device is present. The
// entry is looked up afresh, so a port that goes away between the two calls counts as not listed.
bool Listed(int com) {
  for (const auto& e : host::ListComPorts())
    if (e.number == com) {
      host::ComPortEntry now;
      return host::LookupComPort(com, &now) == host::ERROR_SUCCESS && now.present;
    }
  return false;
}

// Asks for the mapping alone, whatever its present flag says. After an unplug Mapped(9) is still
// true while Listed(9) is false.
bool Mapped(int com) {
  host::ComPortEntry e;
  return host::LookupComPort(com, &e) == host::ERROR_SUCCESS;
}

using PolesimProgram = test::PrivateRegistry;

TEST_F(PolesimProgram, HelpDocumentsEveryOption) {
  Child child({"--help"});
  // The output is drained before waiting. A child that writes more than the pipe holds would block
  // until somebody reads, and Wait would then time out.
  std::string help = child.ReadAll();
  EXPECT_EQ(child.Wait(), 0);
  for (const char* option :
       {"--com", "--usb-id", "--instance", "--state-dir", "--link-name", "--model", "--baud", "--firmware", "--size",
        "--codepages", "--screen-modes", "--screen-mode", "--isp-key", "--probe", "--silent", "--off",
        "--programming-mode", "--show", "--log", "--image-out", "--help", "--rfc2217", "KR412", "KR517", "KRM412",
        "KRM517", "KR605", "KT708", "KN640", "Normal", "unplug", "replug", "quit", "SIGUSR1"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

// A bad option ends the program with status 2, which sets it apart from the 1 of a COM number in
// use. The cases mix unknown options, values that are not numbers (fast, x) and numbers that are
// not accepted, such as 70000, which is above the highest TCP port 65535.
TEST_F(PolesimProgram, BadOptionsAreRefused) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--model", "KR999"}, {"--isp-key", "1234"}, {"--codepages", "x"}, {"--com", "300"},
           {"--size", "9x20"}, {"--silent", "everything"}, {"--screen-modes", "0:3x32"},
           {"--screen-mode", "0"}, {"--baud", "12345"}, {"--baud", "fast"}, {"--rfc2217", "70000"},
           {"--rfc2217", "x"}, {"--bogus"}}) {
    Child child(args);
    EXPECT_EQ(child.Wait(), 2) << args[0];
  }
}

TEST_F(PolesimProgram, CommandsOnStandardInput) {
  std::string logFile = dir_ + "/bytes.log";
  Child child({"--com", "9", "--model", "KR605", "--firmware", "190000", "--state-dir", dir_ + "/state",
               "--log", logFile});
  std::string start = child.ReadLine();
  // The start line gives the COM name, the device link and the pseudo-terminal, separated by
  // blanks. The registry holds the link, not the pseudo-terminal.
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
    PtyClient host(link, 19200);  // a KR605's speed
    host.Write(B({0x1F, 0x28, 0x42, 0x02, 0x00, 0x30, 0x41}));
    // The answer is the value given with --firmware as bare text, six characters with nothing
    // around them.
    EXPECT_EQ(Hex(host.Read(6)), Hex(Text("190000")));
    // The escape ends before H, which is no hexadecimal digit, so this sends the byte 0x0B and
    // then the two letters. The log line awaited next is the H, whose code is 48 in hexadecimal.
    host.Write(Text("\x0bHI"));
    EXPECT_TRUE(Eventually([&] { return ReadFile(logFile).find("  48\n") != std::string::npos; }));
  }
  child.Send("show\n");
  std::string line;
  // Skips the lines that come before the first row of the screen. The test for an empty line ends
  // the loop when no more output comes.
  do line = child.ReadLine(); while (!line.empty() && line.rfind("|HI", 0) != 0);
  // A row of this display has 32 columns: the two letters and 30 blanks between the bars.
  EXPECT_EQ(line, "|HI" + std::string(30, ' ') + "|");

  child.Send("off\n");
  // The command is carried out in another process at its own time, so its effect is polled for.
  // Power off empties the signals file, and power on writes both line names again.
  EXPECT_TRUE(Eventually([&] { return ReadFile(entry.signalsFile).empty(); }));
  child.Send("on\n");
  EXPECT_TRUE(Eventually([&] { return ReadFile(entry.signalsFile) == "DSR CTS"; }));
  child.Send("unplug\n");
  EXPECT_TRUE(Eventually([] { return !Listed(9); }));
  // Unplugging takes the port off the list but keeps the mapping, so replug can bring the same
  // number back.
  EXPECT_TRUE(Mapped(9));
  child.Send("replug\n");
  EXPECT_TRUE(Eventually([] { return Listed(9); }));
  child.Send("quit\n");
  EXPECT_EQ(child.Wait(), 0);
  // No polling is needed here: Wait has seen the process end, so its cleanup is over.
  EXPECT_FALSE(Mapped(9));
}

// "frames" counts every frame already written, however soon it is asked;
// "show frame N" prints the screen frame N left, waiting for the next frame
// to begin, and says why when there is no such picture.
TEST_F(PolesimProgram, CountsFramesAndShowsTheScreenEachLeft) {
  Child child({"--com", "11", "--state-dir", dir_ + "/state"});
  const std::string start = child.ReadLine();
  ASSERT_EQ(start.rfind("COM11 ", 0), 0u) << start;
  host::ComPortEntry entry;
  ASSERT_EQ(host::LookupComPort(11, &entry), host::ERROR_SUCCESS);
  PtyClient host(entry.device, 9600);
  // The first row of the next 2 x 20 picture printed (header, then five
  // lines of borders and rows), or the line that came instead.
  const auto firstRow = [&] {
    const std::string header = child.ReadLine();
    if (header.find(" 2x20 ") == std::string::npos) return header;
    std::vector<std::string> lines;
    for (int i = 0; i < 5; ++i) lines.push_back(child.ReadLine());
    return lines[1];
  };
  const auto frame = [](char c) { return Cat({B({0x0B}), Text(std::string(40, c))}); };
  for (int round = 0; round < 25; ++round) {
    host.Write(Cat({frame('a'), frame('b'), frame('c')}));
    child.Send("frames\n");
    ASSERT_EQ(child.ReadLine(), "frames " + std::to_string(3 * (round + 1))) << "round " << round;
  }
  child.Send("show frame 74\n");
  EXPECT_EQ(firstRow(), "|" + std::string(20, 'b') + "|");
  // The last frame has not ended: the answer waits for the next one.
  child.Send("show frame 75\n");
  EXPECT_EQ(child.ReadLine(200), "") << "no answer before frame 76 begins";
  host.Write(frame('d'));
  EXPECT_EQ(firstRow(), "|" + std::string(20, 'c') + "|");
  child.Send("show frame 2\n");
  EXPECT_EQ(firstRow(), "no frame 2: it is no longer kept (76 frames so far)");
  child.Send("quit\n");
  EXPECT_EQ(child.Wait(), 0);
}

// The display works at the speed --baud names; what comes at another one
// shows as noise and is logged as garbled.
TEST_F(PolesimProgram, TheDisplayWorksAtTheSpeedItIsSetTo) {
  std::string logFile = dir_ + "/bytes.log";
  Child child({"--com", "10", "--baud", "115200", "--state-dir", dir_ + "/state", "--log", logFile});
  std::string start = child.ReadLine();
  ASSERT_EQ(start.rfind("COM10 ", 0), 0u) << start;
  host::ComPortEntry entry;
  ASSERT_EQ(host::LookupComPort(10, &entry), host::ERROR_SUCCESS);
  {
    // Opened on purpose at a speed other than the 115200 given with --baud. The three query bytes
    // get no answer, and the last of them, 04, appears in the log as garbled.
    PtyClient host(entry.device, 9600);
    host.Write(B({0x1D, 0x49, 0x04}));
    EXPECT_TRUE(host.ReadUntilQuiet(300).empty());
    EXPECT_TRUE(Eventually([&] { return ReadFile(logFile).find("04  (garbled)\n") != std::string::npos; }));
    // The speed changes on the port that is already open, and the same query is then answered.
    host.SetSpeed(115200);
    host.Write(B({0x1D, 0x49, 0x04}));
    EXPECT_EQ(Hex(host.Read(5)), Hex(Text("13100")));
  }
  child.Send("quit\n");
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(PolesimProgram, ServesItsDisplayOverTheNetwork) {
  // Port 0 names no fixed number, so the test takes the URL from the fourth word of the start
  // line. Without --com the first word is a dash, and the test maps COM5 to the URL itself.
  Child child({"--rfc2217", "0", "--state-dir", dir_ + "/state"});
  const std::string start = child.ReadLine();
  std::istringstream words(start);
  std::string com, link, pty, url;
  words >> com >> link >> pty >> url;
  EXPECT_EQ(com, "-") << start;
  ASSERT_EQ(url.rfind("rfc2217://127.0.0.1:", 0), 0u) << start;
  ASSERT_EQ(host::MapComPort(5, url), host::ERROR_SUCCESS);
  host::HCOMM port = nullptr;
  ASSERT_EQ(host::CreateComm("COM5", &port), host::ERROR_SUCCESS) << host::CommLastError();
  // Reads the two modem lines that stand for power. status starts at 0, so a failed call counts as
  // both lines off.
  auto lines = [&] {
    host::DWORD status = 0;
    host::GetCommModemStatus(port, &status);
    return status & (host::MS_DSR_ON | host::MS_CTS_ON);
  };
  EXPECT_TRUE(Eventually([&] { return lines() == (host::MS_DSR_ON | host::MS_CTS_ON); }));
  // The identification query of a KR412, and its answer.
  const Bytes query = B({0x1D, 0x49, 0x04});
  host::CommIo io{};
  host::DWORD done = 0;
  ASSERT_EQ(host::WriteComm(port, query.data(), static_cast<host::DWORD>(query.size()), &done, &io),
            host::ERROR_SUCCESS);
  // The answer may arrive in pieces, so it is gathered here across the polling attempts.
  std::string answer;
  EXPECT_TRUE(Eventually([&] {
    uint8_t buffer[16];
    host::DWORD got = 0;
    host::CommIo read{};
    if (host::ReadComm(port, buffer, sizeof buffer, &got, &read) == host::ERROR_SUCCESS) {
      answer.append(reinterpret_cast<char*>(buffer), got);
    } else {
      // A read that has not finished at once is cancelled before the lambda returns, because
      // buffer and read are locals that a pending read must not outlive.
      host::CancelCommIo(port, &read);
    }
    return answer == "13100";
  })) << answer;
  child.Send("off\n");
  EXPECT_TRUE(Eventually([&] { return lines() == 0; }));
  child.Send("on\n");
  EXPECT_TRUE(Eventually([&] { return lines() == (host::MS_DSR_ON | host::MS_CTS_ON); }));
  child.Send("quit\n");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(Eventually([&] { return host::CheckCommDevice(port) == host::ERROR_DEVICE_NOT_CONNECTED; }))
      << "the connection ends with the simulator";
  host::CloseComm(port);
}

TEST_F(PolesimProgram, SignalsSwitchPowerAndEndIt) {
  // With --off the simulator starts plugged in but without power, so the signals file is empty
  // until SIGUSR1 switches it on. SIGUSR2 then unplugs it.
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
  // SIGTERM is handled as an orderly end. Had the signal killed the process, Wait would return 128
  // + 15, which is 143, and the mapping would be left behind.
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_FALSE(Mapped(11));
}

// A COM number held by a running simulator is refused, whoever asks second.
TEST_F(PolesimProgram, SecondSimulatorOnACOMNumberInUseIsRefused) {
  Child first({"--com", "12", "--state-dir", dir_ + "/one"});
  std::string start = first.ReadLine();
  ASSERT_EQ(start.rfind("COM12 ", 0), 0u) << start;
  host::ComPortEntry mine;
  ASSERT_EQ(host::LookupComPort(12, &mine), host::ERROR_SUCCESS);

  // The second simulator has its own state directory, so the COM number is the one thing the two
  // compete for. Its standard error is captured too, to catch the refusal wherever it is printed.
  Child second({"--com", "12", "--state-dir", dir_ + "/two"}, true);
  std::string said = second.ReadAll();
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(said.find("COM12 is taken by a running simulator (process " + std::to_string(first.pid()) + ")"),
            std::string::npos)
      << said;
  host::ComPortEntry now;
  ASSERT_EQ(host::LookupComPort(12, &now), host::ERROR_SUCCESS);
  // The refused simulator must not have written its own device over the first one's mapping.
  EXPECT_EQ(now.device, mine.device);
  EXPECT_TRUE(Listed(12));

  first.Send("quit\n");
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_FALSE(Mapped(12));
}

// The state letter of a process in /proc (R, S, Z, ...), 0 when it is gone.
char ProcessState(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself contain blanks or parentheses, so the
  // last one is looked for. The state follows after one blank: in "123 (polesim) S 1" it is the S.
  const size_t close = stat.rfind(')');
  // npos is tested first because npos + 2 wraps round to 1 and would pass the size test on a
  // longer text.
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A simulator killed but not yet reaped by its parent (a zombie) runs no
// more: its number is free for the next one at once.
TEST_F(PolesimProgram, KilledSimulatorNotYetReapedHoldsNothing) {
  Child first({"--com", "15", "--state-dir", dir_ + "/one"});
  std::string start = first.ReadLine();
  ASSERT_EQ(start.rfind("COM15 ", 0), 0u) << start;
  // SIGKILL cannot be caught, so the first simulator has no chance to remove its mapping. It stays
  // a zombie because nothing here reaps it before its Wait at the end.
  ASSERT_EQ(kill(first.pid(), SIGKILL), 0);
  ASSERT_TRUE(Eventually([&] { return ProcessState(first.pid()) == 'Z'; })) << ProcessState(first.pid());

  Child second({"--com", "15", "--state-dir", dir_ + "/two"}, true);
  start = second.ReadLine();
  // The link lies in the second state directory, which shows that the new simulator made the
  // mapping its own.
  EXPECT_EQ(start.rfind("COM15 " + dir_ + "/two/", 0), 0u) << start;
  EXPECT_EQ(ProcessState(first.pid()), 'Z');  // still not reaped meanwhile
  second.Send("quit\n");
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_FALSE(Mapped(15));
  EXPECT_EQ(first.Wait(), 128 + SIGKILL);
}

// "<pid> <start time>" of this test process, or with another start time: a
// process that took over the id of an ended simulator.
std::string Identity(bool sameStart) {
  std::string stat = ReadFile("/proc/self/stat");
  // The text after the name starts with field 3, the state, as the process id and the name are
  // fields 1 and 2. Reading fields 3 to 22 leaves the last one, the start time, in field.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  // Another start time is made by adding a digit: 5000 becomes 50001. The longer text cannot equal
  // the real one.
  return std::to_string(getpid()) + " " + (sameStart ? field : field + "1");
}

struct Leftover {
  const char* what;
  // When empty, no Simulator value is written, as for a mapping made by hand.
  std::string owner;  // the Simulator value found on the mapping
  // Whether the new simulator is expected to get the number.
  bool taken;
};

// Only a live owner holds a number: a mapping left by a simulator that ended
// (even if its process id was given to another process since) is taken over.
TEST_F(PolesimProgram, MappingOfAnEndedSimulatorIsTakenOver) {
  const std::vector<Leftover> cases = {
      {"ended, id reused", Identity(false), true},
      {"ended, id free", "4194304 5", true},
      {"mapped by hand", "", true},
      {"running", Identity(true), false},
  };
  for (const Leftover& c : cases) {
    SCOPED_TRACE(c.what);
    // /dev/null serves as a mark: if the mapping still names it afterwards, the simulator left the
    // entry alone. The "running" owner is this test process itself, which is alive throughout.
    ASSERT_EQ(host::MapComPort(13, "/dev/null"), host::ERROR_SUCCESS);
    const std::string key = std::string(host::kSerialPortsKey) + "\\COM13";
    if (!c.owner.empty()) {
      ASSERT_EQ(host::RegSetString(host::HKEY_LOCAL_MACHINE, key, "Simulator", c.owner), host::ERROR_SUCCESS);
    }
    Child sim({"--com", "13", "--state-dir", dir_ + "/state"});
    std::string start = sim.ReadLine();
    EXPECT_EQ(start.rfind("COM13 ", 0) == 0, c.taken) << start;
    if (c.taken) {
      sim.Send("quit\n");
      EXPECT_EQ(sim.Wait(), 0);
      EXPECT_FALSE(Mapped(13));
    } else {
      EXPECT_EQ(sim.Wait(), 1);
      host::ComPortEntry left;
      ASSERT_EQ(host::LookupComPort(13, &left), host::ERROR_SUCCESS);
      EXPECT_EQ(left.device, "/dev/null");
    }
  }
}

// A simulator that ends leaves a mapping that is no longer its own.
TEST_F(PolesimProgram, EndingKeepsAMappingThatWasReplaced) {
  Child sim({"--com", "14", "--state-dir", dir_ + "/state"});
  std::string start = sim.ReadLine();
  ASSERT_EQ(start.rfind("COM14 ", 0), 0u) << start;
  // The mapping is replaced while the simulator still runs. On quit it has to notice that the
  // entry is no longer its own and must not delete it.
  ASSERT_EQ(host::MapComPort(14, "/dev/ttyS9"), host::ERROR_SUCCESS);
  sim.Send("quit\n");
  EXPECT_EQ(sim.Wait(), 0);
  host::ComPortEntry left;
  ASSERT_EQ(host::LookupComPort(14, &left), host::ERROR_SUCCESS);
  EXPECT_EQ(left.device, "/dev/ttyS9");
}

}  // namespace
}  // namespace polesim
