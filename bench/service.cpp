// The display service's figures. poledrvd runs as its own process, as on a
// till, over simulated displays of this process; its clients are the
// blocking client the shipped programs use.
#include "service.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "display_session.h"
#include "peer.h"
#include "pty_display.h"
#include "service_client.h"

extern char** environ;

namespace bench {
namespace {

using nlohmann::json;
using poledrvd::ServiceConnection;

// The line rate of the simulated displays' device entries: what a frame
// time on a real line is worked out at.
constexpr double kBaud = 9600;
constexpr int kLoadDisplays = 100;
constexpr auto kLoadPeriod = std::chrono::milliseconds(100);  // 10 updates a second
constexpr int kFirstCom = 120;

std::string SimRow(int display, int serial) {
  char text[32];
  std::snprintf(text, sizeof text, "d%03d u%06d", display, serial);
  return text;
}

// A row request and the time to the last byte of its frame.
struct RowTimer {
  ServiceConnection& client;
  polesim::PtyDisplay& sim;
  uint64_t session;
  long long id = 1000000;
  // Nanoseconds, negative on failure.
  double Time(int row, const std::string& text) {
    const std::string request = json{{"id", ++id}, {"op", "row"}, {"session", session}, {"row", row},
                                     {"text", text}}.dump() + "\n";
    const int64_t start = NowNs();
    client.SendRaw(request);
    // The row is on the glass once its last character is.
    if (!sim.WaitUntil([&](const polesim::Display& d) { return d.RowText(row) == text; }, 10000)) return -1;
    const int64_t end = NowNs();
    json answer = client.NextMessage(std::chrono::seconds(10));
    while (answer.contains("event")) answer = client.NextMessage(std::chrono::seconds(10));
    if (!answer.value("ok", false)) return -1;
    return static_cast<double>(end - start);
  }
};

void MeasureLatency(Table& table, const std::string& build, const std::string& dir, int calls) {
  const std::string figure = "row through poledrvd, request to the row shown";
  const std::string goal = "< 100 us added at p99";
  // In process: the same row with DisplayTextAt.
  std::vector<double> direct;
  {
    DisplaySession session("KR412", kFirstCom - 2);
    std::string why;
    if (!session.Start(&why)) {
      table.Missing(figure, why, goal);
      return;
    }
    // Timed as the service's row is: until the display shows it.
    for (int i = 0; i <= calls + 1; ++i) {
      const std::u16string line = PriceLine(20, i);
      const std::string text(line.begin(), line.end());
      const int64_t start = NowNs();
      if (session.control().DisplayTextAt(1, 0, line, 0) != 0) break;
      if (!session.display().WaitUntil([&](const polesim::Display& d) { return d.RowText(1) == text; }, 10000)) break;
      if (i > 1) direct.push_back(static_cast<double>(NowNs() - start));
    }
  }
  auto sim = SimulateDisplay("SVC", kFirstCom - 1);
  ServiceProcess service;
  std::string why;
  if (!sim || !service.Start(build, dir, {"SVC"}, &why)) {
    table.Missing(figure, why.empty() ? "no simulated display" : why, goal);
    return;
  }
  ServiceConnection client(service.socket());
  const uint64_t session = client.Must({{"op", "open"}, {"display", "SVC"}})["session"];
  RowTimer timer{client, *sim, session};
  std::vector<double> through;
  for (int i = 0; i <= calls + 1; ++i) {
    const std::u16string line = PriceLine(20, i);
    const double t = timer.Time(1, std::string(line.begin(), line.end()));
    if (t < 0) break;
    if (i > 1) through.push_back(t);
  }
  if (direct.size() < size_t(calls) || through.size() < size_t(calls)) {
    table.Missing(figure, "the frames did not arrive (" + std::to_string(direct.size()) + " in process, " +
                              std::to_string(through.size()) + " through the service)", goal);
    return;
  }
  const double d50 = Quantile(direct, 0.5), d99 = Quantile(direct, 0.99);
  const double s50 = Quantile(through, 0.5), s99 = Quantile(through, 0.99);
  table.Add({figure + ", p50", Format("%.1f us", s50 / 1000), Format("%.1f us (DisplayTextAt in process, to the row shown)", d50 / 1000),
             s50 / d50, "", -1});
  table.Add({figure + ", p99", Format("%.1f us", s99 / 1000), Format("%.1f us (DisplayTextAt in process, to the row shown)", d99 / 1000),
             s99 / d99, goal + Format(" (%.1f us added)", (s99 - d99) / 1000), s99 - d99 < 100'000});
}

void MeasureSwitch(Table& table, const std::string& build, const std::string& dir, int calls) {
  const std::string figure = "session switch to the last byte of the whole screen";
  auto sim = SimulateDisplay("SWITCH", kFirstCom - 3);
  ServiceProcess service;
  std::string why;
  if (!sim || !service.Start(build, dir, {"SWITCH"}, &why)) {
    table.Missing(figure, why.empty() ? "no simulated display" : why, "< 1 frame time");
    return;
  }
  ServiceConnection back(service.socket()), front(service.socket());
  const uint64_t b = back.Must({{"op", "open"}, {"display", "SWITCH"}, {"priority", "background"}})["session"];
  back.Must({{"op", "row"}, {"session", b}, {"row", 0}, {"text", "Background row 0"}});
  back.Must({{"op", "row"}, {"session", b}, {"row", 1}, {"text", "Background row 1"}});
  std::vector<double> sample;
  size_t frame = 0;
  for (int i = 0; i <= calls; ++i) {
    const uint64_t f = front.Must({{"op", "open"}, {"display", "SWITCH"}})["session"];
    front.Must({{"op", "row"}, {"session", f}, {"row", 0}, {"text", "Foreground " + std::to_string(i)}});
    front.Must({{"op", "row"}, {"session", f}, {"row", 1}, {"text", "Total " + std::to_string(i)}});
    if (!sim->WaitUntil([&](const polesim::Display& d) { return d.RowText(1).rfind("Total", 0) == 0; }, 10000) ||
        !sim->WaitIdle(50, 10000)) {
      break;
    }
    const size_t before = sim->BytesReceived();
    const int64_t start = NowNs();
    front.SendRaw(json{{"id", 1}, {"op", "close"}, {"session", f}}.dump() + "\n");
    bool arrived;
    if (frame == 0) {
      arrived = sim->WaitUntil([](const polesim::Display& d) { return d.RowText(1).rfind("Background", 0) == 0; },
                               10000) &&
                sim->WaitIdle(200, 10000);
      frame = sim->BytesReceived() - before;
    } else {
      arrived = sim->WaitForBytes(before + frame, 10000);
    }
    const int64_t end = NowNs();
    for (json m = front.NextMessage(std::chrono::seconds(10)); m.contains("event");) {
      m = front.NextMessage(std::chrono::seconds(10));
    }
    if (!arrived) break;
    if (i > 0) sample.push_back(static_cast<double>(end - start));
  }
  if (sample.size() < size_t(calls)) {
    table.Missing(figure, "the switches did not reach the line", "< 1 frame time");
    return;
  }
  // One frame: the whole screen's bytes at the line's rate (10 bits a byte).
  const double frameNs = static_cast<double>(frame) * 10 / kBaud * 1e9;
  const double p99 = Quantile(sample, 0.99);
  table.Add({figure + ", p50", Format("%.1f us", Quantile(sample, 0.5) / 1000), "", NAN, "", -1});
  table.Add({figure + ", p99", Format("%.1f us", p99 / 1000),
             Format("%.1f ms (its ", frameNs / 1e6) + std::to_string(frame) + " bytes at 9600 baud)", p99 / frameNs,
             "< 1 frame time", p99 < frameNs});
}

void MeasureLoad(Table& table, const std::string& build, const std::string& dir, int seconds) {
  const std::string what = std::to_string(kLoadDisplays) + " displays, 10 updates/s each, " +
                           std::to_string(seconds) + " s";
  // The service's own size with no display, to take from its size with all.
  double baseKb = 0;
  {
    ServiceProcess empty;
    std::string why;
    if (!empty.Start(build, dir + "/empty", {}, &why)) {
      table.Missing(what, why, "< 5 % of a core");
      return;
    }
    ServiceConnection c(empty.socket());
    c.Must({{"op", "status"}});
    baseKb = empty.RssKb();
  }
  std::vector<std::unique_ptr<polesim::PtyDisplay>> sims;
  std::vector<std::string> names;
  for (int i = 0; i < kLoadDisplays; ++i) {
    names.push_back("LOAD" + std::to_string(i));
    sims.push_back(SimulateDisplay(names.back(), kFirstCom + i));
    if (!sims.back()) {
      table.Missing(what, "the simulated displays could not be made", "< 5 % of a core");
      return;
    }
  }
  ServiceProcess service;
  std::string why;
  if (!service.Start(build, dir + "/load", names, &why)) {
    table.Missing(what, why, "< 5 % of a core");
    return;
  }
  // Frames the claims themselves replaced (two redraws in a row) are not
  // updates of the clients.
  long skippedBefore = 0;
  {
    ServiceConnection status(service.socket());
    for (const auto& d : status.Must({{"op", "displays"}})["displays"]) skippedBefore += d.value("framesSkipped", 0L);
  }
  std::atomic<int> failures{0};
  std::vector<int> sent(kLoadDisplays, 0);
  // The clients stay connected until the screens are checked: a session
  // that ends gives its display back to the idle screen.
  std::vector<std::unique_ptr<ServiceConnection>> connections;
  std::vector<uint64_t> sessions;
  for (int i = 0; i < kLoadDisplays; ++i) {
    connections.push_back(std::make_unique<ServiceConnection>(service.socket()));
    sessions.push_back(connections.back()->Must({{"op", "open"}, {"display", names[i]}})["session"]);
  }
  // Claimed and idle first: what the displays cost with no update (the
  // driver's status monitor of each), to tell from what the updates cost.
  const int idleSeconds = std::min(10, seconds);
  const double idle0 = service.CpuNs();
  const auto idleStart = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double idleCpu = service.CpuNs() - idle0;
  const double idleWall = static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - idleStart).count());
  const double cpu0 = service.CpuNs(), kernel0 = service.KernelNs();
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> clients;
  for (int i = 0; i < kLoadDisplays; ++i) {
    clients.emplace_back([&, i] {
      try {
        ServiceConnection& c = *connections[i];
        // Spread over the period, as independent programs would be.
        auto next = start + kLoadPeriod * i / kLoadDisplays;
        for (int u = 0; next < end; ++u, next += kLoadPeriod) {
          std::this_thread::sleep_until(next);
          c.Must({{"op", "row"}, {"session", sessions[i]}, {"row", 0}, {"text", SimRow(i, u)}});
          sent[i] = u + 1;
        }
      } catch (const poledrvd::ServiceError&) {
        ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  const double wall = static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  const double cpu = service.CpuNs() - cpu0, kernel = service.KernelNs() - kernel0;
  const double rssKb = service.RssKb();
  // The last updates may still be on their way to the glass.
  for (auto& sim : sims) sim->WaitIdle(200, 10000);
  // An update is lost when the service replaced it by a newer one before
  // the display took it (it counts those), or when the last is not shown.
  long lost = -skippedBefore, total = 0;
  ServiceConnection status(service.socket());
  for (const auto& d : status.Must({{"op", "displays"}})["displays"]) lost += d.value("framesSkipped", 0L);
  for (int i = 0; i < kLoadDisplays; ++i) {
    total += sent[i];
    lost += sims[i]->RowText(0).rfind(SimRow(i, sent[i] - 1), 0) != 0;
  }
  const double percent = 100 * cpu / wall;
  const double perDisplayKb = (rssKb - baseKb) / kLoadDisplays;
  const double idlePercent = 100 * idleCpu / idleWall;
  table.Add({std::to_string(kLoadDisplays) + " displays claimed, no update, poledrvd CPU",
             Format("%.2f %% of a core", idlePercent), "over " + std::to_string(idleSeconds) + " s", NAN, "", -1});
  table.Add({what + ", poledrvd CPU", Format("%.2f %% of a core", percent),
             Format("%.0f %% of it in the kernel, ", 100 * kernel / std::max(cpu, 1.0)) +
                 Format("%.1f us an update", cpu / 1000 / std::max(1.0, double(kLoadDisplays) * seconds * 10)),
             NAN, "< 5 %", percent < 5});
  table.Add({what + ", memory per display", Format("%.0f KB", perDisplayKb),
             Format("%.0f KB RSS with none, ", baseKb) + Format("%.0f KB with all", rssKb), NAN, "< 300 KB",
             perDisplayKb < 300});
  table.Add({what + ", updates lost", std::to_string(lost) + " of " + std::to_string(total) +
                                          (failures ? ", " + std::to_string(failures.load()) + " clients failed" : ""),
             "", NAN, "0", lost == 0 && failures == 0});
}

// Many clients on one display, as the peer daemon is compared on it.
void MeasureSharing(Table& table, const std::string& build, const std::string& dir, int updates) {
  constexpr int kClients = 10;
  const std::string figure = std::to_string(kClients) + " clients on one display, foreground update to last byte";
  auto sim = SimulateDisplay("SHARED", kFirstCom - 4);
  ServiceProcess service;
  std::string why;
  if (!sim || !service.Start(build, dir, {"SHARED"}, &why)) {
    table.Missing(figure, why.empty() ? "no simulated display" : why);
    return;
  }
  std::vector<std::unique_ptr<ServiceConnection>> others;
  std::vector<uint64_t> otherSessions;
  for (int c = 1; c < kClients; ++c) {
    others.push_back(std::make_unique<ServiceConnection>(service.socket()));
    otherSessions.push_back(
        others.back()->Must({{"op", "open"}, {"display", "SHARED"}, {"priority", "background"}})["session"]);
  }
  ServiceConnection front(service.socket());
  const uint64_t session = front.Must({{"op", "open"}, {"display", "SHARED"}})["session"];
  std::vector<double> ours;
  const double cpu0 = service.CpuNs();
  for (int i = 0; i < updates; ++i) {
    for (size_t c = 0; c < others.size(); ++c) {
      others[c]->Must({{"op", "row"}, {"session", otherSessions[c]}, {"row", 0}, {"text", "Other " + std::to_string(i)}});
    }
    std::string rows[2];
    for (int r = 0; r < 2; ++r) {
      rows[r] = (r == 0 ? "Item " : "Total ") + std::to_string(i);
      rows[r].resize(20, ' ');
    }
    const int64_t start = NowNs();
    front.SendRaw(json{{"id", 1}, {"op", "row"}, {"session", session}, {"row", 0}, {"text", rows[0]}}.dump() + "\n" +
                  json{{"id", 2}, {"op", "row"}, {"session", session}, {"row", 1}, {"text", rows[1]}}.dump() + "\n");
    const bool shown = sim->WaitUntil(
        [&](const polesim::Display& d) { return d.RowText(0) == rows[0] && d.RowText(1) == rows[1]; }, 10000);
    const int64_t end = NowNs();
    for (int answers = 0; answers < 2;) answers += front.NextMessage(std::chrono::seconds(10)).contains("id");
    if (!shown) break;
    ours.push_back(static_cast<double>(end - start));
  }
  const double ourCpu = (service.CpuNs() - cpu0) / static_cast<double>(std::max<size_t>(1, ours.size()) * kClients);
  if (ours.size() < size_t(updates)) {
    table.Missing(figure, "the updates did not reach the line");
    return;
  }
  const SharingFigures theirs = MeasurePeerSharing(kClients, updates);
  const double our50 = Quantile(ours, 0.5);
  if (!theirs.why.empty()) {
    table.Add({"poledrvd " + figure, Format("%.1f us", our50 / 1000), "", NAN, "", -1});
    table.Missing("LCDd " + figure, theirs.why);
    return;
  }
  const double their50 = Quantile(theirs.times, 0.5);
  table.Add({"poledrvd vs LCDd: " + figure, Format("%.1f us", our50 / 1000),
             Format("%.1f us (LCDd, serialVFD)", their50 / 1000), our50 / their50, "< 1 x", our50 < their50});
  table.Add({"poledrvd vs LCDd: " + std::to_string(kClients) + " clients, daemon CPU per client update",
             Format("%.1f us", ourCpu / 1000), Format("%.1f us (LCDd)", theirs.cpuPerUpdateNs / 1000),
             ourCpu / theirs.cpuPerUpdateNs, "", -1});
}

}  // namespace

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

bool ServiceProcess::Start(const std::string& build, const std::string& dir, const std::vector<std::string>& names,
                           std::string* why, const std::string& extra) {
  socket_ = dir + "/poledrvd.sock";
  log_ = dir + "/poledrvd.log";
  const std::string config = dir + "/poledrvd.conf";
  {
    std::ofstream out(config);
    out << "[service]\nsocket = \"" << socket_ << "\"\nsocket_group = \"\"\nmax_clients = 1000\n"
        << "max_queued_events = 10000\n" << extra;
    for (const auto& n : names) out << "[[display]]\nname = \"" << n << "\"\n";
  }
  std::vector<std::string> args = {build + "/bin/poledrvd", "--foreground", "--config", config};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *why = "poledrvd did not start";
    return false;
  }
  const int64_t end = NowNs() + 60'000'000'000;
  while (NowNs() < end) {
    try {
      ServiceConnection c(socket_);
      size_t claimed = 0;
      lastStatus_ = c.Must({{"op", "displays"}})["displays"];
      for (const auto& d : lastStatus_) claimed += d["power"] == 2001;
      if (claimed == names.size()) return true;
    } catch (const poledrvd::ServiceError&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream log(log_);
  std::string last, line;
  while (std::getline(log, line)) last = line;
  *why = "poledrvd did not claim its displays: " + last + " " + lastStatus_.dump().substr(0, 300);
  return false;
}

std::pair<double, double> ServiceProcess::Times() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stod(f);
    if (i == 15) stime = std::stod(f);
  }
  const double tick = 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return {utime * tick, stime * tick};
}

double ServiceProcess::RssKb() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  }
  return 0;
}

std::unique_ptr<polesim::PtyDisplay> SimulateDisplay(const std::string& name, int com) {
  polesim::PtyOptions options;
  options.com = com;
  auto sim = std::make_unique<polesim::PtyDisplay>(SettingsOf("KR412"), options);
  if (!WriteDeviceEntry(name, "KR412", com)) return nullptr;
  return sim;
}

void MeasureService(Table& table, const std::string& build, int calls, int loadSeconds) {
  char templ[] = "/tmp/poledrv-service-bench.XXXXXX";
  if (!mkdtemp(templ)) return;
  const std::string dir = templ;
  for (const char* sub : {"/empty", "/load"}) std::filesystem::create_directories(dir + sub);
  MeasureLatency(table, build, dir, calls);
  MeasureSwitch(table, build, dir, std::max(10, calls / 3));
  MeasureSharing(table, build, dir, std::max(100, calls / 3));
  MeasureLoad(table, build, dir, loadSeconds);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace bench
