// The blocking client of service_client.h over poll(2).
#include "service_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace poledrvd {

namespace {
// An answer line longer than this is no answer of the service.
constexpr size_t kMaxLine = 16 << 20;
}  // namespace

ServiceConnection::ServiceConnection(const std::string& path) : path_(path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) throw ServiceError("the socket path " + path + " is too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw ServiceError(std::string("cannot make a socket: ") + std::strerror(errno));
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd_);
    fd_ = -1;
    std::string hint;
    if (error == ENOENT || error == ECONNREFUSED) hint = ": is poledrvd running? (`systemctl status poledrvd`)";
    if (error == EACCES) hint = ": the user must be in the poledrv group (`sudo adduser USER poledrv`)";
    throw ServiceError("cannot reach the display service at " + path + ": " + std::strerror(error) + hint);
  }
}

ServiceConnection::~ServiceConnection() {
  if (fd_ >= 0) close(fd_);
}

void ServiceConnection::SendRaw(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ServiceError("the display service closed the connection: " + std::string(std::strerror(errno)));
    sent += size_t(n);
  }
}

bool ServiceConnection::ReadLine(std::string* line, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      *line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return true;
    }
    if (buffer_.size() > kMaxLine) throw ServiceError("the display service sent a line past any answer's size");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, int(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) throw ServiceError(std::string("poll: ") + std::strerror(errno));
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ServiceError("the display service closed the connection");
    buffer_.append(chunk, size_t(n));
  }
}

nlohmann::json ServiceConnection::NextMessage(std::chrono::milliseconds timeout) {
  if (!events_.empty()) {
    nlohmann::json e = std::move(events_.front());
    events_.pop_front();
    return e;
  }
  std::string line;
  if (!ReadLine(&line, std::chrono::steady_clock::now() + timeout)) return nullptr;
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded()) throw ServiceError("the display service sent a line that is not JSON: " + line.substr(0, 200));
  return j;
}

nlohmann::json ServiceConnection::Call(nlohmann::json request, std::chrono::milliseconds timeout) {
  const long long id = nextId_++;
  request["id"] = id;
  SendRaw(request.dump() + "\n");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (ReadLine(&line, deadline)) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) throw ServiceError("the display service sent a line that is not JSON: " + line.substr(0, 200));
    if (j.contains("event")) {
      events_.push_back(std::move(j));
      continue;
    }
    if (j.value("id", nlohmann::json()) == id) return j;
    // An answer to a request of SendRaw.
  }
  throw ServiceError("the display service did not answer \"" + request.value("op", std::string()) + "\" in " +
                     std::to_string(timeout.count()) + " ms");
}

nlohmann::json ServiceConnection::Must(nlohmann::json request) {
  const std::string op = request.value("op", std::string());
  nlohmann::json answer = Call(std::move(request));
  if (!answer.value("ok", false)) {
    throw ServiceError(op + ": " + answer["error"].value("message", std::string("failed")));
  }
  return answer;
}

nlohmann::json ServiceConnection::NextEvent(std::chrono::milliseconds timeout) {
  if (!events_.empty()) {
    nlohmann::json e = std::move(events_.front());
    events_.pop_front();
    return e;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (ReadLine(&line, deadline)) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.contains("event")) return j;
  }
  return nullptr;
}

}  // namespace poledrvd
