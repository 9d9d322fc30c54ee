// The two firmware-update protocols: the page protocol (programming mode
// entered with 1D 49 80 key) and the stream protocol (1C 3E 03, then the
// loader), from the loader's start-up to the new firmware's start.
#include <algorithm>

#include "display.h"

namespace polesim {

namespace {

constexpr uint8_t LOADER_READY = 0xBB;
constexpr int64_t kLoaderStartUs = 1'000'000;     // loader start-up when the port stays open
constexpr int64_t kLoaderReopenedUs = 20'000;      // ... after the host opened the port again

}  // namespace

void Display::LoaderIdle(int64_t nowUs, bool hostConnected) {
  // The host closes the port after the acknowledgement and opens it again
  // at the loader's speed; what the loader says before that would be lost
  // to the host's purge on opening. So it speaks once the port has been
  // closed and is open again, or after a long wait when no close was seen.
  if (!hostConnected) {
    loaderHangup_ = true;
    loaderBackUs_ = -1;
  } else if (loaderHangup_ && loaderBackUs_ < 0) {
    loaderBackUs_ = nowUs;
  }
  bool reopened = loaderHangup_ && loaderBackUs_ >= 0 && nowUs - loaderBackUs_ >= kLoaderReopenedUs;
  bool waitedLong = hostConnected && nowUs - loaderSinceUs_ >= kLoaderStartUs;
  if (reopened || waitedLong) {
    // The loader greets, then announces with 0xBB that it takes the entry command.
    ReplyText("ISP");
    Reply({LOADER_READY});
    update_ = UpdateMode::LoaderReady;
  }
}

void Display::StepUpdate(uint8_t b) {
  const bool answers = settings_.Answers(Answer::FirmwareUpdate);
  switch (update_) {
    case UpdateMode::Stream: {
      streamGroup_.push_back(b);
      if (streamGroup_.size() < 4) return;
      bool probe = streamProbeExpected_ &&
                   std::all_of(streamGroup_.begin(), streamGroup_.end(), [](uint8_t v) { return v == 0; });
      streamProbeExpected_ = false;
      if (!probe)
        for (uint8_t v : streamGroup_)
          if (streamPos_ < image_.size()) image_[streamPos_++] = v;
      streamGroup_.clear();
      if (answers) Reply({ACK});
      if (streamPos_ == image_.size()) {
        ++updatesCompleted_;
        PowerOnReset();  // the new firmware starts
      }
      return;
    }
    case UpdateMode::LoaderStarting:
      return;  // nothing is read while the loader starts
    case UpdateMode::LoaderReady:
    case UpdateMode::Pages: {
      Bytes cmd;
      if (Collect(b, &Display::ClassifyUpdate, &cmd)) ExecuteUpdate(cmd);
      return;
    }
    case UpdateMode::Off:
      mode_ = Mode::Normal;
      StepNormal(b);
      return;
  }
}

Display::Classified Display::ClassifyUpdate(const Bytes& p) const {
  if (update_ == UpdateMode::LoaderReady) {  // 1B EA key
    if (p[0] != 0x1B) return {Verdict::Invalid};
    if (p.size() < 2) return {Verdict::More};
    if (p[1] != 0xEA) return {Verdict::Invalid};
    return p.size() < 2 + kKeyLength ? Classified{Verdict::More} : Classified{Verdict::Done, p.size()};
  }
  // cmd 55 AA [address data]
  if (p[0] != 0x00 && p[0] != 0x01 && p[0] != 0x02 && p[0] != 0x05) return {Verdict::Invalid};
  if (p.size() >= 2 && p[1] != 0x55) return {Verdict::Invalid};
  if (p.size() >= 3 && p[2] != 0xAA) return {Verdict::Invalid};
  size_t length = p[0] == 0x01 ? 3 + 3 + 256 : 3;
  return p.size() < length ? Classified{Verdict::More} : Classified{Verdict::Done, length};
}

void Display::ExecuteUpdate(const Bytes& c) {
  const bool answers = settings_.Answers(Answer::FirmwareUpdate);
  if (update_ == UpdateMode::LoaderReady) {
    if (!std::equal(settings_.updateKey.begin(), settings_.updateKey.end(), c.begin() + 2))
      return;  // a wrong key leaves the loader waiting
    if (answers) Reply({ACK});
    update_ = UpdateMode::Stream;
    streamPos_ = 0;
    streamGroup_.clear();
    streamProbeExpected_ = false;
    return;
  }
  switch (c[0]) {
    case 0x02:  // sync
      if (answers) Reply({ACK});
      return;
    case 0x00:  // start
      if (answers) Reply({ACK, ACK, ACK, ACK, ACK});
      return;
    case 0x01: {  // page
      size_t address = size_t(c[3]) << 16 | size_t(c[4]) << 8 | c[5];
      if (address + 256 > image_.size()) return;  // outside the flash: refused, no answer
      std::copy(c.begin() + 6, c.begin() + 6 + 256, image_.begin() + long(address));
      ++pagesReceived_;
      if (answers) Reply({ACK});
      return;
    }
    case 0x05:  // end
      if (answers) Reply({ACK});
      ++updatesCompleted_;
      PowerOnReset();
      return;
  }
}
}  // namespace polesim
