// The display's command interpreter: bytes in, through the command in
// progress, to the screen, its attributes, the hardware marquees and the
// bitmaps; the answers it sends are made in display_answers.cpp and the two
// firmware-update protocols run in display_update.cpp.
#include "display.h"

#include <algorithm>
#include <cstdio>

namespace polesim {

namespace {

constexpr int64_t kBitmapSettleUs = 50'000;        // quiet time that ends a column bitmap
constexpr int64_t kBitmapGiveUpUs = 1'000'000;     // ... when its last byte is not the end mark
// What a byte at the wrong speed shows: U+2592 MEDIUM SHADE, noise on the glass.
constexpr uint16_t kGarbageUnit = 0x2592;

bool IsCombiningUnit(uint16_t u) {
  return u == 0x0E31 || (u >= 0x0E34 && u <= 0x0E3A) || (u >= 0x0E47 && u <= 0x0E4E) ||
         (u >= 0x05B0 && u <= 0x05BD) || u == 0x05BF || u == 0x05C0 || u == 0x05C1;
}

// The same marks as bytes of the Thai and Hebrew tables.
bool IsCombiningByte(int cp, uint8_t b) {
  if (cp == 874) return b == 0xD1 || (b >= 0xD4 && b <= 0xDA) || (b >= 0xE7 && b <= 0xEE);
  if (cp == 1255) return (b >= 0xC0 && b <= 0xCD) || b == 0xCF || b == 0xD0 || b == 0xD1;
  return false;
}

bool IsDoubleByteCodePage(int cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }

}  // namespace

Display::Display(Settings settings) : settings_(std::move(settings)) {
  settings_.rows = std::clamp(settings_.rows, 1, kMaxRows);
  settings_.columns = std::clamp(settings_.columns, 1, kMaxColumns);
  int family = UpdateFamily(settings_.model);
  image_.assign(family == 2 ? kPageImageSize : family == 1 ? kStreamImageSize : 0, 0xFF);
  Resize(settings_.rows, settings_.columns);
  PowerOnReset();
}

// ---- power and configuration ----

void Display::SetPower(bool on) {
  if (on && !powered_) {
    powered_ = true;
    PowerOnReset();
  } else if (!on) {
    powered_ = false;
  }
}

void Display::PowerOnReset() {
  queue_.clear();
  pending_.clear();
  mode_ = Mode::Normal;
  update_ = UpdateMode::Off;
  listAwaitingAck_ = false;
  bitmapInput_.clear();
  bitmapEnds_.clear();
  Clear();
  reverse_ = false;
  blink_ = 0;
  brightness_ = 4;
  variant_ = 0;
  doubleByte_ = false;
  unicodeVariant_ = false;
  SelectTable(settings_.codePages.empty() ? 0 : settings_.codePages.front().index);
  ++changes_;
}

void Display::SetCodePages(std::vector<CodePageEntry> pages) { settings_.codePages = std::move(pages); }

void Display::SetScreenModes(std::vector<ScreenModeEntry> modes, uint8_t current) {
  settings_.screenModes = std::move(modes);
  for (const auto& m : settings_.screenModes)
    if (m.id == current) {
      settings_.screenMode = current;
      Resize(m.rows, m.columns);
    }
}

void Display::EnterProgrammingMode() {
  int family = UpdateFamily(settings_.model);
  if (family == 0) return;
  pending_.clear();
  mode_ = Mode::Update;
  if (family == 2) {
    update_ = UpdateMode::Pages;
  } else {
    update_ = UpdateMode::Stream;
    streamPos_ = 0;
    streamGroup_.clear();
    streamProbeExpected_ = true;
  }
}

// ---- input ----

int Display::LineRate() const { return update_ == UpdateMode::Off ? settings_.baud : kUpdateRate; }

Bytes Display::Feed(const uint8_t* data, size_t size, int64_t nowUs, int lineRate) {
  nowUs_ = nowUs;
  out_.clear();
  for (size_t i = 0; i < size; ++i) {
    // The speed is looked at per byte: a byte may switch the display to
    // the update's speed.
    const bool garbled = powered_ && lineRate != 0 && lineRate != LineRate();
    if (log_.size() == 2 * kRecentLogBytes) {
      // The oldest half goes at once, so that keeping the log costs little per byte.
      log_.erase(log_.begin(), log_.begin() + static_cast<long>(kRecentLogBytes));
      logStart_ += kRecentLogBytes;
    }
    log_.push_back({nowUs, data[i], powered_, garbled});
    if (!powered_) continue;
    lastByteUs_ = nowUs;
    if (garbled) {
      Garbage();
      continue;
    }
    queue_.push_back(data[i]);
    while (!queue_.empty()) {
      uint8_t b = queue_.front();
      queue_.pop_front();
      Step(b);
    }
  }
  return std::move(out_);
}

Bytes Display::Idle(int64_t nowUs, bool hostConnected) {
  nowUs_ = nowUs;
  out_.clear();
  if (!powered_) return {};
  if (update_ == UpdateMode::LoaderStarting) LoaderIdle(nowUs, hostConnected);
  if (mode_ == Mode::BitmapColumns && !bitmapEnds_.empty()) {
    int64_t quiet = nowUs - lastByteUs_;
    size_t last = bitmapEnds_.back();
    if ((last + 1 == bitmapInput_.size() && quiet >= kBitmapSettleUs) || quiet >= kBitmapGiveUpUs) {
      FinishBitmap(last, last + 1);
      while (!queue_.empty()) {
        uint8_t b = queue_.front();
        queue_.pop_front();
        Step(b);
      }
    }
  }
  return std::move(out_);
}

void Display::Garbage() {
  ++framingErrors_;
  // A programming display drops what it cannot frame; an update's next
  // command is framed afresh.
  if (mode_ == Mode::Update) {
    pending_.clear();
    return;
  }
  // Noise ends whatever command was being collected and shows on the glass.
  pending_.clear();
  queue_.clear();
  listAwaitingAck_ = false;
  leadByte_ = -1;
  if (mode_ != Mode::Normal) {
    if (mode_ == Mode::UnicodeText) table_ = tableBeforeUnicode_;
    mode_ = Mode::Normal;
    bitmapInput_.clear();
    bitmapEnds_.clear();
  }
  Cell noise;
  noise.units = {kGarbageUnit, 0, 0};
  noise.unicode = true;
  PutCell(noise);
}

void Display::Replay(const Bytes& cmd, size_t from) {
  queue_.insert(queue_.begin(), cmd.begin() + static_cast<long>(from), cmd.end());
}

void Display::Step(uint8_t b) {
  switch (mode_) {
    case Mode::Normal: StepNormal(b); break;
    case Mode::UnicodeText: StepUnicode(b); break;
    case Mode::MarqueeText: StepMarquee(b); break;
    case Mode::BitmapColumns: StepBitmap(b); break;
    case Mode::Update: StepUpdate(b); break;
  }
}

void Display::StepNormal(uint8_t b) {
  if (listAwaitingAck_) {
    listAwaitingAck_ = false;
    if (b == ACK) {
      AnswerCodePageList();
      return;
    }
  }
  if (pending_.empty()) {
    switch (b) {
      case 0x1B: case 0x1C: case 0x1D: case 0x1F:
      case 0x00: case 0x02:  // 00 55 AA and 02 55 AA belong to the update protocol
        pending_.push_back(b);
        return;
      default:
        if (b < 0x20 && leadByte_ < 0 && !IsLeadByte(ActiveCodePage(), b))
          Control(b);
        else
          PutByte(b);
        return;
    }
  }
  Bytes cmd;
  if (Collect(b, &Display::Classify, &cmd)) Execute(cmd);
}

bool Display::Collect(uint8_t b, Classifier classify, Bytes* cmd) {
  pending_.push_back(b);
  Classified c = (this->*classify)(pending_);
  if (c.verdict == Verdict::More) return false;
  cmd->swap(pending_);
  pending_.clear();
  if (c.verdict == Verdict::Invalid) {
    Replay(*cmd, 1);  // the first byte stands for nothing here
    return false;
  }
  Replay(*cmd, c.length);
  cmd->resize(c.length);
  return true;
}

Display::Classified Display::Classify(const Bytes& p) const {
  const size_t n = p.size();
  auto need = [n](size_t len) { return n >= len ? Classified{Verdict::Done, len} : Classified{Verdict::More}; };
  if (n < 2) return {Verdict::More};
  switch (p[0]) {
    case 0x00:
    case 0x02:
      if (p[1] != 0x55) return {Verdict::Invalid};
      if (n < 3) return {Verdict::More};
      return p[2] == 0xAA ? Classified{Verdict::Done, 3} : Classified{Verdict::Invalid};
    case 0x1B:
      switch (p[1]) {
        case 0x52: case 0x61: case 0x75: return need(3);
        case 0x77: return need(4);
        case 0xEA: return need(2 + kKeyLength);
        case 0x74:
          if (n < 3) return {Verdict::More};
          if (p[2] != 0xFF) return {Verdict::Done, 3};
          // 1B 74 FF opens Unicode text when 0E 20 or 0F 20 follows;
          // otherwise it selects table FF.
          if (n < 4) return {Verdict::More};
          if (p[3] != 0x0E && p[3] != 0x0F) return {Verdict::Done, 3};
          if (n < 5) return {Verdict::More};
          return {Verdict::Done, p[4] == 0x20 ? size_t(5) : size_t(3)};
        default: return {Verdict::Done, 2};
      }
    case 0x1C:
      switch (p[1]) {
        case 0x43: case 0x3E: return need(3);
        default: return {Verdict::Done, 2};
      }
    case 0x1D:
      if (p[1] != 0x49) return {Verdict::Done, 2};
      if (n < 3) return {Verdict::More};
      switch (p[2]) {
        case 0x10:
          if (n < 4) return {Verdict::More};
          return need(p[3] == 0x01 ? 5 : 4);
        case 0x15: return need(4);
        case 0x80: return need(3 + kKeyLength);
        default: return {Verdict::Done, 3};
      }
    case 0x1F:
      switch (p[1]) {
        case 0x24: return need(4);
        case 0x58: case 0x45: case 0x72: return need(3);
        case 0x28:
          if (n < 5) return {Verdict::More};
          return need(5 + (size_t(p[3]) | size_t(p[4]) << 8));
        default: return {Verdict::Done, 2};
      }
  }
  return {Verdict::Invalid};
}

void Display::Execute(const Bytes& c) {
  switch (c[0]) {
    case 0x00:
    case 0x02:
      return;  // update commands outside programming mode go unanswered
    case 0x1B: return EscCommand(c);
    case 0x1C: return FsCommand(c);
    case 0x1D: return GsCommand(c);
    case 0x1F: return UsCommand(c);
  }
}

// 1B: reset, probe, code-page query, tables and the marquee commands.
void Display::EscCommand(const Bytes& c) {
  switch (c[1]) {
    case 0x40: PowerOnReset(); return;
    case 0xEE:
      if (!settings_.Answers(Answer::Probe)) return;
      if (settings_.probe == ProbeReply::Ack) Reply({ACK});
      if (settings_.probe == ProbeReply::Flood)
        out_.insert(out_.end(), size_t(std::max(settings_.floodLength, 0)), ACK);
      return;
    case 0xEC:
      if (settings_.Answers(Answer::CodePageQuery)) Reply(CodePageStatus());
      return;
    case 0x52: variant_ = c[2]; return;
    case 0x74:
      if (c.size() == 5) {
        tableBeforeUnicode_ = table_;
        unicodeVariant_ = c[3] == 0x0E;
        mode_ = Mode::UnicodeText;
      } else {
        SelectTable(c[2]);
      }
      return;
    case 0x07: StartMarquee(1, true, false); return;
    case 0x06: StartMarquee(2, false, false); return;
    case 0x0B: StartMarquee(2, true, false); return;
    case 0x75:
      if (c[2] == 0x44) StartMarquee(1, false, false);
      if (c[2] == 0x4A) StartMarquee(2, false, false);
      if (c[2] == 0x4B) StartMarquee(3, false, false);
      return;
    case 0x77:
      if (c[3] < 1 || c[3] > 3) return;
      if (c[2] == 0) {
        marquees_[c[3] - 1].running = false;
        ++changes_;
      } else if (c[2] == 1 || c[2] == 2) {
        StartMarquee(c[3], c[2] == 2, true);
      }
      return;
    case 0x61:
      if (c[2] == 2 || c[2] == 4) {
        marquees_[c[2] / 2 - 1].running = false;
        ++changes_;
      }
      return;
    default: return;  // 1B EA outside the loader, unknown escapes
  }
}

// 1C: double-byte mode, the column bitmap and the stream protocol's entry.
void Display::FsCommand(const Bytes& c) {
  switch (c[1]) {
    case 0x43: doubleByte_ = c[2] == 1; return;
    case 0x2E: doubleByte_ = false; return;
    case 0x37:
      mode_ = Mode::BitmapColumns;
      bitmapInput_.clear();
      bitmapEnds_.clear();
      return;
    case 0x3E:
      if (c[2] == 0x03 && UpdateFamily(settings_.model) == 1 && settings_.Answers(Answer::FirmwareUpdate)) {
        Reply({ACK});
        mode_ = Mode::Update;
        update_ = UpdateMode::LoaderStarting;
        loaderSinceUs_ = nowUs_;
        loaderHangup_ = false;
        loaderBackUs_ = -1;
      }
      return;
    default: return;
  }
}

// 1D: the queries and the page protocol's entry.
void Display::GsCommand(const Bytes& c) {
  if (c.size() < 3) return;
  switch (c[2]) {
    case 0x04:
      if (settings_.Answers(Answer::Identification)) Reply(IdentificationAnswer());
      return;
    case 0x70:
      if (settings_.Answers(Answer::CodePageList)) {
        listNext_ = 0;
        AnswerCodePageList();
      }
      return;
    case 0x10:
      if (c[3] == 0x00 && !settings_.screenModes.empty() &&
          settings_.Answers(Answer::ScreenModeList))
        Reply(ScreenModeList());
      if (c[3] == 0x01) SwitchScreenMode(c[4]);
      return;
    case 0x15:
      // 01 and 02 arm the report that 1F asks for; only 1F answers.
      if (c[3] == 0x1F && !settings_.screenModes.empty() &&
          settings_.Answers(Answer::ScreenModeQuery))
        Reply(ScreenModeStatus());
      return;
    case 0x80:
      if (UpdateFamily(settings_.model) == 2 && settings_.Answers(Answer::FirmwareUpdate) &&
          std::equal(settings_.updateKey.begin(), settings_.updateKey.end(), c.begin() + 3)) {
        Reply({ACK});
        mode_ = Mode::Update;
        update_ = UpdateMode::Pages;
      }
      return;
    default: return;
  }
}

// 1F: cursor, brightness, blink, reverse, the identification query and the row bitmap.
void Display::UsCommand(const Bytes& c) {
  switch (c[1]) {
    case 0x24:
      if (c[2] >= 1 && c[2] <= columns_ && c[3] >= 1 && c[3] <= rows_) {
        row_ = c[3] - 1;
        column_ = c[2] - 1;
        lastCell_ = -1;
        leadByte_ = -1;
        ++changes_;
      }
      return;
    case 0x58: brightness_ = c[2]; ++changes_; return;
    case 0x45: blink_ = c[2]; ++changes_; return;
    case 0x72: reverse_ = c[2] == 1; return;
    case 0x28:
      if (c[2] == 0x42 && c.size() == 7 && c[5] == 0x30 && c[6] == 0x41) {
        if (settings_.Answers(Answer::Identification)) Reply(IdentificationAnswer());
      } else if (c[2] == 0x46) {
        RowBitmap(c);
      }
      return;
    default: return;
  }
}

// ---- text ----

void Display::Control(uint8_t b) {
  switch (b) {
    case 0x0B:
      frameScreens_.push_back(Render());
      if (frameScreens_.size() > kKeptFrames) frameScreens_.pop_front();
      ++frames_;
      Home();
      break;
    case 0x0C:
      Clear();
      for (auto& m : marquees_) m.running = false;
      break;
    case 0x0A:
      row_ = (row_ + 1) % rows_;
      lastCell_ = -1;
      break;
    case 0x0D:
      column_ = 0;
      lastCell_ = -1;
      break;
    case 0x05: StartMarquee(1, false, false); return;
    default: return;  // other control bytes show nothing
  }
  ++changes_;
}

bool Display::DoubleByteCells() const {
  return BehaviourOf(settings_.model).doubleByteCells;
}

bool Display::IsLeadByte(int cp, uint8_t b) const {
  if (IsDoubleByteCodePage(cp) && !DoubleByteCells()) {
    if (cp == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    return b >= 0x81 && b <= 0xFE;
  }
  if (cp == 1255) return b == 0xFB;                        // presentation forms
  if (cp == 1258) return b == 0x1E || b == 0xEE || b == 0x01;  // precomposed letters
  return false;
}

void Display::PutByte(uint8_t b) {
  int cp = ActiveCodePage();
  if (leadByte_ >= 0) {
    Cell cell;
    cell.units = {uint16_t(leadByte_), b, 0};
    leadByte_ = -1;
    PutCell(cell);
    return;
  }
  if (IsLeadByte(cp, b)) {
    leadByte_ = b;
    return;
  }
  if (IsCombiningByte(cp, b) && lastCell_ >= 0) {
    JoinLast(b);
    return;
  }
  Cell cell;
  cell.units = {b, 0, 0};
  PutCell(cell);
}

void Display::PutUnit(uint16_t unit) {
  if (IsCombiningUnit(unit) && lastCell_ >= 0) {
    JoinLast(unit);
    return;
  }
  Cell cell;
  cell.units = {unit, 0, 0};
  cell.unicode = true;
  PutCell(cell);
}

void Display::PutCell(Cell cell) {
  cell.reverse = reverse_;
  if (!cell.unicode) cell.codePage = ActiveCodePage();
  lastCell_ = row_ * columns_ + column_;
  cells_[size_t(lastCell_)] = cell;
  Advance();
  ++changes_;
}

void Display::JoinLast(uint16_t unit) {
  Cell& cell = cells_[size_t(lastCell_)];
  for (size_t k = 1; k < cell.units.size(); ++k)
    if (cell.units[k] == 0) {
      cell.units[k] = unit;
      ++changes_;
      return;
    }
}

void Display::Advance() {
  if (++column_ == columns_) {
    column_ = 0;
    row_ = (row_ + 1) % rows_;
  }
}

void Display::Home() {
  row_ = column_ = 0;
  lastCell_ = leadByte_ = -1;
}

void Display::Clear() {
  std::fill(cells_.begin(), cells_.end(), Cell{});
  Home();
  ++changes_;
}

void Display::Resize(int rows, int columns) {
  rows_ = std::clamp(rows, 1, kMaxRows);
  columns_ = std::clamp(columns, 1, kMaxColumns);
  cells_.assign(size_t(rows_) * columns_, Cell{});
  Home();
  ++changes_;
}

void Display::SwitchScreenMode(uint8_t m) {
  for (const auto& mode : settings_.screenModes)
    if (mode.id == m) {
      settings_.screenMode = mode.id;
      Resize(mode.rows, mode.columns);
      for (auto& q : marquees_) q.running = false;
      return;
    }
}

void Display::SelectTable(uint8_t index) {
  table_ = index;
  leadByte_ = -1;
}

int Display::CodePageOfTable(uint8_t index) const {
  for (const auto& e : settings_.codePages)
    if (e.index == index) return e.codePage;
  switch (index) {  // the double-byte tables answer to fixed indexes
    case 0xF1: case 0xFC: return 950;
    case 0xF2: case 0xFD: return 936;
    case 0xF3: case 0xFE: return 949;
    case 0xF4: case 0xFF: return 932;
  }
  return 0;
}

int Display::ActiveCodePage() const {
  if (doubleByte_) return 932;
  int cp = CodePageOfTable(table_);
  return cp == 1001 ? 9320 : cp;
}

void Display::StepUnicode(uint8_t b) {
  pending_.push_back(b);
  if (pending_.size() < 2) return;
  if (pending_[0] == 0x1F && pending_[1] == 0x72) {  // reverse switch between units
    if (pending_.size() < 3) return;
    reverse_ = pending_[2] == 1;
    pending_.clear();
    return;
  }
  uint16_t unit = uint16_t(pending_[0] | pending_[1] << 8);
  pending_.clear();
  if (unit == 0) {
    mode_ = Mode::Normal;
    table_ = tableBeforeUnicode_;
    return;
  }
  if (unit < 0x20) {
    if (unit == 0x0B || unit == 0x0C || unit == 0x0A || unit == 0x0D) Control(uint8_t(unit));
    return;
  }
  PutUnit(unit);
}

// ---- hardware marquee ----

void Display::StartMarquee(int line, bool toRight, bool unicode) {
  if (line < 1 || line > rows_ || line > 3) line = 0;
  marqueeLine_ = line;
  marqueeInput_ = HardwareMarquee{};
  marqueeInput_.toRight = toRight;
  marqueeInput_.unicode = unicode;
  mode_ = Mode::MarqueeText;
}

void Display::StepMarquee(uint8_t b) {
  if (!marqueeInput_.unicode) {
    if (b == 0x0D) {
      FinishMarquee();
      return;
    }
    Cell cell;
    cell.units = {b, 0, 0};
    cell.codePage = ActiveCodePage();
    marqueeInput_.text.push_back(cell);
    return;
  }
  pending_.push_back(b);
  if (pending_.size() < 2) return;
  uint16_t unit = uint16_t(pending_[0] | pending_[1] << 8);
  pending_.clear();
  if (unit == 0) {
    FinishMarquee();
    return;
  }
  if (IsCombiningUnit(unit) && !marqueeInput_.text.empty()) {
    auto& units = marqueeInput_.text.back().units;
    for (size_t k = 1; k < units.size(); ++k)
      if (units[k] == 0) {
        units[k] = unit;
        break;
      }
    return;
  }
  Cell cell;
  cell.units = {unit, 0, 0};
  cell.unicode = true;
  marqueeInput_.text.push_back(cell);
}

void Display::FinishMarquee() {
  mode_ = Mode::Normal;
  if (marqueeLine_ == 0) return;
  marqueeInput_.running = true;
  // The line shows the start of its text until the scrolling moves it.
  int r = marqueeLine_ - 1;
  for (int c = 0; c < columns_; ++c) {
    Cell cell = c < int(marqueeInput_.text.size()) ? marqueeInput_.text[size_t(c)] : Cell{};
    cell.reverse = false;
    cells_[size_t(r) * columns_ + c] = cell;
  }
  marquees_[size_t(r)] = std::move(marqueeInput_);
  ++changes_;
}

// ---- bitmaps ----

void Display::RowBitmap(const Bytes& c) {
  // 1F 28 46 nL nH 04 30 cx cy wL wH hL hH data
  if (c.size() < 13 || c[5] != 0x04 || c[6] != 0x30) return;
  DotImage image;
  image.format = DotImage::Format::Rows;
  image.scaleX = c[7];
  image.scaleY = c[8];
  image.width = c[9] | c[10] << 8;
  image.height = c[11] | c[12] << 8;
  size_t rowBytes = (size_t(image.width) + 7) / 8;
  image.dots.assign(size_t(image.width) * image.height, 0);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      size_t at = 13 + size_t(y) * rowBytes + size_t(x) / 8;
      if (at < c.size() && (c[at] >> (7 - x % 8) & 1)) image.dots[size_t(y) * image.width + x] = 1;
    }
  bitmap_ = std::move(image);
  ++changes_;
}

void Display::StepBitmap(uint8_t b) {
  // Column data carries no length: 0D ends it, but 0D is also a valid
  // column byte. A 0D that starts a column is a candidate end; the last
  // candidate wins once the line goes quiet or the data outgrows the
  // graphic area, and whatever followed it is read as commands again.
  const size_t bands = size_t(std::max(settings_.graphicHeight, 32) + 7) / 8;
  const size_t maxColumns = size_t(settings_.graphicWidth > 0 ? settings_.graphicWidth : 512);
  if (b == 0x0D && bitmapInput_.size() % bands == 0) bitmapEnds_.push_back(bitmapInput_.size());
  bitmapInput_.push_back(b);
  if (bitmapInput_.size() > maxColumns * bands + 1) {
    if (bitmapEnds_.empty())
      FinishBitmap(maxColumns * bands, maxColumns * bands);
    else
      FinishBitmap(bitmapEnds_.back(), bitmapEnds_.back() + 1);
  }
}

void Display::FinishBitmap(size_t dataEnd, size_t replayFrom) {
  const int bands = (std::max(settings_.graphicHeight, 32) + 7) / 8;
  DotImage image;
  image.format = DotImage::Format::Columns;
  image.width = int(dataEnd / size_t(bands));
  image.height = bands * 8;
  image.dots.assign(size_t(image.width) * image.height, 0);
  for (int x = 0; x < image.width; ++x)
    for (int i = 0; i < bands; ++i) {
      uint8_t byte = bitmapInput_[size_t(x) * bands + i];
      int band = bands - 1 - i;  // bottom band first
      for (int k = 0; k < 8; ++k)
        if (byte >> k & 1) image.dots[size_t(band * 8 + k) * image.width + x] = 1;
    }
  bitmap_ = std::move(image);
  Bytes rest(bitmapInput_.begin() + long(std::min(replayFrom, bitmapInput_.size())), bitmapInput_.end());
  bitmapInput_.clear();
  bitmapEnds_.clear();
  mode_ = Mode::Normal;
  queue_.insert(queue_.begin(), rest.begin(), rest.end());
  ++changes_;
}

std::string Display::FrameScreen(uint64_t n) const {
  const uint64_t first = frames_ - frameScreens_.size();
  if (n < first || n >= frames_) return {};
  return frameScreens_[size_t(n - first)];
}

// ---- byte log ----

std::string Display::LogText(size_t from) const {
  std::string text;
  char line[48];
  for (size_t i = from > logStart_ ? from - logStart_ : 0; i < log_.size(); ++i) {
    std::snprintf(line, sizeof line, "%12.3f ms  %02X%s\n", double(log_[i].timeUs) / 1000.0,
                  log_[i].byte, !log_[i].powered ? "  (off)" : log_[i].garbled ? "  (garbled)" : "");
    text += line;
  }
  return text;
}

}  // namespace polesim
