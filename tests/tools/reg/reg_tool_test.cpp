// The reg tool end to end, and the hive's guarantees across real processes:
// writers killed at any instant, writers running at once, hives that cannot
// be written and malformed hives.
#include <random>
#include <thread>

#include "registry/regfile.h"
#include "sys/text.h"
#include "platform/registry/test_support.h"

namespace {

using namespace host;
using regtest::ReadFile;
using regtest::WriteFile;

// Fixture for the tests of the whole tool. Most steps start the tool as a process of its own
// through Reg, so what one command stored must reach the next one by way of the hive file. Some
// tests also use the registry functions in this process, or read the hive file directly, to check
// the result by a second route.
class RegTool : public regtest::TempRegistry {
 protected:
  // The values of a key as the tool's export shows them, from a fresh parse
  // of its output.
  std::vector<RegFileKey> Exported(const std::string& key) {
    Result r = Reg({"export", key, "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    RegFile file;
    std::string error;
    EXPECT_TRUE(ParseRegFile(r.out, "export", &file, &error)) << error;
    return file.keys;
  }
};

// Compares two exports position by position, so keys and values must also come in the same order.
// The size checks are ASSERT because the loops index b by the size of a; a fatal failure leaves
// this function only, and the caller goes on.
void ExpectSameKeys(const std::vector<RegFileKey>& a, const std::vector<RegFileKey>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].path, b[i].path);
    ASSERT_EQ(a[i].values.size(), b[i].values.size()) << a[i].path;
    for (size_t j = 0; j < a[i].values.size(); ++j) {
      EXPECT_EQ(a[i].values[j].name, b[i].values[j].name);
      EXPECT_EQ(a[i].values[j].type, b[i].values[j].type) << a[i].values[j].name;
      EXPECT_EQ(a[i].values[j].data, b[i].values[j].data) << a[i].values[j].name;
    }
  }
}

