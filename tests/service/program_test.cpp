// The poledrvd program as systemd or a developer runs it: a fault in its
// configuration stops the start with the place and reason; it takes the
// socket systemd passes (socket activation, with systemd-socket-activate);
// killed with SIGKILL and started again it claims its display at once; an
// application that claims the display directly is told to go through the
// service; SIGHUP rereads the configuration; `poledrvd status` lists it all.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "child_output.h"
#include "lineDisplayControl.h"
#include "service_fixture.h"

namespace {

using namespace servicetest;

std::string Poledrvd() { return cotest::BuildDir() + "/bin/poledrvd"; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program with standard output and error into one log file; killed when
// the object goes if it still runs.
class Running {
 public:
  Running(const std::vector<std::string>& argv, const std::string& log) : log_(log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Running() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t Pid() const { return pid_; }
  void Signal(int signal) { kill(pid_, signal); }
  // Exit status after the end (128 + signal when killed); -1 if it did not end in time.
  int Wait() {
    int status = 0;
    const bool ended = Eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, int(kWait.count()));
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Log() const { return ReadFile(log_); }
  bool LogHas(const std::string& text) const {
    return Eventually([&] { return Log().find(text) != std::string::npos; }, int(kWait.count()));
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

class Program : public ServiceTest {
 protected:
  // The configuration file of config_, plus `extra` at its end.
  std::string WriteConfig(const std::string& extra = "") {
    std::ofstream out(ConfigPath());
    out << "[service]\nsocket = \"" << config_.socketPath << "\"\nsocket_group = \"\"\nretry = 1\n";
    for (const auto& d : config_.displays) {
      out << "[[display]]\nname = \"" << d.name << "\"\n";
      if (!d.idleRows.empty()) out << "idle_rows = [\"" << d.idleRows[0] << "\"]\n";
    }
    out << extra;
    return ConfigPath();
  }
  std::string ConfigPath() const { return dir_ + "/poledrvd.conf"; }
  std::unique_ptr<Running> Start(const std::string& log = "poledrvd.log") {
    return std::make_unique<Running>(std::vector<std::string>{Poledrvd(), "--foreground", "--config", ConfigPath()},
                                     dir_ + "/" + log);
  }
  // The service started on the configuration so far, and a client once it
  // has claimed `display`; a null client (the failure added) otherwise.
  struct Up {
    std::unique_ptr<Running> process;
    std::unique_ptr<poledrvd::ServiceConnection> client;
  };
  Up Serve(const std::string& display, const std::string& log = "poledrvd.log") {
    WriteConfig();
    Up up{Start(log), ConnectWhenUp()};
    if (!up.client) {
      ADD_FAILURE() << "poledrvd took no connection:\n" << up.process->Log();
    } else if (!Claimed(*up.client, display)) {
      up.client.reset();
    }
    return up;
  }
  // A connection once the socket takes one.
  std::unique_ptr<poledrvd::ServiceConnection> ConnectWhenUp() {
    std::unique_ptr<poledrvd::ServiceConnection> c;
    Eventually([&] {
      try {
        c = Connect();
        return true;
      } catch (const poledrvd::ServiceError&) {
        return false;
      }
    }, int(kWait.count()));
    return c;
  }
};

TEST_F(Program, AConfigurationFaultStopsTheStartWithPlaceAndReason) {
  WriteConfig("[[display]]\nname = \"A\"\nidle_brightness = 200\n");
  auto p = Start();
  EXPECT_EQ(p->Wait(), 1);
  EXPECT_EQ(p->Log(), "poledrvd: " + ConfigPath() + ":7:19: idle_brightness must be a percentage from 0 to 100\n");

  std::ofstream(ConfigPath()) << "[service]\nsocket = \"" << config_.socketPath
                              << "\"\nsocket_group = \"no-such-group-here\"\n";
  auto q = Start("second.log");
  EXPECT_EQ(q->Wait(), 1);
  EXPECT_EQ(q->Log(), "poledrvd: the socket's group \"no-such-group-here\" does not exist: create it (the package "
                      "does) or set socket_group\n");
}

TEST_F(Program, StatusListsDisplaysPowerAndSessions) {
  AddDisplay("KR412", 41);
  auto [p, c] = Serve("KR412");
  ASSERT_TRUE(c);
  c->Must({{"op", "hello"}, {"client", "till"}});
  c->Must({{"op", "open"}, {"display", "KR412"}, {"priority", 70}});
  testsupport::Child status(Poledrvd(), {"status", "--socket", config_.socketPath});
  std::string out, err;
  EXPECT_EQ(status.Finish(&out, &err), 0) << err;
  EXPECT_NE(out.find("KR412: claimed, 2x20, power online (2001), character set 437\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  session 1, priority 70, shown, pid " + std::to_string(getpid())), std::string::npos) << out;
  EXPECT_NE(out.find(", client till\n"), std::string::npos) << out;
  // The peer is named in the log by its credentials.
  EXPECT_TRUE(p->LogHas("connected: pid " + std::to_string(getpid()) + " (service_test) uid " +
                        std::to_string(getuid())));

  testsupport::Child missing(Poledrvd(), {"status", "--socket", dir_ + "/nothing.sock"});
  EXPECT_EQ(missing.Finish(&out, &err), 1);
  EXPECT_EQ(err, "poledrvd: cannot reach the display service at " + dir_ +
                     "/nothing.sock: No such file or directory: is poledrvd running? (`systemctl status poledrvd`)\n");
}

TEST_F(Program, TakesTheSocketSystemdPasses) {
  const char* activate = "/usr/bin/systemd-socket-activate";
  ASSERT_EQ(access(activate, X_OK), 0) << activate << " is missing: install the package systemd (./run deps)";
  AddDisplay("KR412", 42);
  WriteConfig();
  const std::string passed = dir_ + "/activated.sock";
  // It passes on only the environment it is told to.
  Running p({activate, "-l", passed, "-E", "POLEDRV_REGISTRY", "-E", "POLEDRV_SYSFS_ROOT", "-E", "TMPDIR", Poledrvd(),
             "--foreground", "--config", ConfigPath()},
            dir_ + "/activate.log");
  // The socket is systemd's (here its stand-in's) before poledrvd runs: the
  // first connection starts it.
  ASSERT_TRUE(Eventually([&] { return access(passed.c_str(), F_OK) == 0; }, int(kWait.count())));
  poledrvd::ServiceConnection c(passed);
  ASSERT_TRUE(c.Must({{"op", "hello"}})["ok"].get<bool>());
  EXPECT_TRUE(p.LogHas("poledrvd: listening on " + passed + "\n")) << p.Log();
  EXPECT_NE(access(config_.socketPath.c_str(), F_OK), 0) << "it made a socket of its own";
  ASSERT_TRUE(Claimed(c, "KR412"));
  const uint64_t s = c.Must({{"op", "open"}, {"display", "KR412"}})["session"];
  c.Must({{"op", "row"}, {"session", s}, {"row", 0}, {"text", "activated"}});
  EXPECT_EQ(RowBecomes("KR412", 0, Row20("activated")), Row20("activated"));
}

TEST_F(Program, KilledAndStartedAgainItClaimsItsDisplayAtOnce) {
  auto& sim = AddDisplay("KR412", 43);
  config_.displays[0].idleRows = {"Welcome"};
  WriteConfig();
  auto first = Start("first.log");
  {
    auto c = ConnectWhenUp();
    ASSERT_TRUE(c);
    ASSERT_TRUE(Claimed(*c, "KR412"));
    const uint64_t s = c->Must({{"op", "open"}, {"display", "KR412"}})["session"];
    c->Must({{"op", "row"}, {"session", s}, {"row", 0}, {"text", "Sale"}});
    ASSERT_EQ(RowBecomes("KR412", 0, Row20("Sale")), Row20("Sale"));
  }
  first->Signal(SIGKILL);
  EXPECT_EQ(first->Wait(), 128 + SIGKILL);
  // Its socket file is left behind; the next one replaces it.
  auto second = Start("second.log");
  auto c = ConnectWhenUp();
  ASSERT_TRUE(c);
  ASSERT_TRUE(Claimed(*c, "KR412"));
  EXPECT_EQ(RowBecomes("KR412", 0, Row20("Welcome")), Row20("Welcome"));
  // The first claim worked: the port was free the moment the killed
  // process was gone, and no retry period was waited.
  EXPECT_EQ(second->Log().find("cannot claim"), std::string::npos) << second->Log();
  (void)sim;
}

TEST_F(Program, ADirectClaimIsToldToGoThroughTheService) {
  AddDisplay("KR412", 44);
  auto [p, c] = Serve("KR412");
  ASSERT_TRUE(c);
  linedisplay::ILineDisplayControl* control = nullptr;
  ASSERT_EQ(CreateLineDisplayControl(&control), host::S_OK);
  ASSERT_EQ(control->Open(u"KR412"), linedisplay::OPOS_SUCCESS);
  EXPECT_NE(control->ClaimDevice(0), linedisplay::OPOS_SUCCESS);
  const std::string why = control->LastFailureReasonUtf8();
  EXPECT_NE(why.find("is held by the display service poledrvd (process " + std::to_string(p->Pid()) +
                     "), which shares it: open a session through its socket /run/poledrv/poledrvd.sock "
                     "(`poledisplay --service`"),
            std::string::npos)
      << why;
  control->Close();
  control->Release();
}

TEST_F(Program, TheExampleClientSharesTheDisplay) {
  AddDisplay("KR412", 46);
  auto [p, c] = Serve("KR412");
  ASSERT_TRUE(c);
  // A background session of another program is on the display first.
  const uint64_t ad = c->Must({{"op", "open"}, {"display", "KR412"}, {"priority", "background"}})["session"];
  c->Must({{"op", "row"}, {"session", ad}, {"row", 0}, {"text", "Advertisement"}});
  ASSERT_EQ(RowBecomes("KR412", 0, Row20("Advertisement")), Row20("Advertisement"));
  testsupport::Child example(cotest::BuildDir() + "/bin/servicepriceline",
                             {"--socket", config_.socketPath, "--hold", "30", "KR412", "Coffee", "2.50", "7.90"});
  // The service says the session is shown right after it opened it, before
  // the answers to the rows.
  EXPECT_EQ(example.ReadLine(), "event shown");
  EXPECT_EQ(example.ReadLine(), "shown: Coffee 2.50 (session 2)");
  EXPECT_EQ(RowBecomes("KR412", 1, "TOTAL           7.90"), "TOTAL           7.90");
  EXPECT_EQ(sims_["KR412"]->RowText(0), "Coffee          2.50");
  sims_["KR412"]->PowerOff();
  EXPECT_EQ(example.ReadLine(), "event power 2002 (off)");
  sims_["KR412"]->PowerOn();
  EXPECT_EQ(example.ReadLine(), "event power 2001 (online)");
  EXPECT_EQ(RowBecomes("KR412", 1, "TOTAL           7.90"), "TOTAL           7.90");
  // It ends (killed here): the advertisement is back.
  kill(example.pid(), SIGTERM);
  EXPECT_EQ(RowBecomes("KR412", 0, Row20("Advertisement")), Row20("Advertisement"));
}

TEST_F(Program, PoledisplayRunsItsCommandsThroughTheService) {
  AddDisplay("KR412", 47);
  auto [p, c] = Serve("KR412");
  ASSERT_TRUE(c);
  // A script on standard input: each line runs as it comes.
  testsupport::Child run(cotest::BuildDir() + "/bin/poledisplay",
                         {"--service", "--socket", config_.socketPath, "--priority", "60", "--script", "-"});
  run.Send("Open \"KR412\"\nClaimDevice 1000\nset DeviceEnabled true\nDisplayText \"Hello\\nworld\" 0\n"
           "DisplayTextAt 1 14 \"7.90\" 1\nget DeviceColumns\nCreateWindow 0 0 1 10 1 10\nget PowerState\n");
  std::string out, err;
  for (int i = 0; i < 8; ++i) out += run.ReadLine() + "\n";
  const std::string notShared =
      " is not available through the display service: a session has text, clear, blink and brightness on a "
      "screen of its own; claim the display directly (without --service) for the rest";
  EXPECT_EQ(out, "Open rc=0 ext=0\n"
                 "ClaimDevice rc=0 ext=0\n"
                 "DeviceEnabled rc=0 ext=0\n"
                 "DisplayText rc=0 ext=0\n"
                 "DisplayTextAt rc=0 ext=0\n"
                 "DeviceColumns = 20\n"
                 "CreateWindow rc=106 ext=0 why=\"CreateWindow" + notShared + "\"\n"
                 "PowerState = 2001\n");
  EXPECT_EQ(RowBecomes("KR412", 0, Row20("Hello")), Row20("Hello"));
  EXPECT_EQ(RowBecomes("KR412", 1, "world         7.90  "), "world         7.90  ");
  // Ended without Close: the service ends its session, and the idle screen
  // (blank) is back.
  EXPECT_EQ(run.Finish(&out, &err), 0) << err;
  EXPECT_EQ(RowBecomes("KR412", 0, Row20("")), Row20(""));
  // Without a service to reach, Open says why.
  testsupport::Child none(cotest::BuildDir() + "/bin/poledisplay",
                          {"--service", "--socket", dir_ + "/none.sock", "Open", "KR412"});
  EXPECT_EQ(none.Finish(&out, &err), 0) << err;
  EXPECT_EQ(out, "Open rc=104 ext=0 why=\"cannot reach the display service at " + dir_ +
                     "/none.sock: No such file or directory: is poledrvd running? (`systemctl status poledrvd`)\"\n");
}

TEST_F(Program, PoledisplayChecksADisplayThroughTheService) {
  AddDisplay("KR412", 48);
  auto [p, c] = Serve("KR412");
  ASSERT_TRUE(c);
  const std::string poledisplay = cotest::BuildDir() + "/bin/poledisplay";
  std::string out, err;
  testsupport::Child text(poledisplay, {"--service", "--socket", config_.socketPath, "check", "KR412", "--no-pattern"});
  EXPECT_EQ(text.Finish(&out, &err), 0) << out << err;
  EXPECT_EQ(out.rfind("check of KR412 (through the display service)\n", 0), 0u) << out;
  EXPECT_NE(out.find("\nok      identification: the display answered the identification at 9600 baud: KR412, firmware "),
            std::string::npos) << out;
  EXPECT_NE(out.find("\nresult: the display works: it answered at its configured speed and is powered (exit 0)\n"),
            std::string::npos) << out;
  testsupport::Child json(poledisplay,
                          {"--service", "--socket", config_.socketPath, "check", "KR412", "--no-pattern", "--json"});
  EXPECT_EQ(json.Finish(&out, &err), 0) << err;
  const nlohmann::json object = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(object.is_object()) << out;
  EXPECT_EQ(object["verdict"], "works");
  EXPECT_EQ(object["device"], "KR412");
  EXPECT_FALSE(object.contains("id")) << out;
  // A display the service does not serve: the service's reason, exit 3.
  testsupport::Child other(poledisplay, {"--service", "--socket", config_.socketPath, "check", "KR999"});
  EXPECT_EQ(other.Finish(&out, &err), 3) << out;
  EXPECT_NE(err.find("the service does not serve a display \"KR999\""), std::string::npos) << err;
}

TEST_F(Program, HangupRereadsTheConfigurationAndKeepsTheClaim) {
  auto& sim = AddDisplay("KR412", 45);
  config_.displays[0].idleRows = {"Before"};
  auto [p, c] = Serve("KR412");
  ASSERT_TRUE(c);
  ASSERT_EQ(RowBecomes("KR412", 0, Row20("Before")), Row20("Before"));
  // A faulty file leaves the running configuration in force.
  std::ofstream(ConfigPath()) << "[service]\nrotation = -1\n";
  p->Signal(SIGHUP);
  EXPECT_TRUE(p->LogHas(ConfigPath() + ":2:12: rotation must be a number of seconds from 1 to 3600 (the running "
                                       "configuration stays)"));
  config_.displays[0].idleRows = {"After"};
  WriteConfig();
  p->Signal(SIGHUP);
  EXPECT_EQ(RowBecomes("KR412", 0, Row20("After")), Row20("After"));
  EXPECT_TRUE(p->LogHas("configuration reloaded: 1 display(s)"));
  EXPECT_EQ(p->Log().find("KR412: claimed"), p->Log().rfind("KR412: claimed")) << "claimed once:\n" << p->Log();
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_NE(access(config_.socketPath.c_str(), F_OK), 0) << "the socket file stayed";
  (void)sim;
}

}  // namespace
