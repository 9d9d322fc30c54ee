// poledrv_bench: the end-to-end figures of POLEDRV, each beside a reference
// measured in the same run, printed as one table.
//
//   poledrv_bench [--calls N] [--periods N] [--idle-seconds S] [--updates N]
//                 [--service-seconds S] [--only LIST]
//
// LIST names sections: text, instructions, claim, animation, firmware, idle,
// hive, script, peer, network, service, web. The
// program registers POLEDRV from its own build in a private registry and
// simulates every display on a pseudo-terminal.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <valgrind/callgrind.h>

#include "allocation_count.h"
#include "animation.h"
#include "bench_support.h"
#include "display_session.h"
#include "firmware.h"
#include "network.h"
#include "peer.h"
#ifdef POLEDRV_BENCH_SERVICE
#include "service.h"
#endif
#include "settings.h"
#include "sys/time.h"
#include "table.h"

extern char** environ;

namespace bench {
namespace {

using linedisplay::ILineDisplayControl;
using linedisplay::NumberProperty;

struct Options {
  int calls = 300;
  int periods = 200;  // so that p99 is not simply the largest interval
  int idleSeconds = 60;
  int updates = 100;
  int serviceSeconds = 60;
  std::set<std::string> only;
  bool Runs(const std::string& section) const { return only.empty() || only.count(section); }
};

// ---- Text output: call to last byte against one bare write of the bytes.

void MeasureText(Table& table, const std::string& model, int com, const Options& options) {
  DisplaySession session(model, com);
  std::string why;
  if (!session.Start(&why)) {
    table.Missing("text output on " + model, why);
    return;
  }
  ILineDisplayControl& control = session.control();
  const int rows = control.GetNumber(NumberProperty::DeviceRows);
  const int columns = control.GetNumber(NumberProperty::DeviceColumns);
  const std::string size = std::to_string(rows) + " x " + std::to_string(columns);
  BareLine bare(model);
  // Made beforehand, so that what a call allocates is the driver's alone.
  std::vector<std::u16string> lines;
  for (int i = 0; i <= options.calls; ++i) lines.push_back(PriceLine(columns, i));
  struct Call {
    std::string name;
    std::function<int32_t(int serial)> run;
  } calls[] = {
      {"DisplayText", [&](int i) { return control.DisplayText(lines[i], 0); }},
      {"DisplayTextAt", [&](int i) { return control.DisplayTextAt(rows - 1, 0, lines[i], 0); }},
      {"ClearText", [&](int) { return control.ClearText(); }},
  };
  for (const Call& call : calls) {
    const std::string figure = call.name + " " + size + ", call to last byte";
    const bool hasGoal = call.name == "DisplayText" && rows == 2 && columns == 20;
    const std::string goal = hasGoal ? "< 2 x" : "";
    polesim::Bytes frame;
    std::vector<double> reference, returned, bareReturned;
    int64_t allocations = 0;
    // Each timed call also gives its time to return and what it allocated.
    auto counted = [&](int i) {
      int64_t made = 0;
      const int64_t start = NowNs();
      int32_t rc;
      {
        AllocationCount allocated;
        rc = call.run(i);
        made = allocated.count();
      }
      const int64_t end = NowNs();
      if (i > 0) {
        returned.push_back(static_cast<double>(end - start));
        allocations = made < 0 || allocations < 0 ? -1 : allocations + made;
      }
      return rc;
    };
    const std::vector<double> sample = TimeToLastByte(session, counted, options.calls, &frame, [&] {
      reference.push_back(bare.Send(frame));
      bareReturned.push_back(bare.lastWrite());
    });
    if (frame.empty()) {
      table.Missing(figure, "the call failed", goal);
      continue;
    }
    if (sample.size() < static_cast<size_t>(options.calls) || !bare.ok()) {
      table.Missing(figure, "the frame did not arrive", goal);
      continue;
    }
    const double measured = Quantile(sample, 0.5), ref = Quantile(reference, 0.5);
    const std::string bareWrite = Format("%.1f us", ref / 1000) + " (one write() of its " + std::to_string(frame.size()) + " bytes)";
    table.Add({figure, Format("%.1f us", measured / 1000), bareWrite, measured / ref, goal,
               hasGoal ? (measured < 2 * ref) : -1});
    if (!hasGoal) continue;
    const double back = Quantile(returned, 0.5), bareBack = Quantile(bareReturned, 0.5);
    table.Add({call.name + " " + size + ", call to return", Format("%.1f us", back / 1000),
               Format("%.2f us", bareBack / 1000) + " (that write() to its return)", back / bareBack, goal,
               back < 2 * bareBack});
    const double perCall = static_cast<double>(allocations) / options.calls;
    if (allocations < 0) {
      table.Missing(call.name + " " + size + ", allocations per call", "not counted under a sanitizer", "0");
    } else {
      table.Add({call.name + " " + size + ", allocations per call", Format("%.2f", perCall), "", NAN, "0",
                 allocations == 0});
    }
  }
}

// ---- Instructions per DisplayText, counted by callgrind in a child.

int InstructionsChild() {
  Environment environment;
  if (!environment.ok()) return 1;
  DisplaySession session("KR412", 41);
  std::string why;
  if (!session.Start(&why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  constexpr int kCalls = 100;
  for (int i = 0; i < kCalls + 10; ++i) {
    const std::u16string text = PriceLine(20, i);
    const size_t before = session.display().BytesReceived();
    if (i >= 10) CALLGRIND_TOGGLE_COLLECT;
    session.control().DisplayText(text, 0);
    if (i >= 10) CALLGRIND_TOGGLE_COLLECT;
    session.display().WaitForBytes(before + 41, 20000);
  }
  std::printf("calls %d\n", kCalls);
  return 0;
}

void MeasureInstructions(Table& table, const char* self) {
  const std::string figure = "DisplayText 2 x 20, instructions per call";
  if (RunProgram({"/usr/bin/valgrind", "--version"}) != 0) {
    table.Missing(figure, "valgrind is not installed", "< 8000");
    return;
  }
  char templ[] = "/tmp/poledrv-callgrind.XXXXXX";
  if (!mkdtemp(templ)) return;
  const std::string dir = templ;
  const int status = RunProgram({"/usr/bin/valgrind", "--tool=callgrind", "--collect-atstart=no",
                                 "--separate-threads=yes", "--callgrind-out-file=" + dir + "/cg.out", self,
                                 "--instructions-child"});
  // The calling thread is the first: its file ends in -01.
  long long total = -1;
  std::ifstream in(dir + "/cg.out-01");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) total = std::atoll(line.c_str() + line.find(':') + 1);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (status != 0 || total < 0) {
    table.Missing(figure, "the callgrind run failed", "< 8000");
    return;
  }
  const double perCall = static_cast<double>(total) / 100;
  table.Add({figure, Format("%.0f", perCall), "", NAN, "< 8000", perCall < 8000});
}

// ---- ClaimDevice against the sleeps it asks for.

void MeasureClaims(Table& table) {
  int com = 60;
  for (const char* model : {"KR412", "KR517", "KRM517", "KR605", "KT708", "KN640"}) {
    const std::string figure = std::string("ClaimDevice ") + model;
    std::vector<double> took, asked, sleeps;
    std::string failure;
    for (int round = 0; round < 3 && failure.empty(); ++round) {
      polesim::PtyOptions options;
      options.com = ++com;
      polesim::PtyDisplay display(polesim::DefaultSettings(*polesim::ParseModel(model)), options);
      const std::string name = std::string("Claim") + model;
      WriteDeviceEntry(name, model, com);
      ILineDisplayControl* control = nullptr;
      CreateLineDisplayControl(&control);
      if (!control || control->Open(std::u16string(name.begin(), name.end())) != 0) {
        failure = "Open failed";
      } else {
        CountingTime time(std::this_thread::get_id());
        host::TimeSource* previous = host::SetTimeSource(&time);
        const int64_t start = NowNs();
        const int32_t rc = control->ClaimDevice(1000);
        const int64_t end = NowNs();
        host::SetTimeSource(previous);
        if (rc != 0) failure = "ClaimDevice answered " + std::to_string(rc);
        took.push_back(static_cast<double>(end - start) / 1e6);
        asked.push_back(static_cast<double>(time.asked()));
        sleeps.push_back(static_cast<double>(time.sleeps()));
        control->ReleaseDevice();
        control->Close();
      }
      if (control) control->Release();
    }
    if (!failure.empty()) {
      table.Missing(figure, failure, "<= 1.01 x");
      continue;
    }
    const double measured = Quantile(took, 0.5), ref = Quantile(asked, 0.5);
    table.Add({figure, Format("%.1f ms", measured), Format("%.0f ms of waits it makes", ref) + Format(" in %.0f sleeps", Quantile(sleeps, 0.5)), measured / ref,
               "<= 1.01 x", measured <= 1.01 * ref});
  }
}

// ---- An idle claimed display: the process's CPU while nothing is shown.

// Context switches of every thread of this process so far: each time one of
// them went to sleep or was put aside, so each wake-up counts once.
long long ContextSwitches() {
  long long total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::atoll(line.c_str() + line.find(':') + 1);
      }
    }
  }
  return total;
}

