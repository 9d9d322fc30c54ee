// What the benchmarks share: a private registry with POLEDRV registered in
// it, device entries, simulated displays, and the statistics of a sample.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "settings.h"
#include "support/run_program.h"
#include "sys/time.h"

namespace bench {

inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The value at fraction q (0.5: median) of the sample.
inline double Quantile(std::vector<double> sample, double q) {
  if (sample.empty()) return 0;
  std::sort(sample.begin(), sample.end());
  const size_t at = std::min(sample.size() - 1, static_cast<size_t>(q * static_cast<double>(sample.size())));
  return sample[at];
}

// A line of an item and its price, `columns` wide, a different item for
// each serial number: what a point-of-sale application shows.
inline std::u16string PriceLine(int columns, int serial) {
  std::string text = "Item " + std::to_string(serial % 10000);
  text.resize(static_cast<size_t>(columns), ' ');
  text.replace(text.size() - 5, 5, "12.50");
  return std::u16string(text.begin(), text.end());
}

// Real time that adds up the sleeps one thread asks for: the waits a
// protocol makes, to set beside the time it takes. The sleeps themselves
// are the host layer's.
class CountingTime final : public host::TimeSource {
 public:
  explicit CountingTime(std::thread::id counted) : counted_(counted) {}
  int64_t NowMs() override { return NowNs() / 1000000; }
  void SleepMs(uint32_t ms) override {
    Count(ms);
    host::RealTimeSource().SleepMs(ms);
  }
  void SleepScheduledMs(uint32_t ms, int64_t* due) override {
    Count(ms);
    host::RealTimeSource().SleepScheduledMs(ms, due);
  }
  int64_t asked() const { return asked_; }
  // Each sleep overshoots a little: their count tells how much.
  int64_t sleeps() const { return sleeps_; }

 private:
  void Count(uint32_t ms) {
    if (std::this_thread::get_id() == counted_) {
      asked_ += ms;
      ++sleeps_;
    }
  }
  std::thread::id counted_;
  std::atomic<int64_t> asked_{0};
  std::atomic<int64_t> sleeps_{0};
};

// A private registry folder (and an empty sysfs tree, so no real port is
// mapped) for the whole process, removed at exit; POLEDRV is registered in
// it from the build the program belongs to.
class Environment {
 public:
  Environment();
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& buildDir() const { return build_; }
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  std::string build_;
  bool ok_ = false;
};

// The simulated display's settings for a model name; an unknown name gets
// the KR412's.
polesim::Settings SettingsOf(const std::string& model);

// The device key NAME with its ProgID, model, port and rate.
bool WriteDeviceEntry(const std::string& name, const std::string& model, int com);

// Runs a program (argv[0] a path) and waits; its exit status, or -1.
using testsupport::RunProgram;
using testsupport::RunProgramMeasured;

}  // namespace bench
