// polesim: a line display on a pseudo-terminal, registered as a COM port.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "poledrv_version.h"
#include "pty_display.h"
#include "rfc2217_server.h"
#include "sys/program.h"

namespace {

const char* kHelp = R"(Usage: polesim [options]

A customer line display on a pseudo-terminal. It registers itself as a COM
port in the registry that POLEDRV_REGISTRY names, answers like the chosen
model, shows what it is sent, and removes its mapping when it ends. On start
it prints one line: the COM name ("-" without --com), the device link and the
pseudo-terminal, e.g. "COM7 /tmp/polesim.ab12/ttyPOLESIM7 /dev/pts/4", and
with --rfc2217 the network port's address, e.g. "rfc2217://127.0.0.1:4001".

Port and registry:
  --com N              map the display as COM<N> (1..255): key
                       HKLM\SYSTEM\CurrentControlSet\Control\SerialPorts\COM<N>
                       with Device (the link), Signals and the values below
  --usb-id vvvv_pppp   UsbId of the mapping (lower-case hex)
  --instance NAME      Instance of the mapping (needs --usb-id)
  --state-dir DIR      directory of the device link and the Signals file
                       (default: a new directory under $TMPDIR, removed at exit)
  --link-name NAME     name of the device link (default ttyPOLESIM<N>)
  --rfc2217 PORT       also serve the display over the network on
                       127.0.0.1:PORT (0: a free port), Telnet with COM port
                       control (RFC 2217), one client at a time; map a COM
                       name to it with "serialports map COM<n>
                       rfc2217://127.0.0.1:PORT". Its modem lines (DSR, CTS,
                       DCD) are on while the display is switched on

The display:
  --model NAME         KR412 | KR517 | KRM412 | KRM517 | KR605 | KT708 | KN640 |
                       Normal (default KR412); a KR472 is a KR412 whose
                       device entry is named KR472
  --baud RATE          the line speed it works at: 1200, 2400, 4800, 9600,
                       19200, 38400, 57600 or 115200 (default 19200 for the
                       KR605, 9600 for the others); bytes the host sends at
                       another speed show as noise and are logged as garbled
  --firmware TEXT      version text of the identification answer. Defaults:
                       KR412/KRM412 13100, KR517 226001, KRM517 2.27.001,
                       KR605 183000, KT708 1.20.003, KN640 1.10.002, Normal 100
  --size RxC           rows and columns (default 2x20; the current screen mode's
                       size on KR605 4x32, KT708 3x32, KN640 4x30)
  --codepages LIST     the character tables it lists and selects with 1B 74 n:
                       "index:codepage,..." (index decimal or 0xNN), e.g.
                       "0:437,16:1252"
  --screen-modes LIST  "id:RxC,..." (id 1 to 207, decimal or 0xNN), e.g.
                       "1:3x32,2:4x32,3:2x20" (KR605 default)
  --screen-mode ID     the id of the current screen mode (default: the first
                       of --screen-modes, else KR605 2, KT708 and KN640 1)
  --isp-key HEX        the 10-byte update-mode key, 20 hex digits (default
                       50 4F 4C 45 49 53 50 4B 45 59, the text POLEISPKEY); an
                       entry command with another key is not answered
  --probe MODE         answer to the probe 1B EE: ack (AA, default), silent,
                       flood[=N] (N bytes AA, default 128)
  --silent LIST        answers switched off, comma-separated: identification,
                       probe, codepage-list, codepage-query, screenmode-list,
                       screenmode-query, update
  --off                start switched off
  --programming-mode   start in the programming mode of the update protocol

Output:
  --show               print the screen after every change
  --log FILE           append every received byte to FILE, one per line:
                       "<ms since start> ms  <hex>", marked when it came
                       while switched off or at another speed; without it
                       only the recent bytes are kept, in memory
  --image-out FILE     write the received firmware image after every update
  --help               this text
  --version            the version of POLEDRV

