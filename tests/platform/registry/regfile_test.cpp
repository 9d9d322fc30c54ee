// The regedit 5.00 reader and writer.
#include <gtest/gtest.h>

#include <sstream>

#include "registry/regfile.h"

namespace {

using namespace host;

const std::string kHead = "Windows Registry Editor Version 5.00\n\n";

// Uses the default options, so data comes back without added terminators. A function that returns
// a value cannot use ASSERT, so a failed parse is recorded and the file is returned anyway;
// callers check the counts before they index.
RegFile Parse(const std::string& text) {
  RegFile file;
  std::string error;
  EXPECT_TRUE(ParseRegFile(text, "in.reg", &file, &error)) << error;
  return file;
}

// Formats a built-up file, checks the text for width and for the spelling of some forms, then
// parses it and compares with the original.
TEST(RegFileTest, EveryValueFormRoundTrips) {
  RegFile file;
  // The initializers here and below are positional, so a field added or moved in these structs
  // changes what they mean.
  file.keys.push_back({"HKEY_LOCAL_MACHINE\\SOFTWARE\\A b", false, {}, 0});
  // Written as hex, 300 bytes need far more than one line, which brings continuations into the
  // round trip. The cast wraps the product: index 37 gives 259, stored as 3.
  std::vector<uint8_t> longBlob(300);
  for (size_t i = 0; i < longBlob.size(); ++i) longBlob[i] = static_cast<uint8_t>(i * 7);
  // Several entries have no exact quoted or dword spelling: a string without its NUL, one with an
  // odd byte count, a two-byte dword. A quoted string would come back with a NUL and a dword with
  // four bytes, so the writer has to choose a form that keeps type and bytes.
  const std::vector<RegFileValue> values = {
      {"", false, REG_SZ, Utf8ToRegSz("default"), 0},
      {"q\"uo\\te", false, REG_SZ, Utf8ToRegSz("C:\\dir \"x\" ünï"), 0},
      {"empty", false, REG_SZ, Utf8ToRegSz(""), 0},
      {"lines", false, REG_SZ, Utf8ToRegSz("a\r\nb"), 0},
      {"no nul", false, REG_SZ, {'a', 0}, 0},
      {"odd", false, REG_SZ, {'a', 0, 0}, 0},
      {"expand", false, REG_EXPAND_SZ, Utf8ToRegSz("%TEMP%"), 0},
      {"expand no nul", false, REG_EXPAND_SZ, {'%', 0}, 0},
      {"multi", false, REG_MULTI_SZ, {'x', 0, 0, 0, 'y', 0, 0, 0, 0, 0}, 0},
      {"dword", false, REG_DWORD, {0xef, 0xbe, 0xad, 0xde}, 0},
      {"short dword", false, REG_DWORD, {1, 2}, 0},
      {"qword", false, REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}, 0},
      {"binary", false, REG_BINARY, longBlob, 0},
      {"nothing", false, REG_BINARY, {}, 0},
      {"none", false, REG_NONE, {0}, 0},
      {"custom", false, 0x1234, {5}, 0},
      {"gone", true, REG_SZ, {}, 0},
  };
  file.keys.back().values = values;
  file.keys.push_back({"HKEY_CLASSES_ROOT\\Removed", true, {}, 0});

  const std::string text = FormatRegFile(file);
  std::istringstream lines(text);
  // The limit counts bytes, not characters, so a letter such as ü counts twice.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  // Quotes and backslashes are escaped in the name as well as in the data.
  EXPECT_NE(text.find("\"q\\\"uo\\\\te\"=\"C:\\\\dir \\\"x\\\" ünï\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"dword\"=dword:deadbeef"), std::string::npos);
  EXPECT_NE(text.find("\"expand\"=hex(2):25,00,"), std::string::npos);
  EXPECT_NE(text.find("\"qword\"=hex(b):01,02,"), std::string::npos);
  EXPECT_NE(text.find("\"gone\"=-"), std::string::npos);
  EXPECT_NE(text.find("[-HKEY_CLASSES_ROOT\\Removed]"), std::string::npos);

  RegFile back = Parse(text);
  ASSERT_EQ(back.keys.size(), 2u);
  EXPECT_EQ(back.keys[0].path, file.keys[0].path);
  EXPECT_TRUE(back.keys[1].remove);
  ASSERT_EQ(back.keys[0].values.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const RegFileValue& v = back.keys[0].values[i];
    EXPECT_EQ(v.name, values[i].name);
    EXPECT_EQ(v.remove, values[i].remove) << v.name;
    // A removal line carries neither type nor data, so there is nothing further to compare.
    if (v.remove) continue;
    EXPECT_EQ(v.type, values[i].type) << v.name;
    EXPECT_EQ(v.data, values[i].data) << v.name;
  }
}

