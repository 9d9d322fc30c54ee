// Marquee and blink jitter: a KR412 driven through the control object runs
// one animation at a time; the simulator stamps each read it makes, a burst
// of bytes is one frame, and each interval between frames is set against
// the period the animation was given. Beside each runs a bare timer of the
// same period (absolute sleeps on the monotonic clock): what the machine's
// own wake-ups allow.
#include "animation.h"

#include <time.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "display_session.h"

namespace bench {
namespace {

using linedisplay::ILineDisplayControl;
using linedisplay::NumberProperty;

// What an application passes: a marquee that moves left, and the text
// attribute that makes a window blink.
constexpr int32_t kMarqueeLeft = 3;
constexpr int32_t kBlinkAttribute = 1;
// Bytes further apart than this belong to different frames: far below any
// period the animation accepts (200 ms), far above the gaps inside one
// frame written at once.
constexpr int64_t kFrameGapUs = 20'000;

// The receive time of the first byte of each frame from the absolute log
// index `from` on.
std::vector<int64_t> FrameTimes(const polesim::Display& display, size_t from) {
  const std::vector<polesim::LoggedByte>& log = display.Log();
  std::vector<int64_t> times;
  int64_t previous = 0;
  for (size_t i = from > display.LogStart() ? from - display.LogStart() : 0; i < log.size(); ++i) {
    if (times.empty() || log[i].timeUs - previous > kFrameGapUs) times.push_back(log[i].timeUs);
    previous = log[i].timeUs;
  }
  return times;
}

// The intervals between frames in milliseconds once the period has set in.
// The start sends the text and its first step right after it, which may
// arrive as one frame or two: the intervals up to the first of at least
// half a period, and that one, belong to the start.
std::vector<double> Intervals(const polesim::Display& display, size_t from, int periodMs) {
  const std::vector<int64_t> times = FrameTimes(display, from);
  std::vector<double> intervals;
  bool started = false;
  for (size_t i = 1; i < times.size(); ++i) {
    const double ms = static_cast<double>(times[i] - times[i - 1]) / 1000;
    if (started) {
      intervals.push_back(ms);
    } else if (ms >= periodMs / 2.0) {
      started = true;
    }
  }
  return intervals;
}

struct Animation {
  std::string name;
  int periodMs;
  // Sets the animation going on a claimed, enabled 2 x 20 display; the
  // control's result code.
  std::function<int32_t(ILineDisplayControl&)> start;
};

// Interval jitter (|interval - period|, ms) of a thread that sleeps to
// absolute deadlines one period apart until told to stop.
class BareTimer {
 public:
  explicit BareTimer(int periodMs)
      : thread_([this, periodMs] {
          timespec due{};
          clock_gettime(CLOCK_MONOTONIC, &due);
          int64_t previous = 0;
          while (!stop_) {
            due.tv_nsec += static_cast<long>(periodMs) * 1'000'000;
            while (due.tv_nsec >= 1'000'000'000) {
              due.tv_nsec -= 1'000'000'000;
              ++due.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            const int64_t now = NowNs();
            if (previous != 0) jitter_.push_back(std::fabs(static_cast<double>(now - previous) / 1e6 - periodMs));
            previous = now;
          }
        }) {}
  // Stops the timer (after its current period) and hands over its sample.
  std::vector<double> Finish() {
    stop_ = true;
    thread_.join();
    return jitter_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<double> jitter_;
  std::thread thread_;
};

void MeasureOne(Table& table, const Animation& animation, int com, int periods) {
  const std::string figure =
      animation.name + " period jitter, KR412 2 x 20, " + std::to_string(periods) + " periods (p50 / p99)";
  const std::string goal = "p99 < 2 ms";
  DisplaySession session("KR412", com);
  std::string why;
  if (!session.Start(&why)) {
    table.Missing(figure, why, goal);
    return;
  }
  polesim::PtyDisplay& display = session.display();
  const size_t from = display.BytesReceived();
  if (animation.start(session.control()) != 0) {
    table.Missing(figure, "the animation did not start", goal);
    return;
  }
  BareTimer bare(animation.periodMs);
  const size_t wanted = static_cast<size_t>(periods);
  const int timeoutMs = 2 * periods * animation.periodMs + 5000;
  const bool enough = display.WaitUntil(
      [&](const polesim::Display& d) { return Intervals(d, from, animation.periodMs).size() > wanted; },
      timeoutMs);
  // Stopping the animation before reading the log keeps a frame in flight
  // from being cut in two.
  session.control().SetNumber(NumberProperty::DeviceEnabled, 0);
  std::vector<double> intervals =
      display.Inspect([&](const polesim::Display& d) { return Intervals(d, from, animation.periodMs); });
  const std::vector<double> bareJitter = bare.Finish();
  if (!enough || intervals.size() <= wanted) {
    table.Missing(figure, std::to_string(intervals.size()) + " periods arrived", goal);
    return;
  }
  intervals.resize(wanted);
  std::vector<double> jitter;
  double sum = 0;
  for (const double intervalMs : intervals) {
    sum += intervalMs;
    jitter.push_back(std::fabs(intervalMs - animation.periodMs));
  }
  const double p50 = Quantile(jitter, 0.5), p99 = Quantile(jitter, 0.99);
  table.Add({figure, Format("%.2f ms / ", p50) + Format("%.2f ms", p99),
             Format("%.0f ms period", animation.periodMs) +
                 Format(" (mean interval %.2f ms)", sum / static_cast<double>(jitter.size())) +
                 Format("; a bare timer alongside: %.2f ms / ", Quantile(bareJitter, 0.5)) +
                 Format("%.2f ms", Quantile(bareJitter, 0.99)),
             p99 / animation.periodMs, goal, p99 < 2});
}

}  // namespace

void MeasureAnimationJitter(Table& table, int periods) {
  // The shortest periods a KR412 takes: the marquee's unit wait has a floor
  // of 200 ms, the blink its model's 300 ms.
  const Animation animations[] = {
      {"marquee step", 200,
       [](ILineDisplayControl& control) {
         int32_t rc = control.CreateWindow(0, 0, 1, 20, 1, 40);
         if (rc == 0) rc = control.DisplayText(u"Fresh bread daily - two for one on rolls!", 0);
         if (rc != 0) return rc;
         control.SetNumber(NumberProperty::MarqueeUnitWait, 200);
         control.SetNumber(NumberProperty::MarqueeType, kMarqueeLeft);
         return control.ResultCode();
       }},
      {"blink", 300,
       [](ILineDisplayControl& control) {
         int32_t rc = control.CreateWindow(1, 0, 1, 20, 1, 20);
         if (rc != 0) return rc;
         control.SetNumber(NumberProperty::BlinkRate, 300);
         if (control.ResultCode() != 0) return control.ResultCode();
         return control.DisplayText(u"Sale", kBlinkAttribute);
       }},
  };
  int com = 120;
  for (const Animation& animation : animations) MeasureOne(table, animation, ++com, periods);
}

}  // namespace bench
