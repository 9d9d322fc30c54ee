// The holder thread: claim (and claim again after a failure, every retry
// period), then draw each frame the loop hands over, row by row where the
// glass differs from it.
#include "display_holder.h"

#include <unistd.h>

#include <sstream>

#include "sys/codepage.h"

namespace poledrvd {

using linedisplay::NumberProperty;
using linedisplay::StringProperty;

namespace {
// The service object reaches "online" on its first pass without an event
// (only changes are events): the holder looks at PowerState this often
// while it has nothing to draw. A property read, no I/O.
constexpr auto kPowerPoll = std::chrono::milliseconds(500);
}  // namespace

void DisplayHolder::NotePower() {
  // An event raised while this read was under way knows better: the loop
  // drops what was read if an event came after the count was taken.
  const uint64_t seen = power_->events.load();
  const int32_t power = control_->GetNumber(NumberProperty::PowerState);
  if (power == reportedPower_) return;
  reportedPower_ = power;
  post_([cb = callbacks_.power, order = power_, power, seen] {
    if (seen >= order->applied) cb(power);
  });
}

DisplayHolder::DisplayHolder(DisplayConfig config, std::chrono::milliseconds retry, Post post, Callbacks callbacks)
    : config_(std::move(config)), retry_(retry), post_(std::move(post)), callbacks_(std::move(callbacks)) {
  thread_ = std::thread([this] { Run(); });
}

DisplayHolder::~DisplayHolder() {
  RequestStop();
  thread_.join();
}

void DisplayHolder::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

uint64_t DisplayHolder::Show(Frame frame, bool full) {
  uint64_t number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hasPending_) ++skipped_;
    pending_ = std::move(frame);
    hasPending_ = true;
    pendingFull_ = pendingFull_ || full;
    number = ++frames_;
  }
  wake_.notify_all();
  return number;
}

bool DisplayHolder::Check(displaycheck::Options options, CheckDone done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (checking_ || stop_) return false;
    checking_ = hasCheck_ = true;
    checkOptions_ = std::move(options);
    checkDone_ = std::move(done);
  }
  wake_.notify_all();
  return true;
}

bool DisplayHolder::WaitStopped(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mutex_);
  return wake_.wait_for(lock, d, [&] { return stop_ || hasCheck_; }) && stop_;
}

void DisplayHolder::RunCheck(const displaycheck::Options& options, const CheckDone& done) {
  displaycheck::Findings findings;
  if (state_.claimed) {
    findings = displaycheck::CheckHeldDisplay(*control_, options, ::getpid());
    if (findings.patternShown) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, kPatternHold, [&] { return stop_; });
    }
    // The glass shows the check's lines: every row is drawn again.
    shownValid_ = false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasPending_ && haveFrame_) {
      pending_ = shown_;
      hasPending_ = pendingFull_ = true;
    }
  } else {
    // The check's own claim is no claim of the service's: its power
    // events are not the display's as the service holds it.
    control_->SetStatusUpdateHandler(nullptr);
    findings = displaycheck::CheckDisplay(*control_, options);
    control_->SetStatusUpdateHandler(statusHandler_);
  }
  post_([done, findings = std::move(findings)]() mutable { done(std::move(findings)); });
}

void DisplayHolder::Report() {
  post_([cb = callbacks_.state, state = state_] { cb(state); });
}

bool DisplayHolder::Claim() {
  linedisplay::ILineDisplayControl* c = control_;
  auto failed = [&](const char* step) {
    std::string why = c->LastFailureReasonUtf8();
    if (why.empty()) why = std::string(step) + " answered " + std::to_string(c->ResultCode());
    state_ = HolderState{};
    state_.reason = why;
    if (c->GetNumber(NumberProperty::State) != linedisplay::OPOS_S_CLOSED) c->Close();
    Report();
    return false;
  };
  if (c->Open(config_.name) != linedisplay::OPOS_SUCCESS) return failed("Open");
  if (c->ClaimDevice(config_.claimTimeoutMs) != linedisplay::OPOS_SUCCESS) return failed("ClaimDevice");
  if (c->GetNumber(NumberProperty::CapPowerReporting) != linedisplay::OPOS_PR_NONE) {
    c->SetNumber(NumberProperty::PowerNotify, linedisplay::OPOS_PN_ENABLED);
  }
  c->SetNumber(NumberProperty::DeviceEnabled, 1);
  if (c->ResultCode() != linedisplay::OPOS_SUCCESS) return failed("DeviceEnabled");
  // Text is converted with the character set the service picks, not the
  // system's ANSI code page.
  c->SetNumber(NumberProperty::MapCharacterSet, 1);
  state_ = HolderState{};
  state_.claimed = true;
  state_.rows = c->GetNumber(NumberProperty::DeviceRows);
  state_.columns = c->GetNumber(NumberProperty::DeviceColumns);
  std::istringstream list(c->GetStringUtf8(StringProperty::CharacterSetList));
  for (std::string item; std::getline(list, item, ',');) {
    try {
      state_.characterSets.push_back(std::stoi(item));
    } catch (const std::exception&) {
      // A name the display gives that is no number is not one we can pick.
    }
  }
  state_.characterSet = c->GetNumber(NumberProperty::CharacterSet);
  capBrightness_ = c->GetNumber(NumberProperty::CapBrightness) != 0;
  capBlink_ = c->GetNumber(NumberProperty::CapBlink) != linedisplay::DISP_CB_NOBLINK;
  shownValid_ = false;
  Report();
  // Power goes the ordered way of events, never with the state.
  reportedPower_ = 0;
  NotePower();
  return true;
}