Answers (hex; "v" = the firmware text):
  1D 49 04 and 1F 28 42 02 00 30 41 (identification):
      KRM517, KN640:  02 00 30 41 v 00
      KT708:          02 00 30 41 1F v 00
      other models:   v
  1B EE: AA, nothing, or N bytes AA (--probe)
  1D 49 70: per table its index byte, the code page in decimal digits, then
      0A (another follows) or 0B (last); after each 0A the display waits
      for AA from the host, except the KR605, which sends all at once
  1B EC: 16 bytes: 1B EC 00 10, table index (5th), 1B 52 variant, double-
      byte mode 0/1, Unicode text 0/1, code page as four digits, double-byte
      table (13th: 1 950, 2 936, 3 949, 4 932, else 0), 00 00 00
  1D 49 10 00 (models with screen modes): id byte, rows "x" columns per
      mode, joined by commas, then 00
  1D 49 15 01 / 02: no answer; 1D 49 15 1F: 16 bytes: 1D 49 15 1F "r" rows
      (2 digits) "c" columns (3 digits) "m=" 0x30 + mode id (14th) "t" table
      selector (16th: a 950, b 936, c 949, d 932, else 0x30 + table index)
  1D 49 10 01 m: switch to the mode whose id is m
  Page update (KRM517, KR605, KT708, KN640): 1D 49 80 key -> AA and
      programming mode; there 02 55 AA -> AA, 00 55 AA -> AA x5, 01 55 AA
      a2 a1 a0 + 256 bytes -> stored at the address, AA; 05 55 AA -> AA and
      back to work
  Stream update (KR517): 1C 3E 03 -> AA; about 100 ms later, once the
      host has the port open, "ISP" BB; 1B EA key -> AA; then AA after
      every 4 bytes of the 58368-byte image (a first group 00 00 00 00 of a
      display left in programming mode is the probe and is not stored)

Power and presence, on standard input (one command a line) or by signal:
  off | on             switch off (Signals file empty, network modem lines off)
                       / on ("DSR CTS", network lines on)
  unplug | replug      remove / restore the device link (the port leaves /
                       rejoins SERIALCOMM) with a new pseudo-terminal
  show                 print the screen
  frames               once every byte already sent to the display is taken
                       in, print "frames N": the cursor-home commands (0B)
                       taken, each the start of a frame of a host that
                       rewrites the screen (the service object's marquee and
                       blinking steps)
  show frame N         print the screen as frame N left it, once frame N+1
                       began (the last 64 frames are kept); "no frame N:
                       REASON" when it did not end within 20 s or is gone
  log                  print the recent bytes received (the last 65536 at least)
  quit                 end (also SIGINT, SIGTERM, SIGHUP)
  SIGUSR1 switches the power over, SIGUSR2 unplugs or replugs.
)";

volatile sig_atomic_t gQuit = 0;
volatile sig_atomic_t gTogglePower = 0;
volatile sig_atomic_t gTogglePlug = 0;

void OnSignal(int sig) {
  if (sig == SIGUSR1) gTogglePower = 1;
  else if (sig == SIGUSR2) gTogglePlug = 1;
  else gQuit = 1;
}

[[noreturn]] void Usage(const std::string& message) {
  std::fprintf(stderr, "polesim: %s\nTry 'polesim --help'.\n", message.c_str());
  std::exit(2);
}

int ParseInt(const std::string& text, const char* what) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < 0 || v > 1000000) Usage(std::string("bad ") + what + ": " + text);
  return int(v);
}

using namespace polesim;

// What the command line asks for; the display's settings are made from it.
struct Options {
  std::optional<Model> model = Model::KR412;
  std::optional<std::string> firmware, size, codePages, screenModes, screenMode, key, probe, silent;
  std::optional<int> baud;
  PtyOptions pty;
  int networkPort = -1;  // --rfc2217; -1: not served over the network
  bool show = false, programming = false;
  std::string imageFile;
};

