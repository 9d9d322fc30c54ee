// The poledisplay command language: tokens, numbers, escapes, resolution
// against the control's dispatch table, and the faults it reports.
#include <gtest/gtest.h>

#include <sstream>

#include "lineDisplayControl.h"
#include "script.h"

using namespace poledisplay;

namespace {

Command Parse(const std::string& line, bool literal = false) {
  return Resolve(linedisplay::kLineDisplayControlInfo, Tokenize(line), literal);
}

std::string ErrorOf(const std::string& line) {
  try {
    Parse(line);
  } catch (const ScriptError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(Script, StringEscapes) {
  const struct {
    std::string line;
    std::u16string text;
  } cases[] = {
      {R"(DisplayText "plain" 0)", u"plain"},
      {R"(DisplayText "a\nb\rc\td" 0)", u"a\nb\rc\td"},
      {R"(DisplayText "back\\slash \"quoted\"" 0)", u"back\\slash \"quoted\""},
      {R"(DisplayText "\u00e9\u20AC" 0)", u"\u00e9\u20ac"},
      {R"(DisplayText "\uD83D\uDE00" 0)", u"\U0001F600"},
      {"DisplayText \"caf\xC3\xA9 # not a comment\" 0", u"caf\u00e9 # not a comment"},
      {R"(DisplayText "" 0)", u""},
  };
  for (const auto& c : cases) {
    const Command cmd = Parse(c.line);
    ASSERT_EQ(cmd.args.size(), 2u) << c.line;
    EXPECT_EQ(cmd.args[0].type, host::VT_BSTR);
    EXPECT_EQ(cmd.args[0].text, c.text) << c.line;
  }
}

TEST(Script, Numbers) {
  const struct {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {
      {"0", 0},           {"42", 42},           {"-7", -7},
      {"0x1F", 0x1F},     {"0XfF", 255},        {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN}, {"0xFFFFFFFF", -1}, {"-0x10", -16},
      {"2147483648", std::nullopt}, {"0x100000000", std::nullopt}, {"12a", std::nullopt},
      {"0x", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << c.text;
}

TEST(Script, CommandsResolveInAnyCase) {
  Command cmd = Parse("displaytextat 1 0x2 \"x\" 0  # trailing comment");
  EXPECT_EQ(cmd.kind, Command::Call);
  EXPECT_EQ(cmd.member->id, linedisplay::dispid::DisplayTextAt);
  ASSERT_EQ(cmd.args.size(), 4u);
  EXPECT_EQ(cmd.args[1].number, 2);

  cmd = Parse("GET deviceenabled");
  EXPECT_EQ(cmd.kind, Command::Get);
  EXPECT_EQ(cmd.member->id, linedisplay::dispid::DeviceEnabled);

  cmd = Parse("Set DeviceEnabled TRUE");
  EXPECT_EQ(cmd.kind, Command::Set);
  EXPECT_EQ(cmd.args.at(0).type, host::VT_BOOL);
  EXPECT_EQ(cmd.args[0].number, 1);
  EXPECT_EQ(Parse("set DeviceEnabled 0").args[0].number, 0);
  EXPECT_EQ(Parse("set MarqueeType 0x3").args[0].number, 3);

  // DirectIO takes its [in, out] values too; ReadCharacterAtCursor only has an out value.
  EXPECT_EQ(Parse("DirectIO 1 2 \"s\"").args.size(), 3u);
  EXPECT_EQ(Parse("ReadCharacterAtCursor").args.size(), 0u);

  cmd = Parse("sleep 250");
  EXPECT_EQ(cmd.kind, Command::Sleep);
  EXPECT_EQ(cmd.sleepMs, 250u);

  EXPECT_TRUE(Tokenize("   # only a comment").empty());
  EXPECT_TRUE(Tokenize("").empty());
}

TEST(Script, CommandLineWordsMayBePlainStrings) {
  Token name;
  name.word = "Open";
  Token device;
  device.word = "KR412";
  const Command cmd = Resolve(linedisplay::kLineDisplayControlInfo, {name, device}, true);
  EXPECT_EQ(cmd.args.at(0).text, u"KR412");
  EXPECT_NE(ErrorOf("Open KR412"), "<no error>");  // in a script, strings are quoted
}

TEST(Script, FaultsAreNamed) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {R"(DisplayText "open 0)", "string without closing quote"},
      {R"(DisplayText "a\qb" 0)", "unknown escape \\q"},
      {R"(DisplayText "\u12G4" 0)", "\\u needs four hex digits"},
      {R"(DisplayText "\u12")", "\\u needs four hex digits"},
      {R"(DisplayText "a"0)", "a string must be followed by a space"},
      {"ClaimDevice 10x", "bad number: 10x"},
      {"Frobnicate 1", "unknown command: Frobnicate"},
      {"ClaimDevice", "ClaimDevice takes 1 argument: ClaimDevice Timeout"},
      {"ClearText 1", "ClearText takes 0 arguments: ClearText"},
      {"DisplayText 5 0", "DisplayText: Data (a string in double quotes) expected"},
      {"ClaimDevice \"1000\"", "ClaimDevice: Timeout (a number) expected"},
      {"set DeviceEnabled maybe", "DeviceEnabled: Value (true, false or a number) expected"},
      {"get Nothing", "unknown property: Nothing"},
      {"set DeviceName \"x\"", "DeviceName cannot be set"},
      {"set MarqueeType", "set takes a property name and one value"},
      {"get PowerState 1", "get takes a property name only"},
      {"PowerState", "PowerState is a property: use get PowerState or set PowerState VALUE"},
      {"sleep", "sleep takes one number of milliseconds"},
      {"sleep -5", "sleep takes one number of milliseconds"},
      {"42", "a command starts with a name"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.line), c.message) << c.line;
}

TEST(Script, QuotedOutputReadsBackAsTheSameText) {
  const std::u16string texts[] = {
      u"plain", u"line\nbreak\r\ttab", u"\\ and \"", u"\u00e9\u20ac\U0001F600",
      std::u16string(u"nul\0bell\a", 9), u"lone \xD800 surrogate", u"",
  };
  for (const std::u16string& t : texts) {
    const std::string quoted = Quote(t);
    const std::vector<Token> tokens = Tokenize(quoted);
    ASSERT_EQ(tokens.size(), 1u) << quoted;
    EXPECT_EQ(tokens[0].text, t) << quoted;
  }
  EXPECT_EQ(Quote(u"a\"b\\c\n\x01\u00e9"), "\"a\\\"b\\\\c\\n\\u0001\xC3\xA9\"");
}

}  // namespace

namespace {

struct LineCase {
  const char* what;
  std::string input;
  std::vector<std::string> lines;  // read before the end or the fault
  bool fault;
};

// Lines are cut at LF (a CR before it goes too); one longer than the cap is a
// fault, and what follows it is never read.
TEST(Script, LinesAreReadUpToTheCap) {
  const std::string cap(kMaxScriptLine, 'x');
  const std::vector<LineCase> cases = {
      {"plain", "a\nb\n", {"a", "b"}, false},
      {"no final line end", "a\nb", {"a", "b"}, false},
      {"CR LF", "a\r\n\r\nb\r\n", {"a", "", "b"}, false},
      {"at the cap", cap + "\n", {cap}, false},
      {"at the cap with CR LF", cap + "\r\n", {cap}, false},
      {"at the cap at the end", cap, {cap}, false},
      {"one past the cap", "a\n" + cap + "x\nb\n", {"a"}, true},
      {"one past the cap at the end", cap + "x", {}, true},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.input);
    std::vector<std::string> lines;
    std::string line;
    bool fault = false;
    try {
      while (ReadScriptLine(in, &line)) lines.push_back(line);
    } catch (const ScriptError& e) {
      fault = true;
      EXPECT_EQ(std::string(e.what()), "line longer than 1048576 bytes");
    }
    EXPECT_EQ(fault, c.fault);
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace

namespace {

// A checked script keeps its text, not its resolved commands: the kept form
// is no larger than the file, and its commands, resolved in their turn, are
// those of its lines, with their numbers.
TEST(Script, ACheckedFileIsKeptAsItsTextAndGivesItsCommandsInTurn) {
  const std::string lines[] = {"DisplayText \"line %\" 0", "# comment %", "", "get DeviceEnabled",
                               "set DeviceEnabled true\r", "sleep %", "ClearText  # done"};
  std::string file = "\xEF\xBB\xBF";
  std::vector<std::pair<std::string, size_t>> expected;  // the command lines and their numbers
  for (size_t n = 1; n <= 30000; ++n) {
    std::string line = lines[n % std::size(lines)];
    if (const size_t mark = line.find('%'); mark != std::string::npos) line.replace(mark, 1, std::to_string(n));
    file += line + "\n";
    if (!Tokenize(line).empty()) expected.emplace_back(line, n);
  }
  CheckedScript script(linedisplay::kLineDisplayControlInfo);
  std::istringstream in(file);
  ASSERT_TRUE(script.Check(in, [](size_t line, const std::string& m) { ADD_FAILURE() << line << ": " << m; },
                           file.size()));
  EXPECT_LE(script.HeldBytes(), file.size());

  Command command;
  size_t number = 0, seen = 0;
  while (script.Next(&command, &number)) {
    ASSERT_LT(seen, expected.size());
    const Command want = Resolve(linedisplay::kLineDisplayControlInfo, Tokenize(expected[seen].first));
    EXPECT_EQ(number, expected[seen].second);
    EXPECT_EQ(command.kind, want.kind);
    EXPECT_EQ(command.member, want.member);
    EXPECT_EQ(command.sleepMs, want.sleepMs);
    ASSERT_EQ(command.args.size(), want.args.size());
    for (size_t i = 0; i < want.args.size(); ++i) {
      EXPECT_EQ(command.args[i].type, want.args[i].type);
      EXPECT_EQ(command.args[i].number, want.args[i].number);
      EXPECT_EQ(command.args[i].text, want.args[i].text);
    }
    ++seen;
  }
  EXPECT_EQ(seen, expected.size());

  // A fault anywhere refuses the file, naming its line, with no command
  // given out; without a size hint the text still keeps to the file's size.
  std::istringstream bad(file + "sleep -1\n" + file);
  size_t faultLine = 0;
  std::string message;
  ASSERT_FALSE(script.Check(bad, [&](size_t line, const std::string& m) {
    faultLine = line;
    message = m;
  }));
  EXPECT_EQ(faultLine, 30001u);
  EXPECT_EQ(message, "sleep takes one number of milliseconds");
  std::istringstream again(file);
  ASSERT_TRUE(script.Check(again, [](size_t, const std::string&) {}));
  EXPECT_LE(script.HeldBytes(), file.size());
}

}  // namespace
