// Every tool on a registry it cannot use, and on bad input: a non-zero exit
// with the reason (the hive's file and line, or the system error), no crash,
// and the files as they were.
#include <filesystem>

#include "platform/registry/test_support.h"

namespace {

using regtest::BuildDir;
using regtest::ReadFile;
using regtest::WriteFile;

std::string Tool(const std::string& name) { return BuildDir() + "/bin/" + name; }

// One run of a tool and what it must give. The message is looked for anywhere in the standard
// error, so a case can name just the part that matters.
struct ToolCase {
  const char* what;
  std::vector<std::string> argv;  // the first word names a program in bin/
  int status;
  std::string message;  // in the standard error; @HIVE@ stands for the hive's path
};

class ToolErrors : public regtest::TempRegistry {
 protected:
  // Runs the cases in order on the same registry, so what one case stores is there for the next.
  // The checks are EXPECT, so a failed case is reported under its own name and the others still
  // run.
  void Check(const std::vector<ToolCase>& cases) {
    for (const ToolCase& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<std::string> argv = c.argv;
      argv[0] = Tool(argv[0]);
      Result r = Run(argv);
      EXPECT_EQ(r.status, c.status) << r.err;
      std::string message = c.message;
      // The hive's path differs from run to run, so it is put in here. Only the first mark is
      // replaced: "cannot map COM3: @HIVE@:4: ..." keeps the tool's own words before the path.
      if (size_t at = message.find("@HIVE@"); at != std::string::npos) message.replace(at, 6, Hive());
      EXPECT_NE(r.err.find(message), std::string::npos) << "stderr: " << r.err;
    }
  }
  // True if a file named like the hive with ".tmp" added is there. A tool that fails, or has
  // finished, must not leave one behind.
  bool TempLeft() const { return std::filesystem::exists(Hive() + ".tmp"); }
};

TEST_F(ToolErrors, MalformedHiveIsNamedWithItsLineByEveryTool) {
  const std::string hive = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\X]\nbroken\n";
  WriteFile(Hive(), hive);
  const std::string reason = "@HIVE@:4: unexpected text: broken";
  // Both folders given to scan are the test's own, so the malformed hive is what must stop it, not
  // a missing folder.
  Check({
      {"reg query", {"reg", "query", "HKLM\\X"}, 1, reason},
      {"reg add", {"reg", "add", "HKLM\\X", "--value", "v", "--data", "d"}, 1, reason},
      {"serialports list", {"serialports", "list"}, 1, "cannot list the COM ports: " + reason},
      {"serialports map", {"serialports", "map", "COM3", "/dev/null"}, 1, "cannot map COM3: " + reason},
      {"serialports scan", {"serialports", "scan", "--sysfs", dir_, "--dev", dir_}, 1, reason},
      {"polesim", {"polesim", "--com", "7", "--state-dir", dir_ + "/state"}, 1, "cannot map COM7: " + reason},
      {"regsvr", {"regsvr", BuildDir() + "/lib/libPOLEDRV.so"}, 1, reason},
      {"regsvr -u", {"regsvr", "-u", BuildDir() + "/lib/libPOLEDRV.so"}, 1, reason},
      // Open answers a result code, as it must; the tool adds why.
      {"poledisplay Open", {"poledisplay", "Open", "KR412"}, 0, "the registry cannot be read: " + reason},
  });
  // Byte for byte: a tool that took the readable part and wrote it back would lose the broken
  // line, and with it the user's text.
  EXPECT_EQ(ReadFile(Hive()), hive);
  EXPECT_FALSE(TempLeft());
}

TEST_F(ToolErrors, RegistryThatIsAFileIsNotAnEmptyRegistry) {
  const std::string file = dir_ + "/plain";
  WriteFile(file, "x");
  // Done before Check, so that the tools are started with the registry folder set to a plain file.
  // The 1 replaces a value that is already set.
  setenv("POLEDRV_REGISTRY", file.c_str(), 1);
  // The system's text for ENOTDIR, given for a path that leads through a plain file. ENOENT would
  // mean only that nothing is stored yet, and a tool could rightly take that for an empty
  // registry.
  const std::string reason = "Not a directory";
  Check({
      {"reg query", {"reg", "query", "HKLM\\SOFTWARE"}, 1, reason},
      {"reg add", {"reg", "add", "HKLM\\SOFTWARE\\X"}, 1, reason},
      {"serialports list", {"serialports", "list"}, 1, reason},
      {"serialports map", {"serialports", "map", "COM3", "/dev/null"}, 1, reason},
      {"regsvr", {"regsvr", BuildDir() + "/lib/libPOLEDRV.so"}, 1, reason},
  });
  EXPECT_EQ(ReadFile(file), "x");
}

