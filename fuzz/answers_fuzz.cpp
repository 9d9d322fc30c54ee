// The display's answers to the queries of a claim: whatever was waiting on
// the line, the identification, the code-page list, the character table in
// force (1B EC), the screen-mode list and the KR605's status. Each answer
// comes through a scripted line on virtual time and is read by the same
// functions the claim uses. Every exchange must end within its own bounds,
// however much, little or garbled the display says.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "device/commandSet.h"
#include "link/codePageTables.h"
#include "link/displayExchange.h"
#include "link/displayLink.h"
#include "fuzz_time.h"
#include "sys/time.h"

namespace {

using poledrv::DisplayLink;

// A line whose answers come from the script: each write (a command) brings
// the next answer, a length byte and that many bytes. A length of 255 makes
// the line flood from then on: every count and read finds more bytes.
class ScriptedLink final : public DisplayLink {
 public:
  explicit ScriptedLink(std::string_view script) : script_(script) { NextAnswer(); }

  int Write(const uint8_t*, int count) override {
    NextAnswer();
    return count;
  }
  int Read(uint8_t* buffer, int limit) override {
    Flood();
    int n = 0;
    while (n < limit && taken_ < pending_.size()) buffer[n++] = static_cast<uint8_t>(pending_[taken_++]);
    return n;
  }
  int BytesWaiting() override {
    Flood();
    return static_cast<int>(pending_.size() - taken_);
  }
  int WaitForBytes(int polls) override {
    for (int i = 0; i < polls; ++i) {
      if (const int n = BytesWaiting()) return n;
      host::Sleep(1);
    }
    return BytesWaiting();
  }

 private:
  static constexpr size_t kFloodStep = 64;

  void NextAnswer() {
    if (script_.empty()) return;
    const auto length = static_cast<uint8_t>(script_[0]);
    script_.remove_prefix(1);
    if (length == 255) {
      flooding_ = true;
      return;
    }
    const size_t n = std::min<size_t>(length, script_.size());
    pending_.append(script_.substr(0, n));
    script_.remove_prefix(n);
  }
  void Flood() {
    if (flooding_) pending_.append(kFloodStep, '7');
  }

  std::string_view script_;
  std::string pending_;
  size_t taken_ = 0;
  bool flooding_ = false;
};

// No exchange may take longer than this much virtual time: the longest
// bound of the claim (the code-page list's 15 s) with room for its polls.
constexpr int64_t kExchangeMs = 20000;

template <typename F>
auto Bounded(F&& exchange) {
  const int64_t start = host::Clock();
  auto result = exchange();
  if (host::Clock() - start > kExchangeMs) std::abort();
  return result;
}

// What a collected answer may hold: at most what the line had settled on.
void CheckReply(poledrv::Reply reply, const std::string& text) {
  if (reply == poledrv::Reply::Got ? text.empty() : !text.empty()) std::abort();
  if (text.size() > static_cast<size_t>(poledrv::kEndlessBytes) + 2 * 64) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseInstantTime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool acknowledge = (data[0] & 1) != 0;
  ScriptedLink line(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  Bounded([&] { return poledrv::DrainInput(line); });

  std::string reply;
  poledrv::Send(line, poledrv::command::kIdentifyShort);
  poledrv::Reply got = Bounded([&] { return poledrv::CollectReply(line, reply); });
  CheckReply(got, reply);
  for (std::u16string_view model : {u"KN640", u"KRM517", u"KT708", u"KR412"})
    poledrv::FirmwareVersionFromReply(model, reply);

  poledrv::CodePageTable table;
  poledrv::ClearCodePageTable(table);
  const int stored = Bounded([&] { return poledrv::QueryCodePageList(line, table, acknowledge); });
  if (stored > static_cast<int>(table.size())) std::abort();
  poledrv::CharacterSetListText(table);

  poledrv::Send(line, poledrv::command::kTableStatusQuery);
  got = Bounded([&] { return poledrv::CollectReply(line, reply); });
  CheckReply(got, reply);
  poledrv::CodePageFromTableStatus(table, reply, 437);

  poledrv::Send(line, poledrv::command::kScreenModeListQuery);
  got = Bounded([&] { return poledrv::CollectReply(line, reply); });
  CheckReply(got, reply);
  poledrv::ScreenModeTable modes{};
  std::u16string listText;
  const int count = poledrv::ParseScreenModeList(reply, modes, &listText);
  if (count < 0 || count > static_cast<int>(modes.size())) std::abort();
  for (int i = 0; i < count; ++i)
    if (modes[static_cast<size_t>(i)].rows < 0 || modes[static_cast<size_t>(i)].columns < 0) std::abort();

  poledrv::Send(line, poledrv::command::kModeReportQuery);
  got = Bounded([&] { return poledrv::CollectReply(line, reply); });
  CheckReply(got, reply);
  poledrv::ModeStatusFromReply(table, reply);
  return 0;
}
