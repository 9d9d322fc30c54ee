// A small host for the end-to-end tests of the Windows build: built for
// Linux and for Windows from this one source, it drives POLEDRV the way an
// application and a control object do, so that wine_tests.sh can compare
// the bytes a simulated display receives under Wine with those of the same
// run on Linux.
//
//   com_test_host control DEVICE   the control object's path: it creates the
//                                  service object by the ProgID of the device
//                                  entry and calls it through IDispatch
//   com_test_host claim DEVICE     open, claim, one line of text, release,
//                                  close: the port as the claim finds it
//   com_test_host dispatch DEVICE  the steps of tests/windows/test.vbs,
//                                  late-bound on the service object itself
//   com_test_host presence DEVICE COMn  (Windows) the port leaves and
//                                  rejoins SERIALCOMM while claimed
//   com_test_host absent           POLEDRV.POSLDisplay cannot be created
//   com_test_host present          POLEDRV.POSLDisplay can be created
//
// Each step prints one line; the exit status is 0 when every step gave the
// result expected of it, 1 otherwise (the line of the first that did not
// says so), 2 for a wrong command line. Status events are printed as
// "event N" lines as they arrive.
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "com/activation.h"
#include "com/automation.h"
#include "lineDisplayControl.h"
#include "registry/registry.h"
#include "sys/text.h"
#include "sys/time.h"

using namespace host;
using linedisplay::ILineDisplayControl;
using linedisplay::NumberProperty;
using linedisplay::StringProperty;

namespace {

constexpr char16_t kProgId[] = u"POLEDRV.POSLDisplay";

// OPOS values the steps use.
constexpr int32_t kSuccess = 0;
constexpr int32_t kMarqueeNone = 0;
constexpr int32_t kMarqueeLeft = 3;
constexpr int32_t kMarqueeInit = 5;
constexpr int32_t kPowerUnknown = 2000;
constexpr int32_t kPowerOnline = 2001;
constexpr int32_t kPowerOffline = 2003;
// Property indexes of the service object's own property methods.
constexpr int32_t kIndexDeviceEnabled = 3;
constexpr int32_t kIndexResultCode = 6;
constexpr int32_t kIndexPowerState = 14;
constexpr int32_t kIndexCharacterSet = 5001;
constexpr int32_t kIndexDeviceName = 1000003;

// How long a status event may take: several passes of the status monitor
// (200 ms each) on a machine that other builds keep busy.
constexpr int kEventWaitMs = 10000;
// How long a hardware marquee is left running before it is stopped.
constexpr uint32_t kMarqueeRunMs = 300;

std::string Narrow(std::u16string_view text) { return Utf16ToUtf8(text); }

// Status events, from whatever thread they arrive on.
class Events {
 public:
  void Add(int32_t status) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(status);
    }
    std::printf("event %d\n", static_cast<int>(status));
    std::fflush(stdout);
  }
  // Waits (bounded) until status has arrived since the given count.
  bool WaitFor(int32_t status, size_t since) {
    for (int waited = 0; waited <= kEventWaitMs; waited += 20) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = since; i < seen_.size(); ++i) {
          if (seen_[i] == status) return true;
        }
      }
      Sleep(20);
    }
    return false;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<int32_t> seen_;
};

