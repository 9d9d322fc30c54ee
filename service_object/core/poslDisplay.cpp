// The object as a whole: construction and destruction, COM identity, the
// dispatch side, the result frame, writing one command, and the event
// channel.
#include "core/poslDisplay.h"

#include <new>

#include "com/connection_points.h"
#include "core/opos.h"
#include "core/failureReasons.h"
#include "core/server.h"
#include "sys/debug.h"
#include "sys/text.h"

using namespace host;

namespace {

const MemberInfo* FindMember(DISPID id) {
  for (const MemberInfo& m : kIPOSLDisplayInfo.members) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

}  // namespace

HRESULT CPOSLDisplay::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  auto* display = new (std::nothrow) CPOSLDisplay(outer);
  if (!display) return E_OUTOFMEMORY;
  if (!display->marqueeBuffers[0]) {
    delete display;
    return E_OUTOFMEMORY;
  }
  // The creation reference is taken and dropped through the inner unknown,
  // so that a failed QueryInterface destroys the object again.
  display->inner_.AddRef();
  const HRESULT hr = display->inner_.QueryInterface(iid, object);
  display->inner_.Release();
  return hr;
}

CPOSLDisplay::CPOSLDisplay(IUnknown* outer) : controlling_(outer ? outer : &inner_) {
  // Without it (no memory) CreateInstance gives the object up.
  marqueeBuffers[0].reset(new (std::nothrow) poledrv::MarqueeBuffer);
  TheApp().Lock();
  OutputDebugString("CPOSLDisplay::CPOSLDisplay(): c-tor");
}

CPOSLDisplay::~CPOSLDisplay() {
  OutputDebugString("CPOSLDisplay::CPOSLDisplay(): d-tor");
  // No timer callback may outlive the object it draws.
  StopWindowTimers();
  EndStatusMonitor();
  TheApp().Unlock();
}

// ---- COM identity ----

HRESULT CPOSLDisplay::InnerUnknown::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    *object = static_cast<IUnknown*>(this);
  } else if (iid == IID_IPOSLDisplay || iid == IID_IDispatch) {
    *object = static_cast<IPOSLDisplay*>(owner_);
  } else if (iid == IID_IConnectionPointContainer) {
    *object = static_cast<IConnectionPointContainer*>(owner_);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  static_cast<IUnknown*>(*object)->AddRef();
  return S_OK;
}

ULONG CPOSLDisplay::InnerUnknown::AddRef() { return ++owner_->refCount; }

ULONG CPOSLDisplay::InnerUnknown::Release() {
  const ULONG left = --owner_->refCount;
  if (left == 0) {
    // Dropped by a status event handler: the monitor's pass ends first and
    // deletes the object on its way out; anywhere else the destructor stops
    // the monitor before anything goes.
    if (owner_->InMonitorPass()) {
      owner_->deleteAfterPass = true;
    } else {
      delete owner_;
    }
  }
  return left;
}

HRESULT CPOSLDisplay::QueryInterface(REFIID iid, void** object) {
  return controlling_->QueryInterface(iid, object);
}

ULONG CPOSLDisplay::AddRef() { return controlling_->AddRef(); }

ULONG CPOSLDisplay::Release() { return controlling_->Release(); }

HRESULT CPOSLDisplay::EnumConnectionPoints(IEnumConnectionPoints** points) {
  return CreateEmptyConnectionPointEnum(points);
}

HRESULT CPOSLDisplay::FindConnectionPoint(REFIID /*iid*/, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  return CONNECT_E_NOCONNECTION;
}

// ---- IDispatch ----

