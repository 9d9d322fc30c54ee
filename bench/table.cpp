// Printing the benchmark table.
#include "table.h"

#include <algorithm>

namespace bench {

// The result is built in a fixed buffer, so text longer than 63 characters is cut there. The
// format must consume exactly one double: "%.3g" turns 1.23456 into "1.23".
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

namespace {

// A goal whose figure could not be measured is neither met nor missed.
std::string MetText(const Row& row) {
  // A met of -1 falls through this test, since only 0 and 1 carry a verdict.
  if (row.met >= 0) return row.met ? "yes" : "NO";
  return row.goal.empty() || row.goal == "-" ? "" : "unknown";
}

}  // namespace

void Table::Print(FILE* out) const {
  const char* headers[] = {"figure", "measured", "reference", "ratio", "goal", "met"};
  std::vector<std::vector<std::string>> cells;
  for (const Row& row : rows_) {
    cells.push_back({row.figure, row.measured, row.reference,
                     std::isnan(row.ratio) ? "" : Format("%.3g", row.ratio), row.goal,
                     MetText(row)});
  }
  // Each column is as wide as its longest text, header included, so all cells are collected before
  // printing starts.
  size_t width[6];
  for (int c = 0; c < 6; ++c) {
    width[c] = std::string(headers[c]).size();
    for (const auto& line : cells) width[c] = std::max(width[c], line[static_cast<size_t>(c)].size());
  }
  auto print = [&](const std::vector<std::string>& line) {
    std::fputs("|", out);
    for (size_t c = 0; c < 6; ++c) std::fprintf(out, " %-*s |", static_cast<int>(width[c]), line[c].c_str());
    std::fputs("\n", out);
  };
  print({headers[0], headers[1], headers[2], headers[3], headers[4], headers[5]});
  std::fputs("|", out);
  // The extra 2 covers the spaces around each cell: width 6 gives 8 dashes.
  for (size_t c = 0; c < 6; ++c) std::fprintf(out, "%s|", std::string(width[c] + 2, '-').c_str());
  std::fputs("\n", out);
  for (const auto& line : cells) print(line);
}

int Table::Missed() const {
  // Rows with met at -1 are not counted.
  return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.met == 0; }));
}

}  // namespace bench