// One step: its name, what it gave and whether that was expected.
class Steps {
 public:
  bool Check(const std::string& name, int64_t got, int64_t expected) {
    std::string line = name + ": " + std::to_string(got);
    if (got != expected) {
      line += " (expected " + std::to_string(expected) + ")";
      failed_ = true;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return got == expected;
  }
  void Note(const std::string& name, const std::string& value) {
    std::printf("%s: %s\n", name.c_str(), value.c_str());
    std::fflush(stdout);
  }
  void Fail(const std::string& why) {
    std::printf("FAILED: %s\n", why.c_str());
    std::fflush(stdout);
    failed_ = true;
  }
  int Status() const { return failed_ ? 1 : 0; }

 private:
  bool failed_ = false;
};

// ---- Through the control object ----

int RunControl(const std::u16string& device) {
  Steps steps;
  Events events;
  ILineDisplayControl* display = nullptr;
  if (FAILED(CreateLineDisplayControl(&display)) || !display) {
    steps.Fail("the control object could not be created");
    return steps.Status();
  }
  display->SetStatusUpdateHandler([&events](int32_t status) { events.Add(status); });
  auto number = [&](NumberProperty p, int32_t value, const char* name) {
    display->SetNumber(p, value);
    return steps.Check(name, display->ResultCode(), kSuccess);
  };

  if (steps.Check("Open", display->Open(device), kSuccess) &&
      steps.Check("ClaimDevice", display->ClaimDevice(1000), kSuccess)) {
    steps.Note("CharacterSetList", Narrow(display->GetString(StringProperty::CharacterSetList)));
    steps.Note("ScreenModeList", Narrow(display->GetString(StringProperty::ScreenModeList)));
    number(NumberProperty::PowerNotify, 1, "PowerNotify");
    number(NumberProperty::DeviceEnabled, 1, "DeviceEnabled");
    steps.Check("DisplayText", display->DisplayText(u"Hello from POLEDRV", 0), kSuccess);
    steps.Check("DisplayTextAt", display->DisplayTextAt(1, 2, u"Total 12.50", 0), kSuccess);

    // A marquee of one row across the display, which this display scrolls
    // itself: its commands are sent once, whatever the timing.
    const int32_t columns = display->GetNumber(NumberProperty::DeviceColumns);
    steps.Check("CreateWindow", display->CreateWindow(0, 0, 1, columns, 1, columns * 2), kSuccess);
    number(NumberProperty::MarqueeType, kMarqueeInit, "MarqueeType init");
    steps.Check("DisplayText marquee",
                display->DisplayText(u"Today only: two coffees for the price of one", 0), kSuccess);
    number(NumberProperty::MarqueeType, kMarqueeLeft, "MarqueeType left");
    Sleep(kMarqueeRunMs);
    number(NumberProperty::MarqueeType, kMarqueeNone, "MarqueeType none");
    steps.Check("DestroyWindow", display->DestroyWindow(), kSuccess);

    // Character sets: a Western table, then a double-byte one.
    number(NumberProperty::CharacterSet, 1252, "CharacterSet 1252");
    steps.Check("ClearText", display->ClearText(), kSuccess);
    steps.Check("DisplayText 1252", display->DisplayText(u"Gr\u00fc\u00dfe \u00e0 5\u20ac", 0), kSuccess);
    number(NumberProperty::CharacterSet, 932, "CharacterSet 932");
    steps.Check("DisplayText 932", display->DisplayTextAt(1, 0, u"\u30ab\u30ca \u6f22\u5b57", 0), kSuccess);

    steps.Check("ReleaseDevice", display->ReleaseDevice(), kSuccess);
  }
  steps.Check("Close", display->Close(), kSuccess);
  steps.Note("events", std::to_string(events.Count()));
  display->SetStatusUpdateHandler(nullptr);
  display->Release();
  return steps.Status();
}

int RunClaim(const std::u16string& device) {
  Steps steps;
  ILineDisplayControl* display = nullptr;
  if (FAILED(CreateLineDisplayControl(&display)) || !display) {
    steps.Fail("the control object could not be created");
    return steps.Status();
  }
  if (steps.Check("Open", display->Open(device), kSuccess) &&
      steps.Check("ClaimDevice", display->ClaimDevice(1000), kSuccess)) {
    display->SetNumber(NumberProperty::DeviceEnabled, 1);
    steps.Check("DeviceEnabled", display->ResultCode(), kSuccess);
    steps.Check("DisplayText", display->DisplayText(u"Found by its port", 0), kSuccess);
    steps.Check("ReleaseDevice", display->ReleaseDevice(), kSuccess);
  }
  steps.Check("Close", display->Close(), kSuccess);
  display->Release();
  return steps.Status();
}

// The port of COMn leaves SERIALCOMM and comes back while the display is
// claimed: the status monitor reports it gone (2003) and back (2001), and
// text reaches the display again afterwards. Run on a display whose power
// state follows its presence alone (a KR605 at version 102).
int RunPresence(const std::u16string& device, const std::string& comName) {
  Steps steps;
  Events events;
  const std::string serialComm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
  // The value that lists the port, found by its data.
  std::string valueName;
  {
    HKEY key = nullptr;
    if (RegOpenKey(HKEY_LOCAL_MACHINE, serialComm, KEY_READ, &key) == ERROR_SUCCESS) {
      for (DWORD i = 0; valueName.empty(); ++i) {
        char name[256];
        DWORD length = sizeof name;
        uint8_t data[256];
        DWORD size = sizeof data;
        if (RegEnumValue(key, i, name, &length, nullptr, data, &size) != ERROR_SUCCESS) break;
        if (RegSzToUtf8(data, size) == comName) valueName.assign(name, length);
      }
      RegCloseKey(key);
    }
  }
  if (valueName.empty()) {
    steps.Fail(comName + " is not listed under " + serialComm);
    return steps.Status();
  }

  ILineDisplayControl* display = nullptr;
  if (FAILED(CreateLineDisplayControl(&display)) || !display) {
    steps.Fail("the control object could not be created");
    return steps.Status();
  }
  display->SetStatusUpdateHandler([&events](int32_t status) { events.Add(status); });
  if (steps.Check("Open", display->Open(device), kSuccess) &&
      steps.Check("ClaimDevice", display->ClaimDevice(1000), kSuccess)) {
    display->SetNumber(NumberProperty::PowerNotify, 1);
    display->SetNumber(NumberProperty::DeviceEnabled, 1);
    steps.Check("DisplayText", display->DisplayText(u"Before", 0), kSuccess);

    size_t since = events.Count();
    HKEY key = nullptr;
    LONG removed = RegOpenKey(HKEY_LOCAL_MACHINE, serialComm, KEY_SET_VALUE, &key);
    if (removed == ERROR_SUCCESS) {
      removed = RegDeleteValue(key, valueName);
      RegCloseKey(key);
    }
    steps.Check("SERIALCOMM entry removed", removed, ERROR_SUCCESS);
    steps.Check("event offline", events.WaitFor(kPowerOffline, since), true);
    steps.Check("PowerState offline", display->GetNumber(NumberProperty::PowerState), kPowerOffline);

    since = events.Count();
    steps.Check("SERIALCOMM entry restored",
                RegSetString(HKEY_LOCAL_MACHINE, serialComm, valueName, comName), ERROR_SUCCESS);
    steps.Check("event online", events.WaitFor(kPowerOnline, since), true);
    steps.Check("PowerState online", display->GetNumber(NumberProperty::PowerState), kPowerOnline);
    steps.Check("DisplayText after", display->DisplayText(u"After", 0), kSuccess);
    steps.Check("ReleaseDevice", display->ReleaseDevice(), kSuccess);
  }
  steps.Check("Close", display->Close(), kSuccess);
  // Left listed whatever happened, for the steps that follow.
  RegSetString(HKEY_LOCAL_MACHINE, serialComm, valueName, comName);
  display->SetStatusUpdateHandler(nullptr);
  display->Release();
  return steps.Status();
}

// ---- Late-bound on the service object, as the script client ----

// What a script hands to OpenService: an object with the five callbacks by
// name, reached through IDispatch only.
// It lives on the stack of its run.
class Sink final : public ComObject<Sink, IDispatch, ComLifetime::Owned, IID_IDispatch> {
 public:
  explicit Sink(Events& events) : events_(events) {}

