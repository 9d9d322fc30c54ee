// The virtual screen's operations: every write is cut to the screen, so a
// client can never reach past its rows or columns.
#include "screen.h"

#include <algorithm>

#include "lineDisplayControl.h"

namespace poledrvd {

Screen::Screen(int rows, int columns)
    : rows_(rows), columns_(columns), cells_(static_cast<size_t>(rows), std::u32string(size_t(columns), U' ')),
      blink_(static_cast<size_t>(rows), false) {}

bool Screen::Put(int row, int column, std::u32string_view text) {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return false;
  std::u32string& cells = cells_[size_t(row)];
  const size_t n = std::min(text.size(), size_t(columns_ - column));
  cells.replace(size_t(column), n, text.substr(0, n));
  if (row == marqueeRow_) marqueeRow_ = -1;
  return true;
}

bool Screen::SetRow(int row, std::u32string_view text) {
  if (row < 0 || row >= rows_) return false;
  cells_[size_t(row)].assign(size_t(columns_), U' ');
  return Put(row, 0, text);
}

void Screen::Clear() {
  for (auto& row : cells_) row.assign(size_t(columns_), U' ');
  std::fill(blink_.begin(), blink_.end(), false);
  marqueeRow_ = -1;
}

bool Screen::SetBlink(int row, bool on) {
  if (row < 0 || row >= rows_) return false;
  blink_[size_t(row)] = on;
  return true;
}

bool Screen::SetMarquee(int row, std::u32string_view text, int stepMs) {
  if (row < 0 || row >= rows_) return false;
  if (text.empty()) {
    if (row == marqueeRow_) {
      cells_[size_t(row)] = RowNow(row);
      marqueeRow_ = -1;
    }
    return true;
  }
  marqueeRow_ = row;
  // The text runs in from the right and out at the left, then again.
  marqueeText_ = std::u32string(size_t(columns_), U' ') + std::u32string(text);
  marqueeStepMs_ = std::clamp(stepMs, kMinMarqueeStepMs, kMaxMarqueeStepMs);
  marqueeOffset_ = 0;
  return true;
}

void Screen::StepMarquee() {
  if (marqueeRow_ >= 0) marqueeOffset_ = (marqueeOffset_ + 1) % marqueeText_.size();
}

std::u32string Screen::RowNow(int row) const {
  if (row != marqueeRow_) return cells_[size_t(row)];
  std::u32string out;
  out.reserve(size_t(columns_));
  for (int i = 0; i < columns_; ++i) out += marqueeText_[(marqueeOffset_ + size_t(i)) % marqueeText_.size()];
  return out;
}

std::vector<std::string> Screen::Text() const {
  std::vector<std::string> out;
  for (int r = 0; r < rows_; ++r) out.push_back(EncodeUtf8(RowNow(r)));
  return out;
}

Frame Screen::ToFrame(int characterSet) const {
  Frame f;
  for (int r = 0; r < rows_; ++r) f.rows.push_back(ToUtf16(RowNow(r)));
  f.blink = blink_;
  f.brightness = brightness_;
  f.characterSet = characterSet;
  return f;
}

std::u32string DecodeUtf8(std::string_view text) {
  // The control object's own decoder, so that the service and a direct
  // application see malformed bytes alike.
  const std::u16string units = linedisplay::FromUtf8(text);
  std::u32string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      out += char32_t(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      out += char32_t(u);
    }
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view text) { return linedisplay::ToUtf8(ToUtf16(text)); }

std::u16string ToUtf16(std::u32string_view text) {
  std::u16string out;
  for (const char32_t c : text) {
    if (c < 0x10000) {
      out += char16_t(c);
    } else {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

}  // namespace poledrvd
