// The control object as hosts meet it: its own answers on a closed device,
// finding and creating the service object, forwarding and result codes, its
// dispatch identifiers, and status updates from any thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "com/activation.h"
#include "com/automation.h"
#include "control_test_support.h"
#include "device_fixture.h"
#include "lineDisplayControl.h"
#include "support/test_support.h"

using namespace host;
using namespace linedisplay;

namespace {

using cotest::Control;

class ControlObject : public cotest::RegistryFixture {};

TEST_F(ControlObject, AClosedControlAnswersEveryCallWithClosed) {
  Control c;
  // Leave another code behind first, so that each call must set its own.
  ASSERT_EQ(c->Open(u"Missing"), OPOS_E_NOEXIST);

  const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
      {"Close", [&] { return c->Close(); }},
      {"ClaimDevice", [&] { return c->ClaimDevice(1000); }},
      {"ReleaseDevice", [&] { return c->ReleaseDevice(); }},
      {"CheckHealth", [&] { return c->CheckHealth(1); }},
      {"DirectIO", [&] { int32_t d = 0; std::u16string s; return c->DirectIO(1, &d, &s); }},
      {"DisplayText", [&] { return c->DisplayText(u"x", 0); }},
      {"DisplayTextAt", [&] { return c->DisplayTextAt(0, 0, u"x", 0); }},
      {"ClearText", [&] { return c->ClearText(); }},
      {"ScrollText", [&] { return c->ScrollText(1, 1); }},
      {"SetDescriptor", [&] { return c->SetDescriptor(0, 1); }},
      {"ClearDescriptors", [&] { return c->ClearDescriptors(); }},
      {"RefreshWindow", [&] { return c->RefreshWindow(0); }},
      {"ReadCharacterAtCursor", [&] { int32_t ch = 0; return c->ReadCharacterAtCursor(&ch); }},
      {"DefineGlyph", [&] { return c->DefineGlyph(1, u""); }},
      {"CreateWindow", [&] { return c->CreateWindow(0, 0, 1, 20, 1, 20); }},
      {"DestroyWindow", [&] { return c->DestroyWindow(); }},
      {"CompareFirmwareVersion", [&] { int32_t r = 0; return c->CompareFirmwareVersion(u"f", &r); }},
      {"ResetStatistics", [&] { return c->ResetStatistics(u""); }},
      {"RetrieveStatistics", [&] { std::u16string s; return c->RetrieveStatistics(&s); }},
      {"UpdateFirmware", [&] { return c->UpdateFirmware(u"f"); }},
      {"UpdateStatistics", [&] { return c->UpdateStatistics(u""); }},
      {"DisplayBitmap", [&] { return c->DisplayBitmap(u"f", 0, 0, 0); }},
      {"SetBitmap", [&] { return c->SetBitmap(1, u"f", 0, 0, 0); }},
      {"SetNumber", [&] { c->SetNumber(NumberProperty::DeviceEnabled, 1); return c->ResultCode(); }},
  };
  for (const auto& [name, call] : calls) {
    ASSERT_EQ(c->Open(u"Missing"), OPOS_E_NOEXIST);
    EXPECT_EQ(call(), OPOS_E_CLOSED) << name;
    EXPECT_EQ(c->ResultCode(), OPOS_E_CLOSED) << name;
    EXPECT_EQ(c->ResultCodeExtended(), 0) << name;
  }

  ASSERT_EQ(c->Open(u"Missing"), OPOS_E_NOEXIST);
  EXPECT_EQ(c->GetNumber(NumberProperty::DeviceRows), 0);
  EXPECT_EQ(c->ResultCode(), OPOS_E_CLOSED);
  ASSERT_EQ(c->Open(u"Missing"), OPOS_E_NOEXIST);
  EXPECT_EQ(c->GetString(StringProperty::DeviceName), u"");
  EXPECT_EQ(c->ResultCode(), OPOS_E_CLOSED);
  EXPECT_EQ(c->GetNumber(NumberProperty::State), OPOS_S_CLOSED);
}

