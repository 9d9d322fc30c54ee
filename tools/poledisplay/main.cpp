// poledisplay: drives a line display through the control object, from a
// script or from one command on the command line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "com/activation.h"
#include "displayCheck.h"
#include "lineDisplayControl.h"
#include "poledrv_version.h"
#include "script.h"
#include "service_choice.h"
#include "session.h"
#include "sys/console.h"
#include "sys/debug.h"
#include "sys/program.h"
#include "sys/text.h"

namespace {

const char kHelp[] = R"(Usage: poledisplay [--strict] --script FILE
       poledisplay [--strict] COMMAND [ARG...] [';' COMMAND [ARG...]]...
       poledisplay --service [--priority P] [--socket PATH] [--strict] ...
       poledisplay [--service [--socket PATH]] check NAME [--text TEXT] [--no-pattern] [--json]

Drives a line display through the Line Display control object: opens the
device named in the registry ($POLEDRV_REGISTRY), claims it, shows text and
reads or sets its properties, one command at a time, and prints one line for
each command.

  --script FILE   run the commands in FILE, one a line (at most 1 MiB
                  each); - reads standard input and runs each line as it
                  comes
  --strict        stop at the first command whose result code is not 0,
                  and exit with 1
  --service       through the display service poledrvd instead of the
                  control object: Open opens a session on the display, with
                  --priority P (foreground, background or 0-100; default
                  foreground) and --socket PATH (default
                  /run/poledrv/poledrvd.sock). DisplayText, DisplayTextAt
                  (attribute blink), ClearText, Close, set DeviceBrightness,
                  get of the size, PowerState, CharacterSet and DeviceName
                  run there; ClaimDevice, ReleaseDevice, set DeviceEnabled
                  and PowerNotify answer 0 (the service holds the claim);
                  the other methods and properties answer 106 with why
  --help          this text
  --version       the version of POLEDRV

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

check NAME opens and claims the device NAME as an application would and
says, one line each, what it found and what to do: the device entry; the
port (mapped or not, its device, this user's permission, another program
that holds it, a network port's server); whether the display answered its
identification at the configured baud rate and, when not, at which of the
model's other rates (9600, 19200, 115200) it does, with the polecfg line
to run; its power from the modem lines; whether the code page in force
shows TEXT (default "€ äöü ñ é", shown on the first row),
and which of the display's code pages would, set with MapCharacterSet and
CharacterSet. Then it leaves a test pattern on every row and column
(unless --no-pattern). --json prints the same as one JSON object. Its exit
status: 0 when the display answered at its configured rate and is
powered; 1 when it was claimed but did not answer there or is not
powered; 3 when there is no device entry or its port could not be opened
(not mapped, missing, no permission, in use, the server unreachable); 2
for a bad command line. With --service, poledrvd runs the check on the
display it holds, on its own claim; the test line and pattern then stay
3 s before the clients' screen comes back.

Strings are written in double quotes with the escapes \n \r \t \\ \" and
\uXXXX; numbers in decimal or 0x hex; booleans as true, false or a number.
On the command line a string argument may also be one plain word.

Output, one line per command:
  NAME rc=RC ext=EXT [why="..."] [PARAM=VALUE...]
                                        a method, with its result code, the
                                        ResultCodeExtended after it, why it
                                        failed (when it did and the reason
                                        is known) and its out values
  NAME = VALUE                          get
  NAME rc=RC ext=EXT [why="..."]        set, with ResultCode and
                                        ResultCodeExtended after it
  event StatusUpdateEvent STATUS        each status update, as it arrives
UpdateFirmware shows its progress on standard error: a bar on a terminal,
a line per 10 % otherwise.

The driver's messages (how a firmware update ended) go to standard error;
POLEDRV_DEBUG=failures adds its line for each failing call there, any other
value all of its debug output.

Exit status: 0 when every command ran, whatever its result (with --strict:
when every result code was 0); 2 for a script error (reported with file and
line, before anything runs when FILE is a file) or a bad command line; 1
when the control object refused a call, or with --strict when a command's
result code was not 0 (the commands after it do not run);
128 + the signal for SIGINT or SIGTERM, after the command in progress.
A device the commands left open is closed at the end, or on either signal.

Example:
  poledisplay Open KR412 \; ClaimDevice 1000 \; set DeviceEnabled true \; \
      DisplayText '"Hello\nworld"' 0
)";

// A Session that an end request (SIGINT or SIGTERM; Ctrl+C on Windows)
// ends as the end of the commands does: the device is closed (which
// releases it), then the program exits with 128 + the signal. main() holds
// the requests; the watch takes them, after the command in progress has
// finished.
class InterruptibleSession {
 public:
  InterruptibleSession(poledisplay::Output& out, const std::optional<poledisplay::ServiceOptions>& service)
      : session_(Target(out, service)), watch_(std::in_place, [this](int status) { End(status); }) {}
  ~InterruptibleSession() {
    // The watch goes first: an end already under way is waited for.
    watch_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    session_.reset();
  }
  InterruptibleSession(const InterruptibleSession&) = delete;
  InterruptibleSession& operator=(const InterruptibleSession&) = delete;

