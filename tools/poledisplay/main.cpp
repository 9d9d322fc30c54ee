// poledisplay: drives a line display through the control object, from a
// script or from one command on the command line.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "lineDisplayControl.h"
#include "script.h"
#include "session.h"

namespace {

const char kHelp[] = R"(Usage: poledisplay --script FILE
       poledisplay COMMAND [ARG...] [';' COMMAND [ARG...]]...

Drives a line display through the Line Display control object: opens the
device named in the registry ($POLEDRV_REGISTRY), claims it, shows text and
reads or sets its properties, one command at a time, and prints one line for
each command.

  --script FILE   run the commands in FILE, one a line; - reads standard
                  input and runs each line as it comes
  --help          this text

Commands (names and keywords in any case):
  METHOD ARG...   Open, Close, ClaimDevice, ReleaseDevice, CheckHealth,
                  DirectIO, DisplayText, DisplayTextAt, ClearText,
                  ScrollText, SetDescriptor, ClearDescriptors, RefreshWindow,
                  ReadCharacterAtCursor, DefineGlyph, CreateWindow,
                  DestroyWindow, CompareFirmwareVersion, ResetStatistics,
                  RetrieveStatistics, UpdateFirmware, UpdateStatistics,
                  DisplayBitmap, SetBitmap; one argument for each input
  get NAME        read a property (DeviceEnabled, CharacterSet, MarqueeType,
                  PowerState, DeviceDescription, ...)
  set NAME VALUE  set a property
  sleep MS        wait MS milliseconds (prints nothing)
  # ...           a comment

Strings are written in double quotes with the escapes \n \r \t \\ \" and
\uXXXX; numbers in decimal or 0x hex; booleans as true, false or a number.
On the command line a string argument may also be one plain word.

Output, one line per command:
  NAME rc=RC ext=EXT [PARAM=VALUE...]   a method, with its result code, the
                                        ResultCodeExtended after it and its
                                        out values
  NAME = VALUE                          get
  NAME rc=RC ext=EXT                    set, with ResultCode and
                                        ResultCodeExtended after it
  event StatusUpdateEvent STATUS        each status update, as it arrives
UpdateFirmware shows its progress on standard error: a bar on a terminal,
a line per 10 % otherwise.

Exit status: 0 when every command ran, whatever its result; 2 for a script
error (reported with file and line, before anything runs when FILE is a
file) or a bad command line; 1 when the control object refused a call.
A device the commands left open is closed at the end.

Example:
  poledisplay Open KR412 \; ClaimDevice 1000 \; set DeviceEnabled true \; \
      DisplayText '"Hello\nworld"' 0
)";

int Usage(const std::string& message) {
  std::fprintf(stderr, "poledisplay: %s\nTry 'poledisplay --help'.\n", message.c_str());
  return 2;
}

void ScriptFault(const std::string& where, size_t line, const std::string& message) {
  std::fprintf(stderr, "poledisplay: %s:%zu: %s\n", where.c_str(), line, message.c_str());
}

// Command-line words: each argument is one token; quoted ones are strings.
std::vector<poledisplay::Token> Words(const std::vector<std::string>& args) {
  std::vector<poledisplay::Token> tokens;
  for (const std::string& a : args) {
    if (!a.empty() && a[0] == '"') {
      std::vector<poledisplay::Token> t = poledisplay::Tokenize(a);
      if (t.size() != 1) throw poledisplay::ScriptError("bad string argument: " + a);
      tokens.push_back(std::move(t[0]));
      continue;
    }
    poledisplay::Token t;
    t.word = a;
    if (auto n = poledisplay::ParseNumber(a)) {
      t.kind = poledisplay::Token::Number;
      t.number = *n;
    }
    tokens.push_back(std::move(t));
  }
  return tokens;
}

int RunArguments(const std::vector<std::string>& args) {
  using namespace poledisplay;
  std::vector<Command> commands;
  std::vector<std::string> words;
  size_t index = 0;
  auto take = [&] {
    ++index;
    try {
      commands.push_back(Resolve(linedisplay::kLineDisplayControlInfo, Words(words), true));
    } catch (const ScriptError& e) {
      ScriptFault("command line", index, e.what());
      return false;
    }
    words.clear();
    return true;
  };
  for (const std::string& a : args) {
    if (a == ";") {
      if (!take()) return 2;
    } else {
      words.push_back(a);
    }
  }
  if (!take()) return 2;

  Output out(stdout);
  Session session(out);
  bool all = true;
  for (const Command& c : commands) all = session.Run(c) && all;
  return all ? 0 : 1;
}

int RunScript(const std::string& file) {
  using namespace poledisplay;
  const bool streaming = file == "-";
  const std::string shown = streaming ? "stdin" : file;
  std::ifstream input;
  if (!streaming) {
    input.open(file);
    if (!input) return Usage("cannot read " + file);
  }
  std::istream& in = streaming ? std::cin : input;

  auto parse = [&](const std::string& text, size_t number, std::optional<Command>* command) {
    try {
      std::vector<Token> tokens = Tokenize(text);
      if (!tokens.empty()) *command = Resolve(linedisplay::kLineDisplayControlInfo, tokens);
      return true;
    } catch (const ScriptError& e) {
      ScriptFault(shown, number, e.what());
      return false;
    }
  };

  Output out(stdout);
  std::string text;
  size_t number = 0;
  if (streaming) {
    // Each line runs as soon as it is read, so that a program can converse.
    Session session(out);
    bool all = true;
    while (std::getline(in, text)) {
      std::optional<Command> command;
      if (!parse(text, ++number, &command)) return 2;
      if (command) all = session.Run(*command) && all;
    }
    return all ? 0 : 1;
  }

  // A file is checked as a whole before its first command runs.
  std::vector<Command> commands;
  while (std::getline(in, text)) {
    if (number == 0 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::optional<Command> command;
    if (!parse(text, ++number, &command)) return 2;
    if (command) commands.push_back(std::move(*command));
  }
  Session session(out);
  bool all = true;
  for (const Command& c : commands) all = session.Run(c) && all;
  return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command");
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (args[0] == "--script") {
    if (args.size() != 2) return Usage("--script takes one FILE (- for standard input)");
    return RunScript(args[1]);
  }
  if (args[0].rfind("--", 0) == 0) return Usage("unknown option: " + args[0]);
  return RunArguments(args);
}