  HRESULT HOST_COMCALL GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT HOST_COMCALL GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT HOST_COMCALL GetIDsOfNames(REFIID, const OLECHAR* const* names, UINT count, LCID,
                                     DISPID* dispids) override {
    static const std::u16string_view kNames[] = {u"SOData", u"SODirectIO", u"SOError",
                                                 u"SOOutputComplete", u"SOStatusUpdate"};
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      dispids[i] = DISPID_UNKNOWN;
      for (DISPID id = 0; id < 5; ++id) {
        if (i == 0 && names[i] && kNames[id] == names[i]) dispids[i] = id + 1;
      }
      if (dispids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT HOST_COMCALL Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                              UINT*) override {
    if (member == kStatusUpdate && params && params->cArgs == 1) {
      VARIANT status;
      if (SUCCEEDED(VariantChangeType(&status, &params->rgvarg[0], 0, VT_I4))) events_.Add(status.lVal);
    }
    return S_OK;
  }

 private:
  static constexpr DISPID kStatusUpdate = 5;
  Events& events_;
};

// Calls a member of an IDispatch by name with the arguments in their
// declared order; the result, if any, in *result.
HRESULT CallByName(IDispatch* object, const char16_t* name, std::vector<VARIANT> args,
                   VARIANT* result) {
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params;
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  params.cArgs = static_cast<UINT>(reversed.size());
  VARIANT ignored;
  hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                      &params, result ? result : &ignored, nullptr, nullptr);
  VariantClear(&ignored);
  for (VARIANT& v : args) VariantClear(&v);
  return hr;
}

int RunDispatch(const std::u16string& device) {
  Steps steps;
  Events events;
  Sink sink(events);
  CLSID clsid;
  IDispatch* so = nullptr;
  if (!steps.Check("CLSIDFromProgID", CLSIDFromProgID(kProgId, &clsid), S_OK) ||
      !steps.Check("CoCreateInstance",
                   CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                    reinterpret_cast<void**>(&so)),
                   S_OK)) {
    return steps.Status();
  }
  // A method whose long result is its result code.
  auto code = [&](const char* label, const char16_t* name, std::vector<VARIANT> args) {
    VARIANT result;
    const HRESULT hr = CallByName(so, name, std::move(args), &result);
    if (!steps.Check(std::string(label) + " HRESULT", hr, S_OK)) return false;
    const bool ok = steps.Check(label, result.vt == VT_I4 ? result.lVal : -1, kSuccess);
    VariantClear(&result);
    return ok;
  };
  auto number = [&](int32_t index) {
    VARIANT result;
    CallByName(so, u"GetPropertyNumber", {MakeVariantI4(index)}, &result);
    const int32_t value = result.vt == VT_I4 ? result.lVal : -1;
    VariantClear(&result);
    return value;
  };
  auto setNumber = [&](const char* label, int32_t index, int32_t value) {
    steps.Check(label, CallByName(so, u"SetPropertyNumber", {MakeVariantI4(index), MakeVariantI4(value)}, nullptr), S_OK);
    steps.Check(std::string(label) + " ResultCode", number(kIndexResultCode), kSuccess);
  };