TEST_F(RegTool, HelpExplainsEveryCommandAndUsageErrorsExitTwo) {
  Result help = Reg({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"query", "add", "delete", "import", "export", "--tree", "--value",
                           "--type", "--data", "REG_MULTI_SZ", "UTF-16LE"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;

  // Each entry breaks one rule of the command line: no command or an unknown one, a missing key,
  // file or option argument, a root other than the supported ones, an unknown type or option, or
  // data that does not fit its type. "abc" is bad REG_BINARY data because three hex digits do not
  // make whole bytes.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"frobnicate"},
      {"query"},
      {"query", "HKCU\\Software"},
      {"add", "HKLM\\A", "--type", "REG_WHATEVER"},
      {"add", "HKLM\\A", "--type", "REG_DWORD", "--data", "twelve"},
      {"add", "HKLM\\A", "--type", "REG_BINARY", "--data", "abc"},
      {"add", "HKLM\\A", "--bogus"},
      {"delete", "HKLM\\A", "--value"},
      {"export", "HKLM\\A"},
  };
  for (const auto& args : bad) {
    Result r = Reg(args);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(r.err.find("reg: "), std::string::npos);
  }
  // The faulty add commands must be turned away before they create a hive.
  EXPECT_FALSE(std::filesystem::exists(Hive()));
}

TEST_F(RegTool, AddQueryDelete) {
  ASSERT_EQ(Reg({"add", "HKLM\\SOFTWARE\\Shop\\Pole", "--value", "Port", "--data", "COM3"}).status, 0);
  // The long root name reaches the same key as HKLM in the line above: the query below finds both
  // values together.
  ASSERT_EQ(Reg({"add", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Shop\\Pole", "--value", "Baud", "--type",
                 "REG_DWORD", "--data", "9600"})
                .status,
            0);
  ASSERT_EQ(Reg({"add", "HKLM\\SOFTWARE\\Shop\\Pole\\Sub"}).status, 0);
  // Without --value the data goes to the key's default value. HKCR is a view of
  // HKLM\SOFTWARE\Classes, and the query further down reads it back by that path.
  ASSERT_EQ(Reg({"add", "HKCR\\Pole.Display", "--data", "the class"}).status, 0);

  // Key names are matched without regard to case, as the value names are further down with "port"
  // and "PORT".
  Result q = Reg({"query", "hklm\\software\\SHOP\\pole"});
  EXPECT_EQ(q.status, 0) << q.err;
  EXPECT_NE(q.out.find("    Port    REG_SZ    COM3\n"), std::string::npos) << q.out;
  // 9600 was given in decimal and is shown in hex: 0x2580.
  EXPECT_NE(q.out.find("    Baud    REG_DWORD    0x2580\n"), std::string::npos) << q.out;
  EXPECT_NE(q.out.find("\\Sub\n"), std::string::npos) << q.out;

  q = Reg({"query", "HKLM\\SOFTWARE\\Shop\\Pole", "--value", "port"});
  EXPECT_EQ(q.status, 0);
  EXPECT_NE(q.out.find("    Port    REG_SZ    COM3"), std::string::npos) << q.out;
  q = Reg({"query", "HKLM\\SOFTWARE\\Classes\\pole.display"});
  EXPECT_NE(q.out.find("    (Default)    REG_SZ    the class"), std::string::npos) << q.out;

  q = Reg({"query", "HKLM\\SOFTWARE\\Nothing"});
  EXPECT_EQ(q.status, 1);
  // Error 2 is ERROR_FILE_NOT_FOUND, reported for a missing key and for a missing value alike. The
  // exit status is 1, since 2 is kept for usage errors.
  EXPECT_NE(q.err.find("(error 2)"), std::string::npos) << q.err;
  q = Reg({"query", "HKLM\\SOFTWARE\\Shop\\Pole", "--value", "Nothing"});
  EXPECT_EQ(q.status, 1);
  EXPECT_NE(q.err.find("(error 2)"), std::string::npos) << q.err;

  // The key still has a subkey, so a plain delete is refused and the message points to --tree. The
  // next query shows that the refusal removed nothing below it.
  Result d = Reg({"delete", "HKLM\\SOFTWARE\\Shop\\Pole"});
  EXPECT_EQ(d.status, 1);
  EXPECT_NE(d.err.find("--tree"), std::string::npos) << d.err;
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\Shop\\Pole\\Sub"}).status, 0);
  EXPECT_EQ(Reg({"delete", "HKLM\\SOFTWARE\\Shop\\Pole", "--value", "PORT"}).status, 0);
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\Shop\\Pole", "--value", "Port"}).status, 1);
  EXPECT_EQ(Reg({"delete", "HKLM\\SOFTWARE\\Shop\\Pole", "--tree"}).status, 0);
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\Shop\\Pole"}).status, 1);
  // Deleting a tree stops at the named key; its parent stays.
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\Shop"}).status, 0);
}

TEST_F(RegTool, EveryTypeRoundTripsThroughExportAndImport) {
  // An empty name stands for the default value. The list covers empty strings, characters that
  // need escaping, non-ASCII text, numbers with the top bit set or a full 64 bits, and a 32-byte
  // binary value.
  struct Case {
    const char* name;
    const char* type;
    const char* data;
  } cases[] = {
      {"", "REG_SZ", "default text"},
      {"Text", "REG_SZ", "quote \" backslash \\ ümlaut"},
      {"Empty", "REG_SZ", ""},
      {"Expand", "REG_EXPAND_SZ", "%HOME%/x"},
      {"Multi", "REG_MULTI_SZ", "one\\0two\\0three"},
      {"Dword", "REG_DWORD", "0xfffffffe"},
      {"Qword", "REG_QWORD", "0x123456789abcdef0"},
      {"Binary", "REG_BINARY", "00ff10"},
      {"Long", "REG_BINARY", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {"None", "REG_NONE", ""},
  };
  for (const Case& c : cases)
    ASSERT_EQ(Reg({"add", "HKLM\\SOFTWARE\\RT\\Inner", "--value", c.name, "--type", c.type,
                   "--data", c.data})
                  .status,
              0)
        << c.name;
  // A REG_SZ that only the hex form can hold.
  const std::vector<uint8_t> lines = Utf8ToRegSz("two\nlines");
  // This value is set through the registry function and not the tool, with exact bytes and size.
  // The key is closed before the tool runs again.
  HKEY key;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\RT\\Inner", KEY_SET_VALUE, &key), 0);
  ASSERT_EQ(RegSetValue(key, "Lines", REG_SZ, lines.data(), static_cast<DWORD>(lines.size())), 0);
  RegCloseKey(key);
  ASSERT_EQ(Reg({"add", "HKLM\\SOFTWARE\\RT\\Empty Key"}).status, 0);
  const std::vector<RegFileKey> before = Exported("HKLM\\SOFTWARE\\RT");
  // The three keys are RT itself, Inner and Empty Key, in that order. Inner sits at index 1 and
  // holds the ten values of the table plus "Lines", eleven in all.
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before[1].values.size(), std::size(cases) + 1);

  const std::string file = dir_ + "/rt.reg";
  ASSERT_EQ(Reg({"export", "HKLM\\SOFTWARE\\RT", file}).status, 0);
  const std::string utf8 = ReadFile(file);
  EXPECT_EQ(utf8.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);

  // The same file as UTF-16LE with its BOM imports alike.
  EXPECT_NE(utf8.find("ümlaut"), std::string::npos);
  // The UTF-16 file is built here by hand and not with the tool's own export, so import is tested
  // against bytes it had no part in making. Line ends stay as bare LF.
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : Utf8ToUtf16(utf8)) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  const std::string file16 = dir_ + "/rt16.reg";
  WriteFile(file16, utf16);

  for (const std::string& f : {file, file16}) {
    // Each import starts from a deleted tree, and the query confirms that it is gone. Without this
    // the second file could pass on what the first one had restored.
    ASSERT_EQ(Reg({"delete", "HKLM\\SOFTWARE\\RT", "--tree"}).status, 0);
    ASSERT_EQ(Reg({"query", "HKLM\\SOFTWARE\\RT"}).status, 1);
    Result r = Reg({"import", f});
    ASSERT_EQ(r.status, 0) << r.err;
    // Comparing against the first export checks names, types and data of all values, and that the
    // key without values came back too.
    ExpectSameKeys(Exported("HKLM\\SOFTWARE\\RT"), before);
  }
}

