// A blocking client of the display service for the programs that ship with
// it (poledrvd status, poledisplay --service) and for the tests: one
// connection, requests answered in order, events kept aside until asked
// for. Every wait is bounded; a fault throws ServiceError with words a
// user can act on.
#pragma once

#include <chrono>
#include <deque>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace poledrvd {

// Where clients look for the service unless told otherwise.
inline constexpr const char* kDefaultSocket = "/run/poledrv/poledrvd.sock";

class ServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ServiceConnection {
 public:
  // How long an answer may take: generous, a display's claim can be slow.
  static constexpr std::chrono::milliseconds kAnswerTimeout{20000};

  // Connects to the socket at `path`; throws ServiceError.
  explicit ServiceConnection(const std::string& path = kDefaultSocket);
  ~ServiceConnection();
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  // Sends `request` with the next id and returns its answer (ok or not);
  // events that came before it are kept for NextEvent.
  nlohmann::json Call(nlohmann::json request, std::chrono::milliseconds timeout = kAnswerTimeout);
  // As Call, but an answer that is not ok throws ServiceError with its message.
  nlohmann::json Must(nlohmann::json request);
  // The next event, waiting up to `timeout`; a null json when none came.
  nlohmann::json NextEvent(std::chrono::milliseconds timeout);
  // Sends raw bytes (for tests of faulty input).
  void SendRaw(const std::string& bytes);
  // The next message of any kind, waiting up to `timeout`; null when none.
  nlohmann::json NextMessage(std::chrono::milliseconds timeout);
  int Fd() const { return fd_; }

 private:
  // A line or false at the deadline; throws when the service closed.
  bool ReadLine(std::string* line, std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string path_;
  std::string buffer_;
  std::deque<nlohmann::json> events_;
  long long nextId_ = 1;
};

}  // namespace poledrvd
