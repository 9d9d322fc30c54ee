// The control object's work: finding and creating the service object,
// forwarding methods and properties, keeping the result codes and passing
// status updates on to the host.
#include "oposLineDisplay.h"

#include <array>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include <cstdio>

#include "com/activation.h"
#include "poledrv_version.h"
#include "registry/registry.h"
#include "sys/debug.h"
#include "sys/module.h"
#include "sys/text.h"

using namespace host;

namespace linedisplay {

namespace {

constexpr char kDeviceKeyRoot[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\";
constexpr char16_t kDeviceClass[] = u"LineDisplay";

constexpr int32_t kServiceResultCode = 6;
constexpr int32_t kServiceResultCodeExtended = 7;

constexpr char kClosedReason[] = "the control has no device open: call Open first";

// The command that registers POLEDRV. On Linux it is installed beside the
// control object, and the command names it there, so that it works as
// typed (regsvr takes a bare file name from the current folder); on
// Windows it lies wherever it was copied to.
std::string RegisterCommand() {
#ifdef _WIN32
  return "regsvr32 \"FOLDER\\POLEDRV.dll\"";
#else
  const std::string self = ModuleFileName(reinterpret_cast<const void*>(&CreateLineDisplayControl));
  const std::string library = "libPOLEDRV.so." POLEDRV_SOVERSION;
  return "regsvr " + (self.empty() ? library : ModuleDirectory(self) + "/" + library);
#endif
}

// Why the service object's class could not be created, after "the service
// object ... of the device entry ...".
std::string CreationFailure(REFCLSID clsid, HRESULT hr) {
  std::string library;
  RegGetString(HKEY_CLASSES_ROOT, "CLSID\\" + GuidToString(clsid) + "\\InprocServer32", "", &library);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  switch (hr) {
    case REGDB_E_CLASSNOTREG:
      return "has no library registered: register it again with `" + RegisterCommand() + "`";
    case CO_E_DLLNOTFOUND:
      return "cannot be loaded from " + library + ": install it again, or register it where it is with `regsvr`";
    case CO_E_ERRORINDLL: return "cannot be created: " + library + " is no service object library";
    default: return "cannot be created from " + library + " (error " + code + ")";
  }
}

int32_t AsLong(const VARIANT& v) {
  VARIANT converted;
  if (FAILED(VariantChangeType(&converted, &v, 0, VT_I4))) return 0;
  return converted.lVal;
}

std::u16string TakeText(VARIANT& v) {
  std::u16string text;
  if (v.vt == VT_BSTR) text = BstrView(v.bstrVal);
  VariantClear(&v);
  return text;
}

}  // namespace

// The arguments of one late-bound call, kept in the reverse order that
// DISPPARAMS wants. Owns its strings and references; by-reference slots
// point at the caller's storage. Held in place: a call allocates nothing
// for its argument list.
class COPOSLineDisplay::Args {
 public:
  Args() = default;
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  ~Args() {
    for (size_t i = 0; i < count_; ++i) VariantClear(&values_[kCapacity - count_ + i]);
  }

  Args& Long(int32_t value) { return Push(MakeVariantI4(value)); }
  Args& Text(std::u16string_view text) { return Push(MakeVariantBstr(text)); }
  Args& Dispatch(IDispatch* object) {
    VARIANT v;
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    object->AddRef();
    return Push(v);
  }
  Args& LongRef(int32_t* target) {
    VARIANT v;
    v.vt = VT_BYREF | VT_I4;
    v.plVal = target;
    return Push(v);
  }
  Args& TextRef(BSTR* target) {
    VARIANT v;
    v.vt = VT_BYREF | VT_BSTR;
    v.pbstrVal = target;
    return Push(v);
  }

  DISPPARAMS Params() {
    DISPPARAMS p;
    p.rgvarg = count_ == 0 ? nullptr : &values_[kCapacity - count_];
    p.cArgs = static_cast<UINT>(count_);
    return p;
  }

 private:
  // The most arguments any method of the interface takes (CreateWindow: 6).
  static constexpr size_t kCapacity = 8;

