// reg import against the outcomes of the format's own importer: the header
// rules; continuations, which pass over blank and ';' lines and take a line
// that is not hex data with the broken value, or break at a backslash after
// a number; lists ended early, multi-strings, the default value after the
// continued forms, the lines left out while the rest is imported, blanks,
// doubled backslashes in key paths, ""= as the default value and names with
// NUL or CR; each in an ANSI (REGEDIT4) and a UTF-16 (5.00) file, with
// --skip-bad-lines and without it (all or nothing); and the limits that keep hostile input
// from costing memory and time: a file that is no .reg file, a file too long,
// a value too large. (A hive past the limits: limits_test.)
#include <filesystem>

#include "registry/regfile.h"
#include "sys/text.h"
#include "platform/registry/test_support.h"

namespace {

using namespace host;
using regtest::ReadFile;

// The text as an ANSI file (code page 1252, which ASCII text needs no
// conversion for) and as a UTF-16LE file with its BOM, both with CRLF.
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}
// UTF-16LE bytes of the text as it is.
std::string Wide(const std::string& text) {
  std::string out;
  for (char16_t c : Utf8ToUtf16(text)) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}
std::string Utf16(const std::string& text, bool bom = true) {
  return (bom ? "\xFF\xFE" : "") + Wide(Crlf(text));
}

const std::string kAnsiHeader = "REGEDIT4\n";
const std::string kUnicodeHeader = "Windows Registry Editor Version 5.00\n";
const std::string kKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n";

struct RuleCase {
  const char* what;
  std::string body;  // after the header line, so the header is line 1
  // What reg export of HKLM\SOFTWARE\T shows after the import with
  // --skip-bad-lines, below its header; empty: the key does not exist.
  std::string imported;
  std::vector<int> skipped;  // the lines listed as skipped
  std::string reason;        // in the message about the first of them
  // Where the UTF-16 (5.00) file stores other bytes than the ANSI one:
  // string-typed hex data, which REGEDIT4 gives in the ANSI code page.
  std::string importedUtf16 = "";
};

class RegImportRules : public regtest::TempRegistry {
 protected:
  // The key as exported, below the export's header; empty when it is missing.
  std::string Exported() {
    Result r = Reg({"export", "HKLM\\SOFTWARE\\T", "-"});
    if (r.status != 0) return "";
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    EXPECT_EQ(r.out.rfind(header, 0), 0u) << r.out;
    return r.out.substr(header.size());
  }
  // A registry as it was before each import: none at all.
  void Clear() { std::filesystem::remove(Hive()); }
};

