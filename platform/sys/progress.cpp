#include "sys/progress.h"

#include <charconv>

#include "sys/debug.h"

namespace host {

namespace {

constexpr std::string_view kPrefix = "progress ";

bool ParseCount(std::string_view text, int64_t* value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size() && *value >= 0;
}

}  // namespace

void ReportProgress(std::string_view task, int64_t done, int64_t total) {
  std::string line(kPrefix);
  line += task;
  line += ' ';
  line += std::to_string(done);
  line += '/';
  line += std::to_string(total);
  OutputDebugString(std::string_view(line));
}

std::optional<ProgressLine> ParseProgressLine(std::string_view line) {
  if (line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  const size_t space = line.find(' ');
  const size_t slash = line.rfind('/');
  if (space == 0 || space == std::string_view::npos || slash == std::string_view::npos || slash < space)
    return std::nullopt;
  ProgressLine p;
  p.task = std::string(line.substr(0, space));
  if (!ParseCount(line.substr(space + 1, slash - space - 1), &p.done) ||
      !ParseCount(line.substr(slash + 1), &p.total) || p.done > p.total)
    return std::nullopt;
  return p;
}

}  // namespace host
