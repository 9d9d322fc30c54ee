// The display itself, without a port: bytes in, screen state and answers out.
// Not thread-safe; PtyDisplay guards it for use from a reader thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "settings.h"

namespace polesim {

// One character position. Byte cells hold the bytes of the character table in
// force when they were written (a double-byte character or a base character
// with its combining marks shares one cell); Unicode cells hold UTF-16 units.
struct Cell {
  std::array<uint16_t, 3> units{0x20, 0, 0};
  bool unicode = false;
  bool reverse = false;
  int codePage = 0;  // of a byte cell; 0 when the table is not known
  bool operator==(const Cell&) const = default;
};

struct LoggedByte {
  int64_t timeUs = 0;  // as given to Feed
  uint8_t byte = 0;
  bool powered = true;  // false: received while switched off and ignored
  bool garbled = false;  // sent at another speed than the display's: garbage
};

// A line scrolled by the display's own marquee.
struct HardwareMarquee {
  bool running = false;
  bool toRight = false;
  bool unicode = false;
  std::vector<Cell> text;
};

// The last downloaded bitmap, one byte per dot (1 = lit), row-major.
struct DotImage {
  enum class Format { None, Rows, Columns };
  Format format = Format::None;
  int width = 0;
  int height = 0;
  int scaleX = 1;
  int scaleY = 1;
  std::vector<uint8_t> dots;
  bool Dot(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height && dots[size_t(y) * width + x] != 0;
  }
};

enum class UpdateMode {
  Off,             // ordinary operation
  Pages,           // programming mode of the page protocol
  LoaderStarting,  // stream protocol: update request acknowledged, loader starting
  LoaderReady,     // stream protocol: 0xBB sent, waiting for the entry command
  Stream,          // stream protocol: receiving the image
};

// Image sizes of the two protocols.
constexpr size_t kPageImageSize = 0x80000;
constexpr size_t kStreamImageSize = 58368;

class Display {
 public:
  explicit Display(Settings settings);

  const Settings& settings() const { return settings_; }

  // Interprets received bytes and returns the display's answer to them.
  // lineRate is the speed they were sent at (0: the display's own). Bytes
  // sent at another speed than LineRate() are not taken as commands: each
  // is a framing error, shown as a garbage cell and logged as garbled, as
  // the glass of a real display shows noise.
  Bytes Feed(const uint8_t* data, size_t size, int64_t nowUs, int lineRate = 0);
  Bytes Feed(const Bytes& data, int64_t nowUs, int lineRate = 0) {
    return Feed(data.data(), data.size(), nowUs, lineRate);
  }
  // The speed the display takes bytes at now: its configured speed, or
  // kUpdateRate while an update programs it.
  int LineRate() const;
  // Bytes received at the wrong speed so far.
  size_t FramingErrors() const { return framingErrors_; }
  // Called while no bytes arrive. Returns answers that are due by time alone
  // (the stream loader's start-up bytes, sent only once the host has the port
  // open again) and settles a column bitmap whose end mark was ambiguous.
  Bytes Idle(int64_t nowUs, bool hostConnected);

  // Power. Switching on resets the display to its power-on state.
  void SetPower(bool on);
  bool Powered() const { return powered_; }
  // The power-on state: blank screen, cursor home, first table, no blink,
  // no reverse, no marquee; leaves any update mode.
  void PowerOnReset();

  // Changes of behaviour while running.
  void SetAnswer(Answer answer, bool on) { settings_.answers[static_cast<int>(answer)] = on; }
  void SetProbeReply(ProbeReply reply) { settings_.probe = reply; }
  void SetFloodLength(int bytes) { settings_.floodLength = bytes; }
  void SetCodePages(std::vector<CodePageEntry> pages);
  // Empty modes keep the current size. A current id that names no mode keeps it too.
  void SetScreenModes(std::vector<ScreenModeEntry> modes, uint8_t current);
  void SetUpdateKey(const UpdateKey& key) { settings_.updateKey = key; }
  // As if an update had been cut off: the display waits in the programming
  // mode of its protocol (pages: answers sync; stream: answers the probe).
  void EnterProgrammingMode();