TEST_F(RegImportRules, EachRuleHoldsForAnsiAndUtf16Files) {
  const std::string nul("\0", 1);
  const std::string t = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n";
  const std::vector<RuleCase> cases = {
      // A continuation passes over blank lines (spaces and tabs only
      // included) and ';' comment lines, and takes the next line after them.
      {"blank lines in a continuation", kKey + "\"A\"=hex:01,\\\n\n  \t\n  02,\\\n\n  03\n\"B\"=\"b\"\n",
       t + "\"A\"=hex:01,02,03\n\"B\"=\"b\"\n", {}, ""},
      {"';' comments in a continuation", kKey + "\"A\"=hex:01,\\\n;note\n  ;note\n  02\n\"B\"=\"b\"\n",
       t + "\"A\"=hex:01,02\n\"B\"=\"b\"\n", {}, ""},
      {"continued hex data", kKey + "\"A\"=hex:01,\\\n  02\n\"C\"=\"c\"\n", t + "\"A\"=hex:01,02\n\"C\"=\"c\"\n", {}, ""},
      {"continuation at the end of the file", kKey + "\"A\"=hex:01,\\\n", t + "\"A\"=hex:01\n", {}, ""},
      {"blank lines, then the end of the file", kKey + "\"A\"=hex:01,\\\n\n\n", t + "\"A\"=hex:01\n", {}, ""},
      // When that line is not hex data it goes with the broken value, and
      // the line after it is read as usual: a value, a key (which is then
      // not created) or a '#' line.
      {"value after a continuation", kKey + "\"A\"=hex:01,\\\n\"B\"=\"b\"\n\"C\"=\"c\"\n", t + "\"C\"=\"c\"\n",
       {3, 4}, "line 4, which is not hex data"},
      {"blank line, then a value", kKey + "\"A\"=hex:01,02,\\\n\n\"B\"=\"b\"\n\"C\"=\"c\"\n", t + "\"C\"=\"c\"\n",
       {3, 5}, "line 5, which is not hex data"},
      {"';' comment, then a value", kKey + "\"A\"=hex:01,\\\n; note\n\"C\"=\"c\"\n\"D\"=\"d\"\n", t + "\"D\"=\"d\"\n",
       {3, 5}, "line 5, which is not hex data"},
      {"key after a continuation",
       kKey + "\"A\"=hex:01,\\\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Sub]\n\"C\"=\"c\"\n", t + "\"C\"=\"c\"\n", {3, 4},
       "line 4, which is not hex data"},
      {"'#' line in a continuation", kKey + "\"A\"=hex:01,\\\n  #note\n\"B\"=\"b\"\n", t + "\"B\"=\"b\"\n", {3, 4},
       "line 4, which is not hex data"},
      // A backslash right after a number breaks the value there; the next
      // line is read on its own.
      {"continuation after a number", kKey + "\"A\"=hex:01,02\\\n\"B\"=\"b\"\n\"C\"=\"c\"\n",
       t + "\"B\"=\"b\"\n\"C\"=\"c\"\n", {3}, "must follow a comma"},
      {"continuation after a number, then a key", kKey + "\"A\"=hex:01,02\\\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Sub]\n",
       t + "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Sub]\n", {3}, "must follow a comma"},
      {"continuation after a number at the end of the file", kKey + "\"A\"=hex:01,02\\", t, {3},
       "must follow a comma"},
      // A list whose line ends without a backslash (after a comma, or a
      // ';' comment) ends there; a line of hex data after it is no value.
      {"list ended by a comma", kKey + "\"A\"=hex:01,\\\n  02,\n  03\n\"B\"=\"b\"\n", t + "\"A\"=hex:01,02\n\"B\"=\"b\"\n",
       {5}, "unexpected text"},
      {"list ended by a comment", kKey + "\"A\"=hex:01,\\\n  02,;note\n  03\n\"B\"=\"b\"\n",
       t + "\"A\"=hex:01,02\n\"B\"=\"b\"\n", {5}, "unexpected text"},
      // Multi-strings: continued like any list, and ended with their NUL
      // when a line ends the list early.
      {"multi-string continued over lines", kKey + "\"M\"=hex(7):41,42,\\\n  00,43,\\;note\n\n  00,00\n",
       t + "\"M\"=hex(7):41,00,42,00,00,00,43,00,00,00,00,00\n", {}, "", t + "\"M\"=hex(7):41,42,00,43,00,00\n"},
      {"multi-string line followed by more data", kKey + "\"M\"=hex(7):41,\\\n  42,;note\n  00,00\n\"B\"=\"b\"\n",
       t + "\"M\"=hex(7):41,00,42,00,00,00\n\"B\"=\"b\"\n", {5}, "unexpected text",
       t + "\"M\"=hex(7):41,42,00,00\n\"B\"=\"b\"\n"},
      // The default value after the continued forms.
      {"@ after a continuation", kKey + "\"A\"=hex:01,\\\n@=\"d\"\n", t, {3, 4}, "line 4, which is not hex data"},
      {"@ after a blank line in a continuation", kKey + "\"A\"=hex:01,\\\n\n@=\"d\"\n", t, {3, 5},
       "line 5, which is not hex data"},
      {"@ after a ';' comment in a continuation", kKey + "\"A\"=hex:01,\\\n;note\n@=\"d\"\n", t, {3, 5},
       "line 5, which is not hex data"},
      {"@ after a '#' line in a continuation", kKey + "\"A\"=hex:01,\\\n#note\n@=\"d\"\n", t + "@=\"d\"\n", {3, 4},
       "line 4, which is not hex data"},
      {"@ after a continuation after a number", kKey + "\"A\"=hex:01\\\n@=\"d\"\n", t + "@=\"d\"\n", {3},
       "must follow a comma"},
      // Lines that are left out while the rest is imported.
      {"malformed values among good ones",
       kKey + "\"a\"=\"1\"#note\n\"b\"=\"2\";note\n\"c\"=dword:1234;5678\n\"d\"=dword:1234#5678\n"
              "\"e\"=dword:123456789\n\"f\"=hex(100000000):56\n\"g\"=hex(2):25,1a4\n\"h\"=\"x\"\n",
       t + "\"b\"=\"2\"\n\"c\"=dword:00001234\n\"h\"=\"x\"\n", {3, 6, 7, 8, 9}, "unexpected text after the string"},
      {"removals, one of them malformed",
       kKey + "\"a\"=\"1\"\n\"b\"=\"2\"\n\"c\"=\"3\"\n\"a\"=-\n\"b\"=  \t-\t \n\"c\"=-\"x\"\n", t + "\"c\"=\"3\"\n", {8},
       "unknown value data form"},
      // The values of a section that cannot be read are left out with it,
      // up to the next section; those of a deleted key are not stored.
      {"values after a bad section",
       kKey + "\"A\"=\"a\"\n[HKEY_CURRENT_USERS\\SOFTWARE\\T]\n\"B\"=\"b\"\n" + kKey + "\"C\"=\"c\"\n",
       t + "\"A\"=\"a\"\n\"C\"=\"c\"\n", {4, 5}, "unsupported root key"},
      {"values of a deleted key", kKey + "\"A\"=\"a\"\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Sub]\n\"B\"=\"b\"\n",
       t + "\"A\"=\"a\"\n", {}, ""},
      // Blanks around names and data, and in key names.
      {"blanks around names and data", kKey + "  \"a\"  =  \"x\"  \n\t@\t=\tdword:\t00000008\t\n",
       t + "\"a\"=\"x\"\n@=dword:00000008\n", {}, ""},
      {"blank at the end of a key name", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Sub ]\n",
       t + "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Sub ]\n", {}, ""},
      // A run of backslashes in a key path separates two names as one does.
      {"doubled backslashes", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\\T\\\\\\\\Sub1f\\\\]\n\"V\"=\"v\"\n",
       t + "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Sub1f]\n\"V\"=\"v\"\n", {}, ""},
      // "" names the default value, as @ does.
      {"\"\" as the default value", kKey + "\"\"=\"Default Value Name\"\n", t + "@=\"Default Value Name\"\n", {}, ""},
      {"\"\" and @ are one value", kKey + "@=\"first\"\n\"\"=\"second\"\n\"x\"=\"y\"\n\"\"=-\n", t + "\"x\"=\"y\"\n", {}, ""},
      // Names with NUL are refused.
      {"NUL in a value name", kKey + "\"A" + nul + "B\"=\"x\"\n\"C\"=\"c\"\n", t + "\"C\"=\"c\"\n", {3},
       "NUL character in the value name"},
      {"NUL in a key name", kKey + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\S" + nul + "b]\n\"V\"=\"v\"\n", t, {3, 4},
       "NUL character in a key name"},
      // So are names with a CR that ends no line, which the registry calls
      // refuse as well.
      {"CR in a value name", kKey + "\"A\rB\"=\"x\"\n\"C\"=\"c\"\n", t + "\"C\"=\"c\"\n", {3},
       "carriage return (CR) in the value name"},
      {"CR in a key name", kKey + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\S\rb]\n\"V\"=\"v\"\n", t, {3, 4},
       "carriage return (CR) in a key name"},
  };
  for (const RuleCase& c : cases) {
    for (const bool unicode : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (unicode ? ", UTF-16" : ", ANSI"));
      const std::string f = File("rule.reg", unicode ? Utf16(kUnicodeHeader + c.body) : Crlf(kAnsiHeader + c.body));
      const std::string& imported = unicode && !c.importedUtf16.empty() ? c.importedUtf16 : c.imported;

      Clear();
      Result r = Reg({"import", "--skip-bad-lines", f});
      EXPECT_EQ(r.status, c.skipped.empty() ? 0 : 1) << r.err;
      EXPECT_EQ(Exported(), imported);
      std::vector<int> listed;
      for (size_t at = r.err.find(f + ":"); at != std::string::npos; at = r.err.find(f + ":", at + 1))
        listed.push_back(std::atoi(r.err.c_str() + at + f.size() + 1));
      EXPECT_EQ(listed, c.skipped) << r.err;
      if (!c.skipped.empty()) {
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      }

      // Without the option a file with such a line is refused whole.
      Clear();
      r = Reg({"import", f});
      if (c.skipped.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Exported(), imported);
        continue;
      }
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.rfind("reg: " + f + ":" + std::to_string(c.skipped[0]) + ": ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(Hive()));
    }
  }
}