  // Filled from the end, so that the last pushed comes first.
  Args& Push(VARIANT v) {
    if (count_ == kCapacity) std::abort();  // a method with more arguments than the interface has
    values_[kCapacity - 1 - count_] = v;
    ++count_;
    return *this;
  }
  std::array<VARIANT, kCapacity> values_;
  size_t count_ = 0;
};

namespace {

// Event handlers running on this thread (of any control). A handler runs on
// the service object's monitor thread, which a call on another thread may
// be waiting for: a Close from there must not wait for that call.
thread_local int deliveringEvents = 0;

}  // namespace

// An opened service object: its dispatch interface (one reference), the
// DISPIDs looked up so far, and the calls under way on it. The counts and
// the close request belong to the control's serviceMutex_.
struct COPOSLineDisplay::Service {
  explicit Service(IDispatch* d) : dispatch(d) {}
  IDispatch* dispatch;
  std::mutex idsMutex;
  // Keyed by the member names this object calls, all string literals: a
  // call looks its identifier up without building a string.
  std::unordered_map<std::u16string_view, DISPID> ids;
  int calls = 0;
  bool closeWhenIdle = false;
};

// One call on the control: keeps the control alive (a handler may drop its
// last reference meanwhile) and the open service object with it, counted
// as in use so that a Close elsewhere waits for the call or leaves the
// close to it.
class COPOSLineDisplay::Use {
 public:
  explicit Use(COPOSLineDisplay& control) : control_(control) {
    control_.AddRef();
    std::lock_guard<std::mutex> lock(control_.serviceMutex_);
    service_ = control_.service_;
    if (service_) ++service_->calls;
  }
  ~Use() {
    if (service_) control_.EndUse(service_);
    control_.Release();
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  explicit operator bool() const { return service_ != nullptr; }
  Service& operator*() const { return *service_; }

 private:
  COPOSLineDisplay& control_;
  std::shared_ptr<Service> service_;
};

COPOSLineDisplay::~COPOSLineDisplay() {
  // Every call holds a reference: none is under way here.
  if (service_) Close();
  if (sink_) sink_->Release();
}

HRESULT COPOSLineDisplay::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT COPOSLineDisplay::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT COPOSLineDisplay::GetIDsOfNames(REFIID iid, const OLECHAR* const* names, UINT count,
                                        LCID, DISPID* dispids) {
  return DispatchGetIDsOfNames(kLineDisplayControlInfo, iid, names, count, dispids);
}

HRESULT COPOSLineDisplay::Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  return DispatchInvoke(kLineDisplayControlInfo, this, member, iid, flags, params, result,
                        excepInfo, argErr);
}

bool COPOSLineDisplay::CallService(Service& service, const char16_t* name, Args& args,
                                   VARIANT* result) {
  DISPID id = DISPID_UNKNOWN;
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(service.idsMutex);
    auto found = service.ids.find(name);
    if (found != service.ids.end()) {
      id = found->second;
      known = true;
    }
  }
  if (!known) {
    if (FAILED(service.dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id))) return false;
    std::lock_guard<std::mutex> lock(service.idsMutex);
    service.ids.emplace(name, id);
  }
  DISPPARAMS params = args.Params();
  VARIANT ignored;
  const HRESULT hr = service.dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                              &params, result ? result : &ignored, nullptr, nullptr);
  if (!result) VariantClear(&ignored);
  return SUCCEEDED(hr);
}

int32_t COPOSLineDisplay::ServiceNumber(Service& service, int32_t index) {
  Args args;
  args.Long(index);
  VARIANT value;
  if (!CallService(service, u"GetPropertyNumber", args, &value)) return 0;
  const int32_t number = AsLong(value);
  VariantClear(&value);
  return number;
}

int32_t COPOSLineDisplay::Finish(int32_t code, int32_t extended) {
  std::lock_guard<std::mutex> lock(serviceMutex_);
  resultCode_ = code;
  resultCodeExtended_ = extended;
  return code;
}

void COPOSLineDisplay::KeepReason(std::u16string reason) {
  std::lock_guard<std::mutex> lock(reasonMutex_);
  lastFailureReason_ = std::move(reason);
}

std::u16string COPOSLineDisplay::LastFailureReason() {
  std::lock_guard<std::mutex> lock(reasonMutex_);
  return lastFailureReason_;
}

int32_t COPOSLineDisplay::Fail(int32_t code, std::string_view call, std::string reason) {
  OutputDebugNotice("LineDisplay control: " + std::string(call) + " rc=" + std::to_string(code) + ": " + reason);
  KeepReason(Utf8ToUtf16(reason));
  return Finish(code, 0);
}