TEST_F(ToolErrors, BadInputFilesAreRefusedWithTheReason) {
  const std::string script = dir_ + "/long.script";
  // The second line has 1048577 characters, one more than the cap of 1 << 20. It is refused even
  // though it is a comment, and the short line before it makes the number in the message 2.
  WriteFile(script, "# fine\n" + std::string((1 << 20) + 1, '#') + "\n");
  const std::string atCap = dir_ + "/cap.script";
  // Exactly 1048576 characters before the line ending. The case passes only if neither the
  // carriage return nor the line feed counts towards the cap.
  WriteFile(atCap, std::string(1 << 20, '#') + "\r\n");
  Check({
      {"reg import of a directory", {"reg", "import", dir_}, 1, "cannot read " + dir_ + ": Is a directory"},
      {"reg import of a missing file", {"reg", "import", dir_ + "/none.reg"}, 1, "No such file or directory"},
      {"script that is a directory", {"poledisplay", "--script", dir_}, 2, dir_ + ":1: cannot read the script: Is a directory"},
      {"endless script line", {"poledisplay", "--script", "/dev/zero"}, 2, "/dev/zero:1: line longer than 1048576 bytes"},
      {"long script line", {"poledisplay", "--script", script}, 2, script + ":2: line longer than 1048576 bytes"},
      {"script line at the cap", {"poledisplay", "--script", atCap}, 0, ""},
  });
  // The failed imports must not leave a new hive behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(Hive()));
}

// Small mistakes on the command line or in a script end the program with
// the reason and a failure, before anything is changed.
TEST_F(ToolErrors, SmallMistakesEndWithTheReasonAndAFailure) {
  // Never created. It serves as the folder of the log, as the stem of a script's name and as the
  // sysfs folder.
  const std::string missing = dir_ + "/missing";
  const std::string script = dir_ + "/nul.script";
  // The NUL is added as a std::string because a plain literal would end at it. DisplayText takes
  // columns 1 to 11, the space 12, the quote 13 and "ab" 14 and 15, so the NUL is at column 16.
  WriteFile(script, "# the NUL would cut the text short\nDisplayText \"ab" + std::string(1, '\0') + "cd\" 0\n");
  Check({
      {"polesim --com 0", {"polesim", "--com", "0"}, 2, "polesim: --com must be 1..255"},
      {"polesim --log in a missing folder",
       {"polesim", "--com", "9", "--state-dir", dir_ + "/state", "--log", missing + "/bytes.log"}, 1,
       "polesim: cannot write the byte log " + missing + "/bytes.log: No such file or directory"},
      {"poledisplay --script of a missing file", {"poledisplay", "--script", missing + ".script"}, 2,
       "poledisplay: " + missing + ".script: cannot open the script: No such file or directory"},
      {"script line with a NUL", {"poledisplay", "--script", script}, 2,
       script + ":2: NUL byte at column 16: a script is text"},
      {"serialports scan --sysfs of a missing folder", {"serialports", "scan", "--sysfs", missing}, 1,
       "serialports: scan: cannot read --sysfs " + missing + ": No such file or directory"},
      {"serialports scan --dev of a file", {"serialports", "scan", "--sysfs", dir_, "--dev", script}, 1,
       "serialports: scan: cannot read --dev " + script + ": Not a directory"},
  });
  // Nothing was mapped or stored.
  EXPECT_FALSE(std::filesystem::exists(Hive()));
}

TEST_F(ToolErrors, DeepKeysAreRefusedOrHandledWithoutACrash) {
  // The root does not count as a level: HKLM followed by 512 times "\A" is the deepest key
  // accepted, and one more is refused.
  std::string deep512 = "HKLM";
  for (int i = 0; i < 512; ++i) deep512 += "\\A";
  const std::string deep513 = deep512 + "\\A";
  // The command line holds one argument of at most 128 KiB.
  std::string deep50k = deep512;
  // 50000 levels make 4 + 2 * 50000 = 100004 bytes, which fits in one argument. 100000 levels
  // would make 200004, so that key goes in through a file.
  for (int i = 512; i < 50000; ++i) deep50k += "\\A";
  std::string deep100k = deep50k;
  for (int i = 50000; i < 100000; ++i) deep100k += "\\A";
  const std::string importFile = dir_ + "/deep.reg";
  WriteFile(importFile, "Windows Registry Editor Version 5.00\n\n[" + deep100k + "]\n");
  // The order matters: the first case stores the deep key, and the export and regsvr then have to
  // work on a hive that holds it.
  Check({
      {"add 512 levels", {"reg", "add", deep512, "--value", "v", "--data", "d"}, 0, ""},
      {"add 513 levels", {"reg", "add", deep513}, 1, "key path deeper than 512 levels"},
      {"add 50000 levels", {"reg", "add", deep50k}, 1, "key path deeper than 512 levels"},
      {"import 100000 levels", {"reg", "import", importFile}, 1, importFile + ":3: key path deeper than 512 levels"},
      {"export 512 levels", {"reg", "export", "HKLM\\A", dir_ + "/out.reg"}, 0, ""},
      {"regsvr beside a deep key", {"regsvr", BuildDir() + "/lib/libPOLEDRV.so"}, 0, ""},
  });
  const std::string exported = ReadFile(dir_ + "/out.reg");
  // Dropping the four letters of HKLM leaves the path below the root, which the export writes
  // under its long name. The closing bracket and the value right after it show that the value sits
  // at the full depth.
  EXPECT_NE(exported.find("[HKEY_LOCAL_MACHINE" + deep512.substr(4) + "]\n\"v\"=\"d\""), std::string::npos);
  EXPECT_FALSE(TempLeft());
}

}  // namespace