struct HeaderCase {
  const char* what;
  std::string bytes;
  int skipStatus;  // with --skip-bad-lines; 1 is also the status without it
  std::string message;
};

// A header of a format older than REGEDIT4 imports nothing, and with
// --skip-bad-lines that is no failure; the header is the very first line,
// in its exact case; a UTF-16 file has its byte-order mark and either header.
// ("REGEDIT" alone is the Windows 3.1 form, below.)
TEST_F(RegImportRules, HeadersAreTakenOrRefusedAsTheFormatsImporterDoes) {
  const std::string body = kKey + "\"V\"=\"v\"\n";
  std::vector<HeaderCase> cases;
  for (const char* older : {"REGEDIT3", "REGEDIT5", "REGEDIT9", "REGEDIT 4", "REGEDIT4 FOO", "REGEDIT4FOO"}) {
    const std::string message = "\"" + std::string(older) + "\" is the header of a format older than REGEDIT4";
    cases.push_back({older, Crlf(older + ("\n" + body)), 0, message});
    cases.push_back({older, Utf16(older + ("\n" + body)), 0, message});
  }
  const std::string notRegistry = "not a registry file";
  for (const char* wrong : {"regedit4", "Regedit4", "AREGEDIT4", "Windows Registry Editor Version 4.00",
                            "Windows Registry Editor Version 5", "WINDOWS REGISTRY EDITOR VERSION 5.00",
                            "Windows Registry Editor version 5.00"}) {
    cases.push_back({wrong, Crlf(wrong + ("\n" + body)), 1, ":1: " + notRegistry});
    cases.push_back({wrong, Utf16(wrong + ("\n" + body)), 1, ":1: " + notRegistry});
  }
  cases.push_back({"blank line before REGEDIT4", Crlf("\n" + kAnsiHeader + body), 1, ":1: " + notRegistry});
  cases.push_back({"blank line before 5.00 in UTF-16", Utf16("\n" + kUnicodeHeader + body), 1, ":1: " + notRegistry});
  cases.push_back({"blank line before an older header", Crlf("\nREGEDIT3\n" + body), 1, ":1: " + notRegistry});
  cases.push_back({"UTF-16 without its BOM", Utf16(kUnicodeHeader + body, false), 1,
                   ":1: UTF-16 text without its byte-order mark (FF FE) is not read"});
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string f = File("header.reg", c.bytes);
    for (const bool skip : {true, false}) {
      Clear();
      Result r = skip ? Reg({"import", "--skip-bad-lines", f}) : Reg({"import", f});
      EXPECT_EQ(r.status, skip ? c.skipStatus : 1) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(Hive()));
    }
  }
  // The headers themselves, as the first line (after blanks on it), with
  // the same body; REGEDIT4 in UTF-16 too.
  for (const std::string& good :
       {Crlf(kAnsiHeader + body), Utf16(kUnicodeHeader + body), kUnicodeHeader + body, Utf16(kAnsiHeader + body),
        Crlf(" \t" + kAnsiHeader + body), Utf16("\t" + kUnicodeHeader + body), Utf16("  " + kAnsiHeader + body)}) {
    Clear();
    Result r = Reg({"import", File("good.reg", good)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Exported(), "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n\"V\"=\"v\"\n");
  }
}

