// Request-to-wire time and CPU per update of POLEDRV and of the LCDproc
// daemon (LCDd), medians over many updates in one run. LCDd is started with
// a private configuration: its serialVFD driver on a pseudo-terminal whose
// other end this program reads, its client port on the loopback address.
// The daemon writes a frame at its own pace and only the characters that
// changed, so an update counts until the line has been quiet a while.
#include "peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "display_session.h"

extern char** environ;

namespace bench {
namespace {

constexpr char kDaemon[] = "/usr/sbin/LCDd";
constexpr char kDrivers[] = "/usr/lib/x86_64-linux-gnu/lcdproc/";
// Longer than the daemon's frame interval (125 ms by default): a quieter
// line means its frame is out.
constexpr int64_t kQuietNs = 300'000'000;

std::string TwoLines(int serial, int row) {
  std::string text = (row == 0 ? "Item " : "Total ") + std::to_string(serial);
  text.resize(20, ' ');
  text.replace(15, 5, row == 0 ? "12.50" : "99.90");
  return text;
}

double ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// utime + stime of a process in nanoseconds.
double ProcessCpuNs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (size_t i = close + 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  // Fields after the name start at state (3); utime is 14, stime 15.
  if (fields.size() < 13) return 0;
  const double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
  return ticks * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The serial line's far end: the time of the last byte that came.
class LineWatcher {
 public:
  explicit LineWatcher(int master) : master_(master), thread_([this] { Run(); }) {}
  ~LineWatcher() {
    stop_ = true;
    thread_.join();
  }
  int64_t lastByteNs() const { return last_.load(); }
  // Until bytes came after `since` and then none for kQuietNs; the time of
  // the last one, or -1 after timeoutNs.
  int64_t WaitQuiet(int64_t since, int64_t timeoutNs) const {
    const int64_t end = since + timeoutNs;
    for (;;) {
      const int64_t last = last_.load(), now = NowNs();
      if (last > since && now - last >= kQuietNs) return last;
      if (now > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  void Run() {
    uint8_t buffer[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
        if (read(master_, buffer, sizeof buffer) > 0) last_ = NowNs();
      }
    }
  }
  int master_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> last_{0};
  std::thread thread_;
};

class Daemon {
 public:
  ~Daemon() {
    for (const int s : extra_) close(s);
    if (socket_ >= 0) close(socket_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  bool Start(const std::string& dir, std::string* why) {
    if (access(kDaemon, X_OK) != 0) {
      *why = "LCDd is not installed (Debian package lcdproc; ./run bench installs it)";
      return false;
    }
    char slaveName[128] = {};
    if (openpty(&master_, &slave_, slaveName, nullptr, nullptr) != 0) {
      *why = "no pseudo-terminal";
      return false;
    }
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
    port_ = 20000 + static_cast<int>(getpid() % 20000);
    const std::string config = dir + "/LCDd.conf";
    {
      std::ofstream out(config);
      out << "[server]\nDriverPath=" << kDrivers << "\nDriver=serialVFD\nBind=127.0.0.1\nPort=" << port_
          << "\nReportLevel=1\nReportToSyslog=no\nUser=root\nForeground=yes\nServerScreen=no\n"
          << "WaitTime=3600\n\n[serialVFD]\nuse_parallel=no\nDevice=" << slaveName
          << "\nSize=20x2\nType=0\nSpeed=9600\n";
    }
    std::vector<std::string> args = {kDaemon, "-c", config, "-f"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (dir + "/LCDd.log").c_str(), O_WRONLY | O_CREAT, 0600);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      *why = "LCDd did not start";
      return false;
    }
    // Its port opens once the driver is up.
    for (int attempt = 0; attempt < 100 && socket_ < 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port_));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        socket_ = s;
      } else {
        close(s);
      }
    }
    if (socket_ < 0) {
      *why = "LCDd did not open its port (see its log)";
      return false;
    }
    return Ask("hello\n", "connect") && Ask("screen_add s\n", "success") &&
           Ask("screen_set s -priority foreground -heartbeat off\n", "success") &&
           Ask("widget_add s a string\n", "success") && Ask("widget_add s b string\n", "success");
  }

  bool Send(const std::string& text) {
    return write(socket_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Reads answers until one starts with `expect`; false after 5 s.
  bool Ask(const std::string& text, const std::string& expect) {
    if (!Send(text)) return false;
    const int64_t end = NowNs() + 5'000'000'000;
    while (NowNs() < end) {
      pollfd p{socket_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[1024];
      const ssize_t n = read(socket_, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(n));
      for (size_t eol; (eol = pending_.find('\n')) != std::string::npos;) {
        const std::string line = pending_.substr(0, eol);
        pending_.erase(0, eol + 1);
        if (line.rfind(expect, 0) == 0) return true;
      }
    }
    return false;
  }
  // Drops the answers that came (widget_set answers "success").
  void Drain() {
    char buffer[1024];
    pollfd p{socket_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && read(socket_, buffer, sizeof buffer) > 0) {
    }
    pending_.clear();
  }

  int master() const { return master_; }
  pid_t pid() const { return pid_; }

  // One more client with a screen of its own at `priority` and widgets a
  // and b; its socket, or -1.
  int AddClient(const std::string& screen, const std::string& priority) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(s);
      return -1;
    }
    const std::string setup = "hello\nscreen_add " + screen + "\nscreen_set " + screen + " -priority " + priority +
                              " -heartbeat off\nwidget_add " + screen + " a string\nwidget_add " + screen +
                              " b string\n";
    if (write(s, setup.data(), setup.size()) != static_cast<ssize_t>(setup.size())) {
      close(s);
      return -1;
    }
    extra_.push_back(s);
    return s;
  }
  // Drops what the extra clients were answered.
  void DrainExtra() {
    char buffer[4096];
    for (const int s : extra_) {
      pollfd p{s, POLLIN, 0};
      while (poll(&p, 1, 0) > 0 && read(s, buffer, sizeof buffer) > 0) {
      }
    }
  }

 private:
  int master_ = -1, slave_ = -1, socket_ = -1, port_ = 0;
  pid_t pid_ = -1;
  std::string pending_;
  std::vector<int> extra_;
};

// Sends update `i` of the two lines; the time from the request to the
// line's last byte, or -1 when none came.
int64_t TimedUpdate(Daemon& daemon, const LineWatcher& line, int i) {
  const std::string request =
      "widget_set s a 1 1 {" + TwoLines(i, 0) + "}\nwidget_set s b 1 2 {" + TwoLines(i, 1) + "}\n";
  const int64_t start = NowNs();
  if (!daemon.Send(request)) return -1;
  const int64_t last = line.WaitQuiet(start, 5'000'000'000);
  daemon.Drain();
  return last < 0 ? -1 : last - start;
}

}  // namespace

SharingFigures MeasurePeerSharing(int clients, int updates) {
  SharingFigures figures;
  char templ[] = "/tmp/poledrv-peer-sharing.XXXXXX";
  if (!mkdtemp(templ)) {
    figures.why = "no temporary folder";
    return figures;
  }
  const std::string dir = templ;
  {
    Daemon daemon;
    if (daemon.Start(dir, &figures.why)) {
      std::vector<int> others;
      for (int c = 1; c < clients; ++c) {
        const int s = daemon.AddClient("o" + std::to_string(c), "info");
        if (s < 0) {
          figures.why = "LCDd took no more clients";
          break;
        }
        others.push_back(s);
      }
      LineWatcher line(daemon.master());
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      daemon.DrainExtra();
      const double cpu0 = ProcessCpuNs(daemon.pid());
      for (int i = 0; i < updates && figures.why.empty(); ++i) {
        for (size_t c = 0; c < others.size(); ++c) {
          const std::string other = "widget_set o" + std::to_string(c + 1) + " a 1 1 {" + TwoLines(i, 0) + "}\n";
          if (write(others[c], other.data(), other.size()) != static_cast<ssize_t>(other.size())) {
            figures.why = "an LCDd client was cut off";
          }
        }
        const int64_t took = TimedUpdate(daemon, line, i);
        daemon.DrainExtra();
        if (took < 0) break;
        figures.times.push_back(static_cast<double>(took));
      }
      if (!figures.times.empty()) {
        figures.cpuPerUpdateNs = (ProcessCpuNs(daemon.pid()) - cpu0) / static_cast<double>(figures.times.size() * clients);
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (figures.why.empty() && figures.times.size() < static_cast<size_t>(updates)) {
    figures.why = "its updates did not reach the line";
  }
  return figures;
}

void MeasurePeer(Table& table, int updates) {
  const std::string figure = "two 20-character lines, request to last byte";
  const std::string goal = "POLEDRV < 0.1 x";
  // POLEDRV: two DisplayTextAt calls, each a whole frame.
  std::vector<double> ours, ourCpu;
  {
    DisplaySession session("KR412", 95);
    std::string why;
    if (!session.Start(&why)) {
      table.Missing("POLEDRV " + figure, why, goal);
      return;
    }
    for (int i = 0; i < updates; ++i) {
      const std::string row0 = TwoLines(i, 0), row1 = TwoLines(i, 1);
      const size_t before = session.display().BytesReceived();
      const double cpu0 = ThreadCpuNs();
      const int64_t start = NowNs();
      session.control().DisplayTextAt(0, 0, std::u16string(row0.begin(), row0.end()), 0);
      session.control().DisplayTextAt(1, 0, std::u16string(row1.begin(), row1.end()), 0);
      const double cpu = ThreadCpuNs() - cpu0;
      if (!session.display().WaitForBytes(before + 2 * 41, 5000)) break;
      ours.push_back(static_cast<double>(NowNs() - start));
      ourCpu.push_back(cpu);
    }
  }
  // The peer: two widget_set requests in one write.
  char templ[] = "/tmp/poledrv-peer.XXXXXX";
  if (!mkdtemp(templ)) return;
  const std::string dir = templ;
  std::vector<double> theirs;
  double theirCpu = 0;
  std::string why;
  {
    Daemon daemon;
    if (daemon.Start(dir, &why)) {
      LineWatcher line(daemon.master());
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const double cpu0 = ProcessCpuNs(daemon.pid());
      for (int i = 0; i < updates; ++i) {
        const int64_t took = TimedUpdate(daemon, line, i);
        if (took < 0) break;
        theirs.push_back(static_cast<double>(took));
      }
      // Its CPU over the updates includes the quiet spells it idled through.
      if (!theirs.empty()) theirCpu = (ProcessCpuNs(daemon.pid()) - cpu0) / static_cast<double>(theirs.size());
    }
  }
  std::string log;
  {
    std::ifstream in(dir + "/LCDd.log");
    std::getline(in, log);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ours.size() < static_cast<size_t>(updates)) {
    table.Missing("POLEDRV " + figure, "the frames did not arrive", goal);
    return;
  }
  const double ourTime = Quantile(ours, 0.5);
  if (theirs.size() < static_cast<size_t>(updates)) {
    table.Add({"POLEDRV " + figure, Format("%.1f us", ourTime / 1000), "", NAN, "", -1});
    table.Missing("LCDd " + figure, why.empty() ? "its updates did not reach the line " + log : why,
                  goal);
    return;
  }
  const double theirTime = Quantile(theirs, 0.5);
  table.Add({"POLEDRV vs LCDd: " + figure, Format("%.1f us", ourTime / 1000),
             Format("%.1f us (LCDd, serialVFD)", theirTime / 1000), ourTime / theirTime, goal,
             ourTime < 0.1 * theirTime});
  table.Add({"POLEDRV vs LCDd: CPU per update", Format("%.1f us", Quantile(ourCpu, 0.5) / 1000),
             Format("%.1f us (LCDd, mean)", theirCpu / 1000), Quantile(ourCpu, 0.5) / theirCpu, "", -1});
}

}  // namespace bench
