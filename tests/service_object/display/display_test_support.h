// Shared pieces of the display engine tests: a service object opened on a
// device key of a private registry and put into the state a successful claim
// and enable leave, its port on a pseudo-terminal mapped as a COM port, and
// helpers to read what it sent.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "com/automation.h"
#include "core/opos.h"
#include "core/poslDisplay.h"
#include "platform/serial/serial_test_support.h"
#include "simulator/test_support.h"

namespace displaytest {

using polesim::Bytes;
using polesim::test::B;
using polesim::test::Cat;
using polesim::test::Hex;
using polesim::test::Text;
inline Bytes Repeat(uint8_t byte, size_t count) { return Bytes(count, byte); }

// A BSTR for the length of one call.
class Bstr {
 public:
  explicit Bstr(std::u16string_view text) : text_(host::SysAllocString(text)) {}
  ~Bstr() { host::SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  operator host::BSTR() const { return text_; }

 private:
  host::BSTR text_;
};

// The longer of the object's marquee and blink periods: a wait of a few of
// them gives any of its timers still alive time to step.
inline uint32_t LongestStepMs(const CPOSLDisplay& d) {
  return static_cast<uint32_t>(std::max(d.marqueePeriod, d.blinkPeriod));
}

using Picture = std::function<bool(int x, int y)>;

inline void Le16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void Le32(Bytes& b, size_t at, uint32_t v) {
  Le16(b, at, v & 0xFFFF);
  Le16(b, at + 2, v >> 16);
}

// A bitmap file of w x h dots at bitsPerDot, rows bottom-up (top-down when
// topDown); lit dots get bit 0, as the files of a drawing program do for
// black on white.
inline Bytes MakeBmp(int w, int h, const Picture& lit, int bitsPerDot = 1, bool topDown = false) {
  const size_t rowBytes = (size_t(w) * size_t(bitsPerDot) + 31) / 32 * 4;
  const size_t offset = 14 + 40 + 8;
  Bytes b(offset + rowBytes * size_t(h), 0);
  b[0] = 'B';
  b[1] = 'M';
  Le32(b, 2, uint32_t(b.size()));
  Le32(b, 10, uint32_t(offset));
  Le32(b, 14, 40);
  Le32(b, 18, uint32_t(w));
  Le32(b, 22, uint32_t(topDown ? -h : h));
  Le16(b, 26, 1);
  Le16(b, 28, uint32_t(bitsPerDot));
  Le32(b, 54 + 4, 0x00FFFFFF);  // palette: 0 black, 1 white
  for (int y = 0; y < h; ++y) {
    const size_t row = offset + size_t(topDown ? y : h - 1 - y) * rowBytes;
    for (int x = 0; x < w; ++x) {
      if (bitsPerDot == 1) {
        if (!lit(x, y)) b[row + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
      } else {
        b[row + size_t(x) * size_t(bitsPerDot) / 8] = lit(x, y) ? 0 : 1;
      }
    }
  }
  return b;
}

constexpr char kDeviceKey[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\Pole";

// A private registry and an empty sysfs tree, with a device key "Pole" for a
// display of the given size.
class DeviceKeyTest : public serialtest::SerialTest {
 protected:
  // A device key whose port is COM<com>, so that ClaimDevice finds it.
  void WriteDevicePort(int com) {
    ASSERT_EQ(host::RegSetString(host::HKEY_LOCAL_MACHINE, kDeviceKey, "Port", "COM" + std::to_string(com)),
              host::ERROR_SUCCESS);
    ASSERT_EQ(host::RegSetString(host::HKEY_LOCAL_MACHINE, kDeviceKey, "BaudRate", "9600"),
              host::ERROR_SUCCESS);
  }

  void WriteDeviceKey(int rows, int columns) {
    auto set = [](const char* name, const std::string& data) {
      ASSERT_EQ(host::RegSetString(host::HKEY_LOCAL_MACHINE, kDeviceKey, name, data), host::ERROR_SUCCESS);
    };
    set("", "POLEDRV.POSLDisplay.1");
    set("DeviceModel", "Normal");
    set("DeviceRows", std::to_string(rows));
    set("DeviceColumns", std::to_string(columns));
  }

  // A new object opened on the device key "Pole".
  CPOSLDisplay* OpenDisplay() {
    IPOSLDisplay* raw = nullptr;
    EXPECT_EQ(CPOSLDisplay::CreateInstance(nullptr, IID_IPOSLDisplay, reinterpret_cast<void**>(&raw)),
              host::S_OK);
    if (!raw) return nullptr;
    Bstr cls(u"LineDisplay"), name(u"Pole");
    int32_t rc = -1;
    raw->OpenService(cls, name, nullptr, &rc);
    EXPECT_EQ(rc, opos::OPOS_SUCCESS);
    return static_cast<CPOSLDisplay*>(raw);
  }

  // What the end of a successful claim and enabling leave: window 0 over
  // the whole device, the port free.
  static void ClaimedAndEnabled(CPOSLDisplay& d) {
    d.Claimed = true;
    // Enabling sends nothing; it lets windows animate.
    ASSERT_EQ(d.SetPropertyNumber(opos::PIDX_DeviceEnabled, 1), opos::OPOS_SUCCESS);
    poledrv::WindowRecord& w = d.windows[0];
    w.Rows = d.Rows;
    w.Columns = d.Columns;
    w.CursorRow = 0;
    w.CursorColumn = 0;
    w.ViewportRow = 0;
    w.ViewportColumn = 0;
    w.ViewportHeight = d.DeviceRows;
    w.ViewportWidth = d.DeviceColumns;
  }
};

// An opened 2 x 20 display, claimed and enabled, whose port is a pty.
class DisplayTest : public DeviceKeyTest {
 protected:
  static constexpr int kCom = 7;

  void SetUp() override {
    DeviceKeyTest::SetUp();
    WriteDeviceKey(2, 20);
    pty_ = MapPty(kCom);
    Reset();
  }
  void TearDown() override {
    if (d_) d_->Release();
    d_ = nullptr;
    DeviceKeyTest::TearDown();
  }

  // A new object on the same port: a cleared display for the next case of
  // a table.
  void Reset() {
    if (d_) d_->Release();
    d_ = OpenDisplay();
    ASSERT_NE(d_, nullptr);
    ASSERT_TRUE(d_->commPort.Open(kCom, 9600));
    ClaimedAndEnabled(*d_);
    Sent();
  }

  // Everything the object has written to the port since the last call.
  Bytes Sent() {
    const std::string got = pty_->Drain(20);
    return Bytes(got.begin(), got.end());
  }

  int32_t Create(int32_t viewportRow, int32_t viewportColumn, int32_t viewportHeight, int32_t viewportWidth,
                 int32_t windowHeight, int32_t windowWidth) {
    int32_t rc = -1;
    d_->CreateWindow(viewportRow, viewportColumn, viewportHeight, viewportWidth, windowHeight, windowWidth, &rc);
    return rc;
  }
  int32_t Show(std::u16string_view text, int32_t attribute = 0) {
    Bstr data(text);
    int32_t rc = -1;
    d_->DisplayText(data, attribute, &rc);
    return rc;
  }
  int32_t ShowAt(int32_t row, int32_t column, std::u16string_view text, int32_t attribute = 0) {
    Bstr data(text);
    int32_t rc = -1;
    d_->DisplayTextAt(row, column, data, attribute, &rc);
    return rc;
  }

  // A file of the test's own in its directory; its path.
  std::string WriteFile(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return path;
  }

  // Window cells as text (unit 0 of each cell as one character).
  std::string WindowRow(int window, int row) const {
    const poledrv::WindowRecord& w = d_->windows[static_cast<size_t>(window)];
    std::string s;
    for (int c = 0; c < w.Columns; ++c) s += static_cast<char>(w.Cell(row, c).unit0);
    return s;
  }
  std::string ImageRow(int row) const {
    std::string s;
    for (int c = 0; c < d_->DeviceColumns; ++c) s += static_cast<char>(d_->deviceImage.Cell(row, c).unit0);
    return s;
  }

  // The frame of a plain 2 x 20 image without reverse cells.
  static Bytes PlainFrame(const std::string& row0, const std::string& row1) {
    auto pad = [](std::string s) {
      s.resize(20, ' ');
      return s;
    };
    return Cat({B({0x0B}), Text(pad(row0)), Text(pad(row1))});
  }

  // A value the timer callbacks write, read as they do, under stripBusy.
  template <typename F>
  auto Animated(F read) {
    host::RankedGuard guard(d_->stripBusy);
    return read(d_->windows);
  }
  int32_t Steps(int window) {
    return Animated([&](auto& w) { return w[static_cast<size_t>(window)].MarqueeSteps; });
  }
  // Waits until a timer's own first step has been drawn and sent, so that
  // the steps a test drives follow it.
  void AwaitFirstStep(const std::function<bool(std::array<poledrv::WindowRecord, poledrv::kWindowCount>&)>& done) {
    for (int i = 0; i < 10000 && !(Animated(done) && d_->runningCallbacks.load() == 0); ++i) host::Sleep(1);
    ASSERT_TRUE(Animated(done));
    pty_->Drain(50);
  }
  void AwaitFirstMarqueeStep(int window) {
    AwaitFirstStep([window](auto& w) { return w[static_cast<size_t>(window)].MarqueeSteps >= 1; });
  }

  std::unique_ptr<serialtest::Pty> pty_;
  CPOSLDisplay* d_ = nullptr;
};

}  // namespace displaytest