struct Win31Case {
  const char* what;
  std::string body;      // after the "REGEDIT" line, so the header is line 1
  std::string imported;  // reg export of HKCR\T after the import, below its header
  std::vector<int> skipped;
};

// The Windows 3.1 form: "REGEDIT", then lines "HKEY_CLASSES_ROOT\KEY = text"
// that set the default value of each key, the text as written (no quotes or
// escapes) and, in an 8-bit file, in the ANSI code page. Any other line
// (blank and comment lines apart) is one that import cannot take.
TEST_F(RegImportRules, Windows31FormSetsDefaultValuesBelowClassesRoot) {
  const std::string t = "[HKEY_CLASSES_ROOT\\T]\n";
  const std::vector<Win31Case> cases = {
      {"several keys, the later line winning",
       "HKEY_CLASSES_ROOT\\T = one\n\nHKEY_CLASSES_ROOT\\T\\A = a\n;note\n#note\nHKEY_CLASSES_ROOT\\T = two\n",
       t + "@=\"two\"\n\n[HKEY_CLASSES_ROOT\\T\\A]\n@=\"a\"\n", {}},
      {"a run of backslashes, an '=' after the first", "HKEY_CLASSES_ROOT\\\\T\\\\B\\ ==x\n",
       t + "\n[HKEY_CLASSES_ROOT\\T\\B]\n@=\"=x\"\n", {}},
      {"a tab after the key and after the '='", "HKEY_CLASSES_ROOT\\T\t=\t\tx\t\n", t + "@=\"\tx\t\"\n", {}},
      {"quotes and backslashes as written", "HKEY_CLASSES_ROOT\\T = \"a\\\"b\" ; c\n",
       t + "@=\"\\\"a\\\\\\\"b\\\" ; c\"\n", {}},
      {"text in the code page", "HKEY_CLASSES_ROOT\\T = Caf\xE9\n", t + "@=\"Caf\xC3\xA9\"\n", {}},
      {"lines of other forms", "[HKEY_CLASSES_ROOT\\T\\S]\n\"V\"=\"v\"\nHKEY_CLASSES_ROOT = x\nHKCR\\T = x\n"
                               "HKEY_LOCAL_MACHINE\\T = x\nHKEY_CLASSES_ROOT\\T = kept\n",
       t + "@=\"kept\"\n", {2, 3, 4, 5, 6}},
      // Written back as [KEY], the name would end at "]" before a comment.
      {"a key name that a [KEY] line cannot hold", "HKEY_CLASSES_ROOT\\T\\a];b = x\nHKEY_CLASSES_ROOT\\T = kept\n",
       t + "@=\"kept\"\n", {2}},
  };
  for (const Win31Case& c : cases) {
    for (const bool unicode : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (unicode ? ", UTF-16" : ", ANSI"));
      // The UTF-16 file holds the text's characters, as the ANSI one does
      // in its code page.
      std::string text = "REGEDIT\n" + c.body;
      if (unicode) {
        std::u16string wide;
        for (unsigned char b : text) wide.push_back(b == 0xE9 ? u'\u00e9' : static_cast<char16_t>(b));
        text = Utf16ToUtf8(wide);
      }
      const std::string f = File("win31.reg", unicode ? Utf16(text) : Crlf(text));
      for (const bool skip : {true, false}) {
        Clear();
        Result r = skip ? Reg({"import", "--skip-bad-lines", f}) : Reg({"import", f});
        Result e = Reg({"export", "HKCR\\T", "-"});
        const std::string exported = e.status == 0 ? e.out.substr(e.out.find('\n') + 2) : "";
        if (c.skipped.empty() || skip) {
          EXPECT_EQ(r.status, c.skipped.empty() ? 0 : 1) << r.err;
          EXPECT_EQ(exported, c.imported);
        } else {
          EXPECT_EQ(r.status, 1);
          EXPECT_NE(r.err.find(f + ":" + std::to_string(c.skipped[0]) + ": "), std::string::npos) << r.err;
          EXPECT_FALSE(std::filesystem::exists(Hive()));
          continue;
        }
        std::vector<int> listed;
        for (size_t at = r.err.find(f + ":"); at != std::string::npos; at = r.err.find(f + ":", at + 1))
          listed.push_back(std::atoi(r.err.c_str() + at + f.size() + 1));
        EXPECT_EQ(listed, c.skipped) << r.err;
      }
    }
  }
}