TEST_F(RegTool, ImportAppliesDeletionsAndIsAllOrNothing) {
  ASSERT_EQ(Reg({"add", "HKLM\\SOFTWARE\\Old\\Child", "--value", "x", "--data", "1"}).status, 0);
  ASSERT_EQ(Reg({"add", "HKLM\\SOFTWARE\\Keep", "--value", "drop", "--data", "1"}).status, 0);
  ASSERT_EQ(Reg({"add", "HKLM\\SOFTWARE\\Keep", "--value", "stay", "--data", "2"}).status, 0);
  // The raw bytes of the hive are the measure of "nothing changed", which is stricter than asking
  // for single values.
  const std::string hiveBefore = ReadFile(Hive());

  const std::string bad = dir_ + "/bad.reg";
  // The fault is on the last line, 7, after a key deletion, a new key and two good values. An
  // import that applied lines as it read them would already have removed Old by then.
  WriteFile(bad,
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\n"
            "\"a\"=\"b\"\n"
            "\"c\"=dword:1\n"
            "\"d\"=hex:zz\n");
  Result r = Reg({"import", bad});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(bad + ":7:"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Hive()), hiveBefore);

  const std::string good = dir_ + "/good.reg";
  // A minus before the key name deletes the key with everything below it, here Old and its Child.
  // A minus as the data deletes one value. "stay" is not mentioned and must remain.
  WriteFile(good,
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep]\n"
            "\"drop\"=-\n"
            "\"added\"=\"yes\"\n");
  r = Reg({"import", good});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\Old"}).status, 1);
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\Keep", "--value", "drop"}).status, 1);
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\Keep", "--value", "stay"}).status, 0);
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\Keep", "--value", "added"}).status, 0);

  r = Reg({"import", dir_ + "/missing.reg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.reg"), std::string::npos);
}

TEST_F(RegTool, MalformedHiveIsRefusedWithPathAndLineAndLeftAlone) {
  const std::string bad =
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n"
      "\"ok\"=\"1\"\n"
      "garbage here\n";
  WriteFile(Hive(), bad);
  // Reading and writing commands must refuse alike. An add that went ahead would rewrite the hive
  // from what could be parsed and lose the rest.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"query", "HKLM\\SOFTWARE\\X"},
                                             {"add", "HKLM\\SOFTWARE\\X", "--value", "v"},
                                             {"delete", "HKLM\\SOFTWARE\\X", "--tree"},
                                             {"export", "HKLM", "-"}}) {
    Result r = Reg(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find(Hive() + ":5:"), std::string::npos) << args[0] << ": " << r.err;
  }
  EXPECT_EQ(ReadFile(Hive()), bad);
}

