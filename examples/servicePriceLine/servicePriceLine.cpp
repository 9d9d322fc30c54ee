// servicepriceline: a point-of-sale application that shares its line
// display with other programs through the display service poledrvd. It
// opens a session on the display at a priority, shows an item with its
// price and the total, and prints the service's events (power, shown or
// hidden) while it holds the session. All it needs is a Unix socket and a
// JSON library: the service speaks one JSON object a line
// (docs/service-protocol.md).
//
//   servicepriceline [--socket PATH] [--priority foreground|background|N]
//                    [--hold SECONDS] DEVICE ITEM PRICE [TOTAL]
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The service may be claiming the display when we ask: be patient.
constexpr auto kAnswerTimeout = std::chrono::seconds(20);

class Service {
 public:
  explicit Service(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("the socket path is too long");
    std::strcpy(address.sun_path, path.c_str());
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot reach the display service at " + path + ": " + std::strerror(errno));
    }
  }
  ~Service() { close(fd_); }

  // Sends a request and waits for its answer; events meanwhile are printed.
  json Call(json request) {
    request["id"] = ++lastId_;
    const std::string line = request.dump() + "\n";
    if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("the display service closed the connection");
    }
    const auto deadline = Clock::now() + kAnswerTimeout;
    while (true) {
      json message = Next(deadline);
      if (message.is_null()) throw std::runtime_error("the display service did not answer in time");
      if (message.contains("event")) {
        Print(message);
        continue;
      }
      if (message["id"] != lastId_) continue;
      if (!message.value("ok", false)) {
        throw std::runtime_error(request.value("op", "") + ": " + message["error"].value("message", "refused"));
      }
      return message;
    }
  }

  // Prints events until the deadline.
  void Watch(Clock::time_point until) {
    for (json e; !(e = Next(until)).is_null();) Print(e);
  }

 private:
  static void Print(const json& event) {
    const std::string kind = event.value("event", "");
    if (kind == "power") {
      std::printf("event power %d (%s)\n", event.value("status", 0), event.value("power", "").c_str());
    } else if (kind == "visible") {
      std::printf("event %s\n", event.value("visible", false) ? "shown" : "hidden");
    } else {
      std::printf("event %s\n", event.dump().c_str());
    }
    std::fflush(stdout);
  }

  // The next message, or null at the deadline.
  json Next(Clock::time_point deadline) {
    while (true) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        json message = json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        if (!message.is_discarded()) return message;
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return nullptr;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) throw std::runtime_error("the display service closed the connection");
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  int fd_ = -1;
  long long lastId_ = 0;
  std::string buffer_;
};

// "ITEM          PRICE" in the row's width: the service cuts text to the
// row, so only the price's place is worked out here (in bytes: the example
// keeps to ASCII prices).
std::string Row(const std::string& left, const std::string& right, int width) {
  const int room = width - static_cast<int>(right.size());
  std::string row = left.substr(0, room > 1 ? room - 1 : 0);
  while (static_cast<int>(row.size()) < room) row += ' ';
  return row + right;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socketPath = "/run/poledrv/poledrvd.sock";
  json priority = "foreground";
  int holdSeconds = 0;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--socket" && i + 1 < argc) {
      socketPath = argv[++i];
    } else if (a == "--priority" && i + 1 < argc) {
      const std::string p = argv[++i];
      priority = (p == "foreground" || p == "background") ? json(p) : json(std::atoi(p.c_str()));
    } else if (a == "--hold" && i + 1 < argc) {
      holdSeconds = std::atoi(argv[++i]);
    } else {
      args.push_back(a);
    }
  }
  if (args.size() < 3) {
    std::fprintf(stderr,
                 "usage: servicepriceline [--socket PATH] [--priority P] [--hold SECONDS] DEVICE ITEM PRICE [TOTAL]\n");
    return 2;
  }
  try {
    Service service(socketPath);
    service.Call({{"op", "hello"}, {"client", "servicepriceline"}});
    const json session = service.Call({{"op", "open"}, {"display", args[0]}, {"priority", priority}});
    const auto id = session["session"].get<long long>();
    const int columns = session["columns"];
    service.Call({{"op", "row"}, {"session", id}, {"row", 0}, {"text", Row(args[1], args[2], columns)}});
    if (args.size() > 3 && session["rows"].get<int>() > 1) {
      service.Call({{"op", "row"}, {"session", id}, {"row", 1}, {"text", Row("TOTAL", args[3], columns)}});
    }
    std::printf("shown: %s %s (session %lld)\n", args[1].c_str(), args[2].c_str(), id);
    std::fflush(stdout);
    service.Watch(Clock::now() + std::chrono::seconds(holdSeconds));
    // Closing the connection would end the session too; saying so is tidier.
    service.Call({{"op", "close"}, {"session", id}});
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "servicepriceline: %s\n", e.what());
    return 1;
  }
}