TEST(RegFileTest, AcceptsWhatRegeditWrites) {
  // UTF-16LE with BOM, CRLF, comments, short root names, continuation lines.
  const std::string utf8 =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "; a comment\r\n"
      "[HKLM\\SOFTWARE\\Ü]\r\n"
      "@=\"dflt\"\r\n"
      "\"Bin\" = hex:01,02,\\\r\n"
      "  03,04\r\n"
      "\"Dw\"=dword:A\r\n"
      "[hkcr\\.txt]\r\n";
  // Must spell the same text as the narrow literal above, since the three inputs are held to one
  // set of results.
  std::u16string wide;
  for (char16_t c : std::u16string(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                   u"; a comment\r\n"
                                   u"[HKLM\\SOFTWARE\\Ü]\r\n"
                                   u"@=\"dflt\"\r\n"
                                   u"\"Bin\" = hex:01,02,\\\r\n"
                                   u"  03,04\r\n"
                                   u"\"Dw\"=dword:A\r\n"
                                   u"[hkcr\\.txt]\r\n"))
    wide.push_back(c);
  // The mark FF FE announces low byte first, the order in which the loop writes each unit.
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : wide) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  for (const std::string& text : {utf8, "\xEF\xBB\xBF" + utf8, utf16}) {
    RegFile file = Parse(text);
    ASSERT_EQ(file.keys.size(), 2u);
    // Short root names are expanded to the full ones, also from lower case, while the rest of the
    // path keeps its spelling.
    EXPECT_EQ(file.keys[0].path, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ü");
    EXPECT_EQ(file.keys[1].path, "HKEY_CLASSES_ROOT\\.txt");
    const auto& v = file.keys[0].values;
    ASSERT_EQ(v.size(), 3u);
    // The @ line is the default value, which has an empty name.
    EXPECT_EQ(v[0].name, "");
    EXPECT_EQ(v[0].data, Utf8ToRegSz("dflt"));
    EXPECT_EQ(v[1].data, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(v[2].type, REG_DWORD);
    // The digits after dword: are hexadecimal and may be fewer than eight, so A is 10, stored low
    // byte first.
    EXPECT_EQ(v[2].data, (std::vector<uint8_t>{10, 0, 0, 0}));
  }
}

// Runs with the default options, under which even a REGEDIT4 header is an error.
TEST(RegFileTest, ErrorsNameTheLine) {
  struct Case {
    std::string text;
    int line;
    const char* what;
  } cases[] = {
      {"REGEDIT4\n", 1, "REGEDIT4 (ANSI) file is not read here"},
      {"", 1, "not a registry file"},
      {kHead + "[HKEY_LOCAL_MACHINE\\A\n", 3, "closing"},
      {kHead + "[HKEY_CURRENT_USER\\A]\n", 3, "unsupported root"},
      {kHead + "[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\n", 3, "longer than"},
      {kHead + "[-HKEY_LOCAL_MACHINE]\n", 3, "root key"},
      {kHead + "\"v\"=\"x\"\n", 3, "outside"},
      {kHead + "[HKLM\\A]\n\"v\"=\"x\n", 4, "unterminated"},
      {kHead + "[HKLM\\A]\n\"v\"=\"a\\tb\"\n", 4, "escape"},
      {kHead + "[HKLM\\A]\n\"v\"=\"x\" junk\n", 4, "after the string"},
      {kHead + "[HKLM\\A]\n\"v\" \"x\"\n", 4, "expected '='"},
      {kHead + "[HKLM\\A]\n\"v\"=dword:123456789\n", 4, "dword"},
      {kHead + "[HKLM\\A]\n\"v\"=dword:xyz\n", 4, "dword"},
      {kHead + "[HKLM\\A]\n\"v\"=hex:01,,02\n", 4, "empty item"},
      {kHead + "[HKLM\\A]\n\"v\"=hex:1234\n", 4, "not one byte"},
      {kHead + "[HKLM\\A]\n\"v\"=hex:0g\n", 4, "bad hex"},
      {kHead + "[HKLM\\A]\n\"v\"=hex(q):00\n", 4, "hex digit"},
      {kHead + "[HKLM\\A]\n\"v\"=hex:01\\", 4, "continuation"},
      {kHead + "[HKLM\\A]\n\"v\"=str:x\n", 4, "unknown value data"},
      {kHead + "[HKLM\\A]\n\n\nrubbish\n", 6, "unexpected text"},
  };
  for (const Case& c : cases) {
    RegFile file;
    std::string error;
    EXPECT_FALSE(ParseRegFile(c.text, "x.reg", &file, &error)) << c.text;
    // A prefix test: the match may start at position 0 alone.
    EXPECT_EQ(error.rfind("x.reg:" + std::to_string(c.line) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.what), std::string::npos) << error;
  }
}

// The rest of the path comes back without a leading backslash, and is empty when the text is just
// a root.
TEST(RegFileTest, SplitRootPathKnowsBothRootsInBothSpellings) {
  struct Case {
    const char* text;
    HKEY root;
    const char* rest;
  } cases[] = {
      {"HKLM\\SOFTWARE\\X", HKEY_LOCAL_MACHINE, "SOFTWARE\\X"},
      {"hkey_local_machine", HKEY_LOCAL_MACHINE, ""},
      {"HKCR\\CLSID", HKEY_CLASSES_ROOT, "CLSID"},
      {"HKEY_CLASSES_ROOT\\.txt", HKEY_CLASSES_ROOT, ".txt"},
  };
  for (const Case& c : cases) {
    // Reset for each case, so that a call which left it unset could not pass on the result of the
    // case before.
    HKEY root = nullptr;
    std::string rest;
    ASSERT_TRUE(SplitRootPath(c.text, &root, &rest)) << c.text;
    EXPECT_EQ(root, c.root) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
  HKEY root;
  std::string rest;
  // A root that is not served here and a path with no root both return false.
  EXPECT_FALSE(SplitRootPath("HKCU\\Software", &root, &rest));
  EXPECT_FALSE(SplitRootPath("SOFTWARE", &root, &rest));
}

}  // namespace
