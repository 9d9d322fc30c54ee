// What the .reg reader takes from files written by other tools and by hand:
// both headers, comments, blanks, continuations, encodings, the NUL that
// import adds to strings, the lines it refuses, and skipping them.
#include <gtest/gtest.h>

#include "registry/regfile.h"
#include "sys/text.h"

namespace {

using namespace host;
using Bytes = std::vector<uint8_t>;

const std::string kHead = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n";
const std::string kAnsiHead = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n";

RegFileOptions ImportOptions(unsigned acp = 1252) {
  RegFileOptions options;
  options.terminateStrings = true;
  options.ansiCodePage = acp;
  options.fromOutside = true;
  return options;
}

Bytes Wide(std::u16string_view text) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

std::string Utf16File(std::string_view utf8, bool bom) {
  const Bytes bytes = Wide(Utf8ToUtf16(utf8));
  return (bom ? std::string("\xFF\xFE") : std::string()) + std::string(bytes.begin(), bytes.end());
}

struct Accepted {
  std::string text;
  DWORD type;
  Bytes data;
};

void ExpectOneValue(const std::string& text, const RegFileOptions& options, DWORD type,
                    const Bytes& data) {
  RegFile file;
  std::string error;
  ASSERT_TRUE(ParseRegFile(text, "in.reg", &file, &error, options)) << error << "\n" << text;
  ASSERT_EQ(file.keys.size(), 1u) << text;
  ASSERT_EQ(file.keys[0].values.size(), 1u) << text;
  const RegFileValue& v = file.keys[0].values[0];
  EXPECT_FALSE(v.remove) << text;
  EXPECT_EQ(v.type, type) << text;
  EXPECT_EQ(v.data, data) << text;
}

// A string as stored: UTF-16LE with its NUL.
Bytes Sz(std::u16string_view text) {
  Bytes out = Wide(text);
  out.push_back(0);
  out.push_back(0);
  return out;
}

TEST(RegFileSyntax, TakesCommentsBlanksAndContinuationsWithTheStoredBytes) {
  const Bytes b123 = {0x11, 0x22, 0x33};
  const Accepted cases[] = {
      {"\"A\"=\"x\" ;note\n", REG_SZ, Sz(u"x")},
      {"\"A\"=\"x\";note \"quoted\"\n", REG_SZ, Sz(u"x")},
      {"\"A\"=\"a;b\"\n", REG_SZ, Sz(u"a;b")},
      {"; comment\n# another\n  ; indented\n\"A\"=\"x\"\n", REG_SZ, Sz(u"x")},
      {"\"A\" = \"x\"\r\n", REG_SZ, Sz(u"x")},
      {"\"A\"=dword: 1f\n", REG_DWORD, {0x1f, 0, 0, 0}},
      {"\"A\"=dword:\t0000001F ;note\n", REG_DWORD, {0x1f, 0, 0, 0}},
      {"\"A\"=dword:ffffffff;note\n", REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
      {"\"A\"=hex: 11 , 22,33\n", REG_BINARY, b123},
      {"\"A\"=hex:11,22,33, ;note\n", REG_BINARY, b123},
      {"\"A\"=hex:11,22,\\ ;after the backslash\n  33\n", REG_BINARY, b123},
      {"\"A\"=hex:11,22,\\;no blank\n  33 ;last\n", REG_BINARY, b123},
      {"\"A\"=hex:11,\\\n  22,\\\r\n\t33\n", REG_BINARY, b123},
      // a continuation passes over blank lines and ';' comment lines
      {"\"A\"=hex:11,22,\\\n\n   \n  33\n", REG_BINARY, b123},
      {"\"A\"=hex:11,\\\n; note\n  ;note\n  22,\\\r\n\t33\n", REG_BINARY, b123},
      {"\"A\"=hex:11,22,33,\\\n\n\n", REG_BINARY, b123},
      {"\"A\"=hex(2):4c,00,20,00,\\\n  \n  61,00\n", REG_EXPAND_SZ, Sz(u"L a")},
      {"\"A\"=hex:\\\n  11,22,33\n", REG_BINARY, b123},
      {"\"A\"=hex:11,22,33,\\", REG_BINARY, b123},
      {"\"A\"=hex:11,22,33,\\\n", REG_BINARY, b123},
      {"\"A\"=hex:1,2,3\n", REG_BINARY, {1, 2, 3}},
      {"\"A\"=hex:\n", REG_BINARY, {}},
      {"\"A\"=hex(0):\n", REG_NONE, {}},
      // import ends an unterminated expandable or multi-string with a NUL
      {"\"A\"=hex(2):25,00,41,00,25,00\n", REG_EXPAND_SZ, Sz(u"%A%")},
      {"\"A\"=hex(2):25,00,41,00,25,00,00,00\n", REG_EXPAND_SZ, Sz(u"%A%")},
      {"\"A\"=hex(2):4c,00,20,00,\\\n  61,00\n", REG_EXPAND_SZ, Sz(u"L a")},
      {"\"A\"=hex(7):61,00,00,00,62,00\n", REG_MULTI_SZ, Sz(std::u16string_view(u"a\0b", 3))},
      {"\"A\"=hex(7):61,00,00,00,00,00\n", REG_MULTI_SZ, {0x61, 0, 0, 0, 0, 0}},
      {"\"A\"=hex(2):41\n", REG_EXPAND_SZ, {0x41, 0, 0, 0}},
      {"\"A\"=hex(2):\n", REG_EXPAND_SZ, {}},
      // other types keep their bytes as written
      {"\"A\"=hex(1):41,00\n", REG_SZ, {0x41, 0}},
      {"\"A\"=hex(b):01,02,03,04,05,06,07,08\n", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Accepted& c : cases) ExpectOneValue(kHead + c.text, ImportOptions(), c.type, c.data);
}

TEST(RegFileSyntax, SectionsTakeACommentAndKeepABracketOfTheName) {
  RegFile file;
  std::string error;
  ASSERT_TRUE(ParseRegFile("Windows Registry Editor Version 5.00\n"
                           "[HKLM\\A] ;note\n"
                           "[HKLM\\B]C];note]\n"
                           "[-HKLM\\D]\t\n"
                           "\"gone\"=- ;note\n",
                           "in.reg", &file, &error, ImportOptions()))
      << error;
  ASSERT_EQ(file.keys.size(), 3u);
  EXPECT_EQ(file.keys[0].path, "HKEY_LOCAL_MACHINE\\A");
  EXPECT_EQ(file.keys[1].path, "HKEY_LOCAL_MACHINE\\B]C");
  EXPECT_TRUE(file.keys[2].remove);
  ASSERT_EQ(file.keys[2].values.size(), 1u);
  EXPECT_TRUE(file.keys[2].values[0].remove);
}

TEST(RegFileSyntax, AnsiFilesAreReadInTheAnsiCodePage) {
  struct Case {
    std::string text;
    unsigned acp;
    DWORD type;
    Bytes data;
  } cases[] = {
      {kAnsiHead + "\"A\"=\"Caf\xE9 \x80\"\n", 1252, REG_SZ, Sz(u"Caf\u00e9 \u20ac")},
      {kAnsiHead + "\"A\"=\"\xC0\xFF\"\n", 1251, REG_SZ, Sz(u"\u0410\u044f")},
      {kAnsiHead + "\"A\"=hex(2):25,53,59,53,25,5c,e9\n", 1252, REG_EXPAND_SZ, Sz(u"%SYS%\\\u00e9")},
      {kAnsiHead + "\"A\"=hex(2):25,53,25,00\n", 1252, REG_EXPAND_SZ, Sz(u"%S%")},
      {kAnsiHead + "\"A\"=hex(7):61,00,e9,00,00\n", 1252, REG_MULTI_SZ,
       Sz(std::u16string_view(u"a\0\u00e9\0", 4))},
      {kAnsiHead + "\"A\"=hex(7):61,00,\\\n  62\n", 1252, REG_MULTI_SZ, Sz(std::u16string_view(u"a\0b", 3))},
      {kAnsiHead + "\"A\"=hex(1):e9,00\n", 1252, REG_SZ, Sz(u"\u00e9")},
      {kAnsiHead + "\"A\"=hex:e9,00\n", 1252, REG_BINARY, {0xe9, 0}},
      {kAnsiHead + "\"A\"=dword:00000010\n", 1252, REG_DWORD, {0x10, 0, 0, 0}},
      // a BOM says the text is UTF-8 or UTF-16; string-typed hex data stays ANSI
      {"\xEF\xBB\xBF" + kAnsiHead + "\"A\"=\"Caf\xC3\xA9\"\n", 1252, REG_SZ, Sz(u"Caf\u00e9")},
      {Utf16File(kAnsiHead + "\"A\"=\"Caf\xC3\xA9\"\n", true), 1252, REG_SZ, Sz(u"Caf\u00e9")},
      {Utf16File(kAnsiHead + "\"A\"=hex(2):25,53,5c,e9\n", true), 1252, REG_EXPAND_SZ, Sz(u"%S\\\u00e9")},
  };
  for (const Case& c : cases) ExpectOneValue(c.text, ImportOptions(c.acp), c.type, c.data);

  RegFile file;
  std::string error;
  ASSERT_TRUE(ParseRegFile("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Caf\xE9]\r\n\"N\xE9\"=\"v\"\r\n", "in.reg",
                           &file, &error, ImportOptions()))
      << error;
  ASSERT_EQ(file.keys.size(), 1u);
  EXPECT_EQ(file.keys[0].path, "HKEY_LOCAL_MACHINE\\Caf\xC3\xA9");
  ASSERT_EQ(file.keys[0].values.size(), 1u);
  EXPECT_EQ(file.keys[0].values[0].name, "N\xC3\xA9");
}

TEST(RegFileSyntax, EveryEncodingGivesTheSameValues) {
  const std::string text = kHead + "\"\xC3\x9C\"=\"\xE2\x82\xAC\"\n\"B\"=hex(2):41,00,\\\n  42,00\n";
  for (const std::string& bytes : {text, "\xEF\xBB\xBF" + text, Utf16File(text, true)}) {
    RegFile file;
    std::string error;
    ASSERT_TRUE(ParseRegFile(bytes, "in.reg", &file, &error, ImportOptions())) << error;
    ASSERT_EQ(file.keys.size(), 1u);
    ASSERT_EQ(file.keys[0].values.size(), 2u);
    EXPECT_EQ(file.keys[0].values[0].name, "\xC3\x9C");
    EXPECT_EQ(file.keys[0].values[0].data, Sz(u"\u20ac"));
    EXPECT_EQ(file.keys[0].values[1].data, Sz(u"AB"));
  }
}

TEST(RegFileSyntax, RefusesWhatImportWouldNotStoreNamingTheLine) {
  struct Case {
    std::string text;
    int line;
    const char* what;
  } cases[] = {
      // a continuation never joins or splits a number
      {kHead + "\"A\"=hex:11,22,33,4\\\n4,55\n", 4, "must follow a comma"},
      {kHead + "\"A\"=hex(2):4c,00,20\\\n,63,00\n", 4, "must follow a comma"},
      {kHead + "\"A\"=hex:11 \\\n22\n", 4, "must follow a comma"},
      {kHead + "\"A\"=hex:11,22\\", 4, "must follow a comma"},
      // nor runs into a line that is not hex data (blank and ';' lines are
      // passed over on the way to it; a '#' line is not hex data)
      {kHead + "\"A\"=hex(2):4c,00,20,00,\\\n\n\"B\"=\"x\"\n", 4, "line 6, which is not hex data"},
      {kHead + "\"A\"=hex:11,\\\n; note\n# note\n  22,\\\r\n\t33\n", 4, "line 6, which is not hex data"},
      {kHead + "\"A\"=hex:11,\\\n[HKLM\\B]\n", 4, "line 5, which is not hex data"},
      {kHead + "\"A\"=hex:11,\\\n  zz\n", 4, "not hex data"},
      {kHead + "\"A\"=hex:11,\\\n  \\\n", 4, "not hex data"},
      {kHead + "\"A\"=hex:11,\\\n  22,zz\n", 5, "in the value of line 4"},
      {kHead + "\"A\"=hex:11,\\ junk\n  22\n", 4, "after the continuation backslash"},
      {kHead + "\"A\"=hex:11,\\\n  ,22\n", 4, "not hex data"},
      {kHead + "\"A\"=hex:11,\\\n  22,,33\n", 5, "empty item"},
      {kHead + "\"A\"=hex:11 #note\n", 4, "bad hex digit"},
      {kHead + "\"A\"=hex:1 1\n", 4, "bad hex digit"},
      {kHead + "\"A\"=hex:,11\n", 4, "empty item"},
      {kHead + "\"A\"=hex:123\n", 4, "not one byte"},
      {kHead + "\"A\"=hex:0999999999999999999999\n", 4, "not one byte"},
      {kHead + "\"A\"=\"x\" #note\n", 4, "after the string"},
      {kHead + "\"A\"=\"x\"\\\n", 4, "after the string"},
      {kHead + "\"A\"=dword:1 2\n", 4, "bad hex digit"},
      {kHead + "\"A\"=dword:0x1\n", 4, "bad hex digit"},
      {kHead + "\"A\"=dword: ;note\n", 4, "1 to 8"},
      {kHead + "\"A\"=dword:1,\\\n", 4, "bad hex digit"},
      {kHead + "\"A\"=-x\n", 4, "unknown value data"},
      {kHead + "\"A\"=\n", 4, "unknown value data"},
      {kHead + "[HKLM\\B] junk\n", 4, "closing"},
      {kHead + "Windows Registry Editor Version 5.00\n", 4, "unexpected text"},
      {"REGEDIT 4\n", 1, "not a registry file"},
      {"; comment first\nREGEDIT4\n", 1, "not a registry file"},
      {"\n\nREGEDIT4 extra\n", 1, "not a registry file"},
      {"\xFF\xFE" + std::string("R\0E\0G", 5), 1, "encoding"},
      // UTF-16 only with its byte-order mark
      {Utf16File(kHead + "\"A\"=\"x\"\n", false), 1, "without its byte-order mark"},
  };
  for (const Case& c : cases) {
    RegFile file;
    std::string error;
    EXPECT_FALSE(ParseRegFile(c.text, "x.reg", &file, &error, ImportOptions())) << c.text;
    EXPECT_EQ(error.rfind("x.reg:" + std::to_string(c.line) + ": ", 0), 0u) << c.text << "\n" << error;
    EXPECT_NE(error.find(c.what), std::string::npos) << c.text << "\n" << error;
  }
}

TEST(RegFileSyntax, TheHiveReadsExactlyTheStoredBytesAndNoAnsiFile) {
  RegFile file;
  std::string error;
  ASSERT_TRUE(ParseRegFile(kHead + "\"A\"=hex(2):41,00\n\"B\"=hex(7):61,00\n", "hive", &file, &error))
      << error;
  ASSERT_EQ(file.keys[0].values.size(), 2u);
  EXPECT_EQ(file.keys[0].values[0].data, (Bytes{0x41, 0}));
  EXPECT_EQ(file.keys[0].values[1].data, (Bytes{0x61, 0}));

  EXPECT_FALSE(ParseRegFile(kAnsiHead, "hive", &file, &error));
  EXPECT_EQ(error.rfind("hive:1: ", 0), 0u) << error;
  EXPECT_NE(error.find("REGEDIT4"), std::string::npos) << error;

  EXPECT_FALSE(ParseRegFile(kAnsiHead, "x.reg", &file, &error, ImportOptions(12345)));
  EXPECT_NE(error.find("code page 12345"), std::string::npos) << error;
}

TEST(RegFileSyntax, SkippingBadLinesKeepsWhatImportTakesAndListsTheRest) {
  const std::string text =
      "Windows Registry Editor Version 5.00\n"  // 1
      "\n"                                       // 2
      "\"early\"=\"no key yet\"\n"               // 3
      "[HKEY_LOCAL_MACHINE\\A]\n"                // 4
      "\"ok1\"=\"x\" ;note\n"                    // 5
      "\"split\"=hex:11,22,33,4\\\n"             // 6: broken here
      "4,55\n"                                   // 7: read on its own
      "\"ok2\"=dword:2\n"                        // 8
      "\"cut\"=hex(2):4c,00,\\\n"                // 9
      "\n"                                       // 10: passed over
      "\"taken\"=hex(2):41,00\n"                 // 11: taken into line 9
      "[HKEY_CURRENT_USER\\X]\n"                 // 12
      "\"lost\"=hex:01,\\\n"                     // 13
      "  02\n"                                   // 14
      "[HKLM\\B]\n"                              // 15
      "junk\n"                                   // 16
      "@=\"d\"\n";                               // 17
  RegFileOptions options = ImportOptions();
  options.skipBadLines = true;
  RegFile file;
  std::string error;
  ASSERT_TRUE(ParseRegFile(text, "x.reg", &file, &error, options)) << error;

  ASSERT_EQ(file.keys.size(), 2u);
  EXPECT_EQ(file.keys[0].path, "HKEY_LOCAL_MACHINE\\A");
  ASSERT_EQ(file.keys[0].values.size(), 2u);
  EXPECT_EQ(file.keys[0].values[0].name, "ok1");
  EXPECT_EQ(file.keys[0].values[1].name, "ok2");
  EXPECT_EQ(file.keys[0].values[1].data, (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(file.keys[1].path, "HKEY_LOCAL_MACHINE\\B");
  ASSERT_EQ(file.keys[1].values.size(), 1u);
  EXPECT_EQ(file.keys[1].values[0].data, Sz(u"d"));

  std::vector<int> lines;
  for (const RegFileSkip& skip : file.skipped) {
    lines.push_back(skip.line);
    EXPECT_FALSE(skip.what.empty());
  }
  EXPECT_EQ(lines, (std::vector<int>{3, 6, 7, 9, 11, 12, 13, 16}));
  EXPECT_NE(file.skipped[0].what.find("outside"), std::string::npos);
  EXPECT_NE(file.skipped[2].what.find("unexpected text"), std::string::npos);
  EXPECT_NE(file.skipped[5].what.find("unsupported root"), std::string::npos);
  EXPECT_NE(file.skipped[6].what.find("outside"), std::string::npos);

  // Without the option the first of them refuses the file.
  EXPECT_FALSE(ParseRegFile(text, "x.reg", &file, &error, ImportOptions()));
  EXPECT_EQ(error.rfind("x.reg:3: ", 0), 0u) << error;
  // A file that is no .reg file is refused even when skipping.
  EXPECT_FALSE(ParseRegFile("[HKLM\\A]\n", "x.reg", &file, &error, options));
}

TEST(RegFileSyntax, Utf16FormHasBomAndCrlf) {
  const std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\\xC3\x9C]\n@=\"x\"\r\n";
  const std::string bytes = EncodeRegFileUtf16(text);
  const Bytes wide = Wide(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\\u00dc]\r\n@=\"x\"\r\n");
  EXPECT_EQ(bytes, "\xFF\xFE" + std::string(wide.begin(), wide.end()));
}

}  // namespace
