// Progress of a long call (UpdateFirmware) as the service object reports it
// through the debug output: a bar on a terminal, a plain line per 10 %
// otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sys/debug.h"

namespace poledisplay {

class ProgressView {
 public:
  // Follows the debug output of the process for as long as it lives.
  explicit ProgressView(std::FILE* stream);
  ProgressView(const ProgressView&) = delete;
  ProgressView& operator=(const ProgressView&) = delete;

  // The text of one bar of the given width, e.g. "[#####.....]  50% 992/1984".
  static std::string Bar(int64_t done, int64_t total, int width);

 private:
  void Show(const std::string& task, int64_t done, int64_t total);

  std::FILE* stream_;
  bool terminal_;
  int64_t lastShown_ = -1;  // per cent on a terminal, tens of per cent otherwise
  host::DebugListener listener_;
};

}  // namespace poledisplay
