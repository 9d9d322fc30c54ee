// In-process hot paths, timed with Google Benchmark: a DisplayText call from
// conversion to the frame written into a port nobody waits on, one marquee
// step of a window into the same port, the text conversion alone per code
// page (single-byte, double-byte, Unicode mode), and parsing a large hive.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "bench_support.h"
#include "com/automation.h"
#include "core/opos.h"
#include "core/poslDisplay.h"
#include "link/codePageTables.h"
#include "registry/regfile.h"
#include "registry/registry.h"
#include "serial/serial_namespace.h"

namespace {

// A port whose far end is read and thrown away as fast as it comes.
class NullPort {
 public:
  NullPort() {
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
    path_ = name;
    reader_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && read(master_, buffer, sizeof buffer) < 0) break;
      }
    });
  }
  ~NullPort() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// A 2 x 20 display opened on a device key, its port open, in the state a
// claim and enable leave.
struct Engine {
  Engine() {
    const int com = 5;
    host::MapComPort(com, port.path());
    const std::string key = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\Micro";
    host::RegSetString(host::HKEY_LOCAL_MACHINE, key, "", "POLEDRV.POSLDisplay.1");
    host::RegSetString(host::HKEY_LOCAL_MACHINE, key, "DeviceModel", "Normal");
    host::RegSetString(host::HKEY_LOCAL_MACHINE, key, "DeviceRows", "2");
    host::RegSetString(host::HKEY_LOCAL_MACHINE, key, "DeviceColumns", "20");
    IPOSLDisplay* raw = nullptr;
    CPOSLDisplay::CreateInstance(nullptr, IID_IPOSLDisplay, reinterpret_cast<void**>(&raw));
    display = static_cast<CPOSLDisplay*>(raw);
    host::BSTR cls = host::SysAllocString(u"LineDisplay"), name = host::SysAllocString(u"Micro");
    int32_t rc = -1;
    display->OpenService(cls, name, nullptr, &rc);
    host::SysFreeString(cls);
    host::SysFreeString(name);
    display->commPort.Open(com, 9600);
    display->Claimed = true;
    display->DeviceEnabled = true;
    poledrv::WindowRecord& w = display->windows[0];
    w.Rows = display->Rows;
    w.Columns = display->Columns;
    w.ViewportHeight = display->DeviceRows;
    w.ViewportWidth = display->DeviceColumns;
  }
  ~Engine() { display->Release(); }

  NullPort port;
  CPOSLDisplay* display = nullptr;
};

bench::Environment& Env() {
  static bench::Environment environment;
  return environment;
}

void BM_DisplayText2x20(benchmark::State& state) {
  Env();
  Engine engine;
  host::BSTR text = host::SysAllocString(u"Coffee          2.50");
  for (auto _ : state) {
    int32_t rc = -1;
    engine.display->DisplayText(text, 0, &rc);
    benchmark::DoNotOptimize(rc);
  }
  host::SysFreeString(text);
  state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_DisplayText2x20);

// One timer tick of a left marquee: a 1 x 20 viewport on a 1 x 40 window,
// the step drawn into the device image and the changed row sent.
void BM_MarqueeStep(benchmark::State& state) {
  Env();
  Engine engine;
  constexpr int32_t kWindow = 1;
  constexpr uint8_t kMarqueeRunning = 1;
  int32_t rc = -1;
  engine.display->CreateWindow(0, 0, 1, 20, 1, 40, &rc);
  host::BSTR text = host::SysAllocString(u"Fresh bread daily - two for one on rolls");
  if (rc == 0) engine.display->DisplayText(text, 0, &rc);
  host::SysFreeString(text);
  if (rc != 0) {
    state.SkipWithError("the window could not be made");
    return;
  }
  // The strip and the running mark a started marquee has, without the
  // timer, so that the benchmark's loop gives the ticks.
  engine.display->windows[kWindow].MarqueeType = opos::DISP_MT_LEFT;
  engine.display->BuildStrip(kWindow, opos::DISP_MT_LEFT);
  engine.display->activeTimers[kWindow] = kMarqueeRunning;
  for (auto _ : state) engine.display->MarqueeTick(kWindow);
  engine.display->activeTimers[kWindow] = 0;
}
BENCHMARK(BM_MarqueeStep);

// The conversion of a 20-character text into cells, per code page; the
// Unicode-mode page passes characters through as they are.
void BM_ConvertText(benchmark::State& state) {
  Env();
  Engine engine;
  const int32_t codePage = static_cast<int32_t>(state.range(0));
  engine.display->conversionCodePage = codePage;
  engine.display->unicodeMode = codePage == poledrv::kUnicodeCodePage;
  const std::u16string text =
      codePage == 932                        ? u"\u30AB\u30BF\u30AB\u30CAkana 12.50 \u6642\u9593ABCDEFG"
      : codePage == poledrv::kUnicodeCodePage ? u"Caf\u00E9 \u4E2D\u6587 12.50 \u20AC \U0001F600 \u0E01\u0E34 ok"
                                              : u"Caf\u00E9 cr\u00E8me    12.50 \u00A3";
  std::u16string work;
  work.reserve(text.size());
  for (auto _ : state) {
    // Conversion may rewrite the text (right-to-left order, shaping).
    work.assign(text);
    int32_t count = 0;
    benchmark::DoNotOptimize(engine.display->ConvertText(work, &count));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ConvertText)->Arg(1252)->Arg(437)->Arg(932)->Arg(poledrv::kUnicodeCodePage);

std::string LargeHive(int keys) {
  std::string hive = "Windows Registry Editor Version 5.00\n\n";
  for (int i = 0; i < keys; ++i) {
    hive += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bench\\Key" + std::to_string(i) + "]\n\"Value\"=\"" +
            std::to_string(i) + " a value of some length\"\n\n";
  }
  return hive;
}

void BM_ParseHive50000Keys(benchmark::State& state) {
  const std::string hive = LargeHive(50000);
  for (auto _ : state) {
    host::RegFile file;
    std::string error;
    benchmark::DoNotOptimize(host::ParseRegFile(hive, "large.reg", &file, &error));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(hive.size()));
}
BENCHMARK(BM_ParseHive50000Keys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
