// The object as a whole: construction and destruction, COM identity, the
// dispatch side, the result frame and the event channel.
#include "core/poslDisplay.h"

#include <new>

#include "com/connection_points.h"
#include "core/opos.h"
#include "core/server.h"
#include "sys/debug.h"
#include "sys/time.h"

using namespace host;

HRESULT CPOSLDisplay::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  auto* display = new (std::nothrow) CPOSLDisplay(outer);
  if (!display) return E_OUTOFMEMORY;
  // The creation reference is taken and dropped through the inner unknown,
  // so that a failed QueryInterface destroys the object again.
  display->inner_.AddRef();
  const HRESULT hr = display->inner_.QueryInterface(iid, object);
  display->inner_.Release();
  return hr;
}

CPOSLDisplay::CPOSLDisplay(IUnknown* outer) : controlling_(outer ? outer : &inner_) {
  TheApp().Lock();
  OutputDebugString("CPOSLDisplay::CPOSLDisplay(): c-tor");
}

CPOSLDisplay::~CPOSLDisplay() {
  OutputDebugString("CPOSLDisplay::CPOSLDisplay(): d-tor");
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

void CPOSLDisplay::StopStatusMonitor() {
  monitorRun = false;
  if (OnMonitorThread()) {
    // From a status event on the monitor's own thread the wait would never
    // end. The monitor is retired instead: it touches nothing of the object
    // after the handler returns, so no monitor counts as running from here.
    ++monitorGeneration;
    monitorExited = true;
    return;
  }
  while (!monitorExited) Sleep(200);
}