// Reads the command line; false when it asked for the help text or the
// version, which is printed. A bad option ends the program (Usage).
bool ReadOptions(int argc, char** argv, Options* options) {
  Options& o = *options;
  PtyOptions& pty = o.pty;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return false;
    } else if (arg == "--version") {
      std::fputs(POLEDRV_VERSION_LINE("polesim"), stdout);
      return false;
    } else if (arg == "--com") {
      pty.com = ParseInt(value(), "COM number");
      if (pty.com < 1 || pty.com > 255) Usage("--com must be 1..255");
    }
    else if (arg == "--usb-id") pty.usbId = value();
    else if (arg == "--instance") pty.instance = value();
    else if (arg == "--state-dir") pty.stateDir = value();
    else if (arg == "--link-name") pty.linkName = value();
    else if (arg == "--rfc2217") {
      o.networkPort = ParseInt(value(), "network port");
      if (o.networkPort > 65535) Usage("--rfc2217 must be 0..65535");
    }
    else if (arg == "--model") {
      std::string name = value();
      o.model = ParseModel(name);
      if (!o.model) Usage("unknown model: " + name);
    } else if (arg == "--baud") {
      o.baud = ParseInt(value(), "line speed");
      if (!IsLineSpeed(*o.baud)) Usage("--baud must be one of 1200 2400 4800 9600 19200 38400 57600 115200");
    } else if (arg == "--firmware") o.firmware = value();
    else if (arg == "--size") o.size = value();
    else if (arg == "--codepages") o.codePages = value();
    else if (arg == "--screen-modes") o.screenModes = value();
    else if (arg == "--screen-mode") o.screenMode = value();
    else if (arg == "--isp-key") o.key = value();
    else if (arg == "--probe") o.probe = value();
    else if (arg == "--silent") o.silent = value();
    else if (arg == "--off") pty.powered = false;
    else if (arg == "--programming-mode") o.programming = true;
    else if (arg == "--show") o.show = true;
    else if (arg == "--log") pty.logPath = value();
    else if (arg == "--image-out") o.imageFile = value();
    else Usage("unknown option: " + arg);
  }
  if (!pty.instance.empty() && pty.usbId.empty()) Usage("--instance needs --usb-id");
  return true;
}

// The screen modes, the current one and the size: an explicit --size wins
// over the current mode's.
void ApplyScreen(const Options& o, Settings* settings) {
  if (o.screenModes) {
    auto modes = ParseScreenModes(*o.screenModes);
    if (!modes) Usage("bad --screen-modes: " + *o.screenModes);
    settings->screenModes = *modes;
    if (!modes->empty() && !o.screenMode) settings->screenMode = modes->front().id;
  }
  if (o.screenMode) {
    auto id = ParseModeId(*o.screenMode);
    if (!id) Usage("bad --screen-mode: " + *o.screenMode);
    settings->screenMode = *id;
  }
  for (const auto& m : settings->screenModes)
    if (m.id == settings->screenMode) {
      settings->rows = m.rows;
      settings->columns = m.columns;
    }
  if (o.size) {
    int rows = 0, columns = 0;
    char x = 0, extra = 0;
    if (std::sscanf(o.size->c_str(), "%d%c%d%c", &rows, &x, &columns, &extra) != 3 || x != 'x' ||
        rows < 1 || rows > kMaxRows || columns < 1 || columns > kMaxColumns)
      Usage("bad --size (rows 1..8, columns 1..128): " + *o.size);
    settings->rows = rows;
    settings->columns = columns;
  }
}

// --probe ack | silent | flood[=N].
void ApplyProbe(const std::string& probe, Settings* settings) {
  if (probe == "ack") settings->probe = ProbeReply::Ack;
  else if (probe == "silent") settings->probe = ProbeReply::Silent;
  else if (probe.rfind("flood", 0) == 0) {
    settings->probe = ProbeReply::Flood;
    if (probe.size() > 5) {
      if (probe[5] != '=') Usage("bad --probe: " + probe);
      settings->floodLength = ParseInt(probe.substr(6), "flood length");
    }
  } else {
    Usage("bad --probe: " + probe);
  }
}