  VARIANT sinkArgument;
  sinkArgument.vt = VT_DISPATCH;
  sinkArgument.pdispVal = &sink;
  sink.AddRef();
  if (code("OpenService", u"OpenService",
           {MakeVariantBstr(u"LineDisplay"), MakeVariantBstr(device), sinkArgument}) &&
      code("ClaimDevice", u"ClaimDevice", {MakeVariantI4(1000)})) {
    setNumber("DeviceEnabled", kIndexDeviceEnabled, 1);
    code("DisplayText Latin", u"DisplayText", {MakeVariantBstr(u"Latin text, plain"), MakeVariantI4(0)});
    setNumber("CharacterSet 1252", kIndexCharacterSet, 1252);
    code("DisplayText 1252", u"DisplayText", {MakeVariantBstr(u"Gr\u00f6\u00dfe: 5 \u20ac"), MakeVariantI4(0)});
    steps.Check("ResultCode", number(kIndexResultCode), kSuccess);
    // The status monitor settles the power state on its first pass.
    int32_t power = number(kIndexPowerState);
    for (int waited = 0; power == kPowerUnknown && waited < kEventWaitMs; waited += 20) {
      Sleep(20);
      power = number(kIndexPowerState);
    }
    steps.Check("PowerState", power, kPowerOnline);

    VARIANT name;
    steps.Check("GetPropertyString HRESULT",
                CallByName(so, u"GetPropertyString", {MakeVariantI4(kIndexDeviceName)}, &name), S_OK);
    steps.Check("DeviceName", name.vt == VT_BSTR && BstrView(name.bstrVal) == device, true);
    VariantClear(&name);

    // The in-out arguments by reference, as a script passes its variables.
    VARIANT data = MakeVariantI4(7);
    VARIANT text = MakeVariantBstr(u"passed by reference");
    VARIANT dataRef, textRef;
    dataRef.vt = VT_BYREF | VT_VARIANT;
    dataRef.pvarVal = &data;
    textRef.vt = VT_BYREF | VT_VARIANT;
    textRef.pvarVal = &text;
    code("DirectIO", u"DirectIO", {MakeVariantI4(0), dataRef, textRef});
    steps.Check("DirectIO data", data.vt == VT_I4 ? data.lVal : -1, 7);
    steps.Check("DirectIO text",
                text.vt == VT_BSTR && BstrView(text.bstrVal) == u"passed by reference", true);
    VariantClear(&data);
    VariantClear(&text);

    code("ReleaseDevice", u"ReleaseDevice", {});
  }
  code("CloseService", u"CloseService", {});
  so->Release();
  steps.Check("events", static_cast<int64_t>(events.Count()), 0);
  return steps.Status();
}

// Whether POLEDRV.POSLDisplay can be created by a program of this bitness:
// not after unregistration, yes while a server of this bitness is
// registered. (The ProgID itself may stay while the server of the other
// bitness is registered.)
int RunCreation(bool expected) {
  Steps steps;
  CLSID clsid;
  const HRESULT hr = CLSIDFromProgID(kProgId, &clsid);
  steps.Note("CLSIDFromProgID", SUCCEEDED(hr) ? "found" : "not found");
  bool created = false;
  if (SUCCEEDED(hr)) {
    IDispatch* so = nullptr;
    created = SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                         reinterpret_cast<void**>(&so)));
    if (so) so->Release();
  }
  steps.Check("created", created, expected);
  return steps.Status();
}

int Usage() {
  std::fprintf(stderr,
               "usage: com_test_host control DEVICE | claim DEVICE | dispatch DEVICE |\n"
               "       com_test_host presence DEVICE COMn | absent | present\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  const bool withDevice =
      command == "control" || command == "claim" || command == "dispatch" || command == "presence";
  if ((withDevice && argc < 3) || (command == "presence" && argc != 4)) return Usage();
  if (FAILED(CoInitialize())) {
    std::fprintf(stderr, "com_test_host: COM could not be initialised\n");
    return 1;
  }
  int status = 2;
  const std::u16string device = withDevice ? Utf8ToUtf16(argv[2]) : std::u16string();
  if (command == "control") status = RunControl(device);
  else if (command == "claim") status = RunClaim(device);
  else if (command == "dispatch") status = RunDispatch(device);
  else if (command == "presence") status = RunPresence(device, argv[3]);
  else if (command == "absent") status = RunCreation(false);
  else if (command == "present") status = RunCreation(true);
  else status = Usage();
  CoUninitialize();
  return status;
}
