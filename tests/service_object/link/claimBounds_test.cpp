// Claims on lines that do not behave like a display: one that never falls
// quiet, one that floods, and a silent display on a machine whose sleeps
// overshoot. Every claim ends, and a silent display takes the same path
// however loaded the machine is.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "claim_test_support.h"
#include "core/opos.h"
#include "serial/serial_namespace.h"
#include "sys/time.h"

namespace claimtest {
namespace {

constexpr int kCom = 12;

// A pseudo-terminal mapped as COM12 with nothing but the test behind it:
// it sends `byte` every `everyMs` (never, when 0; without pause, when
// negative) and swallows what the port writes, recording it.
class RawLine {
 public:
  RawLine(const std::string& dir, int everyMs, uint8_t byte = 'N') : everyMs_(everyMs), byte_(byte) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128];
    ok_ = master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0 &&
          ptsname_r(master_, name, sizeof name) == 0;
    const std::string signals = dir + "/signals-raw";
    FILE* f = fopen(signals.c_str(), "w");
    if (f) {
      fputs("DSR CTS", f);
      fclose(f);
    }
    ok_ = ok_ && host::MapComPort(kCom, name, {}, {}, signals) == host::ERROR_SUCCESS;
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~RawLine() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return ok_; }
  void Stop() { stop_ = true; }
  // The line has begun as it goes on: a flood has filled the pty's buffer
  // (a write had to wait), a noisy line has sent its first byte.
  bool Going() const { return everyMs_ < 0 ? full_.load() : everyMs_ == 0 || sent_ > 0; }
  Bytes Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void Run() {
    constexpr size_t kFloodBlock = 256;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      uint8_t buffer[512];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard lock(mutex_);
        received_.insert(received_.end(), buffer, buffer + n);
      }
      if (everyMs_ < 0) {
        std::vector<uint8_t> flood(kFloodBlock, byte_);
        if (write(master_, flood.data(), flood.size()) < 0) {
          full_ = true;
          poll(nullptr, 0, 1);
        }
      } else if (everyMs_ > 0 && std::chrono::steady_clock::now() >= next) {
        if (write(master_, &byte_, 1) == 1) ++sent_;
        next += std::chrono::milliseconds(everyMs_);
      } else {
        poll(nullptr, 0, 1);
      }
    }
  }

  int everyMs_;
  uint8_t byte_;
  int master_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> full_{false};
  std::atomic<size_t> sent_{0};
  std::thread thread_;
  std::mutex mutex_;
  Bytes received_;
};

// Sleeps that last longer than asked, as on a machine busy with other work;
// the clock is real.
class OversleepingTime : public host::TimeSource {
 public:
  int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms + 5)); }
};

class ClaimBoundsTest : public ClaimFixture {
 protected:
  // Claims the KR412 of a serial device key on COM12; a claim that has not
  // ended after a generous while counts as hanging, and the line is then
  // stopped so that the test itself ends.
  int32_t ClaimWithin(RawLine& line) {
    WriteSerialKey("KR412", kCom);
    NewDisplay();
    EXPECT_EQ(Open(u"KR412"), opos::OPOS_SUCCESS);
    // On a loaded machine the line's thread may not have run yet.
    EXPECT_TRUE(Eventually([&] { return line.Going(); })) << "the line does not send";
    auto claim = std::async(std::launch::async, [this] { return Claim(); });
    const bool ended = claim.wait_for(std::chrono::seconds(40)) == std::future_status::ready;
    line.Stop();
    EXPECT_TRUE(ended) << "the claim did not end while the line kept sending";
    return claim.get();
  }
};

TEST_F(ClaimBoundsTest, ALineThatNeverFallsQuietFailsTheClaim) {
  struct Case {
    const char* what;
    int everyMs;
    int32_t extended;
  };
  const Case cases[] = {
      // A byte every 10 ms and never an end of entry.
      {"a noisy line fails at the code-page list", 10, opos::EXT_CODE_PAGE_LIST_ENDLESS},
      {"a flooding line fails at the drain", -1, opos::EXT_DRAIN_ENDLESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawLine line(dir_, c.everyMs);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(ClaimWithin(line), opos::OPOS_E_FAILURE);
    EXPECT_EQ(Display().ResultCodeExtended, c.extended);
    EXPECT_FALSE(Display().Claimed);
  }
}

TEST_F(ClaimBoundsTest, ASilentDisplayTakesTheSamePathOnABusyMachine) {
  // Nothing answers; the identification's own sleeps overshoot as they do
  // under load. The display is still taken as quick enough for the
  // code-page list query, as on an idle machine, and no probe is sent.
  RawLine line(dir_, 0);
  ASSERT_TRUE(line.ok());
  OversleepingTime busy;
  host::TimeSource* previous = host::SetTimeSource(&busy);
  const int32_t rc = ClaimWithin(line);
  host::SetTimeSource(previous);
  EXPECT_EQ(rc, opos::OPOS_SUCCESS) << "extended " << Display().ResultCodeExtended;
  EXPECT_TRUE(Display().Claimed);
  const std::string sent = Hex(line.Received());
  EXPECT_NE(sent.find(Hex(kListQuery)), std::string::npos) << sent;
  EXPECT_EQ(sent.find(Hex(kProbe)), std::string::npos) << sent;
  EXPECT_EQ(Release(), opos::OPOS_SUCCESS);
}

}  // namespace
}  // namespace claimtest
