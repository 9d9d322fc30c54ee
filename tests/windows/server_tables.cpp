// See server_tables.h.
#include "server_tables.h"

#include "core/iposlDisplay.h"

namespace servertables {

const host::TypeLibInfo& Library() { return kPOLEDRVLibInfo; }
const host::InterfaceInfo& Interface() { return kIPOSLDisplayInfo; }
const host::InterfaceInfo& Events() { return kIPOSLDisplayEventsInfo; }
const host::CoclassInfo& Coclass() { return kPOSLDisplayClassInfo; }

}  // namespace servertables
