#include <gtest/gtest.h>

#include <climits>

#include "sys/text.h"

namespace {

TEST(Text, RoundTripsAcrossAllPlanes) {
  const std::u16string wide = u"A\u00e9\u20ac\u6642\U0001F600";
  EXPECT_EQ(host::Utf16ToUtf8(wide), "A\xc3\xa9\xe2\x82\xac\xe6\x99\x82\xf0\x9f\x98\x80");
  EXPECT_EQ(host::Utf8ToUtf16(host::Utf16ToUtf8(wide)), wide);
}

TEST(Text, InvalidInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string expected;
  } cases[] = {
      {"\xff", u"\ufffd"},                  // never valid
      {"a\xc3", u"a\ufffd"},                // truncated sequence
      {"\xc0\xaf", u"\ufffd\ufffd"},        // overlong slash
      {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},  // encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(host::Utf8ToUtf16(c.utf8), c.expected) << c.utf8;
  EXPECT_EQ(host::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(ParseDecimal, ReadsRegistryTextAsTheDeviceKeyMeansIt) {
  struct Case {
    std::u16string text;
    int32_t value;
  } cases[] = {
      {u"20", 20},      {u"  42abc", 42}, {u"-7", -7},     {u"+5", 5},
      {u"abc", 0},      {u"", 0},         {u" 12 3", 12},  {u"\t9", 9},
      {u"99999999999", INT32_MAX},        {u"-99999999999", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(host::ParseDecimal(c.text), c.value);
}

}  // namespace