TEST_F(RegTool, HiveThatCannotBeWrittenGivesAccessDeniedAndStaysAsItWas) {
  // Stays empty for an ordinary user; for root it holds the command that drops the privileges.
  std::vector<std::string> asOther;
  if (geteuid() == 0) {
    // Root may write anything: run the tool as nobody instead.
    asOther = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    ASSERT_TRUE(std::filesystem::exists(asOther[0])) << "setpriv is needed for this test";
  }
  // Builds the command line from the back: the tool's path goes before the arguments, then the
  // prefix, if there is one, before the path. The result reads setpriv, its options, reg, query
  // and so on. Reg is not used here because it would run with the rights of the test itself.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), regtest::RegTool());
    args.insert(args.begin(), asOther.begin(), asOther.end());
    return Run(args);
  };
  // A directory that cannot be written, and a writable directory with a
  // read-only hive in it (which a rename would otherwise replace).
  struct Case {
    mode_t dirMode, hiveMode;
  } cases[] = {{0555, 0644}, {0777, 0444}};
  // Stored while everything is still writable, so both cases start with a hive that has something
  // to lose.
  ASSERT_EQ(Reg({"add", "HKLM\\SOFTWARE\\Locked", "--value", "v", "--data", "1"}).status, 0);
  const std::string before = ReadFile(Hive());
  for (const Case& c : cases) {
    // The trace prints the mode in decimal: 365 is 0555 and 511 is 0777.
    SCOPED_TRACE(c.dirMode);
    chmod(Hive().c_str(), c.hiveMode);
    chmod(dir_.c_str(), c.dirMode);
    // Reading needs no write access, so a query has to work even in a locked directory.
    Result read = run({"query", "HKLM\\SOFTWARE\\Locked", "--value", "v"});
    EXPECT_EQ(read.status, 0) << read.err;
    // Changes to values and keys both have to fail with error 5, ERROR_ACCESS_DENIED. Locked has
    // no subkey, so its deletion fails for the permissions and not for want of --tree.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"add", "HKLM\\SOFTWARE\\Locked", "--value", "v", "--data", "2"},
             {"add", "HKLM\\SOFTWARE\\Locked\\New"},
             {"delete", "HKLM\\SOFTWARE\\Locked", "--value", "v"},
             {"delete", "HKLM\\SOFTWARE\\Locked"}}) {
      Result r = run(args);
      EXPECT_EQ(r.status, 1) << args[0];
      EXPECT_NE(r.err.find("(error 5)"), std::string::npos) << r.err;
    }
    // Made writable again before the checks, so that a failed one does not leave a locked
    // directory behind.
    chmod(dir_.c_str(), 0755);
    EXPECT_EQ(ReadFile(Hive()), before);
    // A refused write must not leave its temporary file next to the hive.
    EXPECT_FALSE(std::filesystem::exists(Hive() + ".tmp"));
  }
  // A rewrite keeps the hive's permissions.
  chmod(Hive().c_str(), 0600);
  ASSERT_EQ(Reg({"add", "HKLM\\SOFTWARE\\Locked", "--value", "v", "--data", "3"}).status, 0);
  struct stat st;
  ASSERT_EQ(stat(Hive().c_str(), &st), 0);
  // The hive is replaced by a new file on each write, so the mode has to be carried over. The mask
  // drops the file type bits that st_mode also contains.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Writers are killed with SIGKILL at random instants while they rewrite a