// The type information is the table of POLEDRVLib; no ITypeInfo is offered.
HRESULT CPOSLDisplay::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CPOSLDisplay::GetTypeInfo(UINT /*index*/, LCID /*lcid*/, ITypeInfo** info) {
  if (info) *info = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT CPOSLDisplay::GetIDsOfNames(REFIID iid, const OLECHAR* const* names, UINT count,
                                    LCID /*lcid*/, DISPID* dispids) {
  return DispatchGetIDsOfNames(kIPOSLDisplayInfo, iid, names, count, dispids);
}

HRESULT CPOSLDisplay::Invoke(DISPID member, REFIID iid, LCID /*lcid*/, WORD flags,
                             DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                             UINT* argErr) {
  // Reading a property or asking for the reason leaves the last call's
  // reason for the caller to read.
  const MemberInfo* info = FindMember(member);
  const bool framed = info && info->name != u"GetPropertyNumber" && info->name != u"GetPropertyString" &&
                      info->name != u"DirectIO";
  if (framed) BeginFailureFrame();
  const HRESULT hr = DispatchInvoke(kIPOSLDisplayInfo, static_cast<IPOSLDisplay*>(this), member, iid,
                                    flags, params, result, excepInfo, argErr);
  if (framed) EndFailureFrame(*info);
  return hr;
}

// ---- Result frame ----

void CPOSLDisplay::SetFailureReason(std::string reason) {
  host::RankedGuard lock(failureLock);
  failureReason = std::move(reason);
}

void CPOSLDisplay::SetDefaultFailureReason(int32_t extended) {
  host::RankedGuard lock(failureLock);
  if (failureReason.empty()) failureReason = poledrv::ExtendedCodeReason(extended);
}

void CPOSLDisplay::BeginFailureFrame() {
  host::RankedGuard lock(failureLock);
  failureReason.clear();
  failureCode = 0;
}

void CPOSLDisplay::EndFailureFrame(const MemberInfo& member) {
  std::string line;
  {
    host::RankedGuard lock(failureLock);
    if (ResultCode == opos::OPOS_SUCCESS) failureReason.clear();
    if (failureReason.empty()) return;
    failureCode = ResultCode;
    line = "POLEDRV " + Utf16ToUtf8(DeviceName) + ": " + Utf16ToUtf8(member.name) +
           " rc=" + std::to_string(ResultCode) + " ext=" + std::to_string(ResultCodeExtended) + ": " +
           failureReason;
  }
  // For a log that asks for failures (POLEDRV_DEBUG=failures); the
  // application has the reason through DirectIO.
  OutputDebugNotice(line);
}

HRESULT CPOSLDisplay::Finish(int32_t code, int32_t* pRC) {
  ResultCode = code;
  if (pRC) *pRC = code;
  return S_OK;
}

HRESULT CPOSLDisplay::FinishWithCode(int32_t code, int32_t* pRC) {
  Finish(code, pRC);
  return code;
}

int32_t CPOSLDisplay::CheckEntry(int32_t marqueeExtended) {
  if (!Claimed) {
    SetFailureReason(poledrv::kNotClaimedReason);
    return opos::OPOS_E_NOTCLAIMED;
  }
  if (!DeviceEnabled) {
    SetFailureReason(poledrv::kNotEnabledReason);
    return opos::OPOS_E_DISABLED;
  }
  // The window's own MarqueeType decides: after DestroyWindow or
  // RefreshWindow the copy may describe window 0 instead.
  const poledrv::WindowRecord* window = CurrentRecord();
  const int32_t marqueeType = window ? window->MarqueeType : MarqueeType;
  if (marqueeExtended != 0 && marqueeType != opos::DISP_MT_NONE &&
      marqueeType != opos::DISP_MT_INIT) {
    ResultCodeExtended = marqueeExtended;
    SetDefaultFailureReason(marqueeExtended);
    return opos::OPOS_E_ILLEGAL;
  }
  return opos::OPOS_SUCCESS;
}

bool CPOSLDisplay::SendCommand(std::span<const uint8_t> bytes) {
  RankedGuard busy(portBusy);
  return poledrv::Send(commPort, bytes);
}

int32_t CPOSLDisplay::NotTaken(int32_t extended) {
  ResultCodeExtended = extended;
  SetDefaultFailureReason(extended);
  return opos::OPOS_E_FAILURE;
}

// ---- Event channel ----

void CPOSLDisplay::BindEventSink(IDispatch* dispatch) {
  eventSink.dispatch = dispatch;
  struct Name {
    const OLECHAR* text;
    DISPID* id;
  };
  const Name names[] = {{u"SOData", &eventSink.soData},
                        {u"SODirectIO", &eventSink.soDirectIO},
                        {u"SOError", &eventSink.soError},
                        {u"SOStatusUpdate", &eventSink.soStatusUpdate},
                        {u"SOOutputComplete", &eventSink.soOutputComplete}};
  for (const Name& name : names) {
    *name.id = 0;
    if (!dispatch) continue;
    if (FAILED(dispatch->GetIDsOfNames(IID_NULL, &name.text, 1, LOCALE_SYSTEM_DEFAULT, name.id))) {
      *name.id = 0;
    }
  }
}

void CPOSLDisplay::FireStatusUpdate(int32_t status) {
  if (!eventSink.dispatch) return;
  VARIANT argument = MakeVariantI4(status);
  DISPPARAMS params;
  params.rgvarg = &argument;
  params.cArgs = 1;
  VARIANT result;
  eventSink.dispatch->Invoke(eventSink.soStatusUpdate, IID_NULL, LOCALE_USER_DEFAULT,
                             DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  VariantClear(&result);
}