// --silent: the answers switched off, comma-separated.
void ApplySilent(const std::string& silent, Settings* settings) {
  size_t start = 0;
  while (start <= silent.size()) {
    size_t comma = silent.find(',', start);
    std::string name = silent.substr(start, comma == std::string::npos ? comma : comma - start);
    auto answer = ParseAnswer(name);
    if (!answer) Usage("unknown answer in --silent: " + name);
    settings->answers[static_cast<int>(*answer)] = false;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// The model's defaults with what the options change.
Settings MakeSettings(const Options& o) {
  Settings settings = DefaultSettings(*o.model);
  if (o.baud) settings.baud = *o.baud;
  if (o.firmware) settings.firmware = *o.firmware;
  if (o.codePages) {
    auto pages = ParseCodePages(*o.codePages);
    if (!pages) Usage("bad --codepages: " + *o.codePages);
    settings.codePages = *pages;
  }
  ApplyScreen(o, &settings);
  if (o.key) {
    auto parsed = ParseKey(*o.key);
    if (!parsed) Usage("--isp-key needs 20 hex digits: " + *o.key);
    settings.updateKey = *parsed;
  }
  if (o.probe) ApplyProbe(*o.probe, &settings);
  if (o.silent) ApplySilent(*o.silent, &settings);
  return settings;
}

void CatchSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// Standard output, written by the main thread and (with --show) the
// simulator's reader thread, one whole text at a time.
class Output {
 public:
  void Print(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// --show: the screen after every change that alters it.
void ShowChanges(PtyDisplay& sim, Output& output) {
  auto last = std::make_shared<std::string>();
  // The raw pointer stays valid until the reader thread has ended.
  PtyDisplay* display = &sim;
  sim.OnChange([&output, display, last] {
    std::string screen = display->Render();
    if (screen == *last) return;
    *last = screen;
    output.Print(screen);
  });
  output.Print(sim.Render());
}

// --image-out: the received firmware image, written after every update.
class ImageOut {
 public:
  explicit ImageOut(std::string file) : file_(std::move(file)) {}

  void AfterUpdate(const PtyDisplay& sim) {
    int done = sim.Inspect([](const Display& d) { return d.UpdatesCompleted(); });
    if (done == updates_) return;
    updates_ = done;
    if (file_.empty()) return;
    Bytes image = sim.FirmwareImage();
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    if (!out) std::fprintf(stderr, "polesim: cannot write %s\n", file_.c_str());
  }

 private:
  std::string file_;
  int updates_ = 0;
};

// Commands on standard input, one a line. Once it closes the simulator keeps
// running; signals still reach it.
class CommandInput {
 public:
  // Waits up to timeoutMs for input and returns the lines completed by it.
  std::vector<std::string> Poll(int timeoutMs) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&p, open_ ? 1 : 0, timeoutMs);
    if (ready > 0 && (p.revents & (POLLIN | POLLHUP))) {
      char buffer[256];
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        open_ = false;
      } else {
        input_.append(buffer, size_t(n));
      }
    }
    std::vector<std::string> lines;
    size_t nl;
    while ((nl = input_.find('\n')) != std::string::npos) {
      std::string cmd = input_.substr(0, nl);
      input_.erase(0, nl + 1);
      while (!cmd.empty() && (cmd.back() == '\r' || cmd.back() == ' ')) cmd.pop_back();
      lines.push_back(std::move(cmd));
    }
    return lines;
  }

 private:
  bool open_ = true;
  std::string input_;
};

// How often the main loop looks at its input, the signals and the update
// count when nothing arrives.
constexpr int kPollMs = 100;
// How long "frames" waits for the bytes already written to be taken in, and
// "show frame N" for frame N to end: a display host sends a frame at least
// every few seconds while it animates, and the machine may be busy.
constexpr int kTakeInWaitMs = 10000;
constexpr int kFrameWaitMs = 20000;

// "show frame N": the screen as frame N left it, once the next one began.
void ShowFrame(const std::string& number, PtyDisplay& sim, Output& output) {
  if (number.empty() || number.size() > 18 || number.find_first_not_of("0123456789") != std::string::npos) {
    std::fprintf(stderr, "polesim: show frame wants a frame number: %s\n", number.c_str());
    return;
  }
  const uint64_t n = std::stoull(number);
  std::string screen;
  uint64_t frames = 0;
  sim.WaitUntil(
      [&](const Display& d) {
        screen = d.FrameScreen(n);
        frames = d.Frames();
        return !screen.empty() || frames > n;
      },
      kFrameWaitMs);
  if (screen.empty()) {
    const std::string why = frames > n ? "it is no longer kept" : "the next frame did not begin within " +
                                                                      std::to_string(kFrameWaitMs / 1000) + " s";
    screen = "no frame " + number + ": " + why + " (" + std::to_string(frames) + " frames so far)\n";
  }
  output.Print(screen);
}

void RunCommand(const std::string& cmd, PtyDisplay& sim, Output& output) {
  try {
    if (cmd == "off") sim.PowerOff();
    else if (cmd == "on") sim.PowerOn();
    else if (cmd == "unplug") sim.Unplug();
    else if (cmd == "replug") {
      sim.Replug();
      output.Print("replugged " + sim.DevicePath() + " " + sim.PtyPath() + "\n");
    } else if (cmd == "show") output.Print(sim.Render());
    else if (cmd.rfind("show frame ", 0) == 0) ShowFrame(cmd.substr(11), sim, output);
    else if (cmd == "frames") {
      if (!sim.WaitTakenIn(kTakeInWaitMs))
        std::fprintf(stderr, "polesim: bytes still arrive after %d s; counted those taken\n", kTakeInWaitMs / 1000);
      output.Print("frames " + std::to_string(sim.Inspect([](const Display& d) { return d.Frames(); })) + "\n");
    }
    else if (cmd == "log") output.Print(sim.Inspect([](const Display& d) { return d.LogText(); }));
    else if (cmd == "quit" || cmd == "exit") gQuit = 1;
    else if (!cmd.empty()) std::fprintf(stderr, "polesim: unknown command: %s\n", cmd.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "polesim: %s\n", e.what());
  }
}

// SIGUSR1 and SIGUSR2, noted by the handler and acted on here.
void RunSignalRequests(PtyDisplay& sim) {
  if (gTogglePower) {
    gTogglePower = 0;
    if (sim.Powered()) sim.PowerOff(); else sim.PowerOn();
  }
  if (gTogglePlug) {
    gTogglePlug = 0;
    try {
      if (sim.Plugged()) sim.Unplug(); else sim.Replug();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "polesim: %s\n", e.what());
    }
  }
}

