// The display service poledrvd beside the direct path: a row from a
// client's request to the last byte on the display's line against the same
// call in process, a switch of sessions to the wire, and many displays
// each updated by a client of its own (CPU, memory, updates lost); and the
// same row through the web side (web.cpp).
#pragma once

#include <sys/types.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "pty_display.h"
#include "table.h"

namespace bench {

void MeasureService(Table& table, const std::string& buildDir, int calls, int loadSeconds);
void MeasureWeb(Table& table, const std::string& buildDir, int calls, int loadSeconds);

// build/bin/poledrvd as its own process, as on a till, ended with SIGTERM
// when the object goes.
class ServiceProcess {
 public:
  ~ServiceProcess();
  // Starts it on `names` (with `extra` settings after [service]'s own) and
  // waits until each display is claimed.
  bool Start(const std::string& build, const std::string& dir, const std::vector<std::string>& names,
             std::string* why, const std::string& extra = {});
  const std::string& socket() const { return socket_; }
  const std::string& log() const { return log_; }
  double CpuNs() const { return Times().first + Times().second; }
  double KernelNs() const { return Times().second; }
  // User and system time in nanoseconds.
  std::pair<double, double> Times() const;
  double RssKb() const;

 private:
  pid_t pid_ = -1;
  std::string socket_, log_;
  nlohmann::json lastStatus_;
};

// A simulated KR412 on COM<com> with a device entry `name`; null when the
// entry cannot be written.
std::unique_ptr<polesim::PtyDisplay> SimulateDisplay(const std::string& name, int com);

}  // namespace bench