std::u16string COPOSLineDisplay::ServiceFailureReason(Service& service) {
  int32_t explained = 0;
  BSTR text = SysAllocString(std::u16string_view());
  Args args;
  args.Long(POLEDRV_DIO_FAILURE_REASON).LongRef(&explained).TextRef(&text);
  VARIANT ignored;
  VariantInit(&ignored);
  std::u16string reason;
  // A service object that does not know the command hands the empty text back.
  if (CallService(service, u"DirectIO", args, &ignored)) reason = BstrView(text);
  VariantClear(&ignored);
  SysFreeString(text);
  return reason;
}

int32_t COPOSLineDisplay::FinishFromService(Service& service, int32_t code, int32_t extended) {
  if (code != OPOS_SUCCESS) KeepReason(ServiceFailureReason(service));
  return Finish(code, extended);
}

int32_t COPOSLineDisplay::Forward(const char16_t* name, Args& args, VARIANT* retval,
                                  bool retvalIsCode) {
  Use use(*this);
  if (!use) return Fail(OPOS_E_CLOSED, Utf16ToUtf8(name), kClosedReason);
  VARIANT local;
  VARIANT* result = retval ? retval : &local;
  if (!CallService(*use, name, args, result)) {
    return Fail(OPOS_E_FAILURE, Utf16ToUtf8(name),
                "the service object did not take the call " + Utf16ToUtf8(name) + ": it is not one of a line display");
  }
  const int32_t code = retvalIsCode ? AsLong(*result) : ServiceNumber(*use, kServiceResultCode);
  if (!retval) VariantClear(&local);
  return FinishFromService(*use, code, ServiceNumber(*use, kServiceResultCodeExtended));
}

void COPOSLineDisplay::EndUse(const std::shared_ptr<Service>& service) {
  bool close = false;
  {
    std::lock_guard<std::mutex> lock(serviceMutex_);
    if (--service->calls == 0) {
      close = std::exchange(service->closeWhenIdle, false);
      callsEnded_.notify_all();
    }
  }
  // A handler closed the control while this call ran: the close it asked
  // for happens now, on this thread, with no call left on the object.
  if (close) CloseService(*service);
}

int32_t COPOSLineDisplay::CloseService(Service& service, int32_t* extended) {
  Args args;
  VARIANT result;
  int32_t code = OPOS_E_FAILURE;
  if (extended) *extended = 0;
  if (CallService(service, u"CloseService", args, &result)) {
    code = AsLong(result);
    VariantClear(&result);
    if (extended) *extended = ServiceNumber(service, kServiceResultCodeExtended);
  }
  ReleaseService(service);
  return code;
}

void COPOSLineDisplay::ReleaseService(Service& service) {
  std::exchange(service.dispatch, nullptr)->Release();
  // The service object's module may go once nothing of it is in use, so
  // that a rebuilt or re-registered server is loaded afresh on the next Open.
  CoFreeUnusedLibraries();
}