int Run(int argc, char** argv) {
  Options options;
  if (!ReadOptions(argc, argv, &options)) return 0;
  Settings settings = MakeSettings(options);
  CatchSignals();

  // Outlives the display, whose reader thread prints through it.
  Output output;
  std::unique_ptr<PtyDisplay> sim;
  try {
    sim = std::make_unique<PtyDisplay>(settings, options.pty);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "polesim: %s\n", e.what());
    return 1;
  }
  if (options.programming) sim->Change([](Display& d) { d.EnterProgrammingMode(); });
  std::unique_ptr<Rfc2217Server> server;
  if (options.networkPort >= 0) {
    try {
      server = std::make_unique<Rfc2217Server>(*sim, options.networkPort);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "polesim: %s\n", e.what());
      return 1;
    }
  }

  output.Print((sim->ComName().empty() ? "-" : sim->ComName()) + " " + sim->DevicePath() + " " +
               sim->PtyPath() + (server ? " " + server->Url() : std::string()) + "\n");
  if (options.show) ShowChanges(*sim, output);

  ImageOut image(options.imageFile);
  CommandInput input;
  while (!gQuit) {
    for (const std::string& cmd : input.Poll(kPollMs)) RunCommand(cmd, *sim, output);
    RunSignalRequests(*sim);
    image.AfterUpdate(*sim);
  }
  sim->OnChange(nullptr);
  server.reset();  // closes the connection before the display goes
  sim.reset();  // removes the mapping, the link and the Signals file
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return host::RunProgram("polesim", [&] { return Run(argc, argv); });
}
