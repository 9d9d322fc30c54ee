#include "progress.h"

#include "sys/console.h"
#include "sys/progress.h"

namespace poledisplay {

namespace {

constexpr int kBarWidth = 40;

}  // namespace

ProgressView::ProgressView(std::FILE* stream)
    : stream_(stream),
      terminal_(host::IsTerminal(stream)),
      listener_([this](const std::string& line) {
        if (auto p = host::ParseProgressLine(line)) Show(p->task, p->done, p->total);
      }) {}

std::string ProgressView::Bar(int64_t done, int64_t total, int width) {
  const int64_t filled = total > 0 ? done * width / total : width;
  const int64_t percent = total > 0 ? done * 100 / total : 100;
  std::string bar = "[";
  for (int i = 0; i < width; ++i) bar += i < filled ? '#' : '.';
  char tail[64];
  std::snprintf(tail, sizeof tail, "] %3lld%% %lld/%lld", static_cast<long long>(percent),
                static_cast<long long>(done), static_cast<long long>(total));
  return bar + tail;
}

void ProgressView::Show(const std::string& task, int64_t done, int64_t total) {
  if (done == 0) lastShown_ = -1;  // a new run
  const int64_t percent = total > 0 ? done * 100 / total : 100;
  if (terminal_) {
    if (percent == lastShown_ && done != total) return;
    lastShown_ = percent;
    std::fprintf(stream_, "\r%s %s%s", task.c_str(), Bar(done, total, kBarWidth).c_str(),
                 done == total ? "\n" : "");
  } else {
    const int64_t tens = percent / 10;
    if (tens == 0 || tens <= lastShown_) return;
    lastShown_ = tens;
    std::fprintf(stream_, "%s %lld%% (%lld/%lld)\n", task.c_str(), static_cast<long long>(tens * 10),
                 static_cast<long long>(done), static_cast<long long>(total));
  }
  std::fflush(stream_);
}

}  // namespace poledisplay