TEST_F(ControlObject, OpenAnswersForDevicesThatCannotBeOpened) {
  RegisterServer();
  WriteDevice("NoProgId", "", {{"DeviceModel", "KR412"}});
  WriteDevice("UnknownProgId", "No.Such.Server.1");
  // A ProgID whose class has no server module.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, "Orphan.Server\\CLSID", "",
                         "{0F0E0D0C-0B0A-0908-0706-050403020100}"),
            ERROR_SUCCESS);
  WriteDevice("OrphanProgId", "Orphan.Server");
  WriteDevice("Parent\\Child", "POLEDRV.POSLDisplay.1");

  const struct {
    std::u16string name;
    int32_t code;
  } cases[] = {
      {u"Missing", OPOS_E_NOEXIST},
      {u"", OPOS_E_NOEXIST},
      {u"Parent\\Child", OPOS_E_NOEXIST},  // a path, not a device name
      {u"NoProgId", OPOS_E_NOSERVICE},
      {u"UnknownProgId", OPOS_E_NOSERVICE},
      {u"OrphanProgId", OPOS_E_NOSERVICE},
  };
  Control c;
  for (const auto& k : cases) {
    EXPECT_EQ(c->Open(k.name), k.code) << std::string(k.name.begin(), k.name.end());
    EXPECT_EQ(c->ResultCode(), k.code);
    EXPECT_EQ(c->ResultCodeExtended(), 0);
    EXPECT_EQ(c->GetNumber(NumberProperty::State), OPOS_S_CLOSED);
  }
}

TEST_F(ControlObject, OpenTakesTheServiceObjectsRefusal) {
  RegisterServer();
  // The version-independent ProgID creates the service object, which
  // accepts only the ProgIDs it knows in the device key.
  WriteDevice("Other", "POLEDRV.POSLDisplay", {{"DeviceModel", "KR412"}});
  Control c;
  EXPECT_EQ(c->Open(u"Other"), 106);
  EXPECT_EQ(c->ResultCodeExtended(), 10001);
  EXPECT_EQ(c->GetNumber(NumberProperty::State), OPOS_S_CLOSED);
  EXPECT_EQ(c->Close(), OPOS_E_CLOSED);
}

TEST_F(ControlObject, OpenForwardCloseAndOpenAnotherDevice) {
  RegisterServer();
  WriteDevice("First", "POLEDRV.POSLDisplay.1", {{"DeviceModel", "KR412"}});
  WriteDevice("Second", "POLEDRV.POSLDisplay.1", {{"DeviceModel", "KR412"}});
  Control c;
  ASSERT_EQ(c->Open(u"First"), OPOS_SUCCESS);
  EXPECT_EQ(c->ResultCode(), OPOS_SUCCESS);
  EXPECT_EQ(c->GetNumber(NumberProperty::State), 2);
  EXPECT_EQ(c->GetString(StringProperty::DeviceName), u"First");
  EXPECT_NE(c->GetString(StringProperty::ServiceObjectDescription), u"");
  EXPECT_EQ(c->GetNumber(NumberProperty::DeviceWindows), 4);

  // Opening an open control is refused and changes nothing.
  EXPECT_EQ(c->Open(u"Second"), OPOS_E_ILLEGAL);
  EXPECT_EQ(c->GetString(StringProperty::DeviceName), u"First");

  // Methods and property writes go to the service object, with its codes.
  EXPECT_EQ(c->CheckHealth(1), OPOS_SUCCESS);
  int32_t data = 42;
  std::u16string text = u"as it came";
  EXPECT_EQ(c->DirectIO(7, &data, &text), OPOS_SUCCESS);
  EXPECT_EQ(data, 42);
  EXPECT_EQ(text, u"as it came");
  c->SetNumber(NumberProperty::Rows, 4);  // read-only in the service object
  EXPECT_EQ(c->ResultCode(), OPOS_E_ILLEGAL);
  c->SetNumber(NumberProperty::DeviceEnabled, 1);  // not claimed
  EXPECT_EQ(c->ResultCode(), 103);
  EXPECT_EQ(c->GetNumber(NumberProperty::DeviceEnabled), 0);
  c->SetNumber(NumberProperty::MarqueeRepeatWait, 50);
  EXPECT_EQ(c->ResultCode(), OPOS_SUCCESS);
  EXPECT_EQ(c->GetNumber(NumberProperty::MarqueeRepeatWait), 100);

  EXPECT_EQ(c->Close(), OPOS_SUCCESS);
  EXPECT_EQ(c->GetNumber(NumberProperty::State), OPOS_S_CLOSED);
  EXPECT_EQ(c->Close(), OPOS_E_CLOSED);

  ASSERT_EQ(c->Open(u"Second"), OPOS_SUCCESS);
  EXPECT_EQ(c->GetString(StringProperty::DeviceName), u"Second");
  // Released with the device still open: the control closes it and lets go
  // of the service object, whose library is then unused.
  c.Drop();
  EXPECT_TRUE(testsupport::Eventually([] {
    CoFreeUnusedLibraries();
    return LoadedServerCount() == 0;
  })) << LoadedServerCount() << " server libraries still loaded";
}

