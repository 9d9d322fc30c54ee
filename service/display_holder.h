// One display as the service holds it: a control object that a thread of
// its own opens, claims, enables and draws on. The control is
// apartment-threaded and its calls wait on the serial line, so no other
// thread calls it; the event loop only hands the holder the latest frame
// to show. What the holder learns (claimed or why not, the display's size
// and character sets, power events) it posts into the event loop and never
// handles itself, so no service state is touched off the loop and no
// client code runs under the holder's lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "displayCheck.h"
#include "lineDisplayControl.h"
#include "screen.h"

namespace poledrvd {

// What the loop knows of a held display.
struct HolderState {
  bool claimed = false;
  std::string reason;  // why it is not claimed, in the driver's words
  int rows = 0, columns = 0;
  std::vector<int> characterSets;  // CharacterSetList, and 997 when Unicode mode is among them
  int characterSet = 0;            // in force
};

class DisplayHolder {
 public:
  // Carries a function into the event loop (asio::post); callable from any
  // thread.
  using Post = std::function<void(std::function<void()>)>;
  struct Callbacks {
    std::function<void(const HolderState&)> state;  // run on the loop
    std::function<void(int32_t status)> power;       // run on the loop
  };

  DisplayHolder(DisplayConfig config, std::chrono::milliseconds retry, Post post, Callbacks callbacks);
  // Stops the thread: the display is released and closed.
  ~DisplayHolder();
  DisplayHolder(const DisplayHolder&) = delete;
  DisplayHolder& operator=(const DisplayHolder&) = delete;

  // The frame to show, replacing any not yet drawn; `full` redraws every
  // row whatever the glass is thought to show (a switch of session, the
  // display back on). Returns the frame's number.
  uint64_t Show(Frame frame, bool full);
  // Runs the technician's check on the holder's thread after the frame
  // being drawn: on the claimed control as it is, or, while the display is
  // not claimed, with a claim of its own that it gives up again. `done`
  // gets the findings on the loop (through Post). False when a check is
  // already waiting or under way. A pattern the check shows stays this
  // long before the screen is drawn again.
  using CheckDone = std::function<void(displaycheck::Findings)>;
  static constexpr auto kPatternHold = std::chrono::seconds(3);
  bool Check(displaycheck::Options options, CheckDone done);
  // Asks the thread to release and close the display without waiting, so
  // that many holders stop at once; the destructor then waits.
  void RequestStop();
  const DisplayConfig& Config() const { return config_; }
  // Frames replaced by a newer one before they were drawn: a display
  // slower than its clients shows the latest state, not every one.
  uint64_t Skipped() const { return skipped_.load(); }

 private:
  void Run();
  bool Claim();
  void Draw(const Frame& frame, bool full);
  int ChooseCharacterSet(const Frame& frame) const;
  void Report();
  void RunCheck(const displaycheck::Options& options, const CheckDone& done);
  // Posts PowerState when it is not what was last posted.
  void NotePower();
  // Waits for `d` or until stopped; true when stopped.
  bool WaitStopped(std::chrono::milliseconds d);

  const DisplayConfig config_;
  const std::chrono::milliseconds retry_;
  const Post post_;
  const Callbacks callbacks_;

  std::mutex mutex_;  // guards the members below, never held during a call of the control
  std::condition_variable wake_;
  Frame pending_;
  bool hasPending_ = false;
  bool pendingFull_ = false;
  uint64_t frames_ = 0;
  bool stop_ = false;
  bool checking_ = false;  // a check waits or runs
  bool hasCheck_ = false;  // it waits
  displaycheck::Options checkOptions_;
  CheckDone checkDone_;
  std::atomic<uint64_t> skipped_{0};

  // The holder thread's own.
  linedisplay::ILineDisplayControl* control_ = nullptr;
  std::function<void(int32_t status)> statusHandler_;
  HolderState state_;
  bool capBrightness_ = false;
  bool capBlink_ = false;
  Frame shown_;
  bool shownValid_ = false;
  bool haveFrame_ = false;
  int32_t reportedPower_ = 0;
  // Power events counted as they are raised, and the last one the loop
  // applied (loop only), so that a PowerState read that crossed an event
  // never undoes it.
  struct PowerOrder {
    std::atomic<uint64_t> events{0};
    uint64_t applied = 0;
  };
  std::shared_ptr<PowerOrder> power_ = std::make_shared<PowerOrder>();

  std::thread thread_;
};

}  // namespace poledrvd
