// The service object's own description of its type library, for tests
// that also need the system's headers: core/iposlDisplay.h names BSTR and
// HRESULT at global scope, as <windows.h> does, so the two never meet in
// one source.
#pragma once

#include "com/typelib.h"

namespace servertables {

const host::TypeLibInfo& Library();
const host::InterfaceInfo& Interface();
const host::InterfaceInfo& Events();
const host::CoclassInfo& Coclass();

}  // namespace servertables