void MeasureIdle(Table& table, const Environment& environment, int seconds) {
  const std::string figure = "idle claimed display, CPU over " + std::to_string(seconds) + " s";
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return;
  const int com = 90;
  std::vector<std::string> args = {environment.buildDir() + "/bin/polesim", "--model", "KR412", "--com",
                                   std::to_string(com)};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  FILE* simOut = fdopen(out[0], "r");
  char first[512] = {};
  if (spawned != 0 || !simOut || !std::fgets(first, sizeof first, simOut)) {
    table.Missing(figure, "the simulator did not start", "< 0.02 %");
  } else {
    WriteDeviceEntry("Idle", "KR412", com);
    ILineDisplayControl* control = nullptr;
    CreateLineDisplayControl(&control);
    if (control && control->Open(u"Idle") == 0 && control->ClaimDevice(1000) == 0) {
      control->SetNumber(NumberProperty::DeviceEnabled, 1);
      control->DisplayText(u"idle", 0);
      // The switches are counted outside the CPU window: reading them costs
      // more than the display does.
      const long long switches0 = ContextSwitches();
      timespec cpu0{}, cpu1{};
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
      const int64_t start = NowNs();
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
      // The measuring thread's own sleep is one switch, not the display's.
      const long long switches = ContextSwitches() - switches0 - 1;
      const double wall = static_cast<double>(NowNs() - start);
      const double cpu = (static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) * 1e9 +
                          static_cast<double>(cpu1.tv_nsec - cpu0.tv_nsec));
      const double percent = 100 * cpu / wall;
      table.Add({figure, Format("%.4f %% of a core", percent), Format("%.1f ms CPU in all", cpu / 1e6), NAN,
                 "< 0.02 %", percent < 0.02});
      const double perSecond = static_cast<double>(switches) / (wall / 1e9);
      table.Add({"idle claimed display, wake-ups per second", Format("%.1f", perSecond),
                 Format("%.0f", static_cast<double>(switches)) + " switches of all threads in " + std::to_string(seconds) + " s",
                 NAN, "< 10", perSecond < 10});
      control->ReleaseDevice();
      control->Close();
    } else {
      table.Missing(figure, "the claim failed", "< 0.02 %");
    }
    if (control) control->Release();
  }
  if (write(in[1], "quit\n", 5) < 0) {
  }
  close(in[1]);
  if (simOut) std::fclose(simOut);
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

