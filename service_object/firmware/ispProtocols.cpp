// The two in-system programming protocols step by step. Every wait is a
// sleep and a poll of the port with a bounded number of polls, so that a
// display that stops answering ends the update with a result code.
#include <span>
#include <vector>

#include "core/opos.h"
#include "device/commandSet.h"
#include "firmware/isp.h"
#include "sys/debug.h"
#include "sys/time.h"

namespace poledrv {

namespace {

constexpr int kFastRate = 115200;
constexpr int kSlowRate = 9600;
constexpr uint8_t kAck = command::kAcknowledge;
constexpr uint8_t kLoaderReady = 0xBB;
// A display that keeps talking cannot hold an update in a drain: the
// driver's input queue holds 1600 bytes, this is more than two of it.
constexpr int kDrainLimit = 4096;


// Family 2: polls and waits.
constexpr int kSyncTries = 100;
constexpr uint32_t kSyncMs = 10;         // between a sync and its answer, first look
constexpr uint32_t kSyncAfterEntryMs = 20;
constexpr int kEntryPolls = 1000;
constexpr int kEntryAnsweredPolls = 100;  // a later answer does not count
constexpr uint32_t kEntryPollMs = 2;
constexpr uint32_t kModeSwitchMs = 1500;  // the display restarts in programming mode
constexpr int kStartAcks = 5;
constexpr int kStartPolls = 1000;
constexpr uint32_t kStartPollMs = 6;
constexpr uint32_t kPageMs = 10;          // the display writes the page to flash
constexpr int kAckPolls = 1000;
constexpr uint32_t kAckPollMs = 2;
constexpr int kPageSends = 2;             // a page is sent once more before the update fails
// Family 1: polls and waits.
constexpr int kProbePolls = 250;
constexpr uint32_t kRequestMs = 60;
constexpr int kRequestPolls = 1000;
constexpr uint32_t kRequestPollMs = 5;
constexpr int kLoaderPolls = 500;
constexpr uint32_t kLoaderPollMs = 20;
constexpr int kLoaderGreetingBytes = 500;
constexpr int kGroupBytes = 4;
constexpr int kGroupPolls = 1000;
constexpr uint32_t kGroupPollMs = 1;

constexpr char kAlreadyProgrammingText[] = "VFD was failed, Please restart the device then continue.";

// The steps both protocols are made of. Once the display has not taken a
// write, nothing more is sent (every write would wait out its deadline
// too) and the protocol ends with EXT_UPDATE_NOT_TAKEN.
class Line {
 public:
  explicit Line(IspPort& port) : port_(port) {}

  bool Send(std::span<const uint8_t> bytes) {
    if (!stalled_ && !port_.Write(bytes.data(), static_cast<int>(bytes.size()))) stalled_ = true;
    return !stalled_;
  }
  bool Stalled() const { return stalled_; }
  bool ReadByte(uint8_t* answer) { return port_.Read(answer, 1) > 0; }
  // Reads until a read brings nothing, sleeping sleepMs after each byte.
  void Drain(uint32_t sleepMs = 0) {
    uint8_t b = 0;
    for (int i = 0; i < kDrainLimit && ReadByte(&b); ++i)
      if (sleepMs) host::Sleep(sleepMs);
  }
  // Closes an open port and lets it settle for settleMs; true when it was open.
  bool CloseIfOpen(uint32_t settleMs) {
    if (!port_.IsOpen()) return false;
    port_.Close();
    host::Sleep(settleMs);
    return true;
  }
  void Close() { port_.Close(); }
  bool Open(int rate) { return port_.Open(rate); }
  // Two tries, 50 ms apart.
  bool OpenRetrying(int rate) {
    if (port_.Open(rate)) return true;
    host::Sleep(50);
    return port_.Open(rate);
  }
  // Up to `polls` rounds of: read, sleep; true as soon as a round read a
  // byte, with the rounds made in *rounds.
  // The rounds keep to the schedule of their nominal sleeps.
  bool ReadThenSleep(int polls, uint32_t sleepMs, uint8_t* answer, int* rounds = nullptr) {
    host::SleepSchedule schedule;
    for (int i = 1; i <= polls; ++i) {
      const bool got = ReadByte(answer);
      schedule.Sleep(sleepMs);
      if (got) {
        if (rounds) *rounds = i;
        return true;
      }
    }
    return false;
  }
  // A read, then while nothing came up to `polls` rounds of: sleep, read.
  bool ReadOrAwait(int polls, uint32_t sleepMs, uint8_t* answer) {
    if (ReadByte(answer)) return true;
    host::SleepSchedule schedule;
    for (int i = 0; i < polls; ++i) {
      schedule.Sleep(sleepMs);
      if (ReadByte(answer)) return true;
    }
    return false;
  }
  // Syncs, each followed by sleepMs and a look for the answer, until one is
  // answered; the syncs sent in *sent.
  bool SyncUntilAnswered(uint32_t sleepMs, uint8_t* answer, int* sent) {
    for (*sent = 1; *sent <= kSyncTries; ++*sent) {
      if (!Send(command::kPageSync)) return false;
      host::Sleep(sleepMs);
      if (ReadByte(answer)) return true;
    }
    *sent = kSyncTries;
    return false;
  }

