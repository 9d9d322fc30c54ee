// Failures that say why, as an application meets them: each cause a till
// runs into (no device entry, a server nobody registered, a COM name with
// no device, a device file the user may not open, a port another program
// holds) reaches LastFailureReason() and leaves one line in the debug
// output, with the OPOS result codes unchanged.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "child_output.h"
#include "dialout_device.h"
#include "com/activation.h"
#include "control_test_support.h"
#include "device_fixture.h"
#include "lineDisplayControl.h"
#include "pty_display.h"
#include "serial/serial_namespace.h"
#include "sys/debug.h"

using namespace host;
using namespace linedisplay;

namespace {

using cotest::Control;

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

class FailureReason : public cotest::RegistryFixture {
 protected:
  void TearDown() override {
    CoFreeUnusedLibraries();
    RegistryFixture::TearDown();
  }
  void WriteKR412(const std::string& port) {
    WriteDevice("KR412", "POLEDRV.POSLDisplay.1", {{"DeviceModel", "KR412"}, {"Port", port}, {"BaudRate", "9600"}});
  }
};

TEST_F(FailureReason, OpenSaysWhyTheDeviceCannotBeOpened) {
  WriteKR412("COM7");
  WriteDevice("Other", "POLEDRV.POSLDisplay", {{"DeviceModel", "KR412"}});
  Control c;
  DebugCapture debug;

  // A private registry in which regsvr never ran.
  const std::string unregistered = "the service object \"POLEDRV.POSLDisplay.1\" of the device entry \"KR412\" is "
                                   "not registered in the registry " + dir_ +
                                   ": register POLEDRV with `regsvr " + cotest::BuildDir() + "/lib/libPOLEDRV.so.1`";
  EXPECT_EQ(c->Open(u"KR412"), OPOS_E_NOSERVICE);
  EXPECT_EQ(c->LastFailureReasonUtf8(), unregistered);
  EXPECT_TRUE(HasLine(debug.Lines(), "LineDisplay control: Open rc=104: " + unregistered)) << Joined(debug.Lines());

  RegisterServer();
  const struct {
    std::string name;
    int32_t code;
    int32_t extended;
    std::string reason;
  } cases[] = {
      {"Missing", OPOS_E_NOEXIST, 0,
       "there is no device entry \"Missing\" in the registry " + dir_ +
           ": set it up with `polecfg setup --model MODEL --name Missing --port COMn` (`polecfg list` shows the "
           "entries there are)"},
      {"", OPOS_E_NOEXIST, 0, "\"\" is no device name: give the name of a device entry (`polecfg list` shows them)"},
      // The service object's own refusal, through the control.
      {"Other", OPOS_E_ILLEGAL, 10001,
       "the device entry \"Other\" names the service object \"POLEDRV.POSLDisplay\", which this one "
       "(POLEDRV.POSLDisplay.1) does not stand in for: write the entry again with `polecfg setup`"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(c->Open(FromUtf8(k.name)), k.code);
    EXPECT_EQ(c->ResultCode(), k.code);
    EXPECT_EQ(c->ResultCodeExtended(), k.extended);
    EXPECT_EQ(c->LastFailureReasonUtf8(), k.reason);
    EXPECT_EQ(c->LastFailureReason(), FromUtf8(k.reason));
  }
  EXPECT_TRUE(HasLine(debug.Lines(), "POLEDRV Other: OpenService rc=106 ext=10001: " + cases[2].reason))
      << Joined(debug.Lines());

  // The dispatch face answers the same.
  VARIANT value;
  DISPPARAMS none{};
  ASSERT_EQ(c->Invoke(dispid::LastFailureReason, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr),
            S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(BstrView(value.bstrVal), FromUtf8(cases[2].reason));
  VariantClear(&value);
}

TEST_F(FailureReason, AClosedControlAndAnUnclaimedDeviceSayWhatToCallFirst) {
  RegisterServer();
  WriteKR412("COM5");
  Control c;
  EXPECT_EQ(c->DisplayText("x", DISP_DT_NORMAL), OPOS_E_CLOSED);
  EXPECT_EQ(c->LastFailureReasonUtf8(), "the control has no device open: call Open first");

  ASSERT_EQ(c->Open("KR412"), OPOS_SUCCESS);
  // A call that succeeds leaves the last failure's reason as it was.
  EXPECT_EQ(c->LastFailureReasonUtf8(), "the control has no device open: call Open first");
  EXPECT_EQ(c->DisplayText("x", DISP_DT_NORMAL), OPOS_E_NOTCLAIMED);
  EXPECT_EQ(c->LastFailureReasonUtf8(), "the device is not claimed: call ClaimDevice first");
  c->SetNumber(NumberProperty::DeviceEnabled, 1);
  EXPECT_EQ(c->ResultCode(), OPOS_E_NOTCLAIMED);
  EXPECT_EQ(c->LastFailureReasonUtf8(), "the device is not claimed: call ClaimDevice first");
  // A failure whose site gives no words replaces the reason with none.
  c->SetNumber(NumberProperty::Rows, 4);
  EXPECT_EQ(c->ResultCode(), OPOS_E_ILLEGAL);
  EXPECT_EQ(c->LastFailureReasonUtf8(), "");

  // The service object's reason comes through its DirectIO command, which
  // leaves its result codes to the call they belong to.
  EXPECT_EQ(c->ClaimDevice(1000), OPOS_E_FAILURE);
  int32_t code = 0;
  std::u16string reason;
  EXPECT_EQ(c->DirectIO(POLEDRV_DIO_FAILURE_REASON, &code, &reason), OPOS_SUCCESS);
  EXPECT_EQ(code, OPOS_E_FAILURE);
  EXPECT_EQ(reason, u"COM5 is not mapped to a device: run `serialports scan`");
}

TEST_F(FailureReason, AComNameWithoutADevice) {
  RegisterServer();
  WriteKR412("COM5");
  Control c;
  ASSERT_EQ(c->Open(u"KR412"), OPOS_SUCCESS);
  DebugCapture debug;
  EXPECT_EQ(c->ClaimDevice(1000), OPOS_E_FAILURE);
  EXPECT_EQ(c->ResultCodeExtended(), 10004);
  const std::string reason = "COM5 is not mapped to a device: run `serialports scan`";
  EXPECT_EQ(c->LastFailureReasonUtf8(), reason);
  EXPECT_TRUE(HasLine(debug.Lines(), "POLEDRV KR412: ClaimDevice rc=111 ext=10004: " + reason))
      << Joined(debug.Lines());
}

// A device file of the dialout group, the application run by a user who is
// not in it. The tests run as root: the application is a child that drops
// to nobody and reports what it met.
TEST_F(FailureReason, ADeviceFileTheUserMayNotOpen) {
  const std::string why = testsupport::WhyNoUnprivilegedCase();
  ASSERT_TRUE(why.empty()) << why;
  RegisterServer();
  WriteKR412("COM3");
  const std::string device = testsupport::MakeDialoutDevice(dir_, 3);
  ASSERT_FALSE(device.empty());

  const testsupport::NobodyRun run = testsupport::RunAsNobody([](std::string* out) {
    std::string& report = *out;
    {
      DebugCapture debug;
      ILineDisplayControl* c = nullptr;
      CreateLineDisplayControl(&c);
      report += std::to_string(c->Open(u"KR412")) + "\n";
      const int32_t claimed = c->ClaimDevice(1000);
      report += std::to_string(claimed) + " " + std::to_string(c->ResultCodeExtended()) + "\n";
      report += c->LastFailureReasonUtf8() + "\n";
      c->Release();
      report += Joined(debug.Lines());
    }
    return 0;
  });
  const std::string& report = run.report;
  ASSERT_EQ(run.exitCode, 0) << "the child could not become nobody";
  const std::string reason = "permission denied on " + device +
                             ": add the user to the dialout group (`sudo adduser nobody dialout`, then log in again)";
  EXPECT_EQ(report.rfind("0\n111 10004\n" + reason + "\n", 0), 0u) << report;
  EXPECT_NE(report.find("POLEDRV KR412: ClaimDevice rc=111 ext=10004: " + reason + "\n"), std::string::npos) << report;
}

// Another live program holds the display: poledisplay has claimed it.
TEST_F(FailureReason, APortHeldByAnotherProgram) {
  RegisterServer();
  WriteKR412("COM7");
  polesim::PtyOptions options;
  options.com = 7;
  options.stateDir = dir_ + "/sim";
  polesim::PtyDisplay sim(polesim::DefaultSettings(polesim::Model::KR412), options);

  // poledisplay claims the display and keeps it while its input is open.
  testsupport::Child holder(cotest::BuildDir() + "/bin/poledisplay", {"--script", "-"});
  ASSERT_GT(holder.pid(), 0);
  ASSERT_NO_FATAL_FAILURE(holder.Send("Open \"KR412\"\nClaimDevice 1000\n"));
  EXPECT_EQ(holder.ReadLine(), "Open rc=0 ext=0");
  EXPECT_EQ(holder.ReadLine(), "ClaimDevice rc=0 ext=0");

  Control c;
  ASSERT_EQ(c->Open(u"KR412"), OPOS_SUCCESS);
  DebugCapture debug;
  // A timeout of 0 tries the port once.
  EXPECT_EQ(c->ClaimDevice(0), OPOS_E_FAILURE);
  EXPECT_EQ(c->ResultCodeExtended(), 10004);
  const std::string reason = "COM7 (" + sim.DevicePath() + ") is in use by process " + std::to_string(holder.pid()) +
                             " (poledisplay): release the display there or end that program";
  EXPECT_EQ(c->LastFailureReasonUtf8(), reason);
  EXPECT_TRUE(HasLine(debug.Lines(), "POLEDRV KR412: ClaimDevice rc=111 ext=10004: " + reason))
      << Joined(debug.Lines());

  // poledisplay closes the device and ends.
  std::string out, err;
  ASSERT_EQ(holder.Finish(&out, &err), 0) << err;
  EXPECT_EQ(c->ClaimDevice(1000), OPOS_SUCCESS) << "the port is free once its holder let go";
  EXPECT_EQ(c->Close(), OPOS_SUCCESS);
}

}  // namespace