int32_t COPOSLineDisplay::Open(std::u16string_view deviceName) {
  const std::string name = Utf16ToUtf8(deviceName);
  const std::string quoted = "\"" + name + "\"";
  {
    std::unique_lock<std::mutex> lock(serviceMutex_);
    if (service_) {
      const std::string open = Utf16ToUtf8(deviceName_);
      lock.unlock();
      return Fail(OPOS_E_ILLEGAL, "Open", "the control has the device \"" + open + "\" open: Close it first");
    }
  }

  // A name is one key below LineDisplay; a path through it names no device.
  if (name.empty() || name.find('\\') != std::string::npos) {
    return Fail(OPOS_E_NOEXIST, "Open",
                quoted + " is no device name: give the name of a device entry (`polecfg list` shows them)");
  }
  const std::string keyPath = kDeviceKeyRoot + name;
  HKEY key = nullptr;
  const LONG found = RegOpenKey(HKEY_LOCAL_MACHINE, keyPath, KEY_READ, &key);
  if (found != ERROR_SUCCESS) {
    if (found != ERROR_FILE_NOT_FOUND)
      return Fail(OPOS_E_NOEXIST, "Open", "the registry cannot be read: " + RegErrorText(found));
    return Fail(OPOS_E_NOEXIST, "Open",
                "there is no device entry " + quoted + " in the registry " + RegistryDirectory() +
                    ": set it up with `polecfg setup --model MODEL --name " + name +
                    " --port COMn` (`polecfg list` shows the entries there are)");
  }
  RegCloseKey(key);

  std::string progId;
  if (RegGetString(HKEY_LOCAL_MACHINE, keyPath, "", &progId) != ERROR_SUCCESS || progId.empty()) {
    return Fail(OPOS_E_NOSERVICE, "Open",
                "the device entry " + quoted +
                    " names no service object (its default value is empty): write it again with `polecfg setup`");
  }
  const std::string service = "the service object \"" + progId + "\" of the device entry " + quoted;
  const std::u16string progId16 = Utf8ToUtf16(progId);
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(progId16.c_str(), &clsid))) {
    return Fail(OPOS_E_NOSERVICE, "Open",
                service + " is not registered in the registry " + RegistryDirectory() +
                    ": register POLEDRV with `" + RegisterCommand() + "`");
  }
  IDispatch* created = nullptr;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                      reinterpret_cast<void**>(&created));
  if (FAILED(hr) || !created) {
    CoFreeUnusedLibraries();
    return Fail(OPOS_E_NOSERVICE, "Open", service + " " + CreationFailure(clsid, hr));
  }
  // Not visible to other calls until it is open.
  auto opened = std::make_shared<Service>(created);

  Args args;
  args.Text(kDeviceClass).Text(deviceName).Dispatch(static_cast<IDispatch*>(this));
  VARIANT result;
  if (!CallService(*opened, u"OpenService", args, &result)) {
    // Something that cannot be opened is no service object of this class.
    ReleaseService(*opened);
    return Fail(OPOS_E_NOSERVICE, "Open", service + " is no line display service object: it does not take OpenService");
  }
  const int32_t code = AsLong(result);
  VariantClear(&result);
  const int32_t extended = ServiceNumber(*opened, kServiceResultCodeExtended);
  if (code != OPOS_SUCCESS) {
    // The reason is asked for before the service object goes.
    FinishFromService(*opened, code, extended);
    CloseService(*opened);
    return code;
  }
  {
    std::lock_guard<std::mutex> lock(serviceMutex_);
    if (!service_) {
      service_ = std::move(opened);
      deviceName_ = deviceName;
      resultCode_ = code;
      resultCodeExtended_ = extended;
      return code;
    }
  }
  // Another thread opened the control meanwhile; its device stays open.
  CloseService(*opened);
  return Fail(OPOS_E_ILLEGAL, "Open", "another thread opened the control meanwhile: Close it first");
}

int32_t COPOSLineDisplay::Close() {
  std::shared_ptr<Service> service;
  {
    std::unique_lock<std::mutex> lock(serviceMutex_);
    service = std::move(service_);
    if (!service) {
      lock.unlock();
      return Fail(OPOS_E_CLOSED, "Close", kClosedReason);
    }
    // From here on every new call is answered as closed. Calls already
    // under way on other threads end on the open object: an application
    // thread waits for them; an event handler, whose thread such a call
    // may be waiting for (a release stops the monitor that runs the
    // handler), leaves the close to the last of them.
    if (service->calls > 0 && deliveringEvents > 0) {
      service->closeWhenIdle = true;
      resultCode_ = OPOS_SUCCESS;
      resultCodeExtended_ = 0;
      return OPOS_SUCCESS;
    }
    callsEnded_.wait(lock, [&] { return service->calls == 0; });
  }
  int32_t extended = 0;
  const int32_t code = CloseService(*service, &extended);
  return Finish(code, extended);
}

int32_t COPOSLineDisplay::ClaimDevice(int32_t timeout) {
  Args args;
  args.Long(timeout);
  return Forward(u"ClaimDevice", args);
}

int32_t COPOSLineDisplay::ReleaseDevice() {
  Args args;
  return Forward(u"ReleaseDevice", args);
}

int32_t COPOSLineDisplay::CheckHealth(int32_t level) {
  Args args;
  args.Long(level);
  return Forward(u"CheckHealth", args);
}

int32_t COPOSLineDisplay::DirectIO(int32_t command, int32_t* data, std::u16string* string) {
  int32_t number = data ? *data : 0;
  BSTR text = SysAllocString(string ? std::u16string_view(*string) : std::u16string_view());
  Args args;
  args.Long(command).LongRef(&number).TextRef(&text);
  const int32_t code = Forward(u"DirectIO", args);
  if (data) *data = number;
  if (string) *string = BstrView(text);
  SysFreeString(text);
  return code;
}

int32_t COPOSLineDisplay::DisplayText(std::u16string_view data, int32_t attribute) {
  Args args;
  args.Text(data).Long(attribute);
  return Forward(u"DisplayText", args);
}

