// The benchmark table: one row a figure with its reference, the ratio of the
// two and the goal, printed as one aligned table at the end of a run.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Row {
  std::string figure;
  std::string measured;
  std::string reference;
  double ratio = NAN;  // measured / reference, where both are of one kind
  std::string goal;
  int met = -1;  // 1 met, 0 missed, -1 no goal or not measured
};

class Table {
 public:
  void Add(Row row) { rows_.push_back(std::move(row)); }
  // A figure that could not be measured in this run, with the reason.
  void Missing(const std::string& figure, const std::string& why, const std::string& goal = "") {
    rows_.push_back({figure, "not measured: " + why, "", NAN, goal, -1});
  }
  void Print(FILE* out) const;
  int Missed() const;

 private:
  std::vector<Row> rows_;
};

std::string Format(const char* format, double value);

}  // namespace bench
