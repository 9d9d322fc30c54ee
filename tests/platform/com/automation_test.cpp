// GUID text, BSTR allocation and VARIANT conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "com/automation.h"

using namespace host;

namespace {

// Checks the automation helpers in three groups: GUIDs to and from text, strings that carry their
// length in front of their characters, and conversion and copying of variants. The string tests
// look at the raw length prefix as well as the accessors, and free strings on two threads to see
// that later ones come out right. The variant tests run a table of conversions, then the cases
// that turn on ownership: by-reference values, conversion in place and copies.
TEST(Guid, ParsesAndFormatsBracedText) {
  constexpr GUID g = MakeGuid("{e3f07a91-2c54-4b6d-9e18-7a2d60c5b4f1}");
  EXPECT_EQ(g.Data1, 0xE3F07A91u);
  EXPECT_EQ(g.Data2, 0x2C54);
  EXPECT_EQ(g.Data3, 0x4B6D);
  // The last eight bytes keep the order of the text, so the fourth group gives bytes 0 and 1 and
  // the fifth ends in byte 7.
  EXPECT_EQ(g.Data4[0], 0x9E);
  EXPECT_EQ(g.Data4[7], 0xF1);
  // The text was parsed from lower case and comes back in upper case.
  EXPECT_EQ(GuidToString(g), "{E3F07A91-2C54-4B6D-9E18-7A2D60C5B4F1}");
  EXPECT_EQ(GuidToString16(IID_IDispatch), u"{00020400-0000-0000-C000-000000000046}");
  EXPECT_EQ(GuidToString(IID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, ClsidFromStringRefusesMalformedText) {
  // Holds a known id, so a write during a failed parse would show in the check after the loop.
  CLSID out = IID_IDispatch;
  // In turn: no text, no braces, a last group one digit short, a plus where a dash belongs, and a
  // G among the hex digits.
  for (const char16_t* bad : {u"", u"E3F07A91-2C54-4B6D-9E18-7A2D60C5B4F1",
                              u"{E3F07A91-2C54-4B6D-9E18-7A2D60C5B4F}", u"{E3F07A91+2C54-4B6D-9E18-7A2D60C5B4F1}",
                              u"{E3F07A91-2C54-4B6D-9E18-7A2D60C5B4G1}"}) {
    EXPECT_EQ(CLSIDFromString(bad, &out), CO_E_CLASSSTRING) << GuidToString(out);
  }
  EXPECT_EQ(out, IID_IDispatch);  // untouched on failure
  EXPECT_EQ(CLSIDFromString(u"{B196B284-BAB4-101A-B69C-00AA00341D07}", &out), S_OK);
  EXPECT_EQ(out, IID_IConnectionPointContainer);
}

TEST(Bstr, CarriesItsByteLengthAndNul) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  uint32_t prefix = 0;
  // The prefix sits in the four bytes before the character the BSTR points at. It counts bytes
  // without the closing NUL: 3 characters of 2 bytes give 6.
  std::memcpy(&prefix, reinterpret_cast<uint8_t*>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(s[3], 0);
  SysFreeString(s);

  // Embedded NULs count; a null source gives zero-filled characters.
  const char16_t withNul[] = {u'a', 0, u'b'};
  // The explicit length carries the string past its embedded NUL; a copy that looked for the end
  // would stop after "a".
  s = SysAllocStringLen(withNul, 3);
  EXPECT_EQ(BstrView(s), std::u16string_view(withNul, 3));
  SysFreeString(s);
  s = SysAllocStringLen(nullptr, 2);
  EXPECT_EQ(SysStringLen(s), 2u);
  EXPECT_EQ(s[0], 0);
  SysFreeString(s);
}

// Freed strings are taken again for later ones (on another thread too):
// each new string still carries its own length, text and NUL, and strings
// alive at the same time never share storage.
TEST(Bstr, StringsMadeFromFreedOnesCarryTheirOwnText) {
  std::vector<BSTR> alive;
  // Each round fills its strings with another letter, so text left over from an earlier round
  // would show as a mismatch.
  for (int round = 0; round < 3; ++round) {
    for (size_t length : {0u, 1u, 19u, 20u, 27u, 31u, 100u, 300u}) {
      const std::u16string text(length, static_cast<char16_t>(u'a' + round));
      BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(length));
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(SysStringLen(s), length);
      uint32_t prefix = 0;
      std::memcpy(&prefix, reinterpret_cast<uint8_t*>(s) - 4, 4);
      EXPECT_EQ(prefix, 2 * length);
      EXPECT_EQ(s[length], 0);
      EXPECT_EQ(BstrView(s), text);
      alive.push_back(s);
    }
    for (size_t i = 0; i + 1 < alive.size(); ++i) {
      EXPECT_NE(alive[i], alive[i + 1]);
    }
    // Half go on another thread, half on this one.
    std::thread other([&] {
      // Even positions go here and odd ones below, so each string is freed exactly once.
      for (size_t i = 0; i < alive.size(); i += 2) SysFreeString(alive[i]);
    });
    // Must come before the loop below and alive.clear(): the other thread reads the vector until
    // it ends.
    other.join();
    for (size_t i = 1; i < alive.size(); i += 2) SysFreeString(alive[i]);
    alive.clear();
  }
}

TEST(Bstr, NullReadsAsEmpty) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_TRUE(BstrView(nullptr).empty());
  // A null source gives a null BSTR, whereas empty text gives a real string of length 0 that has
  // to be freed.
  EXPECT_EQ(SysAllocString(static_cast<const OLECHAR*>(nullptr)), nullptr);
  SysFreeString(nullptr);
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

// One row of the conversion table. make builds a fresh source on each call, since the test clears
// it afterwards. number and text count only when hr is a success, and the target type decides
// which of them is compared.
struct Conversion {
  const char* name;
  VARIANT (*make)();
  VARTYPE to;
  HRESULT hr;
  int32_t number;          // expected for VT_I4 / VT_BOOL
  const char16_t* text;    // expected for VT_BSTR
};

// The rows worth care are the edges. -2147483648 still fits VT_I4 while 2147483648 overflows. True
// becomes -1 as a number, and any nonzero number such as 5 becomes VARIANT_TRUE. An empty variant
// reads as 0 or "", but an empty string is a type mismatch for a number.
const Conversion kConversions[] = {
    {"i4 to bstr", [] { return MakeVariantI4(-42); }, VT_BSTR, S_OK, 0, u"-42"},
    {"bool to bstr", [] { return MakeVariantBool(true); }, VT_BSTR, S_OK, 0, u"True"},
    {"bstr to i4", [] { return MakeVariantBstr(u" 17 "); }, VT_I4, S_OK, 17, nullptr},
    {"signed bstr to i4", [] { return MakeVariantBstr(u"-2147483648"); }, VT_I4, S_OK, INT32_MIN, nullptr},
    {"too large bstr", [] { return MakeVariantBstr(u"2147483648"); }, VT_I4, DISP_E_OVERFLOW, 0, nullptr},
    {"text to i4", [] { return MakeVariantBstr(u"12a"); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
    {"empty text to i4", [] { return MakeVariantBstr(u""); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
    {"bool to i4", [] { return MakeVariantBool(true); }, VT_I4, S_OK, -1, nullptr},
    {"i4 to bool", [] { return MakeVariantI4(5); }, VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
    {"zero to bool", [] { return MakeVariantI4(0); }, VT_BOOL, S_OK, VARIANT_FALSE, nullptr},
    {"False to bool", [] { return MakeVariantBstr(u"False"); }, VT_BOOL, S_OK, VARIANT_FALSE, nullptr},
    {"empty to i4", [] { return VARIANT{}; }, VT_I4, S_OK, 0, nullptr},
    {"empty to bstr", [] { return VARIANT{}; }, VT_BSTR, S_OK, 0, u""},
    {"i4 to dispatch", [] { return MakeVariantI4(1); }, VT_DISPATCH, DISP_E_TYPEMISMATCH, 0, nullptr},
    {"error type", [] { VARIANT v; v.vt = VT_ERROR; return v; }, VT_I4, DISP_E_BADVARTYPE, 0, nullptr},
};

TEST(Variant, ChangeTypeTable) {
  for (const Conversion& c : kConversions) {
    SCOPED_TRACE(c.name);
    VARIANT src = c.make();
    VARIANT dest;
    const HRESULT hr = VariantChangeType(&dest, &src, 0, c.to);
    EXPECT_EQ(hr, c.hr);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(dest.vt, c.to);
      if (c.to == VT_I4) {
        EXPECT_EQ(dest.lVal, c.number);
      } else if (c.to == VT_BOOL) {
        EXPECT_EQ(dest.boolVal, c.number);
      } else if (c.to == VT_BSTR) {
        EXPECT_EQ(BstrView(dest.bstrVal), std::u16string_view(c.text));
      }
    } else {
      // A failed conversion leaves the destination empty, so the clear below has nothing to free.
      EXPECT_EQ(dest.vt, VT_EMPTY);
    }
    VariantClear(&dest);
    VariantClear(&src);
  }
}

TEST(Variant, ByReferenceValuesAreFollowed) {
  int32_t number = 7;
  VARIANT ref;
  ref.vt = VT_BYREF | VT_I4;
  // The variant holds only the address of number; the caller keeps the storage.
  ref.plVal = &number;
  VARIANT out;
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(BstrView(out.bstrVal), u"7");
  VariantClear(&out);

  VARIANT inner = MakeVariantBstr(u"99");
  VARIANT refVariant;
  refVariant.vt = VT_BYREF | VT_VARIANT;
  refVariant.pvarVal = &inner;
  // Two steps in one call: the reference leads to the inner variant, then its text "99" is
  // converted to a number.
  ASSERT_EQ(VariantChangeType(&out, &refVariant, 0, VT_I4), S_OK);
  EXPECT_EQ(out.lVal, 99);
  // Clearing a by-ref variant frees nothing it points at.
  VariantClear(&refVariant);
  EXPECT_EQ(BstrView(inner.bstrVal), u"99");
  VariantClear(&inner);
}

TEST(Variant, ChangeTypeInPlaceAndCopy) {
  VARIANT v = MakeVariantBstr(u"12");
  // Source and destination are the same variant, so the text has to be read before the string is
  // released.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 12);

  VARIANT a = MakeVariantBstr(u"copy");
  VARIANT b = MakeVariantI4(3);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  // Different addresses show a deep copy; each variant owns its string, and both are cleared
  // below.
  EXPECT_NE(b.bstrVal, a.bstrVal);
  EXPECT_EQ(BstrView(b.bstrVal), u"copy");
  VariantClear(&a);
  VariantClear(&b);
  EXPECT_EQ(b.vt, VT_EMPTY);
}

}  // namespace
