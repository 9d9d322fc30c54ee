#include "link/displayExchange.h"

#include <algorithm>
#include <vector>

#include "device/deviceProfile.h"
#include "sys/text.h"
#include "sys/time.h"

namespace poledrv {

namespace {

constexpr int kReplyPolls = 501;

// Digit arithmetic of a version text. Bytes that are not digits add their
// distance from '0' just the same; the sum wraps rather than overflows, so a
// garbled answer gives a wrong number and never undefined behaviour.
void AddDigit(uint32_t& value, uint8_t c) {
  value = value * 10u + static_cast<uint32_t>(static_cast<int32_t>(c) - 0x30);
}

// Decimal digits, saturating at the largest int32.
void AddDecimal(int64_t& value, char c) {
  if (c < '0' || c > '9') return;
  value = std::min<int64_t>(value * 10 + (c - '0'), INT32_MAX);
}

}  // namespace

bool Send(DisplayLink& port, std::span<const uint8_t> bytes) {
  const int count = static_cast<int>(bytes.size());
  return port.Write(bytes.data(), count) == count;
}

bool DrainInput(DisplayLink& port) {
  const int64_t start = host::Clock();
  uint8_t byte = 0;
  int taken = 0;
  while (port.Read(&byte, 1) > 0) {
    if (++taken >= kEndlessBytes || host::Clock() - start >= kEndlessMs) return false;
    host::Sleep(1);
  }
  return true;
}

Reply CollectReply(DisplayLink& port, std::string& reply) {
  // The polls keep to the schedule of their nominal waits.
  host::SleepSchedule schedule;
  schedule.Sleep(20);
  reply.clear();
  bool arrived = false;
  for (int poll = 0; poll < kReplyPolls && !arrived; ++poll) {
    schedule.Sleep(2);
    arrived = port.BytesWaiting() != 0;
  }
  if (!arrived) return Reply::None;
  // The answer is complete once two counts 2 ms apart agree.
  const int64_t start = host::Clock();
  for (;;) {
    const int first = port.BytesWaiting();
    schedule.Sleep(2);
    const int second = port.BytesWaiting();
    if (first == second && second != 0) {
      std::vector<uint8_t> buffer(static_cast<size_t>(second) + 1);
      const int got = port.Read(buffer.data(), second);
      reply.assign(buffer.begin(), buffer.begin() + std::max(got, 0));
      return reply.empty() ? Reply::None : Reply::Got;
    }
    schedule.Sleep(2);
    if (second == 0) return Reply::None;
    if (second >= kEndlessBytes || host::Clock() - start >= kEndlessMs) return Reply::Endless;
  }
}

int32_t FirmwareVersionFromReply(std::u16string_view model, std::string_view reply) {
  uint32_t v = 0;
  const VersionFormat format = ProfileFor(model).versionFormat;
  if (format == VersionFormat::HeaderThenText) {
    // Four header bytes, then the version text up to its NUL.
    for (size_t i = 4; i < reply.size() && reply[i] != '\0'; ++i) {
      const auto c = static_cast<uint8_t>(reply[i]);
      if (c == '.') continue;
      AddDigit(v, c == ' ' ? '0' : c);
    }
  } else if (format == VersionFormat::AfterSeparator) {
    const size_t separator = reply.find('\x1F');
    if (separator == std::string_view::npos) return 0;
    for (size_t i = separator + 1; i < reply.size(); ++i) {
      const auto c = static_cast<uint8_t>(reply[i]);
      if (c == '.' || c == '\0') continue;
      AddDigit(v, c == ' ' ? '0' : c);
    }
  } else {
    for (char c : reply) AddDigit(v, static_cast<uint8_t>(c));
  }
  return static_cast<int32_t>(v);
}

bool ReadsAsIdentification(std::u16string_view model, std::string_view reply) {
  if (FirmwareVersionFromReply(model, reply) == 0) return false;
  const auto versionText = [](std::string_view text, bool nulEnds) {
    for (const char c : text) {
      if (c == '\0' && nulEnds) return true;
      if (!(c >= '0' && c <= '9') && c != '.' && c != ' ' && c != '\0') return false;
    }
    return true;
  };
  const VersionFormat format = ProfileFor(model).versionFormat;
  if (format == VersionFormat::HeaderThenText) return reply.size() > 4 && versionText(reply.substr(4), true);
  if (format == VersionFormat::AfterSeparator) return versionText(reply.substr(reply.find('\x1F') + 1), false);
  for (const char c : reply)
    if (c < '0' || c > '9') return false;
  return true;
}

int ParseScreenModeList(std::string_view reply, ScreenModeTable& modes, std::u16string* listText) {
  const size_t end = std::min(reply.find('\0'), reply.size());
  int count = 0;
  size_t i = 0;
  while (i < end && count < static_cast<int>(modes.size())) {
    const auto mode = static_cast<uint8_t>(reply[i++]);
    int64_t rows = 0;
    for (; i < end && reply[i] != 'x'; ++i) AddDecimal(rows, reply[i]);
    if (i < end) ++i;
    int64_t columns = 0;
    for (; i < end && reply[i] != ','; ++i) AddDecimal(columns, reply[i]);
    if (i < end) ++i;
    modes[static_cast<size_t>(count++)] = {mode, static_cast<int32_t>(rows),
                                           static_cast<int32_t>(columns)};
  }
  std::string text;
  for (int k = 0; k < count; ++k) {
    if (k > 0) text += ',';
    text += std::to_string(modes[static_cast<size_t>(k)].rows) + "x" +
            std::to_string(modes[static_cast<size_t>(k)].columns);
  }
  *listText = host::Utf8ToUtf16(text);
  return count;
}

}  // namespace poledrv