int32_t COPOSLineDisplay::DisplayTextAt(int32_t row, int32_t column, std::u16string_view data,
                                        int32_t attribute) {
  Args args;
  args.Long(row).Long(column).Text(data).Long(attribute);
  return Forward(u"DisplayTextAt", args);
}

int32_t COPOSLineDisplay::ClearText() {
  Args args;
  return Forward(u"ClearText", args);
}

int32_t COPOSLineDisplay::ScrollText(int32_t direction, int32_t units) {
  Args args;
  args.Long(direction).Long(units);
  return Forward(u"ScrollText", args);
}

int32_t COPOSLineDisplay::SetDescriptor(int32_t descriptor, int32_t attribute) {
  Args args;
  args.Long(descriptor).Long(attribute);
  return Forward(u"SetDescriptor", args);
}

int32_t COPOSLineDisplay::ClearDescriptors() {
  Args args;
  return Forward(u"ClearDescriptors", args);
}

int32_t COPOSLineDisplay::RefreshWindow(int32_t window) {
  Args args;
  args.Long(window);
  return Forward(u"RefreshWindow", args);
}

int32_t COPOSLineDisplay::ReadCharacterAtCursor(int32_t* character) {
  int32_t value = 0;
  Args args;
  args.LongRef(&value);
  const int32_t code = Forward(u"ReadCharacterAtCursor", args);
  if (character) *character = value;
  return code;
}

int32_t COPOSLineDisplay::DefineGlyph(int32_t glyphCode, std::u16string_view glyph) {
  Args args;
  args.Long(glyphCode).Text(glyph);
  return Forward(u"DefineGlyph", args);
}

int32_t COPOSLineDisplay::CreateWindow(int32_t viewportRow, int32_t viewportColumn,
                                       int32_t viewportHeight, int32_t viewportWidth,
                                       int32_t windowHeight, int32_t windowWidth) {
  Args args;
  args.Long(viewportRow).Long(viewportColumn).Long(viewportHeight).Long(viewportWidth);
  args.Long(windowHeight).Long(windowWidth);
  return Forward(u"CreateWindow", args);
}

int32_t COPOSLineDisplay::DestroyWindow() {
  Args args;
  return Forward(u"DestroyWindow", args);
}

int32_t COPOSLineDisplay::CompareFirmwareVersion(std::u16string_view firmwareFileName,
                                                 int32_t* result) {
  Args args;
  args.Text(firmwareFileName);
  VARIANT value;
  VariantInit(&value);
  const int32_t code = Forward(u"CompareFirmwareVersion", args, &value, false);
  if (result) *result = AsLong(value);
  VariantClear(&value);
  return code;
}

int32_t COPOSLineDisplay::ResetStatistics(std::u16string_view statisticsBuffer) {
  Args args;
  args.Text(statisticsBuffer);
  return Forward(u"ResetStatistics", args);
}

int32_t COPOSLineDisplay::RetrieveStatistics(std::u16string* statisticsBuffer) {
  Args args;
  VARIANT value;
  VariantInit(&value);
  const int32_t code = Forward(u"RetrieveStatistics", args, &value, false);
  std::u16string text = TakeText(value);
  if (statisticsBuffer) *statisticsBuffer = std::move(text);
  return code;
}

int32_t COPOSLineDisplay::UpdateFirmware(std::u16string_view firmwareFileName) {
  Args args;
  args.Text(firmwareFileName);
  return Forward(u"UpdateFirmware", args);
}

int32_t COPOSLineDisplay::UpdateStatistics(std::u16string_view statisticsBuffer) {
  Args args;
  args.Text(statisticsBuffer);
  // Its result code is the service object's ResultCode, not its retval.
  VARIANT value;
  VariantInit(&value);
  const int32_t code = Forward(u"UpdateStatistics", args, &value, false);
  VariantClear(&value);
  return code;
}

int32_t COPOSLineDisplay::DisplayBitmap(std::u16string_view fileName, int32_t width,
                                        int32_t alignmentX, int32_t alignmentY) {
  Args args;
  args.Text(fileName).Long(width).Long(alignmentX).Long(alignmentY);
  return Forward(u"DisplayBitmap", args);
}

int32_t COPOSLineDisplay::SetBitmap(int32_t bitmapNumber, std::u16string_view fileName,
                                    int32_t width, int32_t alignmentX, int32_t alignmentY) {
  Args args;
  args.Long(bitmapNumber).Text(fileName).Long(width).Long(alignmentX).Long(alignmentY);
  return Forward(u"SetBitmap", args);
}

