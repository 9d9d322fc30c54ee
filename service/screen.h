// A session's virtual screen: the display's rows and columns of Unicode
// characters, a blink flag per row, at most one scrolling (marquee) row and
// a brightness; and the frame the display is told to show, which is a
// screen's rows written out at one moment. No I/O, no locks: the event loop
// owns every screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace poledrvd {

// What the display holder draws: one UTF-16 row per display row, each
// exactly as wide as the display.
struct Frame {
  std::vector<std::u16string> rows;
  std::vector<bool> blink;
  int brightness = 100;  // percent
  int characterSet = 0;  // 0: the holder chooses one that shows the text
  bool operator==(const Frame&) const = default;
};

class Screen {
 public:
  // Marquee speeds: faster than a display redraws a row is a blur, slower
  // than this reads as stuck.
  static constexpr int kMinMarqueeStepMs = 50;
  static constexpr int kMaxMarqueeStepMs = 5000;
  static constexpr int kDefaultMarqueeStepMs = 300;

  Screen(int rows, int columns);

  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

  // Text from (row, column) on, cut at the row's end. False when row or
  // column lie outside the screen.
  bool Put(int row, int column, std::u32string_view text);
  // The row replaced by text, padded with spaces.
  bool SetRow(int row, std::u32string_view text);
  void Clear();
  bool SetBlink(int row, bool on);
  // A row that scrolls `text` to the left, one column every stepMs; empty
  // text stops it (the row keeps what it showed last).
  bool SetMarquee(int row, std::u32string_view text, int stepMs);
  void SetBrightness(int percent) { brightness_ = percent; }

  bool HasMarquee() const { return marqueeRow_ >= 0; }
  int MarqueeStepMs() const { return marqueeStepMs_; }
  // One marquee step on.
  void StepMarquee();

  // The rows as they look now, in UTF-8 (the marquee row at its position).
  std::vector<std::string> Text() const;
  Frame ToFrame(int characterSet) const;

 private:
  std::u32string RowNow(int row) const;

  int rows_, columns_;
  std::vector<std::u32string> cells_;
  std::vector<bool> blink_;
  int brightness_ = 100;
  int marqueeRow_ = -1;
  std::u32string marqueeText_;
  int marqueeStepMs_ = kDefaultMarqueeStepMs;
  size_t marqueeOffset_ = 0;
};

// UTF-8 to code points; malformed bytes become U+FFFD, so that a client's
// text never ends a row early.
std::u32string DecodeUtf8(std::string_view text);
std::string EncodeUtf8(std::u32string_view text);
std::u16string ToUtf16(std::u32string_view text);

}  // namespace poledrvd
