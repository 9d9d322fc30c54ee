// Code-page conversion, held to the same cases on every system's backend.
#include <gtest/gtest.h>

#include "sys/codepage.h"

namespace {

TEST(CodePage, ConvertsSingleAndDoubleByteCodePages) {
  struct Case {
    unsigned cp;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {1252, u"A\u20ac\u00e9", "A\x80\xe9"},
      {437, u"\u00e9\u2592", "\x82\xb1"},
      {850, u"\u00e9", "\x82"},
      {866, u"\u0416", "\x86"},
      {1255, u"\u05d0", "\xe0"},
      {874, u"\u0e01", "\xa1"},
      {932, u"\u6642", "\x8e\x9e"},
      {932, u"\uff71", "\xb1"},  // half-width katakana is one byte
      {950, u"\u4e2d", "\xa4\xa4"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(host::ConvertToCodePage(c.cp, c.text, &out)) << c.cp;
    EXPECT_EQ(out, c.bytes) << c.cp;
  }
}

TEST(CodePage, ConvertsCodePageBytesBackToUtf16) {
  struct Case {
    unsigned cp;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {1252, std::string("A\x80\xe9\0B", 5), std::u16string(u"A\u20ac\u00e9\0B", 5)},
      {1251, "\xc0\xff", u"\u0410\u044f"},
      {437, "\x82\xb1", u"\u00e9\u2592"},
      {932, "\x8e\x9e\xb1\x95\x5c", u"\u6642\uff71\u8868"},  // 0x5c here is a trail byte
      {1252, "", u""},
  };
  for (const auto& c : cases) {
    std::u16string out = u"stale";
    ASSERT_TRUE(host::ConvertFromCodePage(c.cp, c.bytes, &out)) << c.cp;
    EXPECT_EQ(out, c.text) << c.cp;
  }
  std::u16string out = u"stale";
  EXPECT_FALSE(host::ConvertFromCodePage(12345, "A", &out));
  EXPECT_TRUE(out.empty());
}

TEST(CodePage, UnrepresentableCharactersBecomeTheDefaultCharacter) {
  std::string out;
  bool usedDefault = false;
  ASSERT_TRUE(host::ConvertToCodePage(437, u"A\u6642", &out, &usedDefault));
  EXPECT_EQ(out, "A?");
  EXPECT_TRUE(usedDefault);
  ASSERT_TRUE(host::ConvertToCodePage(437, u"?", &out, &usedDefault));
  EXPECT_FALSE(usedDefault);
}

TEST(CodePage, BestFitMapsLookalikes) {
  std::string out;
  ASSERT_TRUE(host::ConvertToCodePage(1252, u"\uff21\u2013", &out));  // fullwidth A, en dash
  EXPECT_EQ(out, "A\x96");
}

TEST(CodePage, UnknownCodePageIsRefused) {
  std::string out = "x";
  EXPECT_FALSE(host::ConvertToCodePage(12345, u"A", &out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(host::IsCodePageSupported(12345));
}

TEST(CodePage, AnOpenConverterConvertsOneCharacterAtATime) {
  host::CodePageConverter converter(932);
  ASSERT_TRUE(converter.IsOpen());
  EXPECT_EQ(converter.CodePage(), 932u);
  struct Case {
    std::u16string character;
    std::string bytes;
  } cases[] = {{u"\u6642", "\x8e\x9e"}, {u"A", "A"}, {u"\U0001F600", "?"}, {u"\u0e01", "?"}};
  for (const auto& c : cases) {
    uint8_t out[4] = {};
    const size_t n = converter.Convert(c.character, out, sizeof out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.bytes);
  }
  uint8_t one[1];
  EXPECT_EQ(converter.Convert(u"\u6642", one, 1), 0u) << "no room for both bytes";

  host::CodePageConverter moved(std::move(converter));
  uint8_t out[2];
  EXPECT_EQ(moved.Convert(u"B", out, 2), 1u);
  EXPECT_FALSE(converter.IsOpen());  // NOLINT(bugprone-use-after-move): moved from on purpose
  host::CodePageConverter unknown(12345);
  EXPECT_FALSE(unknown.IsOpen());
  EXPECT_EQ(unknown.Convert(u"A", out, 2), 0u);
}

TEST(CodePage, BytesBackToTextWithoutFallbacks) {
  std::u16string text;
  ASSERT_TRUE(host::ConvertFromCodePageExactly(1255, "\xe0\xc0", &text));
  EXPECT_EQ(text, u"\u05d0\u05b0");
  ASSERT_TRUE(host::ConvertFromCodePageExactly(932, "\x8e\x9e\xb1", &text));
  EXPECT_EQ(text, u"\u6642\uff71");
  EXPECT_FALSE(host::ConvertFromCodePageExactly(1255, "\xff", &text)) << "a byte without a character";
  EXPECT_FALSE(host::ConvertFromCodePageExactly(12345, "A", &text));
}

}  // namespace