  // Screen.
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  const Cell& At(int row, int column) const { return cells_[size_t(row) * columns_ + column]; }
  std::string CellText(int row, int column) const;  // UTF-8; "?" when not decodable
  std::string RowText(int row) const;               // UTF-8, DeviceColumns cells
  std::string Render() const;                       // the framed screen
  std::string RenderBitmap() const;                 // '#' and '.' per dot
  int CursorRow() const { return row_; }
  int CursorColumn() const { return column_; }
  int BlinkPeriodMs() const { return blink_ * 50; }  // 0 = no blink
  int Brightness() const { return brightness_; }
  uint8_t Table() const { return table_; }
  int TableCodePage() const { return ActiveCodePage(); }
  uint8_t Variant() const { return variant_; }
  bool DoubleByteMode() const { return doubleByte_; }
  bool UnicodeText() const { return mode_ == Mode::UnicodeText; }
  bool UnicodeVariant() const { return unicodeVariant_; }
  uint8_t ScreenMode() const { return settings_.screenMode; }
  const HardwareMarquee& Marquee(int line) const { return marquees_[line - 1]; }  // 1..3
  const DotImage& Bitmap() const { return bitmap_; }
  // Grows with every change of the screen or its attributes.
  uint64_t Changes() const { return changes_; }
  // A frame begins with each cursor-home command (0B), where a host that
  // rewrites the whole screen starts, as the service object does for every
  // step of its marquee and blinking. Frames() counts those taken;
  // FrameScreen(n) is the framed screen (Render) as frame n and what came
  // after it left it, just before frame n + 1 began: kept for the last
  // kKeptFrames frames, empty for one not ended or no longer kept. Frame 0
  // is what came before the first.
  static constexpr size_t kKeptFrames = 64;
  uint64_t Frames() const { return frames_; }
  std::string FrameScreen(uint64_t n) const;

  // Firmware update.
  UpdateMode Update() const { return update_; }
  const Bytes& FirmwareImage() const { return image_; }
  int PagesReceived() const { return pagesReceived_; }
  size_t StreamBytesReceived() const { return streamPos_; }
  int UpdatesCompleted() const { return updatesCompleted_; }

  // The bytes received, in order. Only the recent ones are kept (at least
  // the last kRecentLogBytes, at most twice as many), so that a display
  // left running keeps a bounded log; LogStart() bytes came before the
  // first one kept. Indexes called absolute count from the first byte ever
  // received.
  static constexpr size_t kRecentLogBytes = 1 << 16;
  const std::vector<LoggedByte>& Log() const { return log_; }
  size_t LogStart() const { return logStart_; }
  size_t BytesReceived() const { return logStart_ + log_.size(); }
  // "   12.345 ms  1B" per byte kept, from the absolute index `from`.
  std::string LogText(size_t from = 0) const;

 private:
  enum class Mode { Normal, UnicodeText, MarqueeText, BitmapColumns, Update };
  // The acknowledgement of the probe, the code-page list and both update
  // protocols.
  static constexpr uint8_t ACK = 0xAA;
  enum class Verdict { More, Done, Invalid };
  struct Classified {
    Verdict verdict;
    size_t length = 0;  // Done: bytes that form the command
  };

