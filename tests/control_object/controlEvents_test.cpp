// Status events through the control object as an application meets them:
// the handler runs on the service object's monitor thread and may close the
// control, open and claim again, or drop the control altogether.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "com/activation.h"
#include "device_fixture.h"
#include "lineDisplayControl.h"
#include "pty_display.h"
#include "support/test_support.h"

using namespace host;
using namespace linedisplay;

namespace {

constexpr int kCom = 6;

using testsupport::Eventually;

class ControlEvents : public cotest::RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    RegisterServer();
    polesim::PtyOptions options;
    options.com = kCom;
    options.stateDir = dir_ + "/sim";
    sim_ = std::make_unique<polesim::PtyDisplay>(polesim::DefaultSettings(polesim::Model::KR412), options);
    WriteDevice("KR412", "POLEDRV.POSLDisplay.1",
                {{"Port", "COM" + std::to_string(kCom)}, {"BaudRate", "9600"}});
    ASSERT_EQ(CreateLineDisplayControl(&control_), S_OK);
  }
  void TearDown() override {
    if (control_) {
      control_->SetStatusUpdateHandler(nullptr);
      control_->Release();
    }
    CoFreeUnusedLibraries();
    sim_.reset();
    RegistryFixture::TearDown();
  }

  void OpenAndClaimOnline() {
    ASSERT_EQ(control_->Open(u"KR412"), OPOS_SUCCESS);
    ASSERT_EQ(control_->ClaimDevice(1000), OPOS_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return control_->GetNumber(NumberProperty::PowerState) == 2001; }));
  }

  std::unique_ptr<polesim::PtyDisplay> sim_;
  ILineDisplayControl* control_ = nullptr;
};

TEST_F(ControlEvents, AHandlerMayCloseTheControlThenOpenAndClaimAgain) {
  // -1: the test still uses the control; 0: handed over; 1, 2: the handler
  // is at work, done.
  std::atomic<int> step{-1};
  ILineDisplayControl* c = control_;
  control_->SetStatusUpdateHandler([c, &step](int32_t status) {
    int armed = 0;
    if (status != 2002 || !step.compare_exchange_strong(armed, 1)) return;
    EXPECT_EQ(c->Close(), OPOS_SUCCESS);
    EXPECT_EQ(c->Open(u"KR412"), OPOS_SUCCESS);
    EXPECT_EQ(c->ClaimDevice(1000), OPOS_SUCCESS);
    step = 2;
  });
  OpenAndClaimOnline();
  step = 0;
  sim_->PowerOff();
  ASSERT_TRUE(Eventually([&] { return step == 2; }));
  // The new service object watches the display.
  sim_->PowerOn();
  EXPECT_TRUE(Eventually([&] { return control_->GetNumber(NumberProperty::PowerState) == 2001; }));
  EXPECT_EQ(control_->Close(), OPOS_SUCCESS);
}

// The application's thread keeps writing while a handler on the monitor's
// thread closes the control: the call in progress ends on a live service
// object, and every call after the close is answered with OPOS_E_CLOSED.
TEST_F(ControlEvents, AHandlerMayCloseWhileTheApplicationThreadIsInsideACall) {
  std::atomic<bool> armed{false};
  std::atomic<int> closes{0};
  std::atomic<int32_t> closeResult{-1};
  ILineDisplayControl* c = control_;
  control_->SetStatusUpdateHandler([c, &armed, &closes, &closeResult](int32_t status) {
    if (status != 2002 || !armed || closes.fetch_add(1) != 0) return;
    closeResult = c->Close();
  });
  OpenAndClaimOnline();
  c->SetNumber(NumberProperty::DeviceEnabled, 1);
  ASSERT_EQ(c->GetNumber(NumberProperty::ResultCode), OPOS_SUCCESS);

  std::atomic<bool> writing{true};
  std::atomic<int> calls{0};
  std::atomic<int> unexpected{0};
  std::thread application([&] {
    while (writing) {
      const int32_t rc = c->DisplayText(u"TOTAL       12.34 EUR", 0);
      ++calls;
      if (rc == OPOS_E_CLOSED) break;
      // While the display is switched off the frame may find no reader.
      if (rc != OPOS_SUCCESS && rc != OPOS_E_FAILURE) ++unexpected;
    }
  });
  ASSERT_TRUE(Eventually([&] { return calls > 20; }));
  armed = true;
  sim_->PowerOff();
  const bool closed = Eventually([&] { return closeResult != -1; });
  writing = false;
  application.join();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closeResult, OPOS_SUCCESS);
  EXPECT_EQ(unexpected, 0);
  EXPECT_EQ(c->DisplayText(u"after", 0), OPOS_E_CLOSED);
  EXPECT_EQ(c->GetNumber(NumberProperty::State), OPOS_S_CLOSED);
  // The device was closed for good: the port is free for the next claim.
  EXPECT_EQ(c->Open(u"KR412"), OPOS_SUCCESS);
  EXPECT_EQ(c->ClaimDevice(1000), OPOS_SUCCESS);
  EXPECT_EQ(c->Close(), OPOS_SUCCESS);
}

TEST_F(ControlEvents, AHandlerMayDropTheControlAndTheLibraryGoesOnceUnused) {
  std::atomic<bool> armed{false};
  std::atomic<bool> dropped{false};
  ILineDisplayControl* c = control_;
  control_->SetStatusUpdateHandler([c, &armed, &dropped](int32_t status) {
    if (status != 2002 || !armed || dropped.exchange(true)) return;
    // The last reference: the control closes its device while the event
    // that reached this handler is still being delivered.
    c->Release();
  });
  OpenAndClaimOnline();
  control_ = nullptr;
  armed = true;
  sim_->PowerOff();
  ASSERT_TRUE(Eventually([&] { return dropped.load(); }));
  // Once its monitor thread has ended, nothing holds the library.
  EXPECT_TRUE(Eventually([] {
    CoFreeUnusedLibraries();
    return LoadedServerCount() == 0;
  }));
}

}  // namespace