// Late-bound hosts: the members by name and DISPID.
TEST_F(ControlObject, DispatchIdentifiersOfTheHostInterface) {
  const struct {
    const char16_t* name;
    DISPID id;
  } fixed[] = {
      {u"CapPowerReporting", 12}, {u"DeviceEnabled", 17}, {u"PowerNotify", 20},
      {u"ResultCode", 22}, {u"ResultCodeExtended", 23}, {u"ServiceObjectDescription", 27},
      {u"DeviceDescription", 29}, {u"ClaimDevice", 32}, {u"Close", 35}, {u"Open", 37},
      {u"CharacterSet", 57}, {u"CharacterSetList", 58}, {u"CurrentWindow", 60},
      {u"DeviceColumns", 65}, {u"DeviceDescriptors", 66}, {u"DeviceRows", 67},
      {u"MarqueeRepeatWait", 71}, {u"MarqueeType", 72}, {u"MarqueeUnitWait", 73},
      {u"ClearText", 81}, {u"CreateWindow", 82}, {u"DestroyWindow", 83}, {u"DisplayText", 84},
      {u"DisplayTextAt", 85}, {u"DisplayBitmap", 91}, {u"BlinkRate", 100},
      {u"MapCharacterSet", 113}, {u"ScreenMode", 116}, {u"ScreenModeList", 117},
  };
  Control c;
  for (const auto& f : fixed) {
    DISPID id = 0;
    EXPECT_EQ(c->GetIDsOfNames(IID_NULL, &f.name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, f.id);
  }
  // The names the service object looks up on the dispatch it is handed.
  for (const char16_t* name : {u"SOData", u"SODirectIO", u"SOError", u"SOStatusUpdate", u"SOOutputComplete"}) {
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(c->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_NE(id, DISPID_UNKNOWN);
  }
}

TEST_F(ControlObject, DispatchCallsByIdentifier) {
  RegisterServer();
  WriteDevice("Pole", "POLEDRV.POSLDisplay.1", {{"DeviceModel", "KR412"}});
  Control c;
  VARIANT name = MakeVariantBstr(u"Pole");
  DISPPARAMS args{&name, nullptr, 1, 0};
  VARIANT result;
  ASSERT_EQ(c->Invoke(37, IID_NULL, 0, DISPATCH_METHOD, &args, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 0);
  VariantClear(&name);

  DISPPARAMS none;
  ASSERT_EQ(c->Invoke(29, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(BstrView(result.bstrVal)).substr(0, 6), u"KR412[");
  VariantClear(&result);

  // DeviceEnabled takes a boolean; unclaimed, the service object refuses it.
  VARIANT on = MakeVariantBool(true);
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS putArgs{&on, &put, 1, 1};
  ASSERT_EQ(c->Invoke(17, IID_NULL, 0, DISPATCH_PROPERTYPUT, &putArgs, nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(c->Invoke(22, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.lVal, 103);

  ASSERT_EQ(c->Invoke(35, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.lVal, 0);
  ASSERT_EQ(c->Invoke(35, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.lVal, OPOS_E_CLOSED);
}

// A host's event sink: counts StatusUpdateEvent invokes.
class Sink final : public ComObject<Sink, IDispatch, ComLifetime::Owned, IID_IDispatch> {
 public:
  HRESULT HOST_COMCALL GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT HOST_COMCALL GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT HOST_COMCALL GetIDsOfNames(REFIID, const OLECHAR* const*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT HOST_COMCALL Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (member == 5 && params && params->cArgs == 1 && params->rgvarg[0].vt == VT_I4) {
      last = params->rgvarg[0].lVal;
      ++count;
    }
    return S_OK;
  }
  std::atomic<int> count{0};
  std::atomic<int32_t> last{0};
};

// The service object's side of the event channel: Invoke by the DISPIDs it
// looked up, from its own threads.
TEST_F(ControlObject, StatusUpdatesReachTheHostOneAtATimeFromAnyThread) {
  Control c;
  const OLECHAR* name = u"SOStatusUpdate";
  DISPID statusUpdate = DISPID_UNKNOWN;
  ASSERT_EQ(c->GetIDsOfNames(IID_NULL, &name, 1, 0, &statusUpdate), S_OK);

  std::atomic<int> inHandler{0}, overlapped{0}, received{0};
  c->SetStatusUpdateHandler([&](int32_t status) {
    if (++inHandler > 1) ++overlapped;
    if (status >= 2001 && status <= 2004) ++received;
    std::this_thread::yield();
    --inHandler;
  });
  Sink sink;
  c->SetEventSink(&sink);

  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        VARIANT status = MakeVariantI4(2001 + (t + i) % 4);
        DISPPARAMS args{&status, nullptr, 1, 0};
        c->Invoke(statusUpdate, IID_NULL, 0, DISPATCH_METHOD, &args, nullptr, nullptr, nullptr);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(received, kThreads * kEach);
  EXPECT_EQ(overlapped, 0);
  EXPECT_EQ(sink.count, kThreads * kEach);

  c->SetEventSink(nullptr);
  EXPECT_EQ(sink.References(), 1u);
}

TEST_F(ControlObject, TheOtherServiceCallbacksAreAnsweredAndChangeNothing) {
  Control c;
  auto id = [&](const OLECHAR* name) {
    DISPID d = DISPID_UNKNOWN;
    EXPECT_EQ(c->GetIDsOfNames(IID_NULL, &name, 1, 0, &d), S_OK);
    return d;
  };
  int events = 0;
  c->SetStatusUpdateHandler([&](int32_t) { ++events; });

  VARIANT one = MakeVariantI4(1);
  DISPPARAMS single{&one, nullptr, 1, 0};
  EXPECT_EQ(c->Invoke(id(u"SOData"), IID_NULL, 0, DISPATCH_METHOD, &single, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(c->Invoke(id(u"SOOutputComplete"), IID_NULL, 0, DISPATCH_METHOD, &single, nullptr, nullptr, nullptr), S_OK);

  int32_t data = 9;
  BSTR text = SysAllocString(u"kept");
  VARIANT dio[3];
  dio[2] = MakeVariantI4(3);
  dio[1].vt = VT_BYREF | VT_I4;
  dio[1].plVal = &data;
  dio[0].vt = VT_BYREF | VT_BSTR;
  dio[0].pbstrVal = &text;
  DISPPARAMS dioArgs{dio, nullptr, 3, 0};
  EXPECT_EQ(c->Invoke(id(u"SODirectIO"), IID_NULL, 0, DISPATCH_METHOD, &dioArgs, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(data, 9);
  EXPECT_EQ(std::u16string(BstrView(text)), u"kept");
  SysFreeString(text);

  int32_t response = 12;
  VARIANT err[4];
  err[3] = MakeVariantI4(111);
  err[2] = MakeVariantI4(0);
  err[1] = MakeVariantI4(1);
  err[0].vt = VT_BYREF | VT_I4;
  err[0].plVal = &response;
  DISPPARAMS errArgs{err, nullptr, 4, 0};
  EXPECT_EQ(c->Invoke(id(u"SOError"), IID_NULL, 0, DISPATCH_METHOD, &errArgs, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(response, 12);
  EXPECT_EQ(events, 0);
}

}  // namespace
