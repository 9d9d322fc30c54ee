// Progress of a long task as lines of the debug output, so that a program
// in the same process (a tool's progress bar, a dialog) can follow it by
// listening to that output. Nothing else is reported this way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

struct ProgressLine {
  std::string task;
  int64_t done = 0;
  int64_t total = 0;
};

// Writes "progress TASK DONE/TOTAL" to the debug output. The task is one
// word.
void ReportProgress(std::string_view task, int64_t done, int64_t total);

// The parts of such a line; nullopt for any other debug line.
std::optional<ProgressLine> ParseProgressLine(std::string_view line);

}  // namespace host