// ---- The registry tools on a 50 000-key hive.

void MeasureHive(Table& table, const Environment& environment) {
  constexpr int kKeys = 50000;
  const std::string dir = environment.dir() + "/large-registry";
  std::filesystem::create_directories(dir);
  {
    std::ofstream hive(dir + "/HKLM.reg");
    hive << "Windows Registry Editor Version 5.00\n\n";
    for (int i = 0; i < kKeys; ++i) {
      hive << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bench\\Key" << i << "]\n\"Value\"=\"" << i
           << " a value of some length\"\n\"Count\"=dword:" << std::hex << i << std::dec << "\n\n";
    }
  }
  const std::string size = Format("%.1f MB", static_cast<double>(std::filesystem::file_size(dir + "/HKLM.reg")) / 1e6);
  const std::string saved = getenv("POLEDRV_REGISTRY");
  setenv("POLEDRV_REGISTRY", dir.c_str(), 1);
  auto timed = [&](const std::vector<std::string>& args) {
    std::vector<double> sample;
    for (int round = 0; round < 3; ++round) {
      const int64_t start = NowNs();
      if (RunProgram(args) != 0) return -1.0;
      sample.push_back(static_cast<double>(NowNs() - start) / 1e9);
      if (sample.back() > 5) break;  // a slow figure is plain from one run
    }
    return Quantile(sample, 0.5);
  };
  const std::string bin = environment.buildDir() + "/bin/";
  struct Case {
    std::string figure;
    std::vector<std::string> args;
    double goal;
  } cases[] = {
      {"reg query of one key (whole hive parsed)", {bin + "reg", "query", "HKLM\\SOFTWARE\\Bench\\Key25000"}, 0.5},
      {"reg add of one value", {bin + "reg", "add", "HKLM\\SOFTWARE\\Bench\\Key1", "--value", "New", "--data", "x"}, 0},
      {"regsvr", {bin + "regsvr", environment.buildDir() + "/lib/libPOLEDRV.so"}, 2.0},
  };
  for (const Case& c : cases) {
    const std::string figure = c.figure + ", " + std::to_string(kKeys) + "-key hive";
    const std::string goal = c.goal > 0 ? Format("< %.1f s", c.goal) : "";
    const double seconds = timed(c.args);
    if (seconds < 0) {
      table.Missing(figure, "the program failed", goal);
      continue;
    }
    table.Add({figure, Format("%.3f s", seconds), size + " hive", NAN, goal,
               c.goal > 0 ? (seconds < c.goal) : -1});
  }
  setenv("POLEDRV_REGISTRY", saved.c_str(), 1);
}

