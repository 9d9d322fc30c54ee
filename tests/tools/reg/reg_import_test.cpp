// reg import and export of .reg files written elsewhere: REGEDIT4 (ANSI)
// files, skipping the lines import cannot take, and the UTF-16LE export.
#include "registry/regfile.h"
#include "sys/text.h"
#include "platform/registry/test_support.h"

namespace {

using namespace host;
using regtest::ReadFile;

class RegImport : public regtest::TempRegistry {
 protected:
  // The one value of a key as stored, read back through the tool's export.
  RegFileValue Stored(const std::string& key, const std::string& name) {
    Result r = Reg({"export", key, "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    RegFile file;
    std::string error;
    EXPECT_TRUE(ParseRegFile(r.out, "export", &file, &error)) << error;
    for (const RegFileKey& k : file.keys)
      for (const RegFileValue& v : k.values)
        if (v.name == name) return v;
    ADD_FAILURE() << key << " has no value " << name << ":\n" << r.out;
    return {};
  }
};

std::vector<uint8_t> Sz(std::u16string_view text) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

TEST_F(RegImport, HelpNamesTheNewOptionsWhichBelongToTheirCommand) {
  Result help = Reg({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"REGEDIT4", "--skip-bad-lines", "--utf16", "ACP"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  const std::string f = File("x.reg", "Windows Registry Editor Version 5.00\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"import", "--utf16", f}, {"export", "--skip-bad-lines", "HKLM\\A", "-"},
           {"query", "HKLM\\A", "--utf16"}, {"add", "HKLM\\A", "--skip-bad-lines"}}) {
    Result r = Reg(args);
    EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
    EXPECT_NE(r.err.find("belongs to"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(Hive()));
}

TEST_F(RegImport, AnsiFileRoundTripsThroughImportAndUtf16Export) {
  // "Café" and an expandable path ending in 'é', in code page 1252, the
  // hex(2) data without its NUL and continued onto the next line.
  const std::string ansi = File("old.reg",
                                "REGEDIT4\r\n"
                                "\r\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Caf\xE9]\r\n"
                                "\"Name\"=\"Caf\xE9 \x80\" ; a comment\r\n"
                                "\"Path\"=hex(2):25,53,59,53,25,5c,\\ ; continued\r\n"
                                "  e9\r\n"
                                "\"Count\"=dword: 00000003\r\n");
  Result r = Reg({"import", ansi});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string key = "HKLM\\SOFTWARE\\Caf\xC3\xA9";
  Result q = Reg({"query", key});
  EXPECT_NE(q.out.find("    Name    REG_SZ    Caf\xC3\xA9 \xE2\x82\xAC\n"), std::string::npos) << q.out;
  EXPECT_EQ(Stored(key, "Path").type, REG_EXPAND_SZ);
  EXPECT_EQ(Stored(key, "Path").data, Sz(u"%SYS%\\\u00e9"));
  EXPECT_EQ(Stored(key, "Count").data, (std::vector<uint8_t>{3, 0, 0, 0}));
  const std::string utf8Export = Reg({"export", key, "-"}).out;

  const std::string wide = dir_ + "/wide.reg";
  r = Reg({"export", "--utf16", key, wide});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = ReadFile(wide);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  EXPECT_EQ(text.rfind(u"Windows Registry Editor Version 5.00\r\n", 0), 0u);
  EXPECT_NE(text.find(u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Caf\u00e9]\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"\"Name\"=\"Caf\u00e9 \u20ac\"\r\n"), std::u16string::npos);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n') {
      EXPECT_TRUE(i > 0 && text[i - 1] == u'\r') << "bare LF at " << i;
    }
  }

  ASSERT_EQ(Reg({"delete", key, "--tree"}).status, 0);
  r = Reg({"import", wide});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Reg({"export", key, "-"}).out, utf8Export);
}

TEST_F(RegImport, Utf16ExportRefusesNamesThatAreNotUtf8AndKeepsThem) {
  const std::string key = "HKLM\\SOFTWARE\\Raw\xF8";
  ASSERT_EQ(Reg({"add", key, "--value", "V\xF9", "--data", "x"}).status, 0);
  const std::string wide = dir_ + "/wide.reg";
  Result r = Reg({"export", "--utf16", "HKLM\\SOFTWARE", wide});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not UTF-8"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(wide));
  // The UTF-8 form writes the names byte for byte.
  r = Reg({"export", "HKLM\\SOFTWARE", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Raw\xF8]\n\"V\xF9\"=\"x\""), std::string::npos) << r.out;
}

TEST_F(RegImport, AnsiCodePageComesFromTheRegistry) {
  ASSERT_EQ(Reg({"add", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "--value", "ACP",
                 "--data", "1251"})
                .status,
            0);
  const std::string f = File("cyr.reg",
                             "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\C]\n\"T\"=\"\xC0\"\n"
                             "\"E\"=hex(2):ff\n");
  Result r = Reg({"import", f});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Stored("HKLM\\SOFTWARE\\C", "T").data, Sz(u"\u0410"));
  EXPECT_EQ(Stored("HKLM\\SOFTWARE\\C", "E").data, Sz(u"\u044f"));

  ASSERT_EQ(Reg({"add", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "--value", "ACP",
                 "--data", "12345"})
                .status,
            0);
  const std::string before = ReadFile(Hive());
  r = Reg({"import", f});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(f + ":1: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("12345"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Hive()), before);
}

TEST_F(RegImport, BadLinesRefuseTheFileOrAreSkippedAndListed) {
  ASSERT_EQ(Reg({"add", "HKLM\\SOFTWARE\\Shop", "--value", "old", "--data", "1"}).status, 0);
  const std::string before = ReadFile(Hive());
  const std::string f = File("mixed.reg",
                             "Windows Registry Editor Version 5.00\n"  // 1
                             "\n"                                       // 2
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Shop]\n"   // 3
                             "\"good\"=\"yes\"\n"                       // 4
                             "\"split\"=hex:11,22,33,4\\\n"             // 5: broken here
                             "4,55\n"                                   // 6: read on its own
                             "\"cut\"=hex(2):4c,00,20,00,\\\n"          // 7
                             "\n"                                       // 8: passed over
                             "\"taken\"=dword:6\n"                      // 9: taken into line 7
                             "\"after\"=dword:7\n");                    // 10
  Result r = Reg({"import", f});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(f + ":5: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Hive()), before);

  r = Reg({"import", "--skip-bad-lines", f});
  EXPECT_EQ(r.status, 1);
  for (int line : {5, 6, 7, 9})
    EXPECT_NE(r.err.find(f + ":" + std::to_string(line) + ": "), std::string::npos) << line << "\n" << r.err;
  for (int line : {4, 8, 10})
    EXPECT_EQ(r.err.find(f + ":" + std::to_string(line) + ": "), std::string::npos) << line << "\n" << r.err;
  EXPECT_NE(r.err.find("4 lines"), std::string::npos) << r.err;
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\Shop", "--value", "good"}).status, 0);
  EXPECT_EQ(Stored("HKLM\\SOFTWARE\\Shop", "after").data, (std::vector<uint8_t>{7, 0, 0, 0}));
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\Shop", "--value", "old"}).status, 0);
  for (const char* gone : {"split", "cut", "taken"})
    EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\Shop", "--value", gone}).status, 1) << gone;

  // A clean file imports with status 0 under the option too.
  const std::string clean = File("clean.reg",
                                 "Windows Registry Editor Version 5.00\n"
                                 "[HKLM\\SOFTWARE\\Shop]\n\"more\"=\"x\"\n");
  r = Reg({"import", "--skip-bad-lines", clean});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