int32_t COPOSLineDisplay::GetNumber(NumberProperty property) {
  Use use(*this);
  switch (property) {
    case NumberProperty::ResultCode: {
      std::lock_guard<std::mutex> lock(serviceMutex_);
      return resultCode_;
    }
    case NumberProperty::ResultCodeExtended: {
      std::lock_guard<std::mutex> lock(serviceMutex_);
      return resultCodeExtended_;
    }
    case NumberProperty::State:
      if (!use) return OPOS_S_CLOSED;
      break;
    default: break;
  }
  if (!use) {
    Fail(OPOS_E_CLOSED, "GetNumber", kClosedReason);
    return 0;
  }
  return ServiceNumber(*use, static_cast<int32_t>(property));
}

void COPOSLineDisplay::SetNumber(NumberProperty property, int32_t value) {
  Use use(*this);
  if (!use) {
    Fail(OPOS_E_CLOSED, "SetNumber", kClosedReason);
    return;
  }
  Args args;
  args.Long(static_cast<int32_t>(property)).Long(value);
  if (!CallService(*use, u"SetPropertyNumber", args, nullptr)) {
    Fail(OPOS_E_FAILURE, "SetNumber", "the service object did not take SetPropertyNumber: it is not one of a line display");
    return;
  }
  FinishFromService(*use, ServiceNumber(*use, kServiceResultCode), ServiceNumber(*use, kServiceResultCodeExtended));
}

std::u16string COPOSLineDisplay::GetString(StringProperty property) {
  Use use(*this);
  if (!use) {
    Fail(OPOS_E_CLOSED, "GetString", kClosedReason);
    return {};
  }
  Args args;
  args.Long(static_cast<int32_t>(property));
  VARIANT value;
  VariantInit(&value);
  if (!CallService(*use, u"GetPropertyString", args, &value)) return {};
  return TakeText(value);
}

void COPOSLineDisplay::SetStatusUpdateHandler(std::function<void(int32_t)> handler) {
  std::function<void(int32_t)> old;
  {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    old = std::exchange(handler_, std::move(handler));
  }
  // The old handler is destroyed outside the lock: it may own what takes it.
}

void COPOSLineDisplay::SetEventSink(IDispatch* sink) {
  if (sink) sink->AddRef();
  IDispatch* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    old = std::exchange(sink_, sink);
  }
  if (old) old->Release();
}

void COPOSLineDisplay::RaiseStatusUpdate(int32_t status) {
  // A control already on its way out tells nobody.
  if (!AddRefUnlessReleased()) return;
  // Events reach the host one at a time and in order, and no lock is held
  // while a handler runs: the thread that finds no delivery in progress
  // delivers, also what other threads queue meanwhile. The handler may call
  // the control, close it, raise another event or drop its last reference:
  // the reference above keeps the control alive until the delivery is over.
  bool deliver = false;
  try {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    queued_.push_back(status);
    deliver = !delivering_;
    delivering_ = true;
  } catch (const std::bad_alloc&) {
    // No room to queue it: the event is lost, the caller's thread is not.
  }
  while (deliver) {
    std::function<void(int32_t)> handler;
    IDispatch* sink = nullptr;
    int32_t next = 0;
    {
      std::lock_guard<std::mutex> lock(handlerMutex_);
      if (queued_.empty()) {
        delivering_ = false;
        break;
      }
      next = queued_.front();
      queued_.pop_front();
      handler = handler_;
      sink = sink_;
      if (sink) sink->AddRef();
    }
    ++deliveringEvents;
    // An exception must not cross into the service object's thread.
    try {
      if (handler) handler(next);
    } catch (...) {
    }
    if (sink) {
      VARIANT arg = MakeVariantI4(next);
      DISPPARAMS params;
      params.rgvarg = &arg;
      params.cArgs = 1;
      sink->Invoke(dispid::StatusUpdateEvent, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                   &params, nullptr, nullptr, nullptr);
      sink->Release();
    }
    --deliveringEvents;
  }
  Release();
}

std::u16string FromUtf8(std::string_view utf8) { return Utf8ToUtf16(utf8); }

std::string ToUtf8(std::u16string_view text) { return Utf16ToUtf8(text); }

}  // namespace linedisplay

extern "C" HRESULT HOST_COMCALL CreateLineDisplayControl(linedisplay::ILineDisplayControl** control) {
  if (!control) return E_POINTER;
  *control = new linedisplay::COPOSLineDisplay();
  return S_OK;
}