// ---- A reader of a large hive: reg query on 300 000 keys, its time and
// its peak memory against the size of the file it reads.

void MeasureLargeHive(Table& table, const Environment& environment) {
  constexpr int kKeys = 300000;
  const std::string dir = environment.dir() + "/largest-registry";
  std::filesystem::create_directories(dir);
  {
    std::ofstream hive(dir + "/HKLM.reg");
    hive << "Windows Registry Editor Version 5.00\n\n";
    for (int i = 0; i < kKeys; ++i) hive << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bench\\Key" << i << "]\n\"Value\"=\"" << i << "\"\n\n";
  }
  const double fileBytes = static_cast<double>(std::filesystem::file_size(dir + "/HKLM.reg"));
  const std::string size = Format("%.1f MB", fileBytes / 1e6);
  const std::string saved = getenv("POLEDRV_REGISTRY");
  setenv("POLEDRV_REGISTRY", dir.c_str(), 1);
  const std::vector<std::string> args = {environment.buildDir() + "/bin/reg", "query",
                                         "HKLM\\SOFTWARE\\Bench\\Key150000"};
  std::vector<double> seconds, peaks;
  for (int round = 0; round < 3; ++round) {
    int64_t peak = 0;
    const int64_t start = NowNs();
    if (RunProgramMeasured(args, &peak) != 0) break;
    seconds.push_back(static_cast<double>(NowNs() - start) / 1e9);
    peaks.push_back(static_cast<double>(peak));
  }
  setenv("POLEDRV_REGISTRY", saved.c_str(), 1);
  const std::string figure = "reg query of one key, " + std::to_string(kKeys) + "-key hive";
  if (seconds.empty()) {
    table.Missing(figure + ", time", "the program failed", "< 0.2 s");
    table.Missing(figure + ", peak memory", "the program failed", "< 3 x");
    return;
  }
  const double time = Quantile(seconds, 0.5), peak = Quantile(peaks, 0.5);
  table.Add({figure + ", time", Format("%.3f s", time), size + " hive", NAN, "< 0.2 s", time < 0.2});
  table.Add({figure + ", peak memory", Format("%.1f MB", peak / 1e6), size + " hive", peak / fileBytes, "< 3 x",
             peak < 3 * fileBytes});
}

