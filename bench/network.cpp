// The network figures. Each server (ser2net, Debian's serial server, and
// the simulator's own) serves a simulated display on 127.0.0.1; the same
// text on the display's own pseudo-terminal, in the same run, is the
// reference.
#include "network.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "display_session.h"

namespace bench {

namespace {

using linedisplay::NumberProperty;
using linedisplay::OPOS_PS_OFFLINE;

// What a restart may take before it counts as failed.
constexpr int64_t kBackWithinNs = 30'000'000'000;

// Waits until the condition holds; false after `limitNs`.
template <class Done>
bool WaitFor(Done done, int64_t limitNs) {
  const int64_t end = NowNs() + limitNs;
  while (!done()) {
    if (NowNs() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The median time of DisplayText 2 x 20 from the call to the last byte;
// negative with *why set when it cannot be measured.
double MedianText(DisplaySession& session, int calls, std::string* why) {
  if (!session.Start(why)) return -1;
  linedisplay::ILineDisplayControl& control = session.control();
  polesim::Bytes frame;
  const std::vector<double> times =
      TimeToLastByte(session, [&](int i) { return control.DisplayText(PriceLine(20, i), 0); }, calls, &frame);
  if (times.size() < static_cast<size_t>(calls)) {
    *why = "the frame did not arrive";
    return -1;
  }
  return Quantile(times, 0.5);
}

// From the server's start to the display showing a new line, for each
// restart; empty with *why set on failure.
std::vector<double> RestartTimes(DisplaySession& session, int restarts, std::string* why) {
  linedisplay::ILineDisplayControl& control = session.control();
  polesim::PtyDisplay& display = session.display();
  std::vector<double> times;
  for (int r = 0; r < restarts; ++r) {
    session.StopServer();
    if (!WaitFor([&] { return control.GetNumber(NumberProperty::PowerState) == OPOS_PS_OFFLINE; }, kBackWithinNs)) {
      *why = "the display did not go offline";
      return {};
    }
    const int64_t start = NowNs();
    if (!session.StartServer(why)) return {};
    if (!WaitFor([&] { return control.GetNumber(NumberProperty::PowerState) != OPOS_PS_OFFLINE; }, kBackWithinNs)) {
      *why = "the display did not come back";
      return {};
    }
    const size_t before = display.BytesReceived();
    control.DisplayText(PriceLine(20, r), 0);
    // A 2 x 20 frame: cursor home and the 40 cells.
    if (!display.WaitForBytes(before + 41, 5000)) {
      *why = "the text did not arrive after the restart";
      return {};
    }
    times.push_back(static_cast<double>(NowNs() - start));
  }
  return times;
}

}  // namespace

void MeasureNetwork(Table& table, int calls, int restarts) {
  std::string why;
  double local = -1;
  {
    DisplaySession session("KR412", 35);
    local = MedianText(session, calls, &why);
  }
  struct Server {
    Line line;
    const char* name;
    int com;
  } servers[] = {{Line::Ser2net, "ser2net", 36}, {Line::Simulator, "polesim's server", 37}};
  for (const Server& server : servers) {
    const std::string figure = std::string("DisplayText 2 x 20 over loopback RFC 2217 (") + server.name + ")";
    DisplaySession session("KR412", server.com, server.line);
    const double measured = MedianText(session, calls, &why);
    if (measured < 0 || local < 0) {
      table.Missing(figure + ", call to last byte", measured < 0 ? why : "the local reference failed");
      continue;
    }
    table.Add({figure + ", call to last byte", Format("%.1f us", measured / 1000),
               Format("%.1f us on the display's own pseudo-terminal", local / 1000), measured / local, "", -1});

    const std::string restart = std::string("server restart to text shown again (") + server.name + ")";
    const std::vector<double> times = RestartTimes(session, restarts, &why);
    if (times.empty()) {
      table.Missing(restart, why);
      continue;
    }
    const double median = Quantile(times, 0.5);
    table.Add({restart + Format(", median of %.0f", static_cast<double>(times.size())),
               Format("%.0f ms", median / 1e6), "the status monitor's pass of 200 ms", median / 200e6, "", -1});
  }
}

}  // namespace bench
