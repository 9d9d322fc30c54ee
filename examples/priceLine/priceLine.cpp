// priceline: what a point-of-sale application does with a line display.
// It opens the display configured under a device name, claims and enables
// it, chooses a character table with the euro sign, shows an item with its
// price in euros on the first row and the total on the second, and keeps
// the line shown across power changes: when the display comes back on line
// the line is written again.
//
//   priceline DEVICE ITEM PRICE [TOTAL] [--hold SECONDS]
//
// PRICE and TOTAL are amounts ("2.50"); the example puts the euro sign
// before them, or "EUR " on a display without a table that has it.
//
// With --hold it stays for that long and reports each power event; then it
// releases and closes the display.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "lineDisplayControl.h"

namespace {

using linedisplay::ILineDisplayControl;
using linedisplay::NumberProperty;

constexpr int32_t kClaimTimeoutMs = 1000;

// The code pages with the euro sign, of those these displays offer, in the
// order of choice: IBM 858 (850 with the euro sign), the Windows pages, and
// 997, the Unicode mode of newer firmware. 437, 850, 852, 860, 863, 865 and
// 866 have no euro sign.
constexpr int32_t kEuroCodePages[] = {858, 1252, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258, 874, 997};

// "ITEM          PRICE" in the display's width, in characters: the item cut
// so that the price always shows in full at the right end. The texts are
// UTF-8, as the command line gives them ("Café crème"); the control object
// takes them as they are.
std::string Row(const std::string& leftText, const std::string& rightText, int width) {
  const std::u16string left = linedisplay::FromUtf8(leftText), right = linedisplay::FromUtf8(rightText);
  if (width <= 0) return leftText + " " + rightText;
  std::u16string row(static_cast<size_t>(width), u' ');
  const size_t price = std::min(right.size(), row.size());
  row.replace(row.size() - price, price, right.substr(0, price));
  const size_t room = row.size() - price > 0 ? row.size() - price - 1 : 0;
  row.replace(0, std::min(left.size(), room), left.substr(0, room));
  return linedisplay::ToUtf8(row);
}

class PriceLine {
 public:
  PriceLine(ILineDisplayControl* display, std::string item, std::string price, std::string total)
      : display_(display), item_(std::move(item)), price_(std::move(price)), total_(std::move(total)) {}

  bool Start(const std::string& device) {
    if (!Check("Open", display_->Open(device))) return false;
    if (!Check("ClaimDevice", display_->ClaimDevice(kClaimTimeoutMs))) return false;
    display_->SetNumber(NumberProperty::PowerNotify, linedisplay::OPOS_PN_ENABLED);
    display_->SetNumber(NumberProperty::DeviceEnabled, 1);
    if (!Check("DeviceEnabled", display_->ResultCode())) return false;
    ChooseEuroTable();
    // The handler runs on the control object's event thread: it only takes
    // note, and the main thread does the display work.
    display_->SetStatusUpdateHandler([this](int32_t status) {
      std::lock_guard<std::mutex> lock(mutex_);
      lastStatus_ = status;
      ++events_;
      changed_.notify_all();
    });
    return Show();
  }

  bool Show() {
    const int columns = display_->GetNumber(NumberProperty::DeviceColumns);
    const int rows = display_->GetNumber(NumberProperty::DeviceRows);
    if (!Check("ClearText", display_->ClearText())) return false;
    using linedisplay::DISP_DT_NORMAL;
    if (!Check("DisplayTextAt", display_->DisplayTextAt(0, 0, Row(item_, Euros(price_), columns), DISP_DT_NORMAL)))
      return false;
    if (rows > 1 && !total_.empty() &&
        !Check("DisplayTextAt", display_->DisplayTextAt(1, 0, Row("TOTAL", Euros(total_), columns), DISP_DT_NORMAL)))
      return false;
    std::printf("shown: %s %s\n", item_.c_str(), price_.c_str());
    return true;
  }