// ---- poledisplay --script on a long file: the peak memory of a script
// checked whole before it runs, against the file's size. No device is open:
// each command fails at once, so that the figure is the script's own cost.

void MeasureScript(Table& table, const Environment& environment) {
  constexpr int kLines = 300000;
  const std::string path = environment.dir() + "/long.script";
  {
    std::ofstream script(path);
    for (int i = 0; i < kLines; ++i) script << "DisplayText \"Hello, world " << i << "\" 0\n";
  }
  const double fileBytes = static_cast<double>(std::filesystem::file_size(path));
  const std::string figure = "poledisplay --script, " + std::to_string(kLines) + " lines, peak memory";
  int64_t peak = 0;
  // A failed command makes the exit status 1; only a script error is 2.
  if (RunProgramMeasured({environment.buildDir() + "/bin/poledisplay", "--script", path}, &peak) > 1) {
    table.Missing(figure, "the program failed", "< 2 x");
    return;
  }
  table.Add({figure, Format("%.1f MB", static_cast<double>(peak) / 1e6), Format("%.1f MB script", fileBytes / 1e6),
             static_cast<double>(peak) / fileBytes, "< 2 x", static_cast<double>(peak) < 2 * fileBytes});
}

int Usage() {
  std::fprintf(stderr,
               "usage: poledrv_bench [--calls N] [--periods N] [--idle-seconds S] [--updates N]\n"
               "                     [--service-seconds S] [--only LIST]\n"
               "LIST: text,instructions,claim,animation,firmware,idle,hive,script,peer,network,service,web\n");
  return 2;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  signal(SIGPIPE, SIG_IGN);
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--instructions-child") return InstructionsChild();
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--calls") {
      options.calls = std::max(10, std::atoi(value.c_str()));
    } else if (arg == "--periods") {
      options.periods = std::max(5, std::atoi(value.c_str()));
    } else if (arg == "--idle-seconds") {
      options.idleSeconds = std::max(1, std::atoi(value.c_str()));
    } else if (arg == "--updates") {
      options.updates = std::max(10, std::atoi(value.c_str()));
    } else if (arg == "--service-seconds") {
      options.serviceSeconds = std::max(1, std::atoi(value.c_str()));
    } else if (arg == "--only") {
      std::stringstream list(value);
      for (std::string section; std::getline(list, section, ',');) options.only.insert(section);
    } else {
      return Usage();
    }
  }
  Environment environment;
  if (!environment.ok()) return 1;
  Table table;
  if (options.Runs("text")) {
    MeasureText(table, "KR412", 31, options);
    MeasureText(table, "KR605", 32, options);
  }
  if (options.Runs("instructions")) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    MeasureInstructions(table, self.c_str());
  }
  if (options.Runs("claim")) MeasureClaims(table);
  if (options.Runs("animation")) MeasureAnimationJitter(table, options.periods);
  if (options.Runs("firmware")) MeasureFirmwareUpdate(table, environment);
  if (options.Runs("idle")) MeasureIdle(table, environment, options.idleSeconds);
  if (options.Runs("hive")) {
    MeasureHive(table, environment);
    MeasureLargeHive(table, environment);
  }
  if (options.Runs("script")) MeasureScript(table, environment);
  if (options.Runs("peer")) MeasurePeer(table, options.updates);
  if (options.Runs("network")) MeasureNetwork(table, options.calls, 5);
#ifdef POLEDRV_BENCH_SERVICE
  if (options.Runs("service")) MeasureService(table, environment.buildDir(), options.calls, options.serviceSeconds);
  if (options.Runs("web")) MeasureWeb(table, environment.buildDir(), options.calls, options.serviceSeconds);
#endif
  std::printf("\n");
  table.Print(stdout);
  return 0;
}