int DisplayHolder::ChooseCharacterSet(const Frame& frame) const {
  const auto offered = [&](int cs) {
    return std::find(state_.characterSets.begin(), state_.characterSets.end(), cs) != state_.characterSets.end();
  };
  if (frame.characterSet && offered(frame.characterSet)) return frame.characterSet;
  if (offered(linedisplay::DISP_CS_UNICODE)) return linedisplay::DISP_CS_UNICODE;
  std::u16string text;
  bool ascii = true;
  for (const auto& row : frame.rows) {
    text += row;
    for (const char16_t c : row) ascii = ascii && c >= 0x20 && c < 0x7F;
  }
  // Printable ASCII is in every table a display offers; only other text
  // needs a conversion to find one that shows it.
  if (ascii && state_.characterSet > 0) return state_.characterSet;
  const auto shows = [&](int cs) {
    std::string bytes;
    bool usedDefault = false;
    return host::ConvertToCodePage(unsigned(cs), text, &bytes, &usedDefault) && !usedDefault;
  };
  // The table in force when it will do, so that plain text never makes the
  // display switch; else the first the display lists that shows it all.
  if (state_.characterSet > 0 && shows(state_.characterSet)) return state_.characterSet;
  for (const int cs : state_.characterSets) {
    if (cs != linedisplay::DISP_CS_UNICODE && shows(cs)) return cs;
  }
  return state_.characterSet;
}

void DisplayHolder::Draw(const Frame& frame, bool full) {
  linedisplay::ILineDisplayControl* c = control_;
  bool ok = true;
  const int cs = ChooseCharacterSet(frame);
  if (cs != state_.characterSet && cs > 0) {
    c->SetNumber(NumberProperty::CharacterSet, cs);
    if (c->ResultCode() == linedisplay::OPOS_SUCCESS) {
      state_.characterSet = cs;
      full = true;
      Report();
    }
  }
  if (!shownValid_) full = true;
  if (capBrightness_ && (full || frame.brightness != shown_.brightness)) {
    c->SetNumber(NumberProperty::DeviceBrightness, frame.brightness);
    ok = ok && c->ResultCode() == linedisplay::OPOS_SUCCESS;
  }
  for (size_t r = 0; r < frame.rows.size() && r < size_t(state_.rows); ++r) {
    const bool blink = capBlink_ && r < frame.blink.size() && frame.blink[r];
    const bool same = !full && r < shown_.rows.size() && shown_.rows[r] == frame.rows[r] &&
                      (r < shown_.blink.size() && shown_.blink[r]) == blink;
    if (same) continue;
    const int32_t rc = c->DisplayTextAt(int32_t(r), 0, frame.rows[r],
                                        blink ? linedisplay::DISP_DT_BLINK : linedisplay::DISP_DT_NORMAL);
    ok = ok && rc == linedisplay::OPOS_SUCCESS;
  }
  shown_ = frame;
  haveFrame_ = true;
  // What the glass shows after a failed write is not known: the next
  // frame (or the display back on line) draws every row.
  shownValid_ = ok;
}

void DisplayHolder::Run() {
  if (CreateLineDisplayControl(&control_) != host::S_OK || !control_) {
    state_.reason = "the Line Display control object cannot be created";
    Report();
    return;
  }
  // The control raises its event on the service object's thread, perhaps
  // while that holds its own locks: only post, with copies, never `this`.
  statusHandler_ = [post = post_, power = callbacks_.power, order = power_](int32_t status) {
    const uint64_t number = ++order->events;
    post([power, order, status, number] {
      order->applied = std::max(order->applied, number);
      power(status);
    });
  };
  control_->SetStatusUpdateHandler(statusHandler_);
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stop_) break;
      if (hasCheck_) {
        hasCheck_ = false;
        const displaycheck::Options options = std::move(checkOptions_);
        const CheckDone done = std::move(checkDone_);
        lock.unlock();
        RunCheck(options, done);
        lock.lock();
        checking_ = false;
        continue;
      }
    }
    if (!state_.claimed) {
      if (!Claim()) {
        if (WaitStopped(retry_)) break;
        continue;
      }
      // What was on the glass before is drawn again in full.
      std::lock_guard<std::mutex> lock(mutex_);
      if (!hasPending_ && haveFrame_) {
        pending_ = shown_;
        hasPending_ = pendingFull_ = true;
      }
    }
    Frame frame;
    bool full;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!wake_.wait_for(lock, kPowerPoll, [&] { return stop_ || hasPending_ || hasCheck_; })) {
        lock.unlock();
        NotePower();
        continue;
      }
      if (stop_) break;
      if (!hasPending_) continue;  // a check
      frame = std::move(pending_);
      full = pendingFull_;
      hasPending_ = pendingFull_ = false;
    }
    Draw(frame, full);
    NotePower();
  }
  control_->SetStatusUpdateHandler(nullptr);
  if (control_->GetNumber(NumberProperty::State) != linedisplay::OPOS_S_CLOSED) {
    if (state_.claimed) control_->ReleaseDevice();
    control_->Close();
  }
  control_->Release();
}

}  // namespace poledrvd