  bool Run(const poledisplay::Command& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_->Run(command);
  }
  int32_t LastResultCode() {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_->LastResultCode();
  }

 private:
  void End(int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    session_.reset();
    std::fflush(stdout);
    std::_Exit(status);
  }

  static std::unique_ptr<poledisplay::CommandTarget> Target(poledisplay::Output& out,
                                                            const std::optional<poledisplay::ServiceOptions>& service) {
    if (service) return poledisplay::MakeServiceTarget(out, *service);
    return std::make_unique<poledisplay::Session>(out);
  }

  std::mutex mutex_;
  std::unique_ptr<poledisplay::CommandTarget> session_;
  std::optional<host::EndRequestWatch> watch_;
};

// Runs the commands one by one: every one of them, or with --strict only
// up to the first whose result code is not 0.
class Runner {
 public:
  Runner(InterruptibleSession& session, bool strict) : session_(session), strict_(strict) {}
  // False once the commands must stop.
  bool Run(const poledisplay::Command& command, const std::string& where) {
    const bool taken = session_.Run(command);
    all_ = taken && all_;
    const int32_t code = session_.LastResultCode();
    if (!strict_ || (taken && code == 0)) return true;
    stopped_ = true;
    if (taken) std::fprintf(stderr, "poledisplay: stopped at %s: result code %d\n", where.c_str(), static_cast<int>(code));
    else std::fprintf(stderr, "poledisplay: stopped at %s: the control did not take the call\n", where.c_str());
    return false;
  }
  int ExitStatus() const { return all_ && !stopped_ ? 0 : 1; }

