// CPOSLDisplay linked in directly: COM identity, aggregation, the dispatch
// side, the result frame, the methods without device work and the event
// channel.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "com/connection_points.h"
#include "core/opos.h"
#include "core/poslDisplay.h"
#include "core/server.h"
#include "core_test_support.h"
#include "sys/debug.h"

using namespace host;

namespace {

ComPtr<IPOSLDisplay> NewDisplay() {
  ComPtr<IPOSLDisplay> display;
  EXPECT_EQ(CPOSLDisplay::CreateInstance(nullptr, IID_IPOSLDisplay, display.PutVoid()), S_OK);
  return display;
}

CPOSLDisplay& Object(const ComPtr<IPOSLDisplay>& display) {
  return *static_cast<CPOSLDisplay*>(display.Get());
}

struct Method {
  const char16_t* name;
  DISPID id;
};

const Method kMethods[] = {
    {u"OpenService", 1},        {u"CloseService", 2},        {u"ClaimDevice", 3},
    {u"ReleaseDevice", 4},      {u"CheckHealth", 5},         {u"DirectIO", 6},
    {u"DisplayText", 7},        {u"DisplayTextAt", 8},       {u"ClearText", 9},
    {u"ScrollText", 10},        {u"SetDescriptor", 11},      {u"ClearDescriptors", 12},
    {u"RefreshWindow", 13},     {u"ReadCharacterAtCursor", 14}, {u"DefineGlyph", 15},
    {u"GetPropertyNumber", 16}, {u"SetPropertyNumber", 17},  {u"GetPropertyString", 18},
    {u"SetPropertyString", 19}, {u"COFreezeEvents", 20},     {u"CreateWindow", 21},
    {u"DestroyWindow", 22},     {u"StatusUpdateEvent", 23},  {u"CompareFirmwareVersion", 24},
    {u"ResetStatistics", 25},   {u"RetrieveStatistics", 26}, {u"UpdateFirmware", 27},
    {u"UpdateStatistics", 28},  {u"DisplayBitmap", 29},      {u"SetBitmap", 30},
};

TEST(CoreTypeLibrary, ThirtyMethodsInSlotOrderWithTheirDispids) {
  ASSERT_EQ(kIPOSLDisplayInfo.members.size(), 30u);
  for (size_t i = 0; i < 30; ++i) {
    const MemberInfo& m = kIPOSLDisplayInfo.members[i];
    EXPECT_EQ(m.name, kMethods[i].name);
    EXPECT_EQ(m.id, kMethods[i].id);
    EXPECT_EQ(m.help, u"method " + std::u16string(m.name));
  }
  EXPECT_EQ(kPOLEDRVLibInfo.lcid, 0x0409u);
  EXPECT_EQ(kPOLEDRVLibInfo.help, u"POLEDRV 1.0 Type Library");
  EXPECT_EQ(kPOSLDisplayClassInfo.defaultInterface, &kIPOSLDisplayInfo);
  EXPECT_EQ(kIPOSLDisplayInfo.help, u"IPOSLDisplay Interface");
  EXPECT_TRUE(kIPOSLDisplayEventsInfo.members.empty());
}

TEST(CoreObject, GetIDsOfNamesAnswersEveryMethod) {
  auto display = NewDisplay();
  for (const Method& m : kMethods) {
    DISPID id = -7;
    const OLECHAR* names[] = {m.name};
    EXPECT_EQ(display->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, m.id);
  }
  const OLECHAR* unknown[] = {u"SOStatusUpdate"};
  DISPID id = 0;
  EXPECT_EQ(display->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

// Each interface answers the same IUnknown; only the four interfaces exist.
TEST(CoreObject, QueryInterfaceIdentity) {
  auto display = NewDisplay();
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(display.As(IID_IUnknown, &unknown), S_OK);
  const IID answered[] = {IID_IUnknown, IID_IPOSLDisplay, IID_IDispatch, IID_IConnectionPointContainer};
  for (const IID& iid : answered) {
    ComPtr<IUnknown> p;
    ASSERT_EQ(display.As(iid, &p), S_OK) << GuidToString(iid);
    ComPtr<IUnknown> back;
    ASSERT_EQ(p.As(IID_IUnknown, &back), S_OK);
    EXPECT_EQ(back.Get(), unknown.Get());
  }
  ComPtr<IUnknown> dispatch, posl;
  display.As(IID_IDispatch, &dispatch);
  display.As(IID_IPOSLDisplay, &posl);
  EXPECT_EQ(dispatch.Get(), posl.Get());  // the dispatch side of the dual interface

  const IID refused[] = {DIID__IPOSLDisplayEvents, IID_IClassFactory, IID_IConnectionPoint,
                         IID_IEnumConnectionPoints, CLSID_POSLDisplay, IID_NULL};
  for (const IID& iid : refused) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(display->QueryInterface(iid, &p), E_NOINTERFACE) << GuidToString(iid);
    EXPECT_EQ(p, nullptr);
  }
}

TEST(CoreObject, ConnectionPointContainerIsEmpty) {
  auto display = NewDisplay();
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(display.As(IID_IConnectionPointContainer, &container), S_OK);
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(DIID__IPOSLDisplayEvents, point.Put()), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(point);
  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.Put()), S_OK);
  IConnectionPoint* next[2] = {};
  ULONG fetched = 5;
  EXPECT_EQ(points->Next(2, next, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(next[0], nullptr);
}

TEST(CoreObject, LifetimeWritesDebugLinesAndHoldsTheModule) {
  const long before = TheApp().LockCount();
  DebugCapture capture;
  {
    auto display = NewDisplay();
    EXPECT_EQ(TheApp().LockCount(), before + 1);
    EXPECT_EQ(Object(display).refCount, 1u);
    display->AddRef();
    EXPECT_EQ(display->Release(), 1u);
  }
  EXPECT_EQ(TheApp().LockCount(), before);
  const std::vector<std::string> expected = {"CPOSLDisplay::CPOSLDisplay(): c-tor",
                                             "CPOSLDisplay::CPOSLDisplay(): d-tor"};
  EXPECT_EQ(capture.Lines(), expected);
}

// An outer object that aggregates the display and counts its references.
class Outer final : public IUnknown {
 public:
  HRESULT HOST_COMCALL QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(iid, object);
  }
  ULONG HOST_COMCALL AddRef() override { return ++refs; }
  ULONG HOST_COMCALL Release() override { return --refs; }
  ULONG refs = 1;
  IUnknown* inner = nullptr;
};

TEST(CoreObject, AggregationDelegatesToTheOuterObject) {
  Outer outer;
  void* p = nullptr;
  EXPECT_EQ(CPOSLDisplay::CreateInstance(&outer, IID_IPOSLDisplay, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(CPOSLDisplay::CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  EXPECT_EQ(outer.refs, 1u);

  IPOSLDisplay* display = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IPOSLDisplay, reinterpret_cast<void**>(&display)), S_OK);
  // The interface's references go to the outer object.
  EXPECT_EQ(outer.refs, 2u);
  IUnknown* identity = nullptr;
  ASSERT_EQ(display->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  display->Release();
  EXPECT_EQ(outer.refs, 1u);

  const long before = TheApp().LockCount();
  EXPECT_EQ(outer.inner->Release(), 0u);
  EXPECT_EQ(TheApp().LockCount(), before - 1);
}

TEST(CoreObject, NewObjectStartsEmpty) {
  auto display = NewDisplay();
  CPOSLDisplay& o = Object(display);
  EXPECT_FALSE(o.Claimed);
  EXPECT_FALSE(o.DeviceEnabled);
  EXPECT_EQ(o.ResultCode, 0);
  EXPECT_EQ(o.State, 0);
  EXPECT_TRUE(o.DeviceName.empty());
  EXPECT_EQ(o.eventSink.dispatch, nullptr);
  EXPECT_FALSE(o.composeLock);
  EXPECT_FALSE(o.portBusy.IsSet());
  // No monitor runs, so the object can go without waiting.
  EXPECT_TRUE(o.monitorExited);
}

// ---- Methods without device work ----

struct NoDeviceWork {
  const char* name;
  HRESULT (*call)(IPOSLDisplay*, int32_t* rc);
  bool writesRc;           // pRC set to 0
  bool setsResultCode;     // ResultCode set to 0
  bool clearsExtended;     // ResultCodeExtended set to 0
};

const NoDeviceWork kNoDeviceWork[] = {
    {"CheckHealth", [](IPOSLDisplay* d, int32_t* rc) { return d->CheckHealth(2, rc); }, true, true, false},
    {"COFreezeEvents", [](IPOSLDisplay* d, int32_t* rc) { return d->COFreezeEvents(VARIANT_TRUE, rc); }, true,
     true, false},
    {"DirectIO",
     [](IPOSLDisplay* d, int32_t* rc) {
       int32_t data = 5;
       BSTR s = nullptr;
       return d->DirectIO(9, &data, &s, rc);
     },
     true, true, false},
    {"ResetStatistics", [](IPOSLDisplay* d, int32_t* rc) { return d->ResetStatistics(nullptr, rc); }, true, true,
     true},
    {"UpdateStatistics", [](IPOSLDisplay* d, int32_t* rc) { return d->UpdateStatistics(nullptr, rc); }, false,
     false, false},
    {"StatusUpdateEvent", [](IPOSLDisplay* d, int32_t*) { return d->StatusUpdateEvent(2001); }, false, false,
     false},
    {"DefineGlyph", [](IPOSLDisplay* d, int32_t* rc) { return d->DefineGlyph(1, nullptr, rc); }, true, true,
     false},
    {"SetDescriptor", [](IPOSLDisplay* d, int32_t* rc) { return d->SetDescriptor(1, 1, rc); }, true, true, true},
    {"ClearDescriptors", [](IPOSLDisplay* d, int32_t* rc) { return d->ClearDescriptors(rc); }, true, true, false},
    {"SetBitmap", [](IPOSLDisplay* d, int32_t* rc) { return d->SetBitmap(1, nullptr, 10, -2, -2, rc); }, true,
     true, true},
    {"CompareFirmwareVersion",
     [](IPOSLDisplay* d, int32_t* rc) { return d->CompareFirmwareVersion(nullptr, rc); }, false, true, false},
};

TEST(CoreObject, MethodsWithoutDeviceWorkAnswerAsTheirTablesSay) {
  for (const NoDeviceWork& m : kNoDeviceWork) {
    SCOPED_TRACE(m.name);
    auto display = NewDisplay();
    CPOSLDisplay& o = Object(display);
    o.ResultCode = 106;
    o.ResultCodeExtended = 10009;
    o.FreezeEvents = false;
    o.CheckHealthText = u"kept";
    int32_t rc = -1;
    EXPECT_EQ(m.call(display.Get(), &rc), S_OK);
    EXPECT_EQ(rc, m.writesRc ? 0 : -1);
    EXPECT_EQ(o.ResultCode, m.setsResultCode ? 0 : 106);
    EXPECT_EQ(o.ResultCodeExtended, m.clearsExtended ? 0 : 10009);
    EXPECT_FALSE(o.FreezeEvents);
    EXPECT_EQ(o.CheckHealthText, u"kept");
  }
}

TEST(CoreObject, DirectIOHandsItsArgumentsBack) {
  auto display = NewDisplay();
  int32_t data = 1234;
  BSTR text = SysAllocString(u"as it came");
  const BSTR before = text;
  int32_t rc = -1;
  EXPECT_EQ(display->DirectIO(77, &data, &text, &rc), S_OK);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(data, 1234);
  EXPECT_EQ(text, before);
  EXPECT_EQ(BstrView(text), u"as it came");
  SysFreeString(text);
}

TEST(CoreObject, RetrieveStatisticsGivesANullString) {
  auto display = NewDisplay();
  Object(display).ResultCode = 111;
  BSTR buffer = reinterpret_cast<BSTR>(&buffer);  // whatever the caller's variable held
  EXPECT_EQ(display->RetrieveStatistics(&buffer), S_OK);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(Object(display).ResultCode, 111);
}

// ---- Result frame and entry checks ----

TEST(CoreObject, EntryChecksRefuseInOrder) {
  auto display = NewDisplay();
  CPOSLDisplay& o = Object(display);
  BSTR text = SysAllocString(u"x");
  int32_t rc = -1;

  // Not claimed: 103, returned as the status as well.
  EXPECT_EQ(display->ClearText(&rc), 103);
  EXPECT_EQ(rc, 103);
  EXPECT_EQ(display->DisplayText(text, 0, &rc), 103);
  EXPECT_EQ(display->CreateWindow(0, 0, 1, 1, 1, 1, &rc), 103);
  EXPECT_EQ(o.ResultCode, 103);
  EXPECT_EQ(display->SetPropertyNumber(3, 1), 103);
  EXPECT_EQ(o.ResultCode, 103);
  EXPECT_FALSE(o.DeviceEnabled);

  // Claimed, not enabled: 105.
  o.Claimed = true;
  EXPECT_EQ(display->ClearText(&rc), 105);
  EXPECT_EQ(display->DisplayText(text, 0, &rc), 105);
  EXPECT_EQ(display->CreateWindow(0, 0, 1, 1, 1, 1, &rc), 105);
  EXPECT_EQ(rc, 105);

  // A marquee running in the current window: 106 with the method's own
  // extended code, which then stays until something clears it.
  o.DeviceEnabled = true;
  o.ResultCodeExtended = 0;
  o.MarqueeType = o.windows[0].MarqueeType = 3;
  EXPECT_EQ(display->ClearText(&rc), 106);
  EXPECT_EQ(o.ResultCodeExtended, opos::EXT_CLEARTEXT_MARQUEE);
  EXPECT_EQ(display->DisplayText(text, 0, &rc), 106);
  EXPECT_EQ(o.ResultCodeExtended, opos::EXT_DISPLAYTEXT_MARQUEE);
  EXPECT_EQ(rc, 106);
  int32_t ok = -1;
  EXPECT_EQ(display->CheckHealth(0, &ok), S_OK);
  EXPECT_EQ(o.ResultCodeExtended, opos::EXT_DISPLAYTEXT_MARQUEE);
  SysFreeString(text);
}

// ---- Dispatch side ----

TEST(CoreObject, InvokeRoundTripsDirectIO) {
  auto display = NewDisplay();
  int32_t data = -5;
  BSTR text = SysAllocString(u"payload");
  const BSTR before = text;
  VARIANT result;
  ASSERT_EQ(coretest::InvokeDirectIO(display.Get(), 42, &data, &text, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 0);
  EXPECT_EQ(data, -5);
  EXPECT_EQ(text, before);
  EXPECT_EQ(BstrView(text), u"payload");
  SysFreeString(text);
}

TEST(CoreObject, InvokeRetrieveStatisticsGivesANullString) {
  auto display = NewDisplay();
  DISPPARAMS none;
  VARIANT result = MakeVariantI4(9);
  ASSERT_EQ(display->Invoke(26, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(result.bstrVal, nullptr);
  EXPECT_EQ(SysStringLen(result.bstrVal), 0u);
  // Read as a property, as Automation clients do.
  ASSERT_EQ(display->Invoke(26, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  VariantClear(&result);
}

TEST(CoreObject, InvokeConvertsTheBooleanOfCOFreezeEvents) {
  auto display = NewDisplay();
  VARIANT freeze = MakeVariantBstr(u"True");
  DISPPARAMS params{&freeze, nullptr, 1, 0};
  VARIANT result;
  Object(display).ResultCode = 106;
  ASSERT_EQ(display->Invoke(20, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.lVal, 0);
  EXPECT_EQ(Object(display).ResultCode, 0);
  EXPECT_FALSE(Object(display).FreezeEvents);
  VariantClear(&freeze);
  UINT argErr = 9;
  EXPECT_EQ(display->Invoke(20, IID_NULL, 0, DISPATCH_METHOD, nullptr, &result, nullptr, &argErr),
            DISP_E_BADPARAMCOUNT);
}

// ---- Event channel ----

// A control object's dispatch side as far as events need it.
class Sink final : public ComObject<Sink, IDispatch, ComLifetime::Owned, IID_IDispatch> {
 public:
  struct Call {
    DISPID id;
    IID iid;
    LCID lcid;
    WORD flags;
    UINT cArgs;
    UINT cNamed;
    VARTYPE vt;
    int32_t value;
    bool hadResult;
    bool hadExcepInfo;
    bool hadArgErr;
  };

  HRESULT HOST_COMCALL GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT HOST_COMCALL GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT HOST_COMCALL GetIDsOfNames(REFIID iid, const OLECHAR* const* names, UINT count, LCID lcid, DISPID* ids) override {
    lookups.push_back({std::u16string(names[0]), count, lcid, iid == IID_NULL});
    struct Known {
      const char16_t* name;
      DISPID id;
    } known[] = {{u"SOData", 11}, {u"SODirectIO", 12}, {u"SOStatusUpdate", 14}, {u"SOOutputComplete", 15}};
    for (const Known& k : known) {
      if (names[0] == std::u16string_view(k.name)) {
        ids[0] = k.id;
        return S_OK;
      }
    }
    ids[0] = DISPID_UNKNOWN;  // "SOError" is not answered
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT HOST_COMCALL Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* excep, UINT* argErr) override {
    Call c{id, iid, lcid, flags, params->cArgs, params->cNamedArgs, VT_EMPTY, 0, result != nullptr,
           excep != nullptr, argErr != nullptr};
    if (params->cArgs > 0) {
      c.vt = params->rgvarg[0].vt;
      c.value = params->rgvarg[0].lVal;
    }
    calls.push_back(c);
    return E_FAIL;  // ignored by the service object
  }

  struct Lookup {
    std::u16string name;
    UINT count;
    LCID lcid;
    bool nullIid;
  };
  std::vector<Lookup> lookups;
  std::vector<Call> calls;
};

TEST(CoreEvents, BindLooksUpTheFiveNames) {
  auto display = NewDisplay();
  CPOSLDisplay& o = Object(display);
  Sink sink;
  o.BindEventSink(&sink);
  ASSERT_EQ(sink.lookups.size(), 5u);
  const char16_t* order[] = {u"SOData", u"SODirectIO", u"SOError", u"SOStatusUpdate", u"SOOutputComplete"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(sink.lookups[i].name, order[i]);
    EXPECT_EQ(sink.lookups[i].count, 1u);
    EXPECT_EQ(sink.lookups[i].lcid, 0x0800u);
    EXPECT_TRUE(sink.lookups[i].nullIid);
  }
  EXPECT_EQ(o.eventSink.dispatch, &sink);
  EXPECT_EQ(o.eventSink.soData, 11);
  EXPECT_EQ(o.eventSink.soDirectIO, 12);
  EXPECT_EQ(o.eventSink.soError, 0);  // the failed lookup leaves 0, not DISPID_UNKNOWN
  EXPECT_EQ(o.eventSink.soStatusUpdate, 14);
  EXPECT_EQ(o.eventSink.soOutputComplete, 15);
  EXPECT_EQ(sink.References(), 1u);  // held without a reference
}

TEST(CoreEvents, FireStatusUpdateInvokesTheSinkOnce) {
  auto display = NewDisplay();
  CPOSLDisplay& o = Object(display);
  Sink sink;
  o.BindEventSink(&sink);
  o.FireStatusUpdate(2003);
  ASSERT_EQ(sink.calls.size(), 1u);
  const Sink::Call& c = sink.calls[0];
  EXPECT_EQ(c.id, 14);
  EXPECT_EQ(c.iid, IID_NULL);
  EXPECT_EQ(c.lcid, 0x0400u);
  EXPECT_EQ(c.flags, DISPATCH_METHOD);
  EXPECT_EQ(c.cArgs, 1u);
  EXPECT_EQ(c.cNamed, 0u);
  EXPECT_EQ(c.vt, VT_I4);
  EXPECT_EQ(c.value, 2003);
  EXPECT_TRUE(c.hadResult);
  EXPECT_FALSE(c.hadExcepInfo);
  EXPECT_FALSE(c.hadArgErr);

  // FreezeEvents does not hold events back.
  o.FreezeEvents = true;
  o.FireStatusUpdate(2001);
  ASSERT_EQ(sink.calls.size(), 2u);
  EXPECT_EQ(sink.calls[1].value, 2001);
}

TEST(CoreEvents, NothingHappensWithoutASink) {
  auto display = NewDisplay();
  CPOSLDisplay& o = Object(display);
  o.FireStatusUpdate(2001);  // never bound

  Sink sink;
  o.BindEventSink(&sink);
  o.BindEventSink(nullptr);
  EXPECT_EQ(sink.lookups.size(), 5u);  // no lookups on a null sink
  EXPECT_EQ(o.eventSink.soStatusUpdate, 0);
  o.FireStatusUpdate(2002);
  EXPECT_TRUE(sink.calls.empty());
}

// The status monitor's handshake: the destructor waits for a running monitor.
TEST(CoreObject, StopStatusMonitorWaitsForTheMonitor) {
  auto display = NewDisplay();
  CPOSLDisplay& o = Object(display);
  o.monitorRun = true;
  o.monitorExited = false;
  std::thread monitor([&o] {
    while (o.monitorRun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    o.monitorExited = true;
  });
  int32_t rc = -1;
  EXPECT_EQ(display->CloseService(&rc), S_OK);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(o.monitorExited);
  EXPECT_FALSE(o.monitorRun);
  monitor.join();
}

// ---- Module ----

TEST(CoreServer, ClassFactoryIsCreatedOnceAndCountsLocks) {
  ComPtr<IClassFactory> first, second;
  ASSERT_EQ(TheApp().GetClassObject(CLSID_POSLDisplay, IID_IClassFactory, first.PutVoid()), S_OK);
  ASSERT_EQ(TheApp().GetClassObject(CLSID_POSLDisplay, IID_IClassFactory, second.PutVoid()), S_OK);
  EXPECT_EQ(first.Get(), second.Get());
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(TheApp().GetClassObject(IID_IPOSLDisplay, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);

  ASSERT_EQ(TheApp().CanUnloadNow(), S_OK);
  first->LockServer(true);
  EXPECT_EQ(TheApp().CanUnloadNow(), S_FALSE);
  first->LockServer(false);
  {
    ComPtr<IDispatch> object;
    ASSERT_EQ(first->CreateInstance(nullptr, IID_IDispatch, object.PutVoid()), S_OK);
    EXPECT_EQ(TheApp().CanUnloadNow(), S_FALSE);
  }
  EXPECT_EQ(TheApp().CanUnloadNow(), S_OK);
}

}  // namespace