struct LimitCase {
  const char* what;
  std::vector<std::string> args;  // the reg command
  std::string message;            // in the standard error
};

// Hostile input costs a bounded read: a file that is no .reg file is refused
// after its first bytes, a file longer than 64 MiB after that much, and a
// value larger than 1 MiB is never stored, so that no reader of the hive pays
// for it. Each refusal names the line and the limit, and changes nothing.
TEST_F(RegImportRules, LimitsRefuseWithTheLineAndTheLimit) {
  ASSERT_EQ(Reg({"add", "HKLM\\SOFTWARE\\Kept", "--value", "v", "--data", "1"}).status, 0);
  const std::string before = ReadFile(Hive());

  // A header, then one line that runs on to 1 GiB (a sparse file).
  const std::string endless = File("endless.reg", kUnicodeHeader + kKey + "\"V\"=\"");
  std::filesystem::resize_file(endless, size_t{1} << 30);
  // Exactly 64 MiB of UTF-16 in whole lines, then one more: the line that
  // crosses the limit is named.
  std::string text = kUnicodeHeader + kKey + "\"V\"=\"x\"\n";
  int lines = 3;
  for (const size_t chars = (kMaxRegFileBytes - 2) / 2; text.size() < chars; ++lines)
    text += std::string(std::min<size_t>(1024, chars - text.size()) - 1, ';') + "\n";
  const std::string justOver = File("over.reg", "\xFF\xFE" + Wide(text + "x\n"));
  text.clear();

  // Hex data of 1 MiB + 1 byte, continued as export writes it.
  std::string hex = "\"Big\"=hex:";
  for (size_t i = 0; i <= kMaxValueDataBytes; ++i) hex += i % 25 == 24 ? "00,\\\n  " : "00,";
  const std::string bigHex = File("bighex.reg", kUnicodeHeader + kKey + "\"a\"=\"1\"\n" + hex + "\n\"b\"=\"2\"\n");
  // A string of 2^19 + 1 characters: its UTF-16 data (with the NUL) is 1 MiB + 4 bytes.
  const std::string bigText =
      File("bigtext.reg", kUnicodeHeader + kKey + "\"Big\"=\"" + std::string(kMaxValueDataBytes / 2 + 1, 'x') + "\"\n");

  const std::string valueLimit = "value data larger than 1 MiB (1048576 bytes), the limit of a registry value";
  const std::vector<LimitCase> cases = {
      {"a device of zeros", {"import", "/dev/zero"}, "reg: /dev/zero:1: not a registry file"},
      {"a 1 GiB line", {"import", endless},
       endless + ":3: the file goes on past 64 MiB (67108864 bytes), the limit of a registry file"},
      {"a file just past the limit", {"import", justOver},
       justOver + ":" + std::to_string(lines + 1) + ": the file goes on past 64 MiB (67108864 bytes)"},
      {"hex data past the value limit", {"import", bigHex}, bigHex + ":4: " + valueLimit},
      {"a string past the value limit", {"import", bigText}, bigText + ":3: " + valueLimit},
      {"a 1 GiB line, skipping bad lines", {"import", "--skip-bad-lines", endless}, endless + ":3: the file goes on past"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = Reg(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 400);
    EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << r.err.substr(0, 400);
    EXPECT_EQ(ReadFile(Hive()), before);
  }

  // Skipping bad lines leaves out the large value and imports the rest.
  Result r = Reg({"import", "--skip-bad-lines", bigHex});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(bigHex + ":4: " + valueLimit + " (skipped)"), std::string::npos) << r.err.substr(0, 400);
  EXPECT_NE(r.err.find("1 line of"), std::string::npos) << r.err.substr(0, 400);
  EXPECT_EQ(Exported(), "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n\"a\"=\"1\"\n\"b\"=\"2\"\n");

  // A value of exactly 1 MiB is taken, and read back whole.
  std::string atLimit = "\"Big\"=hex:";
  for (size_t i = 0; i < kMaxValueDataBytes; ++i) atLimit += "7f,";
  r = Reg({"import", File("atlimit.reg", kUnicodeHeader + kKey + atLimit + "\n")});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 400);
  r = Reg({"query", "HKLM\\SOFTWARE\\T", "--value", "Big"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string shown = "    Big    REG_BINARY    ";
  for (size_t i = 0; i < kMaxValueDataBytes; ++i) shown += "7F";
  EXPECT_NE(r.out.find(shown + "\n"), std::string::npos);
}

}  // namespace