 private:
  InterruptibleSession& session_;
  bool strict_;
  bool all_ = true;
  bool stopped_ = false;
};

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

using ServiceChoice = std::optional<poledisplay::ServiceOptions>;

int RunArguments(const std::vector<std::string>& args, bool strict, const ServiceChoice& service) {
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
  InterruptibleSession session(out, service);
  Runner runner(session, strict);
  for (size_t i = 0; i < commands.size(); ++i) {
    if (!runner.Run(commands[i], "command " + std::to_string(i + 1))) break;
  }
  return runner.ExitStatus();
}

int RunScript(const std::string& file, bool strict, const ServiceChoice& service) {
  using namespace poledisplay;
  const bool streaming = file == "-";
  const std::string shown = streaming ? "stdin" : file;
  std::ifstream input;
  if (!streaming) {
    errno = 0;
    input.open(file);
    if (!input) {
      std::fprintf(stderr, "poledisplay: %s: cannot open the script: %s\n", file.c_str(),
                   std::strerror(errno ? errno : EIO));
      return 2;
    }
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

  std::string text;
  size_t number = 0;
  // A line that is too long or cannot be read is a script error.
  bool readFailed = false;
  auto next = [&](std::string* line) {
    try {
      return ReadScriptLine(in, line);
    } catch (const ScriptError& e) {
      ScriptFault(shown, number + 1, e.what());
      readFailed = true;
      return false;
    }
  };

  Output out(stdout);
  if (streaming) {
    // Each line runs as soon as it is read, so that a program can converse.
    InterruptibleSession session(out, service);
    Runner runner(session, strict);
    while (next(&text)) {
      std::optional<Command> command;
      if (!parse(text, ++number, &command)) return 2;
      if (command && !runner.Run(*command, shown + ":" + std::to_string(number))) return runner.ExitStatus();
    }
    if (readFailed) return 2;
    return runner.ExitStatus();
  }

  // A file is checked as a whole before its first command runs.
  CheckedScript script(linedisplay::kLineDisplayControlInfo);
  std::error_code sizeUnknown;
  const bool regular = std::filesystem::is_regular_file(file, sizeUnknown);
  const uintmax_t fileSize = regular ? std::filesystem::file_size(file, sizeUnknown) : 0;
  const size_t size = regular && !sizeUnknown ? static_cast<size_t>(fileSize) : 0;
  if (!script.Check(in, [&](size_t line, const std::string& message) { ScriptFault(shown, line, message); }, size))
    return 2;
  input.close();
  InterruptibleSession session(out, service);
  Runner runner(session, strict);
  Command command;
  size_t line = 0;
  try {
    while (script.Next(&command, &line)) {
      if (!runner.Run(command, shown + ":" + std::to_string(line))) break;
    }
  } catch (const ScriptError& e) {
    // Each line resolved once already: this would be a fault of the tool.
    ScriptFault(shown, line, e.what());
    return 2;
  }
  return runner.ExitStatus();
}

// poledisplay [--service ...] check NAME [--text TEXT] [--no-pattern] [--json]
int RunCheck(const std::vector<std::string>& args, const ServiceChoice& service = {}) {
  displaycheck::Options options;
  bool json = false;
  bool named = false;
  std::string text;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--no-pattern") {
      options.showPattern = false;
    } else if (args[i] == "--text") {
      if (i + 1 >= args.size()) return Usage("check: --text takes the text to show");
      text = args[++i];
      options.testText = host::Utf8ToUtf16(text);
      if (options.testText.empty()) return Usage("check: --text takes a text that is not empty");
    } else if (args[i].rfind("--", 0) == 0 || named) {
      return Usage("check: unexpected " + args[i]);
    } else {
      options.deviceName = host::Utf8ToUtf16(args[i]);
      named = true;
    }
  }
  if (!named || options.deviceName.empty()) return Usage("check: the device NAME is missing");
  if (service) {
    return poledisplay::CheckThroughService(*service, host::Utf16ToUtf8(options.deviceName), text,
                                            options.showPattern, json);
  }
  linedisplay::ILineDisplayControl* control = nullptr;
  if (CreateLineDisplayControl(&control) != host::S_OK || control == nullptr) {
    std::fprintf(stderr, "poledisplay: the control object cannot be created\n");
    return static_cast<int>(displaycheck::Verdict::NotReached);
  }
  const displaycheck::Findings findings = displaycheck::CheckDisplay(*control, options);
  control->Release();
  const std::string report = json ? findings.Json() + "\n" : findings.Text();
  std::fputs(report.c_str(), stdout);
  std::fflush(stdout);
  return findings.ExitCode();
}

int Main(int argc, char** argv) {
  // The driver's message boxes (how a firmware update ended) are the
  // program's to show: on a terminal, where its user looks.
  host::SetMessageBoxHandler([](const std::string& caption, const std::string& text) {
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    return host::IDOK;
  });
  std::vector<std::string> args = host::ProgramArguments(argc, argv);
  if (args.empty()) return Usage("no command");
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (args[0] == "check") return RunCheck(args);
  if (args[0] == "--version") {
    std::fputs(POLEDRV_VERSION_LINE("poledisplay"), stdout);
    return 0;
  }
  bool strict = false;
  ServiceChoice service;
  while (!args.empty()) {
    if (args[0] == "--strict") {
      strict = true;
    } else if (args[0] == "--service") {
      if (!service) service.emplace();
    } else if (args[0] == "--socket" || args[0] == "--priority") {
      if (args.size() < 2) return Usage(args[0] + " takes a value");
      if (!service) service.emplace();
      (args[0] == "--socket" ? service->socket : service->priority) = args[1];
      args.erase(args.begin());
    } else {
      break;
    }
    args.erase(args.begin());
  }
  if (args.empty()) return Usage("no command");
  std::string unreachable;
  if (service && !poledisplay::ServiceReachable(&unreachable)) return Usage("--service: " + unreachable);
  if (args[0] == "check") return RunCheck(args, service);
  if (args[0] == "--script") {
    if (args.size() != 2) return Usage("--script takes one FILE (- for standard input)");
    return RunScript(args[1], strict, service);
  }
  if (args[0].rfind("--", 0) == 0) return Usage("unknown option: " + args[0]);
  return RunArguments(args, strict, service);
}

}  // namespace

int main(int argc, char** argv) {
  // Taken by InterruptibleSession's watch, before any thread starts.
  host::HoldEndRequests();
  // The control object creates the service object on this thread.
  if (host::FAILED(host::CoInitialize())) {
    std::fprintf(stderr, "poledisplay: COM could not be initialised\n");
    return 1;
  }
  return host::RunProgram("poledisplay", [&] { return Main(argc, argv); });
}
