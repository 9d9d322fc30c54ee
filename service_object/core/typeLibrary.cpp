// The type library POLEDRVLib as a table: what GetIDsOfNames and Invoke of
// IPOSLDisplay answer, and what type-library registration writes.
#include "core/iposlDisplay.h"

namespace {

using host::DispatchArgs;
using host::MemberKind;
using host::ParamDir;
using host::VT_BOOL;
using host::VT_BSTR;
using host::VT_DISPATCH;
using host::VT_I4;

// Turns the untyped object pointer that the table's calls receive back into the interface. The
// cast checks and adjusts nothing, so the void* must have been made from an IPOSLDisplay* and not
// from a pointer to an implementing class: with several bases the two addresses can differ, and
// the virtual call would go through the wrong table. Null is not tested, and the rows below
// dereference the result at once.
IPOSLDisplay* Self(void* object) { return static_cast<IPOSLDisplay*>(object); }

// One row per member: dispatch id, kind, name, help text, parameters, and a captureless function
// that unpacks the arguments. Accessor indices count from 0 in declared order, although DISPPARAMS
// holds arguments last first: DisplayTextAt has Row at 0, Column at 1, Data at 2, Attribute at 3
// and pRC at 4. Accessor and declaration must agree, which the compiler does not check: an In
// VT_I4 is read with Long, an Out, InOut or OutRetval one with LongPtr, and strings likewise with
// Bstr or BstrPtr. Clients may have the ids compiled in, so a new member takes a new number.
constexpr host::MemberInfo kMembers[] = {
    {1, MemberKind::Method, u"OpenService", u"method OpenService",
     {{{u"DeviceClass", VT_BSTR, ParamDir::In}, {u"DeviceName", VT_BSTR, ParamDir::In}, {u"pDispatch", VT_DISPATCH, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->OpenService(a.Bstr(0), a.Bstr(1), a.Dispatch(2), a.LongPtr(3)); }},
    {2, MemberKind::Method, u"CloseService", u"method CloseService",
     {{{u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->CloseService(a.LongPtr(0)); }},
    {3, MemberKind::Method, u"ClaimDevice", u"method ClaimDevice",
     {{{u"Timeout", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->ClaimDevice(a.Long(0), a.LongPtr(1)); }},
    {4, MemberKind::Method, u"ReleaseDevice", u"method ReleaseDevice",
     {{{u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->ReleaseDevice(a.LongPtr(0)); }},
    {5, MemberKind::Method, u"CheckHealth", u"method CheckHealth",
     {{{u"Level", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->CheckHealth(a.Long(0), a.LongPtr(1)); }},
    {6, MemberKind::Method, u"DirectIO", u"method DirectIO",
     {{{u"Command", VT_I4, ParamDir::In}, {u"pData", VT_I4, ParamDir::InOut}, {u"pString", VT_BSTR, ParamDir::InOut}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->DirectIO(a.Long(0), a.LongPtr(1), a.BstrPtr(2), a.LongPtr(3)); }},
    {7, MemberKind::Method, u"DisplayText", u"method DisplayText",
     {{{u"Data", VT_BSTR, ParamDir::In}, {u"Attribute", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->DisplayText(a.Bstr(0), a.Long(1), a.LongPtr(2)); }},
    {8, MemberKind::Method, u"DisplayTextAt", u"method DisplayTextAt",
     {{{u"Row", VT_I4, ParamDir::In}, {u"Column", VT_I4, ParamDir::In}, {u"Data", VT_BSTR, ParamDir::In}, {u"Attribute", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->DisplayTextAt(a.Long(0), a.Long(1), a.Bstr(2), a.Long(3), a.LongPtr(4)); }},
    {9, MemberKind::Method, u"ClearText", u"method ClearText",
     {{{u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->ClearText(a.LongPtr(0)); }},
    {10, MemberKind::Method, u"ScrollText", u"method ScrollText",
     {{{u"Direction", VT_I4, ParamDir::In}, {u"Units", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->ScrollText(a.Long(0), a.Long(1), a.LongPtr(2)); }},
    {11, MemberKind::Method, u"SetDescriptor", u"method SetDescriptor",
     {{{u"Descriptor", VT_I4, ParamDir::In}, {u"Attribute", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->SetDescriptor(a.Long(0), a.Long(1), a.LongPtr(2)); }},
    {12, MemberKind::Method, u"ClearDescriptors", u"method ClearDescriptors",
     {{{u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->ClearDescriptors(a.LongPtr(0)); }},
    {13, MemberKind::Method, u"RefreshWindow", u"method RefreshWindow",
     {{{u"Window", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->RefreshWindow(a.Long(0), a.LongPtr(1)); }},
    {14, MemberKind::Method, u"ReadCharacterAtCursor", u"method ReadCharacterAtCursor",
     {{{u"pChar", VT_I4, ParamDir::Out}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->ReadCharacterAtCursor(a.LongPtr(0), a.LongPtr(1)); }},
    {15, MemberKind::Method, u"DefineGlyph", u"method DefineGlyph",
     {{{u"GlyphCode", VT_I4, ParamDir::In}, {u"Glyph", VT_BSTR, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->DefineGlyph(a.Long(0), a.Bstr(1), a.LongPtr(2)); }},
    {16, MemberKind::Method, u"GetPropertyNumber", u"method GetPropertyNumber",
     {{{u"PropIndex", VT_I4, ParamDir::In}, {u"pNumber", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->GetPropertyNumber(a.Long(0), a.LongPtr(1)); }},
    {17, MemberKind::Method, u"SetPropertyNumber", u"method SetPropertyNumber",
     {{{u"PropIndex", VT_I4, ParamDir::In}, {u"Number", VT_I4, ParamDir::In}}},
     [](void* o, DispatchArgs& a) { return Self(o)->SetPropertyNumber(a.Long(0), a.Long(1)); }},
    {18, MemberKind::Method, u"GetPropertyString", u"method GetPropertyString",
     {{{u"PropIndex", VT_I4, ParamDir::In}, {u"pString", VT_BSTR, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->GetPropertyString(a.Long(0), a.BstrPtr(1)); }},
    {19, MemberKind::Method, u"SetPropertyString", u"method SetPropertyString",
     {{{u"PropIndex", VT_I4, ParamDir::In}, {u"String", VT_BSTR, ParamDir::In}}},
     [](void* o, DispatchArgs& a) { return Self(o)->SetPropertyString(a.Long(0), a.Bstr(1)); }},
    {20, MemberKind::Method, u"COFreezeEvents", u"method COFreezeEvents",
     {{{u"Freeze", VT_BOOL, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->COFreezeEvents(a.Bool(0), a.LongPtr(1)); }},
    {21, MemberKind::Method, u"CreateWindow", u"method CreateWindow",
     {{{u"ViewportRow", VT_I4, ParamDir::In}, {u"ViewportColumn", VT_I4, ParamDir::In}, {u"ViewportHeight", VT_I4, ParamDir::In}, {u"ViewportWidth", VT_I4, ParamDir::In}, {u"WindowHeight", VT_I4, ParamDir::In}, {u"WindowWidth", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->CreateWindow(a.Long(0), a.Long(1), a.Long(2), a.Long(3), a.Long(4), a.Long(5), a.LongPtr(6)); }},
    {22, MemberKind::Method, u"DestroyWindow", u"method DestroyWindow",
     {{{u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->DestroyWindow(a.LongPtr(0)); }},
    {23, MemberKind::Method, u"StatusUpdateEvent", u"method StatusUpdateEvent",
     {{{u"Status", VT_I4, ParamDir::In}}},
     [](void* o, DispatchArgs& a) { return Self(o)->StatusUpdateEvent(a.Long(0)); }},
    {24, MemberKind::Method, u"CompareFirmwareVersion", u"method CompareFirmwareVersion",
     {{{u"FirmwareFileName", VT_BSTR, ParamDir::In}, {u"pResult", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->CompareFirmwareVersion(a.Bstr(0), a.LongPtr(1)); }},
    {25, MemberKind::Method, u"ResetStatistics", u"method ResetStatistics",
     {{{u"StatisticsBuffer", VT_BSTR, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->ResetStatistics(a.Bstr(0), a.LongPtr(1)); }},
    {26, MemberKind::Method, u"RetrieveStatistics", u"method RetrieveStatistics",
     {{{u"pStatisticsBuffer", VT_BSTR, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->RetrieveStatistics(a.BstrPtr(0)); }},
    {27, MemberKind::Method, u"UpdateFirmware", u"method UpdateFirmware",
     {{{u"FirmwareFileName", VT_BSTR, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->UpdateFirmware(a.Bstr(0), a.LongPtr(1)); }},
    {28, MemberKind::Method, u"UpdateStatistics", u"method UpdateStatistics",
     {{{u"StatisticsBuffer", VT_BSTR, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->UpdateStatistics(a.Bstr(0), a.LongPtr(1)); }},
    {29, MemberKind::Method, u"DisplayBitmap", u"method DisplayBitmap",
     {{{u"FileName", VT_BSTR, ParamDir::In}, {u"Width", VT_I4, ParamDir::In}, {u"AlignmentX", VT_I4, ParamDir::In}, {u"AlignmentY", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->DisplayBitmap(a.Bstr(0), a.Long(1), a.Long(2), a.Long(3), a.LongPtr(4)); }},
    {30, MemberKind::Method, u"SetBitmap", u"method SetBitmap",
     {{{u"BitmapNumber", VT_I4, ParamDir::In}, {u"FileName", VT_BSTR, ParamDir::In}, {u"Width", VT_I4, ParamDir::In}, {u"AlignmentX", VT_I4, ParamDir::In}, {u"AlignmentY", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return Self(o)->SetBitmap(a.Long(0), a.Bstr(1), a.Long(2), a.Long(3), a.Long(4), a.LongPtr(5)); }},
};

// The interfaces the library lists. One that a coclass refers to belongs here too, or the library
// would describe a class by an interface it does not contain. The two objects are defined further
// down, which does no harm: only their addresses are used, and those are constants, so the array
// does not depend on the order of initialisation.
const host::InterfaceInfo* const kInterfaces[] = {&kIPOSLDisplayInfo, &kIPOSLDisplayEventsInfo};

}  // namespace

// Dual means that callers may use the virtual table directly or go through IDispatch, so the
// signatures of IPOSLDisplay and the rows of kMembers must describe the same methods. The
// Automation flag promises parameters of Automation types only, as the long, string, boolean and
// object types in kMembers are; a raw structure pointer as a new parameter would break marshalling
// by type library. Under COM's rules a changed signature also calls for a new IID, since clients
// built against the old one keep calling by the old layout.
const host::InterfaceInfo kIPOSLDisplayInfo{
    u"IPOSLDisplay", IID_IPOSLDisplay, u"IPOSLDisplay Interface",
    host::kInterfaceDual | host::kInterfaceOleAutomation, kMembers};

// Declared for the coclass's default source; events travel through the
// control object's own dispatch interface instead.
const host::InterfaceInfo kIPOSLDisplayEventsInfo{
    u"_IPOSLDisplayEvents", DIID__IPOSLDisplayEvents, u"_IPOSLDisplayEvents Interface",
    host::kInterfaceDispatchOnly, {}};

// Ties the CLSID to its two interfaces, first the default one that clients call, then the default
// source. Both pointers have the same type, so swapping them would still compile, and the class
// would then offer the event interface, which has no members, as the one to call.
const host::CoclassInfo kPOSLDisplayClassInfo{u"POSLDisplay", CLSID_POSLDisplay,
                                              u"POSLDisplay Class", &kIPOSLDisplayInfo,
                                              &kIPOSLDisplayEventsInfo};

// The root of the description: the interfaces are reached through kInterfaces and the class
// through the list at the end. The 1 and 0 after the LIBID are the major and minor version, which
// the help text repeats as 1.0, so a new version changes both places. The class list is an address
// and a count, treating the single object as an array of one; a second coclass needs a real array,
// since raising the count alone would read past the object.
const host::TypeLibInfo kPOLEDRVLibInfo{u"POLEDRVLib",
                                        LIBID_POLEDRVLib,
                                        1,
                                        0,
                                        0x0409,
                                        u"POLEDRV 1.0 Type Library",
                                        kInterfaces,
                                        {&kPOSLDisplayClassInfo, 1}};