// large value; after every kill the hive parses and holds a whole value that
// is never older than the one seen before.
TEST_F(RegTool, WriterKilledAtAnyInstantLeavesOldOrNewContent) {
  ASSERT_EQ(Reg({"add", "HKLM\\SOFTWARE\\Crash", "--value", "Sentinel", "--data", "kept"}).status, 0);
  // A fixed seed repeats the same series of delays. Where a kill lands still depends on how the
  // processes are scheduled.
  std::mt19937 random(12345);
  // The newest generation seen so far, carried across all rounds, so a writer that fell back to
  // older content would be noticed.
  uint32_t last = 0;
  int midWrite = 0;  // kills that left a half-written temporary file behind
  // At least 25 kills, and more (up to 200) until one has come in the middle
  // of a write: how often a random instant falls there depends on the
  // build and the machine's load.
  for (int round = 0; round < 25 || (midWrite == 0 && round < 200); ++round) {
    // The inode number serves as the sign of a finished write: a rewrite puts a new file in the
    // hive's place, so the number changes.
    struct stat before;
    ASSERT_EQ(stat(Hive().c_str(), &before), 0);
    pid_t pid = regtest::Spawn({regtest::StressWriter(), "churn", "SOFTWARE\\Crash"});
    ASSERT_GT(pid, 0);
    // Once the writer has stored a first value (however slowly it started),
    // kill it at a random instant.
    for (int waited = 0; waited < 20000; ++waited) {
      struct stat now;
      // Checks about once a millisecond, up to 20000 times, so a writer that never stores anything
      // holds the test up for some twenty seconds and not for ever.
      if (stat(Hive().c_str(), &now) == 0 && now.st_ino != before.st_ino) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A delay of 0 to 19999 microseconds spreads the kills over the different stages of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    kill(pid, SIGKILL);
    // Wait reports death by a signal as 128 plus its number, here 137. It also makes sure that the
    // writer is gone before its files are examined.
    ASSERT_EQ(regtest::Wait(pid), 128 + SIGKILL);
    // A temporary file that is still there means the kill came before it could take the hive's
    // place. The bool adds 0 or 1.
    midWrite += std::filesystem::exists(Hive() + ".tmp");

    RegFile file;
    std::string error;
    // Parses the hive file itself and not the tool's output, so a damaged file shows up here with
    // its path and line.
    ASSERT_TRUE(ParseRegFile(ReadFile(Hive()), Hive(), &file, &error)) << error;
    const RegFileKey* key = nullptr;
    for (const RegFileKey& k : file.keys)
      if (k.path == "HKEY_LOCAL_MACHINE\\SOFTWARE\\Crash") key = &k;
    ASSERT_NE(key, nullptr);
    bool sentinel = false;
    for (const RegFileValue& v : key->values) {
      if (v.name == "Sentinel") sentinel = v.data == Utf8ToRegSz("kept");
      if (v.name != "Blob") continue;
      ASSERT_GE(v.data.size(), 4u);
      // The first four bytes hold the generation, low byte first. The last byte is cast before the
      // shift because as an int it could reach the sign bit.
      uint32_t generation = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                            (static_cast<uint32_t>(v.data[3]) << 24);
      // The length follows from the generation, so a cut or mixed value is caught. Generation 100
      // gives 100 % 97 = 3, hence 4 + 20000 + 39 = 20043 bytes, each one after the first four
      // being 100.
      ASSERT_EQ(v.data.size(), 4 + 20000 + (generation % 97) * 13) << "generation " << generation;
      for (size_t i = 4; i < v.data.size(); ++i)
        ASSERT_EQ(v.data[i], generation % 251) << "generation " << generation << " byte " << i;
      // Equal is allowed: a writer may be killed before it stores a newer value than the last
      // round saw.
      EXPECT_GE(generation, last);
      last = generation;
    }
    // The value that the writers leave alone must survive each rewrite of the whole hive.
    EXPECT_TRUE(sentinel);
  }
  EXPECT_GT(last, 0u);     // the writers did get to write
  EXPECT_GT(midWrite, 0);  // and some died in the middle of it
  // The registry stays writable after all those deaths.
  EXPECT_EQ(Reg({"add", "HKLM\\SOFTWARE\\Crash", "--value", "After", "--data", "x"}).status, 0);
}

TEST_F(RegTool, EightProcessesAddingAHundredValuesEachLoseNone) {
  constexpr int kProcesses = 8, kEach = 100;
  std::vector<pid_t> pids;
  // All writers are started before the first wait, so that they overlap. Each has its own name
  // prefix and error file, so no two write the same value and a failure can be traced to its
  // process.
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = regtest::Spawn({regtest::StressWriter(), "add", "SOFTWARE\\Busy",
                                "P" + std::to_string(p) + "_", std::to_string(kEach)},
                               "/dev/null", dir_ + "/err" + std::to_string(p));
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  for (size_t p = 0; p < pids.size(); ++p)
    EXPECT_EQ(regtest::Wait(pids[p]), 0) << ReadFile(dir_ + "/err" + std::to_string(p));

  HKEY key;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Busy", KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0;
  // Counted through the registry functions in this process. A writer that saved over another's
  // change would make the total fall below 8 * 100 = 800.
  ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(values, static_cast<DWORD>(kProcesses * kEach));
  RegCloseKey(key);
  for (int p = 0; p < kProcesses; ++p) {
    // Samples 0, 33, 66 and 99 of each writer, thus its first and last value. The expected text
    // equals the name, so values that were swapped show up as well.
    for (int i = 0; i < kEach; i += 33) {
      const std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
      std::string text;
      EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Busy", name, &text), ERROR_SUCCESS);
      EXPECT_EQ(text, name);
    }
  }
}

}  // namespace