  void Step(uint8_t b);
  void Garbage();
  void StepNormal(uint8_t b);
  void StepUnicode(uint8_t b);
  void StepMarquee(uint8_t b);
  void StepBitmap(uint8_t b);
  void StepUpdate(uint8_t b);
  using Classifier = Classified (Display::*)(const Bytes&) const;
  // Adds b to the command being collected; true with the whole command in
  // *cmd once it is complete (what came after it is read again).
  bool Collect(uint8_t b, Classifier classify, Bytes* cmd);
  Classified Classify(const Bytes& cmd) const;
  Classified ClassifyUpdate(const Bytes& cmd) const;
  void Execute(const Bytes& cmd);
  // A whole command by its first byte: ESC (1B), FS (1C), GS (1D), US (1F).
  void EscCommand(const Bytes& cmd);
  void FsCommand(const Bytes& cmd);
  void GsCommand(const Bytes& cmd);
  void UsCommand(const Bytes& cmd);
  void ExecuteUpdate(const Bytes& cmd);
  // The stream loader's start-up, while no bytes arrive.
  void LoaderIdle(int64_t nowUs, bool hostConnected);
  void Replay(const Bytes& cmd, size_t from);

  void Control(uint8_t b);
  void PutByte(uint8_t b);
  void PutUnit(uint16_t unit);
  void PutCell(Cell cell);
  void JoinLast(uint16_t unit);
  void Advance();
  void Clear();
  void Home();
  void Resize(int rows, int columns);
  void SelectTable(uint8_t index);
  int ActiveCodePage() const;
  int CodePageOfTable(uint8_t index) const;
  bool IsLeadByte(int cp, uint8_t b) const;
  bool DoubleByteCells() const;

  void StartMarquee(int line, bool toRight, bool unicode);
  void FinishMarquee();
  void FinishBitmap(size_t dataEnd, size_t replayFrom);
  void RowBitmap(const Bytes& cmd);
  void SwitchScreenMode(uint8_t m);

  void Reply(std::initializer_list<uint8_t> bytes) { out_.insert(out_.end(), bytes); }
  void Reply(const Bytes& bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void ReplyText(const std::string& text) { out_.insert(out_.end(), text.begin(), text.end()); }
  Bytes IdentificationAnswer() const;
  Bytes CodePageEntryBytes(size_t i) const;
  void AnswerCodePageList();
  Bytes CodePageStatus() const;
  Bytes ScreenModeList() const;
  Bytes ScreenModeStatus() const;

  Settings settings_;
  bool powered_ = true;
  Bytes out_;
  std::deque<uint8_t> queue_;
  Bytes pending_;
  Mode mode_ = Mode::Normal;
  int64_t nowUs_ = 0;
  int64_t lastByteUs_ = 0;

  int rows_ = 0;
  int columns_ = 0;
  std::vector<Cell> cells_;
  int row_ = 0;
  int column_ = 0;
  int lastCell_ = -1;  // where a combining mark would go
  int leadByte_ = -1;  // first byte of a two-byte character
  bool reverse_ = false;
  int blink_ = 0;
  int brightness_ = 4;
  uint8_t table_ = 0;
  uint8_t tableBeforeUnicode_ = 0;
  uint8_t variant_ = 0;
  bool doubleByte_ = false;
  bool unicodeVariant_ = false;
  uint64_t changes_ = 0;
  uint64_t frames_ = 0;
  std::deque<std::string> frameScreens_;  // FrameScreen of frames_ - size() ... frames_ - 1
  size_t framingErrors_ = 0;

  // Code-page list answer, one entry per acknowledgement.
  size_t listNext_ = 0;
  bool listAwaitingAck_ = false;

  std::array<HardwareMarquee, 3> marquees_;
  int marqueeLine_ = 0;
  HardwareMarquee marqueeInput_;

  DotImage bitmap_;
  Bytes bitmapInput_;
  std::vector<size_t> bitmapEnds_;  // candidate end marks at column boundaries

  UpdateMode update_ = UpdateMode::Off;
  Bytes image_;
  int pagesReceived_ = 0;
  size_t streamPos_ = 0;
  Bytes streamGroup_;
  bool streamProbeExpected_ = false;
  int64_t loaderSinceUs_ = 0;
  bool loaderHangup_ = false;  // the host closed the port since the request
  int64_t loaderBackUs_ = -1;  // when it was open again
  int updatesCompleted_ = 0;

  std::vector<LoggedByte> log_;
  size_t logStart_ = 0;
};

}  // namespace polesim
