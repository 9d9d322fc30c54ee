// The control's dispatch interface as a table: what GetIDsOfNames and Invoke
// answer for hosts, and the callbacks the service object invokes.
#include "oposLineDisplay.h"

namespace linedisplay {

namespace {

using host::DispatchArgs;
using host::HRESULT;
using host::MemberInfo;
using host::MemberKind;
using host::ParamDir;
using host::S_OK;
using host::VT_BOOL;
using host::VT_BSTR;
using host::VT_I4;
using NP = NumberProperty;
using SP = StringProperty;

// Recovers the control from the untyped pointer that each handler receives. The cast checks
// nothing at run time: the pointer must have been a COPOSLineDisplay* when it became void*. One
// taken from a base class could hold a different address, and the cast back would not adjust it.
COPOSLineDisplay* Self(void* object) { return static_cast<COPOSLineDisplay*>(object); }

// The view owns nothing and is good only while the BSTR lives. That suits the In strings, which
// are passed straight into a call on the control; text needed after that call has to be copied.
std::u16string_view View(host::BSTR text) { return host::BstrView(text); }

// Replaces an [in, out] string with a new one.
void Store(host::BSTR* target, std::u16string_view text) {
  // The old string is freed before the new one is allocated, so text must not point into *target.
  // Both callers meet this by passing a local std::u16string: DirectIO copies the incoming string
  // first, and RetrieveStatistics fills one of its own.
  host::SysFreeString(*target);
  *target = host::SysAllocString(text);
}

// The property is a template argument, not a run-time one, because a table entry holds just the
// handler's address and has no place for extra data. Each property thus gets its own function with
// the common handler signature. Slot 0 is the sole parameter that LongGet declares, the return
// value.
template <NP P>
HRESULT GetLong(void* o, DispatchArgs& a) {
  *a.LongPtr(0) = Self(o)->GetNumber(P);
  // S_OK says that the dispatch call itself worked, not that the device did. On a closed control
  // the host still gets S_OK, with the value 0, and finds OPOS_E_CLOSED (101) in ResultCode.
  return S_OK;
}
// Counterpart of GetLong for writes. Slot 0 is now an input, matching the In parameter that
// LongPut declares.
template <NP P>
HRESULT PutLong(void* o, DispatchArgs& a) {
  // SetNumber returns nothing, so the outcome of a write is found only by reading ResultCode and
  // ResultCodeExtended afterwards.
  Self(o)->SetNumber(P, a.Long(0));
  // A refused value does not become a failing HRESULT. If the service object answers
  // OPOS_E_ILLEGAL, the host sees S_OK here and 106 in ResultCode.
  return S_OK;
}
// The control keeps booleans as numbers, and this converts to the automation form: 0 becomes
// VARIANT_FALSE and any other number VARIANT_TRUE. Copying the number would be wrong, because
// VARIANT_TRUE is -1 and a host that compares against it would not recognise 1. The slot is also a
// BOOL one, so BoolPtr has to match the VT_BOOL in BoolGet.
template <NP P>
HRESULT GetBool(void* o, DispatchArgs& a) {
  *a.BoolPtr(0) = Self(o)->GetNumber(P) ? host::VARIANT_TRUE : host::VARIANT_FALSE;
  return S_OK;
}
// Reverse of GetBool, used where BoolPut declares a VT_BOOL input. A property should use the Bool
// pair or the Long pair for both directions, or hosts would read one type and have to write
// another.
template <NP P>
HRESULT PutBool(void* o, DispatchArgs& a) {
  // Reduces the host's boolean to exactly 1 or 0, so the -1 of VARIANT_TRUE is never passed on as
  // a number.
  Self(o)->SetNumber(P, a.Bool(0) ? 1 : 0);
  return S_OK;
}
// Hands out a newly allocated string, which by the automation rule for out parameters belongs to
// the caller, who frees it. The slot is overwritten without freeing what was there, since an out
// parameter brings no value in. This is the difference from Store, which serves the InOut strings.
template <SP P>
HRESULT GetText(void* o, DispatchArgs& a) {
  *a.BstrPtr(0) = host::SysAllocString(Self(o)->GetString(P));
  return S_OK;
}

// Numeric properties have a put member too: the service object decides what
// may be set and answers the rest with OPOS_E_ILLEGAL in ResultCode.
template <NP P>
constexpr MemberInfo LongGet(host::DISPID id, std::u16string_view name) {
  // The descriptor and the handler must agree: VT_I4 as OutRetval at index 0 is what lets GetLong
  // write through LongPtr(0). The name and the DISPID are given separately from P, so a table
  // entry has to name the same property three times, and the compiler does not notice a mismatch.
  return {id, MemberKind::PropertyGet, name, u"property", {{{u"Value", VT_I4, ParamDir::OutRetval}}}, &GetLong<P>};
}
// Builds the write half of a numeric property. It takes the same DISPID and name as the LongGet
// entry beside it; the member kind alone tells the two apart.
template <NP P>
constexpr MemberInfo LongPut(host::DISPID id, std::u16string_view name) {
  // There is no return value slot, unlike in the method entries, so nothing in the arguments can
  // carry a result code.
  return {id, MemberKind::PropertyPut, name, u"property", {{{u"Value", VT_I4, ParamDir::In}}}, &PutLong<P>};
}
// Same shape as LongGet, but VT_BOOL in the descriptor has to go with a handler that uses BoolPtr.
template <NP P>
constexpr MemberInfo BoolGet(host::DISPID id, std::u16string_view name) {
  return {id, MemberKind::PropertyGet, name, u"property", {{{u"Value", VT_BOOL, ParamDir::OutRetval}}}, &GetBool<P>};
}
// Write half of a boolean property, sharing DISPID and name with its BoolGet entry. For
// DeviceEnabled both entries carry 17, one as PropertyGet and one as PropertyPut.
template <NP P>
constexpr MemberInfo BoolPut(host::DISPID id, std::u16string_view name) {
  return {id, MemberKind::PropertyPut, name, u"property", {{{u"Value", VT_BOOL, ParamDir::In}}}, &PutBool<P>};
}
// Takes a StringProperty, a separate enum from NumberProperty, so a string property cannot be put
// in a numeric entry by mistake, nor the reverse.
template <SP P>
constexpr MemberInfo TextGet(host::DISPID id, std::u16string_view name) {
  return {id, MemberKind::PropertyGet, name, u"property", {{{u"Value", VT_BSTR, ParamDir::OutRetval}}}, &GetText<P>};
}

namespace d = dispid;

// A parameter's place in an entry's list is the index its handler uses, counted from 0, with the
// result code last. CreateWindow has six inputs at 0 to 5 and writes its result to LongPtr(6);
// inserting a parameter means renumbering every later index in that handler. The accessor must
// also fit the declared type: Bstr for VT_BSTR, Long for VT_I4, and the Ptr forms for whatever is
// written. Handlers are lambdas without captures, so everything they need comes from the object
// pointer and the arguments. An OPOS error goes into the result slot while the HRESULT stays S_OK.
constexpr MemberInfo kMembers[] = {
    // Methods: the long result code is the retval.
    {d::Open, MemberKind::Method, u"Open", u"method Open",
     {{{u"DeviceName", VT_BSTR, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(1) = Self(o)->Open(View(a.Bstr(0))); return S_OK; }},
    {d::Close, MemberKind::Method, u"Close", u"method Close",
     {{{u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(0) = Self(o)->Close(); return S_OK; }},
    {d::ClaimDevice, MemberKind::Method, u"ClaimDevice", u"method ClaimDevice",
     {{{u"Timeout", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(1) = Self(o)->ClaimDevice(a.Long(0)); return S_OK; }},
    {d::ReleaseDevice, MemberKind::Method, u"ReleaseDevice", u"method ReleaseDevice",
     {{{u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(0) = Self(o)->ReleaseDevice(); return S_OK; }},
    {d::CheckHealth, MemberKind::Method, u"CheckHealth", u"method CheckHealth",
     {{{u"Level", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(1) = Self(o)->CheckHealth(a.Long(0)); return S_OK; }},
    {d::DirectIO, MemberKind::Method, u"DirectIO", u"method DirectIO",
     {{{u"Command", VT_I4, ParamDir::In}, {u"Data", VT_I4, ParamDir::InOut}, {u"String", VT_BSTR, ParamDir::InOut}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) {
       // DirectIO on the control takes a std::u16string it may change, not a BSTR, so the incoming
       // text is copied first. Data needs no such detour: its slot is a plain long, and LongPtr(1)
       // lets the control read and change it in place.
       std::u16string text(View(*a.BstrPtr(2)));
       *a.LongPtr(3) = Self(o)->DirectIO(a.Long(0), a.LongPtr(1), &text);
       // Runs whatever result code came back. If the call left text alone, the host gets a fresh
       // string with the same content. The copy made above is what permits Store to free the
       // original first.
       Store(a.BstrPtr(2), text);
       // The result code already sits in slot 3, after Command, Data and String at 0 to 2.
       return S_OK;
     }},
    {d::DisplayText, MemberKind::Method, u"DisplayText", u"method DisplayText",
     {{{u"Data", VT_BSTR, ParamDir::In}, {u"Attribute", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(2) = Self(o)->DisplayText(View(a.Bstr(0)), a.Long(1)); return S_OK; }},
    {d::DisplayTextAt, MemberKind::Method, u"DisplayTextAt", u"method DisplayTextAt",
     {{{u"Row", VT_I4, ParamDir::In}, {u"Column", VT_I4, ParamDir::In}, {u"Data", VT_BSTR, ParamDir::In}, {u"Attribute", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(4) = Self(o)->DisplayTextAt(a.Long(0), a.Long(1), View(a.Bstr(2)), a.Long(3)); return S_OK; }},
    {d::ClearText, MemberKind::Method, u"ClearText", u"method ClearText",
     {{{u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(0) = Self(o)->ClearText(); return S_OK; }},
    {d::ScrollText, MemberKind::Method, u"ScrollText", u"method ScrollText",
     {{{u"Direction", VT_I4, ParamDir::In}, {u"Units", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(2) = Self(o)->ScrollText(a.Long(0), a.Long(1)); return S_OK; }},
    {d::SetDescriptor, MemberKind::Method, u"SetDescriptor", u"method SetDescriptor",
     {{{u"Descriptor", VT_I4, ParamDir::In}, {u"Attribute", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(2) = Self(o)->SetDescriptor(a.Long(0), a.Long(1)); return S_OK; }},
    {d::ClearDescriptors, MemberKind::Method, u"ClearDescriptors", u"method ClearDescriptors",
     {{{u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(0) = Self(o)->ClearDescriptors(); return S_OK; }},
    {d::RefreshWindow, MemberKind::Method, u"RefreshWindow", u"method RefreshWindow",
     {{{u"Window", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(1) = Self(o)->RefreshWindow(a.Long(0)); return S_OK; }},
    {d::ReadCharacterAtCursor, MemberKind::Method, u"ReadCharacterAtCursor", u"method ReadCharacterAtCursor",
     {{{u"Char", VT_I4, ParamDir::Out}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(1) = Self(o)->ReadCharacterAtCursor(a.LongPtr(0)); return S_OK; }},
    {d::DefineGlyph, MemberKind::Method, u"DefineGlyph", u"method DefineGlyph",
     {{{u"GlyphCode", VT_I4, ParamDir::In}, {u"Glyph", VT_BSTR, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(2) = Self(o)->DefineGlyph(a.Long(0), View(a.Bstr(1))); return S_OK; }},
    {d::CreateWindow, MemberKind::Method, u"CreateWindow", u"method CreateWindow",
     {{{u"ViewportRow", VT_I4, ParamDir::In}, {u"ViewportColumn", VT_I4, ParamDir::In}, {u"ViewportHeight", VT_I4, ParamDir::In}, {u"ViewportWidth", VT_I4, ParamDir::In}, {u"WindowHeight", VT_I4, ParamDir::In}, {u"WindowWidth", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(6) = Self(o)->CreateWindow(a.Long(0), a.Long(1), a.Long(2), a.Long(3), a.Long(4), a.Long(5)); return S_OK; }},
    {d::DestroyWindow, MemberKind::Method, u"DestroyWindow", u"method DestroyWindow",
     {{{u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(0) = Self(o)->DestroyWindow(); return S_OK; }},
    {d::CompareFirmwareVersion, MemberKind::Method, u"CompareFirmwareVersion", u"method CompareFirmwareVersion",
     {{{u"FirmwareFileName", VT_BSTR, ParamDir::In}, {u"Result", VT_I4, ParamDir::Out}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(2) = Self(o)->CompareFirmwareVersion(View(a.Bstr(0)), a.LongPtr(1)); return S_OK; }},
    {d::ResetStatistics, MemberKind::Method, u"ResetStatistics", u"method ResetStatistics",
     {{{u"StatisticsBuffer", VT_BSTR, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(1) = Self(o)->ResetStatistics(View(a.Bstr(0))); return S_OK; }},
    {d::RetrieveStatistics, MemberKind::Method, u"RetrieveStatistics", u"method RetrieveStatistics",
     {{{u"StatisticsBuffer", VT_BSTR, ParamDir::InOut}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) {
       // A local string receives the statistics, because the control's method works on
       // std::u16string and knows nothing of BSTR ownership.
       std::u16string text;
       *a.LongPtr(1) = Self(o)->RetrieveStatistics(&text);
       // The parameter is InOut, so the caller's string has to be released when it is replaced.
       // Assigning a new BSTR directly, as GetText does for its pure output, would leak it.
       Store(a.BstrPtr(0), text);
       return S_OK;
     }},
    {d::UpdateFirmware, MemberKind::Method, u"UpdateFirmware", u"method UpdateFirmware",
     {{{u"FirmwareFileName", VT_BSTR, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(1) = Self(o)->UpdateFirmware(View(a.Bstr(0))); return S_OK; }},
    {d::UpdateStatistics, MemberKind::Method, u"UpdateStatistics", u"method UpdateStatistics",
     {{{u"StatisticsBuffer", VT_BSTR, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(1) = Self(o)->UpdateStatistics(View(a.Bstr(0))); return S_OK; }},
    {d::DisplayBitmap, MemberKind::Method, u"DisplayBitmap", u"method DisplayBitmap",
     {{{u"FileName", VT_BSTR, ParamDir::In}, {u"Width", VT_I4, ParamDir::In}, {u"AlignmentX", VT_I4, ParamDir::In}, {u"AlignmentY", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(4) = Self(o)->DisplayBitmap(View(a.Bstr(0)), a.Long(1), a.Long(2), a.Long(3)); return S_OK; }},
    {d::SetBitmap, MemberKind::Method, u"SetBitmap", u"method SetBitmap",
     {{{u"BitmapNumber", VT_I4, ParamDir::In}, {u"FileName", VT_BSTR, ParamDir::In}, {u"Width", VT_I4, ParamDir::In}, {u"AlignmentX", VT_I4, ParamDir::In}, {u"AlignmentY", VT_I4, ParamDir::In}, {u"pRC", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.LongPtr(5) = Self(o)->SetBitmap(a.Long(0), View(a.Bstr(1)), a.Long(2), a.Long(3), a.Long(4)); return S_OK; }},

    // Common properties.
    BoolGet<NP::Claimed>(d::Claimed, u"Claimed"), BoolPut<NP::Claimed>(d::Claimed, u"Claimed"),
    BoolGet<NP::DeviceEnabled>(d::DeviceEnabled, u"DeviceEnabled"), BoolPut<NP::DeviceEnabled>(d::DeviceEnabled, u"DeviceEnabled"),
    BoolGet<NP::FreezeEvents>(d::FreezeEvents, u"FreezeEvents"), BoolPut<NP::FreezeEvents>(d::FreezeEvents, u"FreezeEvents"),
    LongGet<NP::ResultCode>(d::ResultCode, u"ResultCode"), LongPut<NP::ResultCode>(d::ResultCode, u"ResultCode"),
    LongGet<NP::ResultCodeExtended>(d::ResultCodeExtended, u"ResultCodeExtended"), LongPut<NP::ResultCodeExtended>(d::ResultCodeExtended, u"ResultCodeExtended"),
    LongGet<NP::ServiceObjectVersion>(d::ServiceObjectVersion, u"ServiceObjectVersion"), LongPut<NP::ServiceObjectVersion>(d::ServiceObjectVersion, u"ServiceObjectVersion"),
    LongGet<NP::State>(d::State, u"State"), LongPut<NP::State>(d::State, u"State"),
    LongGet<NP::BinaryConversion>(d::BinaryConversion, u"BinaryConversion"), LongPut<NP::BinaryConversion>(d::BinaryConversion, u"BinaryConversion"),
    LongGet<NP::PowerNotify>(d::PowerNotify, u"PowerNotify"), LongPut<NP::PowerNotify>(d::PowerNotify, u"PowerNotify"),
    LongGet<NP::PowerState>(d::PowerState, u"PowerState"), LongPut<NP::PowerState>(d::PowerState, u"PowerState"),
    LongGet<NP::CapPowerReporting>(d::CapPowerReporting, u"CapPowerReporting"), LongPut<NP::CapPowerReporting>(d::CapPowerReporting, u"CapPowerReporting"),

    // Line display properties.
    LongGet<NP::CharacterSet>(d::CharacterSet, u"CharacterSet"), LongPut<NP::CharacterSet>(d::CharacterSet, u"CharacterSet"),
    LongGet<NP::Columns>(d::Columns, u"Columns"), LongPut<NP::Columns>(d::Columns, u"Columns"),
    LongGet<NP::CurrentWindow>(d::CurrentWindow, u"CurrentWindow"), LongPut<NP::CurrentWindow>(d::CurrentWindow, u"CurrentWindow"),
    LongGet<NP::CursorColumn>(d::CursorColumn, u"CursorColumn"), LongPut<NP::CursorColumn>(d::CursorColumn, u"CursorColumn"),
    LongGet<NP::CursorRow>(d::CursorRow, u"CursorRow"), LongPut<NP::CursorRow>(d::CursorRow, u"CursorRow"),
    BoolGet<NP::CursorUpdate>(d::CursorUpdate, u"CursorUpdate"), BoolPut<NP::CursorUpdate>(d::CursorUpdate, u"CursorUpdate"),
    LongGet<NP::DeviceBrightness>(d::DeviceBrightness, u"DeviceBrightness"), LongPut<NP::DeviceBrightness>(d::DeviceBrightness, u"DeviceBrightness"),
    LongGet<NP::DeviceColumns>(d::DeviceColumns, u"DeviceColumns"), LongPut<NP::DeviceColumns>(d::DeviceColumns, u"DeviceColumns"),
    LongGet<NP::DeviceDescriptors>(d::DeviceDescriptors, u"DeviceDescriptors"), LongPut<NP::DeviceDescriptors>(d::DeviceDescriptors, u"DeviceDescriptors"),
    LongGet<NP::DeviceRows>(d::DeviceRows, u"DeviceRows"), LongPut<NP::DeviceRows>(d::DeviceRows, u"DeviceRows"),
    LongGet<NP::DeviceWindows>(d::DeviceWindows, u"DeviceWindows"), LongPut<NP::DeviceWindows>(d::DeviceWindows, u"DeviceWindows"),
    LongGet<NP::InterCharacterWait>(d::InterCharacterWait, u"InterCharacterWait"), LongPut<NP::InterCharacterWait>(d::InterCharacterWait, u"InterCharacterWait"),
    LongGet<NP::MarqueeRepeatWait>(d::MarqueeRepeatWait, u"MarqueeRepeatWait"), LongPut<NP::MarqueeRepeatWait>(d::MarqueeRepeatWait, u"MarqueeRepeatWait"),
    LongGet<NP::MarqueeType>(d::MarqueeType, u"MarqueeType"), LongPut<NP::MarqueeType>(d::MarqueeType, u"MarqueeType"),
    LongGet<NP::MarqueeUnitWait>(d::MarqueeUnitWait, u"MarqueeUnitWait"), LongPut<NP::MarqueeUnitWait>(d::MarqueeUnitWait, u"MarqueeUnitWait"),
    LongGet<NP::Rows>(d::Rows, u"Rows"), LongPut<NP::Rows>(d::Rows, u"Rows"),
    LongGet<NP::MarqueeFormat>(d::MarqueeFormat, u"MarqueeFormat"), LongPut<NP::MarqueeFormat>(d::MarqueeFormat, u"MarqueeFormat"),
    LongGet<NP::BlinkRate>(d::BlinkRate, u"BlinkRate"), LongPut<NP::BlinkRate>(d::BlinkRate, u"BlinkRate"),
    LongGet<NP::CursorType>(d::CursorType, u"CursorType"), LongPut<NP::CursorType>(d::CursorType, u"CursorType"),
    LongGet<NP::GlyphHeight>(d::GlyphHeight, u"GlyphHeight"), LongPut<NP::GlyphHeight>(d::GlyphHeight, u"GlyphHeight"),
    LongGet<NP::GlyphWidth>(d::GlyphWidth, u"GlyphWidth"), LongPut<NP::GlyphWidth>(d::GlyphWidth, u"GlyphWidth"),
    BoolGet<NP::MapCharacterSet>(d::MapCharacterSet, u"MapCharacterSet"), BoolPut<NP::MapCharacterSet>(d::MapCharacterSet, u"MapCharacterSet"),
    LongGet<NP::MaximumX>(d::MaximumX, u"MaximumX"), LongPut<NP::MaximumX>(d::MaximumX, u"MaximumX"),
    LongGet<NP::MaximumY>(d::MaximumY, u"MaximumY"), LongPut<NP::MaximumY>(d::MaximumY, u"MaximumY"),
    LongGet<NP::ScreenMode>(d::ScreenMode, u"ScreenMode"), LongPut<NP::ScreenMode>(d::ScreenMode, u"ScreenMode"),
    LongGet<NP::CapBlink>(d::CapBlink, u"CapBlink"), LongPut<NP::CapBlink>(d::CapBlink, u"CapBlink"),
    BoolGet<NP::CapBrightness>(d::CapBrightness, u"CapBrightness"), BoolPut<NP::CapBrightness>(d::CapBrightness, u"CapBrightness"),
    LongGet<NP::CapCharacterSet>(d::CapCharacterSet, u"CapCharacterSet"), LongPut<NP::CapCharacterSet>(d::CapCharacterSet, u"CapCharacterSet"),
    BoolGet<NP::CapDescriptors>(d::CapDescriptors, u"CapDescriptors"), BoolPut<NP::CapDescriptors>(d::CapDescriptors, u"CapDescriptors"),
    BoolGet<NP::CapHMarquee>(d::CapHMarquee, u"CapHMarquee"), BoolPut<NP::CapHMarquee>(d::CapHMarquee, u"CapHMarquee"),
    BoolGet<NP::CapICharWait>(d::CapICharWait, u"CapICharWait"), BoolPut<NP::CapICharWait>(d::CapICharWait, u"CapICharWait"),
    BoolGet<NP::CapVMarquee>(d::CapVMarquee, u"CapVMarquee"), BoolPut<NP::CapVMarquee>(d::CapVMarquee, u"CapVMarquee"),
    BoolGet<NP::CapBlinkRate>(d::CapBlinkRate, u"CapBlinkRate"), BoolPut<NP::CapBlinkRate>(d::CapBlinkRate, u"CapBlinkRate"),
    LongGet<NP::CapCursorType>(d::CapCursorType, u"CapCursorType"), LongPut<NP::CapCursorType>(d::CapCursorType, u"CapCursorType"),
    BoolGet<NP::CapCustomGlyph>(d::CapCustomGlyph, u"CapCustomGlyph"), BoolPut<NP::CapCustomGlyph>(d::CapCustomGlyph, u"CapCustomGlyph"),
    LongGet<NP::CapReadBack>(d::CapReadBack, u"CapReadBack"), LongPut<NP::CapReadBack>(d::CapReadBack, u"CapReadBack"),
    LongGet<NP::CapReverse>(d::CapReverse, u"CapReverse"), LongPut<NP::CapReverse>(d::CapReverse, u"CapReverse"),

    // String properties: read only.
    TextGet<SP::CheckHealthText>(d::CheckHealthText, u"CheckHealthText"),
    TextGet<SP::DeviceDescription>(d::DeviceDescription, u"DeviceDescription"),
    TextGet<SP::DeviceName>(d::DeviceName, u"DeviceName"),
    TextGet<SP::ServiceObjectDescription>(d::ServiceObjectDescription, u"ServiceObjectDescription"),
    TextGet<SP::CharacterSetList>(d::CharacterSetList, u"CharacterSetList"),
    TextGet<SP::CustomGlyphList>(d::CustomGlyphList, u"CustomGlyphList"),
    TextGet<SP::ScreenModeList>(d::ScreenModeList, u"ScreenModeList"),
    // The control's own: why the last failing call failed.
    {d::LastFailureReason, MemberKind::PropertyGet, u"LastFailureReason", u"property",
     {{{u"Value", VT_BSTR, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { *a.BstrPtr(0) = host::SysAllocString(Self(o)->LastFailureReason()); return S_OK; }},

    // What the service object calls back. Only status updates go on to the
    // host; the others are answered and leave their arguments as they came.
    {d::SOData, MemberKind::Method, u"SOData", u"method SOData",
     {{{u"Status", VT_I4, ParamDir::In}}},
     [](void*, DispatchArgs&) { return S_OK; }},
    {d::SODirectIO, MemberKind::Method, u"SODirectIO", u"method SODirectIO",
     {{{u"EventNumber", VT_I4, ParamDir::In}, {u"pData", VT_I4, ParamDir::InOut}, {u"pString", VT_BSTR, ParamDir::InOut}}},
     [](void*, DispatchArgs&) { return S_OK; }},
    {d::SOError, MemberKind::Method, u"SOError", u"method SOError",
     {{{u"ResultCode", VT_I4, ParamDir::In}, {u"ResultCodeExtended", VT_I4, ParamDir::In}, {u"ErrorLocus", VT_I4, ParamDir::In}, {u"pErrorResponse", VT_I4, ParamDir::InOut}}},
     [](void*, DispatchArgs&) { return S_OK; }},
    {d::SOOutputComplete, MemberKind::Method, u"SOOutputComplete", u"method SOOutputComplete",
     {{{u"OutputID", VT_I4, ParamDir::In}}},
     [](void*, DispatchArgs&) { return S_OK; }},
    {d::SOStatusUpdate, MemberKind::Method, u"SOStatusUpdate", u"method SOStatusUpdate",
     {{{u"Data", VT_I4, ParamDir::In}}},
     [](void* o, DispatchArgs& a) { Self(o)->RaiseStatusUpdate(a.Long(0)); return S_OK; }},
};

}  // namespace

// Stands outside the unnamed namespace because the header declares it extern for other sources,
// while the handlers and kMembers stay private here. kMembers has static storage, so referring to
// it from this object is valid for the whole run. The array is passed as it is, with no separate
// count to keep in step when entries are added. The identity is the one ILineDisplayControl has as
// a COM interface, so both faces of the control go by the same IID.
const host::InterfaceInfo kLineDisplayControlInfo = {
    u"ILineDisplayControl", IID_ILineDisplayControl, u"Line Display control object",
    host::kInterfaceDispatchOnly, kMembers};

}  // namespace linedisplay
