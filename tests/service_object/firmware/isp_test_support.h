// The in-system programming protocols against the simulator's display
// model on virtual time: the time source that records the sleeps, the port
// to the model (simulated_isp_port.h), and images.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "simulated_isp_port.h"
#include "sys/time.h"

namespace isptest {

using polesim::Bytes;

// Virtual time that also records the sleeps of the thread that installed it.
class RecordingTime : public host::TimeSource {
 public:
  RecordingTime() : owner_(std::this_thread::get_id()), previous_(host::SetTimeSource(this)) {}
  ~RecordingTime() override { host::SetTimeSource(previous_); }
  int64_t NowMs() override { return now_.load(); }
  void SleepMs(uint32_t ms) override {
    now_.fetch_add(ms);
    if (std::this_thread::get_id() != owner_) return std::this_thread::yield();
    std::lock_guard lock(mutex_);
    sleeps_.push_back(ms);
  }
  size_t SleepsOf(uint32_t ms) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (uint32_t s : sleeps_) n += s == ms;
    return n;
  }

 private:
  std::thread::id owner_;
  host::TimeSource* previous_;
  std::atomic<int64_t> now_{0};
  mutable std::mutex mutex_;
  std::vector<uint32_t> sleeps_;
};

inline Bytes RandomImage(size_t size, unsigned seed = 7) {
  std::mt19937 random(seed);
  Bytes image(size);
  for (uint8_t& b : image) b = static_cast<uint8_t>(random());
  return image;
}

}  // namespace isptest
