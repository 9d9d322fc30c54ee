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
