// poledrvd: the display service. It never forks: systemd runs it as it is
// (Type=notify), and a developer runs it the same way with --foreground.
//
//   poledrvd [--foreground] [--config FILE]
//   poledrvd --check [--config FILE]
//   poledrvd status [--socket PATH] [--json]
//   poledrvd new-token [--config FILE] [--if-missing]
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "service.h"
#include "service_client.h"
#include "systemd.h"
#include "unix_transport.h"
#include "web_access.h"
#include "web_server.h"

namespace {

using namespace poledrvd;
namespace asio = boost::asio;

constexpr const char* kDefaultConfig = "/etc/poledrv/poledrvd.conf";
constexpr const char* kTokenGroup = "poledrv";
constexpr int kMallocArenas = 2;
constexpr const char* kUsage =
    "Usage: poledrvd [--foreground] [--config FILE]\n"
    "       poledrvd --check [--config FILE]\n"
    "       poledrvd status [--socket PATH] [--json]\n"
    "       poledrvd new-token [--config FILE] [--if-missing]\n"
    "Serves the line displays of FILE (default /etc/poledrv/poledrvd.conf) to\n"
    "many programs at once over a Unix socket, and to web pages and programs\n"
    "over HTTP and WebSocket; see poledrvd(8) and poledrvd.conf(5).\n";

int Usage(const std::string& fault) {
  std::fprintf(stderr, "poledrvd: %s\n%s", fault.c_str(), kUsage);
  return 2;
}

std::string PowerWord(int status) {
  switch (status) {
    case 2001: return "online";
    case 2002: return "off";
    case 2003: return "offline";
    case 2004: return "off or offline";
    default: return "unknown";
  }
}

int Status(const std::vector<std::string>& args) {
  std::string socket = kDefaultSocket;
  bool json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--socket" && i + 1 < args.size()) {
      socket = args[++i];
    } else if (args[i] == "--json") {
      json = true;
    } else {
      return Usage("status: unknown argument: " + args[i]);
    }
  }
  try {
    ServiceConnection c(socket);
    const nlohmann::json s = c.Must({{"op", "status"}});
    if (json) {
      std::printf("%s\n", s.dump(2).c_str());
      return 0;
    }
    std::printf("poledrvd %s, pid %d, %d client(s)\n", s.value("version", "").c_str(), s.value("pid", 0),
                s.value("clients", 0));
    for (const auto& d : s["displays"]) {
      std::printf("%s: %s", d.value("name", "").c_str(), d.value("claimed", false) ? "claimed" : "not claimed");
      if (d.value("rows", 0)) std::printf(", %dx%d", d.value("rows", 0), d.value("columns", 0));
      if (d.value("claimed", false)) {
        std::printf(", power %s (%d), character set %d", PowerWord(d.value("power", 0)).c_str(), d.value("power", 0),
                    d.value("characterSet", 0));
      } else if (!d.value("reason", "").empty()) {
        std::printf(": %s", d.value("reason", "").c_str());
      }
      std::printf("\n");
      if (d["sessions"].empty()) std::printf("  no session: the idle screen is shown\n");
      for (const auto& s : d["sessions"]) {
        std::printf("  session %llu, priority %d%s, %s%s%s\n", s.value("session", 0ULL), s.value("priority", 0),
                    s.value("visible", false) ? ", shown" : "", s.value("peer", "").c_str(),
                    s.value("client", "").empty() ? "" : ", client ", s.value("client", "").c_str());
      }
    }
    return 0;
  } catch (const ServiceError& e) {
    std::fprintf(stderr, "poledrvd: %s\n", e.what());
    return 1;
  }
}

