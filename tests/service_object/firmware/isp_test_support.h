// The in-system programming protocols against the simulator's display
// model on virtual time: a port that feeds every write to the model at
// once, at the rate it is set to, and hands its answers back, records the
// rates it was opened at and what was written at which rate, and can
// refuse opens, lose answers or stall.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "display.h"
#include "firmware/isp.h"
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

struct Written {
  int rate;
  Bytes bytes;
};

class SimulatedIspPort : public poledrv::IspPort {
 public:
  explicit SimulatedIspPort(polesim::Settings settings) : display(std::move(settings)) {}

  bool Open(int rate) override {
    if (open_) return true;
    ++attempts_[rate];
    if (refuseOpen && refuseOpen(rate)) return false;
    open_ = true;
    rate_ = rate;
    opens.push_back(rate);
    Idle();
    return true;
  }
  void Close() override {
    open_ = false;
    input_.clear();  // what was not read is gone with the handle
    Idle();
  }
  bool IsOpen() override { return open_; }
  bool SetSpeed(int rate) override {
    if (!open_) return false;
    if (refuseSpeed && refuseSpeed(rate)) return false;
    rate_ = rate;
    speeds.push_back(rate);
    return true;
  }
  bool Write(const uint8_t* bytes, int count) override {
    if (!open_ || count <= 0) return false;
    if (stalled && stalled(Bytes(bytes, bytes + count))) return false;
    Bytes data(bytes, bytes + count);
    // The display takes the bytes at the speed the port is set to.
    const Bytes reply = display.Feed(data, NowUs(), rate_);
    const bool lost = loseAnswerTo && loseAnswerTo(data);
    written.push_back({rate_, std::move(data)});
    if (!lost) input_.insert(input_.end(), reply.begin(), reply.end());
    return true;
  }
  // The rate the port is set to now; 0 while closed.
  int Rate() const { return open_ ? rate_ : 0; }
  int Read(uint8_t* buffer, int limit) override {
    if (!open_) return 0;
    Idle();
    int n = 0;
    while (n < limit && !input_.empty()) {
      buffer[n++] = input_.front();
      input_.pop_front();
    }
    return n;
  }

  int Attempts(int rate) const {
    auto it = attempts_.find(rate);
    return it == attempts_.end() ? 0 : it->second;
  }
  // The writes that begin with these bytes.
  std::vector<Written> WritesStartingWith(const Bytes& prefix) const {
    std::vector<Written> found;
    for (const Written& w : written)
      if (w.bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), w.bytes.begin()))
        found.push_back(w);
    return found;
  }

  polesim::Display display;
  std::vector<int> opens;
  std::vector<Written> written;
  std::vector<int> speeds;  // the rates SetSpeed set
  std::function<bool(int rate)> refuseOpen;
  std::function<bool(int rate)> refuseSpeed;  // an open port that will not change to it
  std::function<bool(const Bytes& written)> loseAnswerTo;
  // A write the display does not take (its line stalled).
  std::function<bool(const Bytes& written)> stalled;
  bool silentLoader = false;  // the loader's greeting never arrives

 private:
  static int64_t NowUs() { return host::Clock() * 1000; }
  void Idle() {
    const Bytes said = display.Idle(NowUs(), open_);
    if (open_ && !silentLoader) input_.insert(input_.end(), said.begin(), said.end());
  }

  bool open_ = false;
  int rate_ = 0;
  std::deque<uint8_t> input_;
  std::map<int, int> attempts_;
};

inline Bytes RandomImage(size_t size, unsigned seed = 7) {
  std::mt19937 random(seed);
  Bytes image(size);
  for (uint8_t& b : image) b = static_cast<uint8_t>(random());
  return image;
}

}  // namespace isptest
