// The display service's state and its request handling, on one event loop:
// the displays of the configuration with their holders and arbiters, the
// connected clients and their sessions. Transport-independent: a transport
// calls Connect, HandleMessage and Disconnect, and gets answers and events
// through its Client. Every member runs on the loop's thread, so none takes
// a lock.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "arbiter.h"
#include "client.h"
#include "config.h"
#include "display_holder.h"
#include "screen.h"

namespace poledrvd {

// The service's log: one line, to the journal with its priority when
// systemd reads standard error, else to standard error.
enum class LogLevel { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };
void Log(LogLevel level, const std::string& text);

constexpr int kProtocolVersion = 1;

class Service {
 public:
  Service(boost::asio::io_context& loop, Config config);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Starts holding the configured displays.
  void Start();
  // A new configuration: displays still in it stay claimed with their
  // sessions, new ones are claimed, the others released (their sessions
  // get "ended").
  void Reload(Config config);
  // Ends every session and releases every display.
  void Stop();
  const Config& Settings() const { return config_; }

  // A client arrived; 0 when the service is at max_clients (the client is
  // then told why and closed).
  uint64_t Connect(std::shared_ptr<Client> client);
  // The client is gone: its sessions end.
  void Disconnect(uint64_t client);
  // One message of the client; answers through its Client. A client that
  // sent max_bad_requests faulty ones in a row is closed.
  void HandleMessage(uint64_t client, std::string_view message);
  // The transport dropped a message longer than max_request_bytes.
  void MessageTooLarge(uint64_t client, size_t bytes);
  // The transport refused a message (past a rate limit): answered with
  // `code` and `why` under the message's own id, and counted as a faulty
  // request.
  void Refuse(uint64_t client, std::string_view message, const char* code, const std::string& why);
  // One request of a client inside the service (the HTTP routes): its
  // answer, as HandleMessage would send it, returned instead of sent.
  // Faults are not counted against the client.
  nlohmann::json Call(uint64_t client, const nlohmann::json& request);

  // The number of the last frame handed to a display's holder; 0: none.
  uint64_t LastFrame(const std::string& display) const;
  size_t ClientCount() const { return clients_.size(); }
  size_t SessionCount() const { return sessions_.size(); }

 private:
  struct Display;
  struct Session {
    uint64_t id = 0;
    uint64_t client = 0;
    std::string display;
    int priority = 0;
    int characterSet = 0;
    Screen screen;
  };
  struct ClientEntry {
    std::shared_ptr<Client> client;
    std::string name;  // from hello
    int badInARow = 0;
    bool cut = false;  // closed by the service; Disconnect follows
    bool watching = false;  // gets every display's screen and log
  };

  // The answer to a parsed request, and whether a fault of it counts as
  // a protocol fault (bad-request, unknown-op).
  nlohmann::json Answer(uint64_t client, const nlohmann::json& request, bool* protocolFault);
  nlohmann::json Handle(uint64_t client, const nlohmann::json& request);
  nlohmann::json Watch(uint64_t client);
  nlohmann::json Findings() const;
  // The technician's check of a display, run by its holder: answered when
  // it ends (returns a discarded value: no answer now).
  nlohmann::json Check(uint64_t client, const nlohmann::json& request);
  void OnCheck(Display& d, uint64_t number, displaycheck::Findings findings);
  // A line of the display's history, kept for the technician's page and
  // sent to the clients that watch.
  void Note(Display& d, const std::string& text);
  nlohmann::json ScreenEvent(const Display& d) const;
  nlohmann::json Open(uint64_t client, const nlohmann::json& request);
  nlohmann::json Status(bool withService) const;
  Session* FindSession(uint64_t client, const nlohmann::json& request);
  void EndSession(uint64_t session, const std::string& reason, bool tell);
  void Answer(uint64_t client, const nlohmann::json& message);
  // Sends to a client; cuts it off when it is past its limit.
  void Deliver(uint64_t client, const nlohmann::json& message);
  void Bad(uint64_t client, const nlohmann::json& id, const char* code, const std::string& message);
  std::shared_ptr<Display> MakeDisplay(const DisplayConfig& config);
  // Shows what should be shown now on the display, redrawing all of it
  // when `full` or when another screen takes over; and sets its timer.
  void Refresh(Display& d, bool full);
  Frame IdleFrame(const Display& d) const;
  void OnHolderState(Display& d, const HolderState& state);
  void OnPower(Display& d, int32_t status);

  boost::asio::io_context& loop_;
  Config config_;
  std::map<std::string, std::shared_ptr<Display>> displays_;
  std::map<uint64_t, ClientEntry> clients_;
  std::map<uint64_t, Session> sessions_;
  uint64_t nextClient_ = 1;
  uint64_t nextSession_ = 1;
  uint64_t nextCheck_ = 0;
  bool stopped_ = false;
};

}  // namespace poledrvd