// A new token for the web side, into the token_file of the configuration.
int NewToken(const std::vector<std::string>& args) {
  std::string path = kDefaultConfig;
  bool ifMissing = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config" && i + 1 < args.size()) {
      path = args[++i];
    } else if (args[i] == "--if-missing") {
      // The package's installation: a token that is there stays.
      ifMissing = true;
    } else {
      return Usage("new-token: unknown argument: " + args[i]);
    }
  }
  WebConfig web;
  try {
    web = LoadConfig(path).web;
  } catch (const ConfigError& e) {
    // Without a readable configuration the token goes where it goes by
    // default, which is where the package puts it.
    if (access(path.c_str(), F_OK) == 0) {
      std::fprintf(stderr, "poledrvd: %s\n", e.what());
      return 1;
    }
  }
  if (ifMissing && access(web.tokenFile.c_str(), F_OK) == 0) return 0;
  try {
    WriteNewToken(web.tokenFile, kTokenGroup);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "poledrvd: %s\n", e.what());
    return 1;
  }
  std::printf("poledrvd: a new token is in %s (readable by root and the group %s); "
              "the service takes it on reload: systemctl reload poledrvd\n",
              web.tokenFile.c_str(), kTokenGroup);
  return 0;
}

int Serve(const std::string& configPath) {
  // Every display has threads of its own (the holder's, the driver's
  // monitor) that each allocate a little: an allocator arena for each of
  // them would cost more resident memory than the display's state.
  mallopt(M_ARENA_MAX, kMallocArenas);
  Config config;
  try {
    config = LoadConfig(configPath);
  } catch (const ConfigError& e) {
    std::fprintf(stderr, "poledrvd: %s\n", e.what());
    return 1;
  }
  // A client that vanishes mid-write is a closed connection, not a signal.
  signal(SIGPIPE, SIG_IGN);
  asio::io_context loop(1);
  Service service(loop, config);
  std::optional<UnixListener> listener;
  try {
    listener.emplace(loop, service, config, systemd::ListenSocket());
  } catch (const std::exception& e) {
    Log(LogLevel::Error, e.what());
    return 1;
  }
  std::optional<WebServer> web;
  if (config.web.enabled) {
    try {
      web.emplace(loop, service, config);
      web->Start();
    } catch (const std::exception& e) {
      Log(LogLevel::Error, e.what());
      return 1;
    }
  }
  service.Start();
  listener->Start();

  asio::signal_set signals(loop, SIGTERM, SIGINT, SIGHUP);
  std::function<void()> wait = [&] {
    signals.async_wait([&](const boost::system::error_code& ec, int signal) {
      if (ec) return;
      if (signal == SIGHUP) {
        systemd::Notify("RELOADING=1");
        try {
          const Config fresh = LoadConfig(configPath);
          service.Reload(fresh);
          if (web) web->Reload(fresh);
        } catch (const ConfigError& e) {
          Log(LogLevel::Error, std::string(e.what()) + " (the running configuration stays)");
        }
        systemd::Notify("READY=1");
        wait();
        return;
      }
      Log(LogLevel::Info, std::string("stopping on ") + strsignal(signal));
      systemd::Notify("STOPPING=1");
      listener->Stop();
      if (web) web->Stop();
      service.Stop();
      loop.stop();
    });
  };
  wait();

  asio::steady_timer watchdog(loop);
  const auto interval = systemd::WatchdogInterval();
  std::function<void()> ping = [&] {
    systemd::Notify("WATCHDOG=1");
    watchdog.expires_after(interval);
    watchdog.async_wait([&](const boost::system::error_code& ec) {
      if (!ec) ping();
    });
  };
  if (interval.count() > 0) ping();

  Log(LogLevel::Info, "listening on " + listener->Path());
  systemd::Notify("READY=1\nSTATUS=serving " + std::to_string(config.displays.size()) + " display(s)");
  loop.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "status") return Status({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "new-token") return NewToken({args.begin() + 1, args.end()});
  std::string config = kDefaultConfig;
  bool check = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args[i] == "--version") {
      std::printf("poledrvd %s\n", POLEDRVD_VERSION);
      return 0;
    } else if (args[i] == "--check") {
      check = true;
    } else if (args[i] == "--foreground") {
      // The only way it runs; accepted so that a command line says so.
    } else if (args[i] == "--config") {
      if (i + 1 == args.size()) return Usage("--config takes a FILE");
      config = args[++i];
    } else {
      return Usage("unknown argument: " + args[i]);
    }
  }
  if (check) {
    try {
      const Config c = LoadConfig(config);
      std::printf("%s: %zu display(s)\n", config.c_str(), c.displays.size());
      return 0;
    } catch (const ConfigError& e) {
      std::fprintf(stderr, "poledrvd: %s\n", e.what());
      return 1;
    }
  }
  return Serve(config);
}