 private:
  IspPort& port_;
  bool stalled_ = false;
};

IspOutcome Failure(int32_t extended, int32_t status = opos::OPOS_E_FAILURE) {
  return IspOutcome{opos::OPOS_E_FAILURE, extended, status};
}
IspOutcome Refusal() { return IspOutcome{opos::OPOS_E_ILLEGAL, std::nullopt, opos::OPOS_E_ILLEGAL}; }
IspOutcome Success() { return IspOutcome{opos::OPOS_SUCCESS, std::nullopt, opos::OPOS_SUCCESS}; }
IspOutcome NotTaken() { return Failure(opos::EXT_UPDATE_NOT_TAKEN); }

std::vector<uint8_t> EntryCommand(std::span<const uint8_t> prefix, const UpdateKey& key) {
  std::vector<uint8_t> entry(prefix.begin(), prefix.end());
  entry.insert(entry.end(), key.begin(), key.end());
  return entry;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

std::optional<UpdateKey> ParseUpdateKey(std::u16string_view text) {
  UpdateKey key{};
  size_t count = 0;
  size_t i = 0;
  auto separator = [](char16_t c) { return c == u' ' || c == u'\t' || c == u':' || c == u'-'; };
  while (i < text.size()) {
    if (separator(text[i])) {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || count == key.size()) return std::nullopt;
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[count++] = static_cast<uint8_t>(high << 4 | low);
    i += 2;
  }
  if (count != key.size()) return std::nullopt;
  return key;
}

IspOutcome RunPageProtocol(IspPort& port, std::span<const uint8_t> image, const UpdateKey& key,
                           const IspProgress& progress) {
  if (image.size() < kPageImageBytes) return Refusal();
  Line line(port);
  uint8_t answer = 0;
  int rounds = 0;

  line.CloseIfOpen(50);
  line.Open(kFastRate);
  host::Sleep(10);
  line.Drain();

  // A display left in programming mode by an earlier update answers the
  // sync at once; an answer to the last sync does not count.
  answer = 0;
  const bool programming =
      line.SyncUntilAnswered(kSyncMs, &answer, &rounds) && answer == kAck && rounds < kSyncTries;
  if (line.Stalled()) return NotTaken();

  if (!programming) {
    line.CloseIfOpen(50);
    if (!line.OpenRetrying(kSlowRate)) return Failure(opos::EXT_ISP_OPEN_9600_BEFORE);
    host::Sleep(10);
    line.Drain();
    answer = 0;
    if (!line.Send(EntryCommand(command::kPageEntry, key))) return NotTaken();
    const bool answered = line.ReadThenSleep(kEntryPolls, kEntryPollMs, &answer, &rounds);
    host::Sleep(5);
    if (!answered || answer != kAck || rounds >= kEntryAnsweredPolls)
      return Failure(opos::EXT_ISP_ENTRY_NOT_ACKNOWLEDGED);

    line.CloseIfOpen(0);
    host::Sleep(kModeSwitchMs);
    if (!line.OpenRetrying(kFastRate)) return Failure(opos::EXT_ISP_OPEN_115200);
    host::Sleep(50);
    line.Drain();

    answer = 0;
    const bool synced = line.SyncUntilAnswered(kSyncAfterEntryMs, &answer, &rounds);
    if (line.Stalled()) return NotTaken();
    if (!synced || answer != kAck || rounds >= kSyncTries) return Failure(opos::EXT_ISP_SYNC_UNANSWERED);
  }

  line.Drain();
  if (!line.Send(command::kPageStart)) return NotTaken();
  int acks = 0;
  for (int poll = 0; poll < kStartPolls && acks < kStartAcks; ++poll) {
    if (line.ReadByte(&answer) && answer == kAck && ++acks == kStartAcks) break;
    host::Sleep(kStartPollMs);
  }
  if (acks < kStartAcks) return Failure(opos::EXT_ISP_START_NOT_ACKNOWLEDGED);

  const int64_t pages = kLastPage - kFirstPage + 1;
  if (progress) progress(0, pages);
  std::vector<uint8_t> pageCommand(command::kPage.size() + 3 + kPageBytes);
  for (int page = kLastPage; page >= kFirstPage; --page) {
    std::copy(command::kPage.begin(), command::kPage.end(), pageCommand.begin());
    pageCommand[3] = static_cast<uint8_t>(page >> 8);
    pageCommand[4] = static_cast<uint8_t>(page & 0xFF);
    pageCommand[5] = 0x00;
    const auto data = image.subspan(static_cast<size_t>(page) * kPageBytes, kPageBytes);
    std::copy(data.begin(), data.end(), pageCommand.begin() + 6);
    // The page carries its address, so sending it again writes the same
    // flash; a page that stays unacknowledged ends the update before the
    // end command could start an incomplete image.
    bool acknowledged = false;
    for (int send = 0; send < kPageSends && !acknowledged; ++send) {
      if (!line.Send(pageCommand)) return NotTaken();
      host::Sleep(kPageMs);
      answer = 0;
      acknowledged = line.ReadThenSleep(kAckPolls, kAckPollMs, &answer) && answer == kAck;
    }
    if (!acknowledged) return Failure(opos::EXT_ISP_PAGE_NOT_ACKNOWLEDGED);
    if (progress) progress(kLastPage - page + 1, pages);
  }

  host::Sleep(10);
  if (!line.Send(command::kPageEnd)) return NotTaken();
  answer = 0;
  if (!line.ReadThenSleep(kAckPolls, kAckPollMs, &answer) || answer != kAck)
    return Failure(opos::EXT_ISP_END_NOT_ACKNOWLEDGED);

  host::Sleep(100);
  line.Close();
  host::Sleep(100);
  if (!line.OpenRetrying(kSlowRate)) return Failure(opos::EXT_ISP_OPEN_9600_AFTER);
  IspOutcome done = Success();
  done.message = kUpdateSuccessText;
  return done;
}

IspOutcome RunStreamProtocol(IspPort& port, std::span<const uint8_t> image, const UpdateKey& key,
                             const IspProgress& progress) {
  if (image.size() < kStreamImageBytes) return Refusal();
  Line line(port);
  uint8_t answer = 0;

  if (port.IsOpen()) line.Close();
  host::Sleep(20);
  line.Open(kFastRate);
  host::Sleep(5);

  // A display left in programming mode by an earlier update acknowledges
  // the probe; it takes the image without the entry.
  if (!line.Send(command::kStreamProbe)) return NotTaken();
  host::Sleep(5);
  if (line.ReadOrAwait(kProbePolls, 2, &answer) && answer == kAck) {
    // Shown with the port still reserved: the display would take any frame
    // sent meanwhile as image bytes.
    host::MessageBox(kAlreadyProgrammingText, kUpdateCaption);
  } else {
    line.Close();
    host::Sleep(50);
    line.Open(kSlowRate);
    if (!line.Send(command::kReset)) return NotTaken();
    line.Drain(1);

    if (!line.Send(command::kStreamRequest)) return NotTaken();
    host::Sleep(kRequestMs);
    answer = 0;
    if (!line.ReadOrAwait(kRequestPolls, kRequestPollMs, &answer) || answer != kAck)
      return Failure(opos::EXT_STREAM_REQUEST_NOT_ACKNOWLEDGED);

    // The loader starts at the fast rate, greets and announces with 0xBB
    // that it takes the entry command.
    line.Close();
    host::Sleep(50);
    line.Open(kFastRate);
    host::Sleep(50);
    if (!line.ReadOrAwait(kLoaderPolls, kLoaderPollMs, &answer))
      return Failure(opos::EXT_STREAM_LOADER_SILENT);
    for (int more = 0; answer != kLoaderReady; ++more) {
      if (more == kLoaderGreetingBytes || !line.ReadByte(&answer))
        return Failure(opos::EXT_STREAM_LOADER_SILENT);
    }
    if (!line.Send(EntryCommand(command::kStreamEntry, key))) return NotTaken();
    host::Sleep(20);
    if (!line.ReadOrAwait(kRequestPolls, kRequestPollMs, &answer))
      return Failure(opos::EXT_STREAM_ENTRY_UNANSWERED);
  }

  const int64_t total = static_cast<int64_t>(kStreamImageBytes);
  if (progress) progress(0, total);
  for (size_t i = 1; i <= kStreamImageBytes; ++i) {
    if (!line.Send(image.subspan(i - 1, 1))) return NotTaken();
    if (i % kGroupBytes != 0) continue;
    // The value of the acknowledgement is not looked at: any byte will do.
    if (!line.ReadOrAwait(kGroupPolls, kGroupPollMs, &answer))
      return Failure(opos::EXT_STREAM_NOT_ACKNOWLEDGED, opos::OPOS_SUCCESS);
    if (progress) progress(static_cast<int64_t>(i), total);
  }
  return Success();
}

IspOutcome RunUpdate(IspPort& port, int commandFamily, std::span<const uint8_t> image, const UpdateKey& key,
                     const IspProgress& progress, const LineBefore& before) {
  IspOutcome outcome = commandFamily == 2   ? RunPageProtocol(port, image, key, progress)
                       : commandFamily == 1 ? RunStreamProtocol(port, image, key, progress)
                                            : Refusal();
  // The protocols leave the port at their own rates (9600 after pages,
  // 115200 after the stream, whatever the step a failure stopped at): every
  // frame after them would reach the display at the wrong speed.
  if (!before.open) {
    port.Close();
    return outcome;
  }
  bool restored = port.IsOpen() && port.SetSpeed(before.rate);
  if (!restored) {
    // Closed by the protocol, or a port that refuses the change: opened
    // afresh (a display unplugged meanwhile stays closed; the status
    // monitor reopens it when it comes back).
    port.Close();
    restored = Line(port).OpenRetrying(before.rate);
  }
  if (!restored && outcome.result == opos::OPOS_SUCCESS) {
    outcome = Failure(opos::EXT_ISP_OPEN_9600_AFTER);
  }
  return outcome;
}

}  // namespace poledrv
