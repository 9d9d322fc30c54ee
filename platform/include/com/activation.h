// Activation of in-process servers: ProgID to CLSID, CLSID to the module
// named by HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32, loading it and asking
// its class factory; and unloading modules that say they can go.
#pragma once

#include "com/base.h"

namespace host {

// The entry points an in-process server module exports (extern "C"), in
// the convention the system calls them with.
using DllGetClassObjectFn = HRESULT(HOST_COMCALL*)(REFCLSID clsid, REFIID iid, void** object);
using DllCanUnloadNowFn = HRESULT(HOST_COMCALL*)();
using DllRegisterServerFn = HRESULT(HOST_COMCALL*)();
using DllUnregisterServerFn = HRESULT(HOST_COMCALL*)();

// Prepares the calling thread for COM: an apartment of its own, in which
// the objects it creates are called directly. Every thread that creates
// objects calls it first (nothing to prepare on Linux); CoUninitialize
// undoes a successful call when the thread is done with COM.
HRESULT CoInitialize();
void CoUninitialize();

// HKEY_CLASSES_ROOT\<progId>\CLSID. CO_E_CLASSSTRING when the ProgID is not
// registered or its CLSID text is malformed.
HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid);

// REGDB_E_CLASSNOTREG when the class has no InprocServer32 path,
// CO_E_DLLNOTFOUND when the module does not load, CO_E_ERRORINDLL when it
// lacks DllGetClassObject; otherwise what DllGetClassObject answers. Modules
// stay loaded until CoFreeUnusedLibraries finds them unused.
HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, void* reserved, REFIID iid,
                         void** object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid,
                         void** object);

// Unloads every module loaded by activation whose DllCanUnloadNow answers
// S_OK.
void CoFreeUnusedLibraries();

// Number of modules activation holds loaded (for tests and diagnostics).
size_t LoadedServerCount();

}  // namespace host
