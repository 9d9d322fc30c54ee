// Activation on Windows: the system's COM runtime (ole32) finds, loads and
// unloads in-process servers. Host GUIDs and interfaces have the system's
// layout, so pointers pass between the two unchanged.
#include "com/activation.h"
#include "win32.h"

namespace host {

namespace {

const ::GUID& Sys(REFGUID guid) { return reinterpret_cast<const ::GUID&>(guid); }

}  // namespace

HRESULT CoInitialize() { return ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

void CoUninitialize() { ::CoUninitialize(); }

HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  return ::CLSIDFromProgID(win32::Wide(progId), reinterpret_cast<::CLSID*>(clsid));
}

HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, void* reserved, REFIID iid,
                         void** object) {
  return ::CoGetClassObject(Sys(clsid), context, static_cast<::COSERVERINFO*>(reserved), Sys(iid),
                            object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid,
                         void** object) {
  return ::CoCreateInstance(Sys(clsid), reinterpret_cast<::IUnknown*>(outer), context, Sys(iid),
                            object);
}

void CoFreeUnusedLibraries() { ::CoFreeUnusedLibraries(); }

}  // namespace host
