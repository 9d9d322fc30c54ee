// Shared pieces of the network port tests: servers that misbehave on
// purpose, for the failures a real one shows only by accident.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ser2net_front.h"

namespace nettest {

using Bytes = std::vector<uint8_t>;

// Listens on 127.0.0.1 (a free port) and runs a script on every connection
// it accepts, one after the other, until it is destroyed.
class ScriptedServer {
 public:
  // The script gets the connected socket and the stop flag; the socket is
  // closed when the script returns.
  using Script = std::function<void(int fd, const std::atomic<bool>& stop)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener_, 4) == 0 && ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++accepted_;
        script_(fd, stop_);
        ::close(fd);
      }
    });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& scheme = "rfc2217") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }
  int Accepted() const { return accepted_.load(); }

  // Script pieces.
  static void Send(int fd, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  static void Send(int fd, const std::string& text) { Send(fd, Bytes(text.begin(), text.end())); }
  // Reads until `wanted` has arrived (true) or the peer leaves or the
  // server stops (false).
  static bool Await(int fd, const std::atomic<bool>& stop, const Bytes& wanted) {
    Bytes got;
    uint8_t buffer[4096];
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      got.insert(got.end(), buffer, buffer + n);
      if (std::search(got.begin(), got.end(), wanted.begin(), wanted.end()) != got.end()) return true;
    }
    return false;
  }
  // Reads and drops what arrives until stopped or the peer leaves.
  static void Listen(int fd, const std::atomic<bool>& stop) {
    uint8_t buffer[4096];
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
  }

 private:
  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// The address of a server running the script, or, without a script, of a
// port on 127.0.0.1 that nothing listens on; the server goes to *server.
inline std::string ServeOrRefuse(const ScriptedServer::Script& script, std::unique_ptr<ScriptedServer>* server) {
  if (!script) return "rfc2217://127.0.0.1:" + std::to_string(polesim::FreeLoopbackPort());
  *server = std::make_unique<ScriptedServer>(script);
  return (*server)->Url();
}

// No failure may take longer than its steps' deadlines (connect, negotiate,
// answer: 3 s each) and a margin for a loaded machine.
constexpr double kFailureBoundS = 20;

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace nettest
