// A service object claimed and enabled on a simulated display behind a
// pseudo-terminal, for the tests that follow text all the way to a screen.
#pragma once

#include <memory>

#include "display_test_support.h"
#include "pty_display.h"

namespace displaytest {

class SimulatedDisplayTest : public DeviceKeyTest {
 protected:
  // Starts a display with `settings` on COM<com>, points the device key
  // (written before) at it, and opens, claims and enables it.
  void StartAndClaim(const polesim::Settings& settings, int com) {
    polesim::PtyOptions options;
    options.com = com;
    options.stateDir = dir_ + "/state";
    WriteDevicePort(com);
    sim_ = std::make_unique<polesim::PtyDisplay>(settings, options);
    d_ = OpenDisplay();
    ASSERT_NE(d_, nullptr);
    int32_t rc = -1;
    d_->ClaimDevice(1000, &rc);
    ASSERT_EQ(rc, opos::OPOS_SUCCESS);
    ASSERT_EQ(d_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1), opos::OPOS_SUCCESS);
  }
  void TearDown() override {
    if (d_) {
      int32_t rc = -1;
      d_->ReleaseDevice(&rc);
      d_->Release();
    }
    sim_.reset();
    DeviceKeyTest::TearDown();
  }

  std::unique_ptr<polesim::PtyDisplay> sim_;
  CPOSLDisplay* d_ = nullptr;
};

}  // namespace displaytest
