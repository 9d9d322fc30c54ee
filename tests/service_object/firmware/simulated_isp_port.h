// A serial port for the in-system programming protocols whose far end is
// the simulator's display model, on the time source in force: every write
// is fed to the model at once, at the rate the port is set to, and its
// answers come back. It records the rates it was opened at and what was
// written at which rate, and can refuse opens, lose or change answers or
// stall. The firmware tests and the firmware fuzz target both use it; no
// GoogleTest here.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "display.h"
#include "firmware/isp.h"
#include "sys/time.h"

namespace isptest {

using polesim::Bytes;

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
    Bytes reply = display.Feed(data, NowUs(), rate_);
    const bool lost = loseAnswerTo && loseAnswerTo(data);
    written.push_back({rate_, std::move(data)});
    if (!reply.empty() && alterAnswer) alterAnswer(reply);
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
  // Changes each answer of the display before the port hands it on (an
  // answer it empties is lost).
  std::function<void(Bytes& answer)> alterAnswer;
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

}  // namespace isptest