  // Waits for power events until the time is up, showing the line again
  // each time the display is back on line.
  void Hold(std::chrono::seconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    int seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (changed_.wait_until(lock, end, [&] { return events_ != seen; })) {
      seen = events_;
      const int32_t status = lastStatus_;
      lock.unlock();
      Report(status);
      if (status == linedisplay::OPOS_PS_ONLINE) {
        if (euro_) ChooseEuroTable();
        Show();
      }
      lock.lock();
    }
  }

  void Stop() {
    display_->SetStatusUpdateHandler({});
    display_->SetNumber(NumberProperty::DeviceEnabled, 0);
    display_->ReleaseDevice();
    display_->Close();
  }

 private:
  // Text is converted for the table CharacterSet names only with
  // MapCharacterSet set; CharacterSetList names the tables the display has.
  void ChooseEuroTable() {
    const std::string list = linedisplay::ToUtf8(display_->GetString(linedisplay::StringProperty::CharacterSetList));
    for (int32_t page : kEuroCodePages) {
      const std::string entry = std::to_string(page);
      for (size_t at = list.find(entry); at != std::string::npos; at = list.find(entry, at + 1)) {
        const bool whole = (at == 0 || list[at - 1] == ',') &&
                           (at + entry.size() == list.size() || list[at + entry.size()] == ',');
        if (!whole) continue;
        display_->SetNumber(NumberProperty::MapCharacterSet, 1);
        // A display back from being switched off is at its first table while
        // CharacterSet still names the one chosen, and setting the value it
        // has sends nothing: the first table (0) goes first.
        display_->SetNumber(NumberProperty::CharacterSet, 0);
        display_->SetNumber(NumberProperty::CharacterSet, page);
        euro_ = display_->ResultCode() == linedisplay::OPOS_SUCCESS;
        if (euro_) return;
      }
    }
    std::fprintf(stderr, "priceline: the display has no table with the euro sign (%s): prices show as EUR\n",
                 list.c_str());
  }

  std::string Euros(const std::string& amount) const { return (euro_ ? "\u20AC" : "EUR ") + amount; }

  bool Check(const char* what, int32_t rc) {
    if (rc == linedisplay::OPOS_SUCCESS) return true;
    // The reason says what to do about it: run `serialports scan`, join
    // the dialout group, end the program that holds the display, ...
    std::fprintf(stderr, "priceline: %s failed: result %d, extended %d: %s\n", what, rc,
                 display_->ResultCodeExtended(), display_->LastFailureReasonUtf8().c_str());
    return false;
  }

  static void Report(int32_t status) {
    switch (status) {
      case linedisplay::OPOS_PS_ONLINE: std::printf("power: display on line\n"); break;
      case linedisplay::OPOS_PS_OFF: std::printf("power: display switched off\n"); break;
      case linedisplay::OPOS_PS_OFFLINE: std::printf("power: display unplugged\n"); break;
      default: std::printf("status: %d\n", status); break;
    }
    std::fflush(stdout);
  }

  ILineDisplayControl* display_;
  std::string item_, price_, total_;
  bool euro_ = false;  // a table with the euro sign is chosen
  std::mutex mutex_;
  std::condition_variable changed_;
  int events_ = 0;
  int32_t lastStatus_ = 0;
};

int Usage() {
  std::fprintf(stderr, "usage: priceline DEVICE ITEM PRICE [TOTAL] [--hold SECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string words[4];
  int count = 0;
  long hold = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) {
      char* end = nullptr;
      hold = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || hold < 0) return Usage();
    } else if (count < 4) {
      words[count++] = argv[i];
    } else {
      return Usage();
    }
  }
  if (count < 3) return Usage();

  ILineDisplayControl* display = nullptr;
  if (host::FAILED(CreateLineDisplayControl(&display)) || !display) {
    std::fprintf(stderr, "priceline: cannot create the line display control object\n");
    return 1;
  }
  int status = 1;
  {
    PriceLine line(display, words[1], words[2], words[3]);
    if (line.Start(words[0])) {
      line.Hold(std::chrono::seconds(hold));
      status = 0;
    }
    line.Stop();
  }
  display->Release();
  return status;
}
