// GetIDsOfNames and Invoke driven by a type-library table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/typelib.h"

using namespace host;

namespace {

// A small object described by a table, reached only through the thunks.
struct Gadget {
  int32_t value = 0;
  VARIANT_BOOL flag = VARIANT_FALSE;
  // Address of the last string Echo was given. It is borrowed: compare it, but do not free it or
  // read through it after the call.
  BSTR lastText = nullptr;

  HRESULT Add(int32_t a, int32_t b, int32_t* sum) {
    *sum = a + b;
    return S_OK;
  }
  // Negates the number and appends "!" to the text.
  HRESULT Bump(int32_t* number, BSTR* text) {
    *number = -*number;
    // Copies the characters first, because BstrView only refers to the string that is freed two
    // lines down. For an [in, out] string the callee frees the old one and hands back a new one,
    // which the caller then owns.
    std::u16string next(BstrView(*text));
    next += u'!';
    SysFreeString(*text);
    *text = SysAllocString(next);
    return S_OK;
  }
  HRESULT Name(BSTR* name) {
    *name = SysAllocString(u"gadget");
    return S_OK;
  }
  // Gives out and rc different numbers, 77 and 1, so a mix-up between an out parameter and the
  // retval would show.
  HRESULT Fill(int32_t* out, int32_t* rc) {
    *out = 77;
    *rc = 1;
    return S_OK;
  }
  HRESULT SetFlag(VARIANT_BOOL f) {
    flag = f;
    return S_OK;
  }
  HRESULT Echo(BSTR text, int32_t count, BSTR* result) {
    lastText = text;
    std::u16string out;
    // A count of zero or less leaves the result an empty string.
    for (int32_t i = 0; i < count; ++i) out += BstrView(text);
    *result = SysAllocString(out);
    return S_OK;
  }
  HRESULT Fail() { return E_FAIL; }
};

// The thunks receive the object as void*, so the pointer handed to DispatchInvoke must be that of
// a Gadget.
Gadget* G(void* o) { return static_cast<Gadget*>(o); }

// Each row ties a DISPID, a kind and a name to its parameters and to a thunk that makes the real
// call. A thunk fetches its arguments by position in declaration order, with the retval counted as
// the last one, so the indexes must follow the parameter list beside them. Value takes two rows
// with the same DISPID 10, told apart only by their kind.
constexpr MemberInfo kMembers[] = {
    {1, MemberKind::Method, u"Add", u"method Add",
     {{{u"a", VT_I4, ParamDir::In}, {u"b", VT_I4, ParamDir::In}, {u"sum", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return G(o)->Add(a.Long(0), a.Long(1), a.LongPtr(2)); }},
    {2, MemberKind::Method, u"Bump", u"method Bump",
     {{{u"number", VT_I4, ParamDir::InOut}, {u"text", VT_BSTR, ParamDir::InOut}}},
     [](void* o, DispatchArgs& a) { return G(o)->Bump(a.LongPtr(0), a.BstrPtr(1)); }},
    {3, MemberKind::Method, u"Name", u"method Name", {{{u"name", VT_BSTR, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return G(o)->Name(a.BstrPtr(0)); }},
    {4, MemberKind::Method, u"Fill", u"method Fill",
     {{{u"out", VT_I4, ParamDir::Out}, {u"rc", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return G(o)->Fill(a.LongPtr(0), a.LongPtr(1)); }},
    {5, MemberKind::Method, u"SetFlag", u"method SetFlag", {{{u"f", VT_BOOL, ParamDir::In}}},
     [](void* o, DispatchArgs& a) { return G(o)->SetFlag(a.Bool(0)); }},
    {6, MemberKind::Method, u"Fail", u"method Fail", {},
     [](void* o, DispatchArgs&) { return G(o)->Fail(); }},
    {7, MemberKind::Method, u"Echo", u"method Echo",
     {{{u"text", VT_BSTR, ParamDir::In}, {u"count", VT_I4, ParamDir::In},
       {u"result", VT_BSTR, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) { return G(o)->Echo(a.Bstr(0), a.Long(1), a.BstrPtr(2)); }},
    {10, MemberKind::PropertyGet, u"Value", u"property Value", {{{u"value", VT_I4, ParamDir::OutRetval}}},
     [](void* o, DispatchArgs& a) {
       *a.LongPtr(0) = G(o)->value;
       return S_OK;
     }},
    {10, MemberKind::PropertyPut, u"Value", u"property Value", {{{u"value", VT_I4, ParamDir::In}}},
     [](void* o, DispatchArgs& a) {
       G(o)->value = a.Long(0);
       return S_OK;
     }},
};

const InterfaceInfo kGadget{u"IGadget", MakeGuid("{11111111-2222-3333-4444-555555555555}"), u"",
                            kInterfaceDual, kMembers};

class DispatchTable : public ::testing::Test {
 protected:
  // Invokes with the arguments given in declaration order.
  HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result = nullptr,
               UINT* argErr = nullptr, EXCEPINFO* excep = nullptr) {
    // DISPPARAMS wants the last argument first: Add(2, "40") is passed as {"40", 2}. The copies
    // are shallow, so args and reversed share their strings.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params;
    params.rgvarg = reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    const HRESULT hr = DispatchInvoke(kGadget, &gadget_, id, IID_NULL, flags, &params, result, excep, argErr);
    // Frees the strings passed by value, once, through this copy only. What by-reference arguments
    // point at is left alone and stays with the test.
    for (VARIANT& v : reversed) VariantClear(&v);
    return hr;
  }

  Gadget gadget_;
};

TEST(DispatchNames, LookupIsCaseInsensitive) {
  struct Case {
    const char16_t* name;
    DISPID id;
  } cases[] = {{u"Add", 1}, {u"ADD", 1}, {u"echo", 7}, {u"Value", 10}, {u"vALUE", 10}};
  for (const Case& c : cases) {
    const OLECHAR* names[] = {c.name};
    DISPID id = 0;
    EXPECT_EQ(DispatchGetIDsOfNames(kGadget, IID_NULL, names, 1, &id), S_OK);
    EXPECT_EQ(id, c.id);
  }
}

TEST(DispatchNames, UnknownNamesAndParameterNames) {
  // A prefix of "Add", which must not count as a match.
  const OLECHAR* unknown[] = {u"Ad"};
  DISPID id = 5;
  EXPECT_EQ(DispatchGetIDsOfNames(kGadget, IID_NULL, unknown, 1, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);

  // The first name is the member and the others are its parameters, whose ids are their positions:
  // "B" is 1 and "a" is 0. "c" is unknown and fails the call, yet the names that were found keep
  // their ids.
  const OLECHAR* withParams[] = {u"add", u"B", u"a", u"c"};
  DISPID ids[4] = {};
  EXPECT_EQ(DispatchGetIDsOfNames(kGadget, IID_NULL, withParams, 4, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 0);
  EXPECT_EQ(ids[3], DISPID_UNKNOWN);

  // The interface id has to be IID_NULL; any real one is refused.
  EXPECT_EQ(DispatchGetIDsOfNames(kGadget, IID_IDispatch, unknown, 1, &id), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTable, MethodWithRetvalAndCoercedArguments) {
  VARIANT result;
  ASSERT_EQ(Call(1, DISPATCH_METHOD, {MakeVariantI4(2), MakeVariantBstr(u"40")}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 42);

  // Automation clients read a method with a retval as a property.
  ASSERT_EQ(Call(1, DISPATCH_PROPERTYGET, {MakeVariantBool(true), MakeVariantI4(1)}, &result), S_OK);
  // True converts to -1, and -1 + 1 is 0.
  EXPECT_EQ(result.lVal, 0);
  ASSERT_EQ(Call(1, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {MakeVariantI4(1), MakeVariantI4(1)}, &result),
            S_OK);
  EXPECT_EQ(result.lVal, 2);
}

TEST_F(DispatchTable, ArgumentErrors) {
  UINT argErr = 99;
  VARIANT result;
  EXPECT_EQ(Call(1, DISPATCH_METHOD, {MakeVariantI4(1), MakeVariantBstr(u"x")}, &result, &argErr),
            DISP_E_TYPEMISMATCH);
  // "x" is the second argument as declared but index 0 as passed.
  EXPECT_EQ(argErr, 0u);  // rgvarg index: the last argument comes first
  EXPECT_EQ(Call(1, DISPATCH_METHOD, {MakeVariantBstr(u"99999999999"), MakeVariantI4(1)}, &result, &argErr),
            DISP_E_OVERFLOW);
  // The number is too big for 32 bits; as the first of two declared arguments it has index 1.
  EXPECT_EQ(argErr, 1u);
  // Add declares three parameters, but sum comes back through the result, so exactly two must be
  // passed; one and three are both refused.
  EXPECT_EQ(Call(1, DISPATCH_METHOD, {MakeVariantI4(1)}, &result), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(1, DISPATCH_METHOD, {MakeVariantI4(1), MakeVariantI4(1), MakeVariantI4(1)}, &result),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(99, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
  // SetFlag has no retval, so unlike Add it cannot be read as a property. The flag checked next
  // shows that it did not run.
  EXPECT_EQ(Call(5, DISPATCH_PROPERTYGET, {MakeVariantBool(true)}, &result), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(gadget_.flag, VARIANT_FALSE);

  VARIANT args[2] = {MakeVariantI4(1), MakeVariantI4(2)};
  DISPID named = 0;
  // Two arguments, one of them named. Methods here take arguments by position only.
  DISPPARAMS params{args, &named, 2, 1};
  EXPECT_EQ(DispatchInvoke(kGadget, &gadget_, 1, IID_NULL, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
            DISP_E_NONAMEDARGS);
  // The same named argument is still in place, so this error shows that the interface id is
  // checked first.
  EXPECT_EQ(DispatchInvoke(kGadget, &gadget_, 1, IID_IUnknown, DISPATCH_METHOD, &params, &result, nullptr,
                           nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTable, ByReferenceArgumentsAreHandedThroughAndBack) {
  int32_t number = 5;
  BSTR text = SysAllocString(u"hi");
  VARIANT n, t;
  n.vt = VT_BYREF | VT_I4;
  n.plVal = &number;
  t.vt = VT_BYREF | VT_BSTR;
  t.pbstrVal = &text;
  // Bump works on the caller's own variables: 5 becomes -5, and text ends up pointing at a new
  // string that the test must free.
  ASSERT_EQ(Call(2, DISPATCH_METHOD, {n, t}), S_OK);
  EXPECT_EQ(number, -5);
  EXPECT_EQ(BstrView(text), u"hi!");
  SysFreeString(text);

  // By-reference VARIANTs are converted to the declared types and written
  // back with them.
  VARIANT innerNumber = MakeVariantBstr(u"8");
  VARIANT innerText = MakeVariantI4(3);
  VARIANT rn, rt;
  rn.vt = VT_BYREF | VT_VARIANT;
  rn.pvarVal = &innerNumber;
  rt.vt = VT_BYREF | VT_VARIANT;
  rt.pvarVal = &innerText;
  // "8" is converted to 8 and comes back as -8; 3 is converted to "3" and comes back as "3!". Both
  // inner variants change their type on the way.
  ASSERT_EQ(Call(2, DISPATCH_METHOD, {rn, rt}), S_OK);
  EXPECT_EQ(innerNumber.vt, VT_I4);
  EXPECT_EQ(innerNumber.lVal, -8);
  EXPECT_EQ(innerText.vt, VT_BSTR);
  EXPECT_EQ(BstrView(innerText.bstrVal), u"3!");
  VariantClear(&innerText);

  // A by-value argument cannot stand for an [in, out] parameter.
  UINT argErr = 0;
  EXPECT_EQ(Call(2, DISPATCH_METHOD, {MakeVariantI4(1), rt}, nullptr, &argErr), DISP_E_TYPEMISMATCH);
  // The by-value number is the first of two arguments, so its index is 1.
  EXPECT_EQ(argErr, 1u);
}

TEST_F(DispatchTable, OutParametersAndRetvals) {
  int32_t out = 0;
  VARIANT o;
  o.vt = VT_BYREF | VT_I4;
  o.plVal = &out;
  VARIANT result = MakeVariantBstr(u"old");  // replaced, and freed on the way
  // The out parameter is passed by reference as an argument, while the retval rc travels through
  // result.
  ASSERT_EQ(Call(4, DISPATCH_METHOD, {o}, &result), S_OK);
  EXPECT_EQ(out, 77);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 1);

  ASSERT_EQ(Call(3, DISPATCH_METHOD, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(BstrView(result.bstrVal), u"gadget");
  VariantClear(&result);
  // Without a result variant the string is freed, not leaked.
  EXPECT_EQ(Call(3, DISPATCH_METHOD, {}), S_OK);

  // A method without a retval leaves the result empty.
  result = MakeVariantI4(4);
  ASSERT_EQ(Call(5, DISPATCH_METHOD, {MakeVariantI4(3)}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_EMPTY);
  // 3 was coerced to the declared VT_BOOL, which turns any nonzero number into VARIANT_TRUE.
  EXPECT_EQ(gadget_.flag, VARIANT_TRUE);
}

TEST_F(DispatchTable, StringArgumentsPassWithoutCopyOrAreConverted) {
  VARIANT text = MakeVariantBstr(u"ab");
  BSTR original = text.bstrVal;
  VARIANT result;
  // Laid out last first by hand: count, then text. Call would clear the string, which here stays
  // with the test until it clears text below.
  std::vector<VARIANT> reversed = {MakeVariantI4(2), text};
  DISPPARAMS params{reversed.data(), nullptr, 2, 0};
  ASSERT_EQ(DispatchInvoke(kGadget, &gadget_, 7, IID_NULL, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
            S_OK);
  // Equal addresses show that a string already of the declared type is passed without a copy.
  EXPECT_EQ(gadget_.lastText, original);
  EXPECT_EQ(BstrView(result.bstrVal), u"abab");
  VariantClear(&result);
  VariantClear(&text);

  // The number 12 is turned into the text "12" for the call, then repeated three times.
  ASSERT_EQ(Call(7, DISPATCH_METHOD, {MakeVariantI4(12), MakeVariantI4(3)}, &result), S_OK);
  EXPECT_EQ(BstrView(result.bstrVal), u"121212");
  VariantClear(&result);
}

TEST_F(DispatchTable, PropertyGetAndPut) {
  VARIANT value = MakeVariantI4(31);
  // A property put marks the new value with this reserved id as its one named argument.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&value, &named, 1, 1};
  ASSERT_EQ(DispatchInvoke(kGadget, &gadget_, 10, IID_NULL, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(gadget_.value, 31);

  VARIANT result;
  ASSERT_EQ(Call(10, DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.lVal, 31);

  // A put needs its value as the named argument.
  DISPPARAMS unnamed{&value, nullptr, 1, 0};
  // The same value without the reserved id is refused.
  EXPECT_EQ(DispatchInvoke(kGadget, &gadget_, 10, IID_NULL, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr,
                           nullptr),
            DISP_E_PARAMNOTFOUND);
  // A property is no method.
  EXPECT_EQ(Call(10, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
}

TEST_F(DispatchTable, FailingMemberBecomesException) {
  EXCEPINFO excep;
  // The member's own failure code is not the return value; the caller gets DISP_E_EXCEPTION and
  // finds E_FAIL in scode.
  EXPECT_EQ(Call(6, DISPATCH_METHOD, {}, nullptr, nullptr, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_FAIL);
}

}  // namespace
