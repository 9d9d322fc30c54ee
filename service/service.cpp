// The service's displays, clients and sessions, and every operation of the
// protocol (docs/service-protocol.md). Runs on the event loop only; what
// the holders report arrives here posted into the loop.
#include "service.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "findings.h"
#include "sys/text.h"

namespace poledrvd {

using nlohmann::json;

namespace {

// How often an idle screen with {time} or {date} is looked at again: the
// text changes once a minute at most, and a frame that did not change is
// not drawn.
constexpr auto kIdleClockCheck = std::chrono::seconds(1);
// The longest a technician's check may take before its requester is told
// that it did not finish: its steps are bounded (the power state within
// 5 s, each other line speed within about a second, a pattern held 3 s, a
// claim of its own within claim_timeout), so this is a line that hangs.
constexpr auto kCheckLimit = std::chrono::seconds(30);
// The longest test line a check takes: more than any display's row.
constexpr size_t kMaxCheckTextBytes = 256;
// Lines of each display's history kept for the technician's page: a
// screenful of the page, enough to see what led to a fault.
constexpr size_t kHistoryLines = 50;

// A fault of one request: answered with its code and message, the
// connection kept.
struct Fault {
  const char* code;
  std::string message;
};

const char* PowerName(int32_t status) {
  switch (status) {
    case linedisplay::OPOS_PS_ONLINE: return "online";
    case linedisplay::OPOS_PS_OFF: return "off";
    case linedisplay::OPOS_PS_OFFLINE: return "offline";
    case linedisplay::OPOS_PS_OFF_OFFLINE: return "off-offline";
    default: return "unknown";
  }
}

int Integer(const json& r, const char* key, int low, int high, std::optional<int> otherwise = std::nullopt) {
  const auto it = r.find(key);
  if (it == r.end()) {
    if (otherwise) return *otherwise;
    throw Fault{"bad-request", std::string("the request needs ") + key};
  }
  if (!it->is_number_integer() || *it < low || *it > high) {
    throw Fault{"bad-request", std::string(key) + " must be a whole number from " + std::to_string(low) + " to " +
                                   std::to_string(high)};
  }
  return it->get<int>();
}

std::string Text(const json& r, const char* key, std::optional<std::string> otherwise = std::nullopt) {
  const auto it = r.find(key);
  if (it == r.end()) {
    if (otherwise) return *otherwise;
    throw Fault{"bad-request", std::string("the request needs ") + key};
  }
  if (!it->is_string()) throw Fault{"bad-request", std::string(key) + " must be a string"};
  return it->get<std::string>();
}

bool Flag(const json& r, const char* key) {
  const auto it = r.find(key);
  if (it == r.end() || !it->is_boolean()) throw Fault{"bad-request", std::string(key) + " must be true or false"};
  return it->get<bool>();
}

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

void Log(LogLevel level, const std::string& text) {
  // systemd names the stream it reads in JOURNAL_STREAM; a "<N>" prefix
  // then gives each line its priority in the journal.
  static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
  if (journal) {
    std::fprintf(stderr, "<%d>%s\n", static_cast<int>(level), text.c_str());
  } else {
    std::fprintf(stderr, "poledrvd: %s\n", text.c_str());
  }
  std::fflush(stderr);
}

struct Service::Display {
  Display(boost::asio::io_context& loop, DisplayConfig c, Clock::duration rotation)
      : config(std::move(c)), arbiter(rotation), timer(loop), checkTimer(loop) {}
  DisplayConfig config;
  std::unique_ptr<DisplayHolder> holder;
  HolderState state;
  std::string loggedReason;
  int32_t power = 0;  // PowerState as the last event or reading said; 0 before the claim
  int rows = 0, columns = 0;  // known once it was claimed
  Arbiter arbiter;
  uint64_t visible = 0;  // the session shown; 0: the idle screen
  bool everShown = false;
  Frame lastFrame;
  uint64_t lastFrameNumber = 0;
  struct HistoryLine {
    long long timeMs;  // since the epoch
    std::string text;
  };
  std::deque<HistoryLine> history;
  boost::asio::steady_timer timer;
  Clock::time_point nextMarquee = Clock::time_point::max();
  // The technician's check: the one under way (its requester waits for
  // the answer until kCheckLimit) and the findings of the last.
  bool checking = false;
  uint64_t checkNumber = 0;
  uint64_t checkClient = 0;  // 0: its requester was answered (or left)
  json checkId;
  boost::asio::steady_timer checkTimer;
  std::optional<displaycheck::Findings> lastCheck;
  long long lastCheckMs = 0;
  std::weak_ptr<Display> self;  // for the timer's handler, which may outlive it
};

Service::Service(boost::asio::io_context& loop, Config config) : loop_(loop), config_(std::move(config)) {}

Service::~Service() { Stop(); }

std::shared_ptr<Service::Display> Service::MakeDisplay(const DisplayConfig& config) {
  auto d = std::make_shared<Display>(loop_, config, std::chrono::seconds(config_.rotationSeconds));
  d->self = d;
  std::weak_ptr<Display> weak = d;
  DisplayHolder::Callbacks callbacks;
  callbacks.state = [this, weak](const HolderState& state) {
    if (auto d = weak.lock()) OnHolderState(*d, state);
  };
  callbacks.power = [this, weak](int32_t status) {
    if (auto d = weak.lock()) OnPower(*d, status);
  };
  d->holder = std::make_unique<DisplayHolder>(
      config, std::chrono::seconds(config_.retrySeconds),
      [&loop = loop_](std::function<void()> f) { boost::asio::post(loop, std::move(f)); }, std::move(callbacks));
  // Nothing is drawn before the claim tells the display's size.
  return d;
}

void Service::Start() {
  for (const DisplayConfig& c : config_.displays) displays_[c.name] = MakeDisplay(c);
  Log(LogLevel::Info, "serving " + std::to_string(displays_.size()) + " display(s)");
}

void Service::Reload(Config config) {
  if (config.socketPath != config_.socketPath || config.socketGroup != config_.socketGroup ||
      config.socketMode != config_.socketMode) {
    Log(LogLevel::Notice, "the socket's settings take effect at the next start");
  }
  config.socketPath = config_.socketPath;
  config.socketGroup = config_.socketGroup;
  config.socketMode = config_.socketMode;
  config_ = std::move(config);
  std::map<std::string, std::shared_ptr<Display>> kept;
  for (const DisplayConfig& c : config_.displays) {
    auto it = displays_.find(c.name);
    if (it == displays_.end()) {
      kept[c.name] = MakeDisplay(c);
      Log(LogLevel::Info, c.name + ": now served");
      continue;
    }
    auto d = it->second;
    displays_.erase(it);
    // The claim stays; a new claim_timeout applies from its next claim.
    d->config = c;
    d->arbiter.SetRotation(std::chrono::seconds(config_.rotationSeconds));
    kept[c.name] = d;
    Refresh(*d, false);
  }
  // What is left is no longer configured.
  std::vector<uint64_t> ending;
  for (const auto& [id, s] : sessions_) {
    if (displays_.count(s.display)) ending.push_back(id);
  }
  for (const uint64_t id : ending) EndSession(id, "the display is no longer served (configuration reloaded)", true);
  for (auto& [name, d] : displays_) {
    d->holder->RequestStop();
    Log(LogLevel::Info, name + ": released (no longer configured)");
  }
  displays_ = std::move(kept);  // the removed holders join here
  Log(LogLevel::Info, "configuration reloaded: " + std::to_string(displays_.size()) + " display(s)");
}

void Service::Stop() {
  if (stopped_) return;
  stopped_ = true;
  std::vector<uint64_t> ids;
  for (const auto& [id, s] : sessions_) ids.push_back(id);
  for (const uint64_t id : ids) EndSession(id, "the service is stopping", true);
  for (auto& [name, d] : displays_) {
    d->timer.cancel();
    d->holder->RequestStop();
  }
  displays_.clear();
  const auto clients = std::move(clients_);
  clients_.clear();
  for (const auto& [id, c] : clients) c.client->Close("the service is stopping");
}

uint64_t Service::LastFrame(const std::string& display) const {
  const auto it = displays_.find(display);
  return it == displays_.end() ? 0 : it->second->lastFrameNumber;
}

// ---- clients ----

uint64_t Service::Connect(std::shared_ptr<Client> client) {
  if (stopped_ || clients_.size() >= size_t(config_.maxClients)) {
    const std::string why = stopped_ ? "the service is stopping"
                                     : "the service has " + std::to_string(config_.maxClients) +
                                           " clients, as many as max_clients allows";
    client->Send(Dump({{"id", nullptr}, {"ok", false}, {"error", {{"code", "limit"}, {"message", why}}}}));
    client->Close(why);
    Log(LogLevel::Warning, "refused " + client->Peer() + ": " + why);
    return 0;
  }
  const uint64_t id = nextClient_++;
  Log(LogLevel::Info, "client " + std::to_string(id) + " connected: " + client->Peer());
  clients_[id] = ClientEntry{std::move(client), {}, 0};
  return id;
}

void Service::Disconnect(uint64_t client) {
  const auto it = clients_.find(client);
  if (it == clients_.end()) return;
  std::vector<uint64_t> ids;
  for (const auto& [id, s] : sessions_) {
    if (s.client == client) ids.push_back(id);
  }
  for (const uint64_t id : ids) EndSession(id, {}, false);
  Log(LogLevel::Info, "client " + std::to_string(client) + " left");
  clients_.erase(client);
}

void Service::Deliver(uint64_t client, const json& message) {
  const auto it = clients_.find(client);
  if (it == clients_.end() || it->second.cut) return;
  if (it->second.client->Send(Dump(message))) return;
  // Past its limit: this client stopped reading. It is cut off now; the
  // others never wait for it.
  it->second.cut = true;
  const std::string why = "it stopped reading: " + std::to_string(config_.maxQueuedEvents) +
                          " messages waited for it (max_queued_events)";
  Log(LogLevel::Warning, "client " + std::to_string(client) + " cut off: " + why);
  it->second.client->Close(why);
  boost::asio::post(loop_, [this, client] { Disconnect(client); });
}

void Service::Bad(uint64_t client, const json& id, const char* code, const std::string& message) {
  Deliver(client, {{"id", id}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}});
  const auto it = clients_.find(client);
  if (it == clients_.end() || it->second.cut) return;
  if (++it->second.badInARow < config_.maxBadRequests) return;
  it->second.cut = true;
  const std::string why = std::to_string(config_.maxBadRequests) + " faulty requests in a row";
  Log(LogLevel::Warning, "client " + std::to_string(client) + " closed: " + why);
  it->second.client->Close(why);
  boost::asio::post(loop_, [this, client] { Disconnect(client); });
}

void Service::MessageTooLarge(uint64_t client, size_t bytes) {
  Bad(client, nullptr, "too-large",
      "the request has more than " + std::to_string(config_.maxRequestBytes) + " bytes (" + std::to_string(bytes) +
          " so far; max_request_bytes): it was skipped");
}

void Service::Refuse(uint64_t client, std::string_view message, const char* code, const std::string& why) {
  const json request = json::parse(message, nullptr, false);
  json id = nullptr;
  if (request.is_object() && request.contains("id") && (request["id"].is_number() || request["id"].is_string())) {
    id = request["id"];
  }
  Bad(client, id, code, why);
}

json Service::Answer(uint64_t client, const json& request, bool* protocolFault) {
  *protocolFault = false;
  const auto fault = [&](const json& id, const char* code, const std::string& message) {
    return json{{"id", id}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}};
  };
  if (!request.is_object()) {
    *protocolFault = true;
    return fault(nullptr, "bad-request", "the message is not a JSON object on one line");
  }
  json id = request.contains("id") ? request["id"] : json(nullptr);
  if (!id.is_null() && !id.is_number() && !id.is_string()) {
    *protocolFault = true;
    return fault(nullptr, "bad-request", "id must be a number or a string");
  }
  json answer;
  try {
    answer = Handle(client, request);
  } catch (const Fault& f) {
    *protocolFault = std::string_view(f.code) == "bad-request" || std::string_view(f.code) == "unknown-op";
    return fault(id, f.code, f.message);
  }
  if (answer.is_discarded()) return answer;  // answered later
  answer["id"] = id;
  if (!answer.contains("ok")) answer["ok"] = true;
  return answer;
}

void Service::HandleMessage(uint64_t client, std::string_view message) {
  const auto entry = clients_.find(client);
  if (entry == clients_.end() || entry->second.cut) return;
  const json request = json::parse(message, nullptr, false);
  if (request.is_discarded()) {
    Bad(client, nullptr, "bad-request", "the message is not a JSON object on one line");
    return;
  }
  bool protocolFault = false;
  const json answer = Answer(client, request, &protocolFault);
  if (protocolFault) {
    Bad(client, answer["id"], answer["error"]["code"].get<std::string>().c_str(),
        answer["error"]["message"].get<std::string>());
    return;
  }
  if (const auto it = clients_.find(client); it != clients_.end()) it->second.badInARow = 0;
  if (!answer.is_discarded()) Deliver(client, answer);
}

json Service::Call(uint64_t client, const json& request) {
  if (!clients_.count(client)) {
    return {{"id", nullptr}, {"ok", false}, {"error", {{"code", "unavailable"}, {"message", "the service is stopping"}}}};
  }
  // The HTTP routes wait for their answer; the check's comes later.
  if (request.is_object() && request.value("op", json()) == "check") {
    return {{"id", nullptr}, {"ok", false},
            {"error", {{"code", "bad-request"}, {"message", "the check answers over the socket or the WebSocket"}}}};
  }
  bool protocolFault = false;
  return Answer(client, request, &protocolFault);
}

// ---- operations ----

json Service::Handle(uint64_t client, const json& r) {
  const std::string op = Text(r, "op");
  if (op == "hello") {
    const std::string name = Text(r, "client", std::string());
    if (!name.empty()) {
      clients_[client].name = name.substr(0, 64);
      Log(LogLevel::Info, "client " + std::to_string(client) + " is \"" + clients_[client].name + "\"");
    }
    return {{"service", "poledrvd"}, {"version", POLEDRVD_VERSION}, {"protocol", kProtocolVersion}};
  }
  if (op == "displays") return Status(false);
  if (op == "status") return Status(true);
  if (op == "open") return Open(client, r);
  if (op == "watch") return Watch(client);
  if (op == "unwatch") {
    clients_[client].watching = false;
    return json::object();
  }
  if (op == "findings") return Findings();
  if (op == "check") return Check(client, r);

  Session* s = FindSession(client, r);
  if (op == "close") {
    EndSession(s->id, {}, false);
    return json::object();
  }
  Display& d = *displays_.at(s->display);
  if (op == "session") {
    return {{"visible", d.visible == s->id},
            {"power", d.power},
            {"priority", s->priority},
            {"rows", s->screen.Rows()},
            {"columns", s->screen.Columns()},
            {"screen", s->screen.Text()}};
  }
  const int lastRow = s->screen.Rows() - 1;
  if (op == "text") {
    const int row = Integer(r, "row", 0, lastRow);
    const int column = Integer(r, "column", 0, s->screen.Columns() - 1);
    s->screen.Put(row, column, DecodeUtf8(Text(r, "text")));
  } else if (op == "row") {
    const int row = Integer(r, "row", 0, lastRow);
    s->screen.SetRow(row, DecodeUtf8(Text(r, "text")));
  } else if (op == "clear") {
    s->screen.Clear();
  } else if (op == "blink") {
    const int row = Integer(r, "row", 0, lastRow);
    s->screen.SetBlink(row, Flag(r, "on"));
  } else if (op == "marquee") {
    const int row = Integer(r, "row", 0, lastRow);
    const std::string text = Text(r, "text");
    const int step = Integer(r, "stepMs", Screen::kMinMarqueeStepMs, Screen::kMaxMarqueeStepMs,
                             Screen::kDefaultMarqueeStepMs);
    s->screen.SetMarquee(row, DecodeUtf8(text), step);
    if (d.visible == s->id) d.nextMarquee = Clock::time_point::max();
  } else if (op == "brightness") {
    s->screen.SetBrightness(Integer(r, "level", 0, 100));
  } else {
    throw Fault{"unknown-op", "there is no operation \"" + op.substr(0, 64) + "\""};
  }
  d.arbiter.Touch(s->id);
  Refresh(d, false);
  return json::object();
}

Service::Session* Service::FindSession(uint64_t client, const json& r) {
  const auto it = r.find("session");
  if (it == r.end() || !it->is_number_unsigned()) {
    const std::string op = Text(r, "op");
    static const char* const known[] = {"close", "session", "text", "row", "clear", "blink", "marquee", "brightness"};
    for (const char* k : known) {
      if (op == k) throw Fault{"bad-request", "the request needs session: the number open answered"};
    }
    throw Fault{"unknown-op", "there is no operation \"" + op.substr(0, 64) + "\""};
  }
  const uint64_t id = it->get<uint64_t>();
  const auto s = sessions_.find(id);
  if (s == sessions_.end() || s->second.client != client) {
    throw Fault{"no-session", "there is no session " + std::to_string(id) + " on this connection"};
  }
  return &s->second;
}

json Service::Open(uint64_t client, const json& r) {
  const std::string name = Text(r, "display");
  const auto it = displays_.find(name);
  if (it == displays_.end()) {
    std::string names;
    for (const auto& [n, d] : displays_) names += (names.empty() ? "" : ", ") + n;
    throw Fault{"no-display", "the service does not serve a display \"" + name.substr(0, 64) + "\"" +
                                  (names.empty() ? std::string(" (it serves none)") : " (it serves " + names + ")")};
  }
  Display& d = *it->second;
  int priority = kForegroundPriority;
  if (const auto p = r.find("priority"); p != r.end()) {
    if (p->is_string() && *p == "foreground") {
      priority = kForegroundPriority;
    } else if (p->is_string() && *p == "background") {
      priority = kBackgroundPriority;
    } else {
      priority = Integer(r, "priority", 0, kMaxPriority);
    }
  }
  int characterSet = 0;
  if (r.contains("characterSet")) {
    characterSet = Integer(r, "characterSet", 1, 65535);
    if (d.rows && std::find(d.state.characterSets.begin(), d.state.characterSets.end(), characterSet) ==
                      d.state.characterSets.end()) {
      std::string list;
      for (const int cs : d.state.characterSets) list += (list.empty() ? "" : ", ") + std::to_string(cs);
      throw Fault{"bad-request", name + " has no character set " + std::to_string(characterSet) + " (it has " +
                                     list + ")"};
    }
  }
  if (d.rows == 0) {
    throw Fault{"unavailable", name + " has not been claimed yet" +
                                   (d.state.reason.empty() ? std::string() : ": " + d.state.reason)};
  }
  size_t own = 0;
  for (const auto& [id, s] : sessions_) own += s.client == client;
  if (own >= size_t(config_.maxSessionsPerClient)) {
    throw Fault{"limit", "this connection has " + std::to_string(own) +
                             " sessions, as many as max_sessions_per_client allows"};
  }
  const uint64_t id = nextSession_++;
  sessions_.emplace(id, Session{id, client, name, priority, characterSet, Screen(d.rows, d.columns)});
  d.arbiter.Add(id, priority);
  Log(LogLevel::Info, "client " + std::to_string(client) + " opened session " + std::to_string(id) + " on " + name +
                          " at priority " + std::to_string(priority));
  {
    const ClientEntry& c = clients_.at(client);
    Note(d, "session " + std::to_string(id) + " opened at priority " + std::to_string(priority) + " by " +
                (c.name.empty() ? std::string() : "\"" + c.name + "\", ") + c.client->Peer());
  }
  Refresh(d, false);
  return {{"session", id},
          {"rows", d.rows},
          {"columns", d.columns},
          {"power", d.power},
          {"characterSet", characterSet ? characterSet : d.state.characterSet}};
}

void Service::EndSession(uint64_t id, const std::string& reason, bool tell) {
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  const Session s = std::move(it->second);
  sessions_.erase(it);
  if (tell) Deliver(s.client, {{"event", "ended"}, {"session", id}, {"reason", reason}});
  const auto d = displays_.find(s.display);
  if (d == displays_.end()) return;
  d->second->arbiter.Remove(id);
  if (stopped_) return;
  Note(*d->second, "session " + std::to_string(id) + " ended" + (reason.empty() ? std::string() : ": " + reason));
  Refresh(*d->second, false);
}

json Service::Status(bool withService) const {
  json list = json::array();
  for (const auto& [name, d] : displays_) {
    json sessions = json::array();
    for (const auto& [id, s] : sessions_) {
      if (s.display != name) continue;
      const auto c = clients_.find(s.client);
      sessions.push_back({{"session", id},
                          {"priority", s.priority},
                          {"client", c == clients_.end() ? std::string() : c->second.name},
                          {"peer", c == clients_.end() ? std::string() : c->second.client->Peer()},
                          {"visible", d->visible == id}});
    }
    list.push_back({{"name", name},
                    {"claimed", d->state.claimed},
                    {"reason", d->state.reason},
                    {"rows", d->rows},
                    {"columns", d->columns},
                    {"power", d->power},
                    {"powerName", PowerName(d->power)},
                    {"characterSet", d->state.characterSet},
                    {"characterSets", d->state.characterSets},
                    {"framesSkipped", d->holder->Skipped()},
                    {"sessions", sessions}});
  }
  json out = {{"displays", list}};
  if (withService) {
    out["clients"] = clients_.size();
    out["pid"] = ::getpid();
    out["version"] = POLEDRVD_VERSION;
  }
  return out;
}

// ---- what the technician's page sees ----

json Service::ScreenEvent(const Display& d) const {
  json rows = json::array();
  for (const std::u16string& row : d.lastFrame.rows) rows.push_back(linedisplay::ToUtf8(row));
  json blink = json::array();
  for (const bool b : d.lastFrame.blink) blink.push_back(b);
  return {{"event", "screen"}, {"display", d.config.name}, {"rows", rows},       {"blink", blink},
          {"brightness", d.lastFrame.brightness},          {"session", d.visible}};
}

void Service::Note(Display& d, const std::string& text) {
  const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  d.history.push_back({now, text});
  while (d.history.size() > kHistoryLines) d.history.pop_front();
  const json event = {{"event", "log"}, {"display", d.config.name}, {"time", now}, {"text", text}};
  for (const auto& [id, c] : clients_) {
    if (c.watching) Deliver(id, event);
  }
}

json Service::Watch(uint64_t client) {
  clients_[client].watching = true;
  json list = json::array();
  for (const auto& [name, d] : displays_) {
    json history = json::array();
    for (const auto& line : d->history) history.push_back({{"time", line.timeMs}, {"text", line.text}});
    json screen = ScreenEvent(*d);
    screen.erase("event");
    list.push_back({{"name", name}, {"screen", screen}, {"history", history}});
  }
  return {{"displays", list}};
}

json Service::Check(uint64_t client, const json& r) {
  const std::string name = Text(r, "display");
  const auto it = displays_.find(name);
  if (it == displays_.end()) throw Fault{"no-display", "the service does not serve a display \"" + name.substr(0, 64) + "\""};
  Display& d = *it->second;
  displaycheck::Options options;
  options.deviceName = host::Utf8ToUtf16(name);
  if (r.contains("text")) {
    const std::string text = Text(r, "text");
    if (text.empty() || text.size() > kMaxCheckTextBytes) {
      throw Fault{"bad-request", "text must have 1 to " + std::to_string(kMaxCheckTextBytes) + " bytes"};
    }
    options.testText = host::Utf8ToUtf16(text);
  }
  // What the display shows belongs to its clients: the check writes on it
  // only when asked to.
  const bool show = r.contains("pattern") && Flag(r, "pattern");
  options.showPattern = options.showTestLine = show;
  options.claimTimeoutMs = d.config.claimTimeoutMs;
  const json id = r.contains("id") ? r["id"] : json(nullptr);
  const uint64_t number = ++nextCheck_;
  if (d.checking || !d.holder->Check(std::move(options), [this, weak = d.self, number](displaycheck::Findings f) {
        if (auto held = weak.lock()) OnCheck(*held, number, std::move(f));
      })) {
    throw Fault{"busy", "a check of " + name + " is under way: its findings come with its answer"};
  }
  d.checking = true;
  d.checkNumber = number;
  d.checkClient = client;
  d.checkId = id;
  Log(LogLevel::Info, name + ": check asked by client " + std::to_string(client));
  Note(d, "check started" + std::string(show ? " (with the test line and pattern)" : ""));
  d.checkTimer.expires_after(kCheckLimit);
  d.checkTimer.async_wait([this, weak = d.self, number](const boost::system::error_code& ec) {
    auto held = weak.lock();
    if (ec || !held || held->checkNumber != number || !held->checkClient) return;
    Display& d = *held;
    const uint64_t waiting = std::exchange(d.checkClient, 0);
    const std::string why = "the check of " + d.config.name + " did not finish within " +
                            std::to_string(kCheckLimit.count()) + " s: the display's line does not come back";
    Log(LogLevel::Warning, why);
    Deliver(waiting, {{"id", d.checkId}, {"ok", false}, {"error", {{"code", "timeout"}, {"message", why}}}});
  });
  return json(json::value_t::discarded);
}

void Service::OnCheck(Display& d, uint64_t number, displaycheck::Findings findings) {
  if (number != d.checkNumber) return;
  d.checking = false;
  d.checkTimer.cancel();
  d.lastCheckMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  Note(d, "check: " + findings.Result());
  Log(LogLevel::Info, d.config.name + ": check: " + findings.Result());
  json answer = json::parse(findings.Json(), nullptr, false);
  if (!answer.is_object()) answer = json::object();
  answer["display"] = d.config.name;
  answer["result"] = findings.Result();
  d.lastCheck = std::move(findings);
  if (const uint64_t waiting = std::exchange(d.checkClient, 0)) {
    answer["id"] = d.checkId;
    answer["ok"] = true;
    Deliver(waiting, answer);
  }
}

json Service::Findings() const {
  json list = json::array();
  for (const auto& [name, d] : displays_) {
    DisplayFacts facts;
    facts.name = name;
    facts.claimed = d->state.claimed;
    facts.reason = d->state.reason;
    facts.rows = d->rows;
    facts.columns = d->columns;
    facts.power = d->power;
    facts.characterSet = d->state.characterSet;
    facts.characterSets = d->state.characterSets;
    facts.framesSkipped = d->holder->Skipped();
    facts.hasIdleScreen = !d->config.idleRows.empty();
    facts.check = d->lastCheck ? &*d->lastCheck : nullptr;
    for (const Finding& f : DisplayFindings(facts)) {
      json line = {{"display", name}, {"level", f.level}, {"text", f.text}, {"source", f.source}};
      if (f.source == "check") line["time"] = d->lastCheckMs;
      list.push_back(std::move(line));
    }
  }
  return {{"findings", list}};
}

// ---- what the displays show ----

Frame Service::IdleFrame(const Display& d) const {
  Screen screen(d.rows, d.columns);
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  for (size_t r = 0; r < d.config.idleRows.size() && int(r) < d.rows; ++r) {
    screen.SetRow(int(r), DecodeUtf8(ExpandIdleRow(d.config.idleRows[r], d.config, now)));
  }
  screen.SetBrightness(d.config.idleBrightness);
  return screen.ToFrame(d.config.characterSet);
}

void Service::Refresh(Display& d, bool full) {
  const auto now = Clock::now();
  const uint64_t visible = d.arbiter.Visible(now);
  const bool switched = visible != d.visible || !d.everShown;
  if (visible != d.visible) {
    // After the answer of the request that caused the switch.
    for (const auto& [id, shown] : {std::pair{d.visible, false}, std::pair{visible, true}}) {
      const auto s = sessions_.find(id);
      if (s == sessions_.end()) continue;
      boost::asio::post(loop_, [this, client = s->second.client, id = id, shown = shown] {
        if (sessions_.count(id)) Deliver(client, {{"event", "visible"}, {"session", id}, {"visible", shown}});
      });
    }
    d.visible = visible;
    d.nextMarquee = Clock::time_point::max();
    Note(d, visible ? "shows session " + std::to_string(visible) : std::string("shows its idle screen"));
  }
  const Session* s = visible ? &sessions_.at(visible) : nullptr;
  const Frame frame = s ? s->screen.ToFrame(s->characterSet ? s->characterSet : d.config.characterSet)
                        : IdleFrame(d);
  if (full || switched || frame != d.lastFrame) {
    const bool changed = frame != d.lastFrame;
    d.lastFrameNumber = d.holder->Show(frame, full || switched);
    d.lastFrame = frame;
    d.everShown = true;
    if (changed) {
      const json event = ScreenEvent(d);
      for (const auto& [id, c] : clients_) {
        if (c.watching) Deliver(id, event);
      }
    }
  }

  // The next moment the picture changes by time alone.
  auto next = d.arbiter.NextTurn();
  if (s && s->screen.HasMarquee()) {
    if (d.nextMarquee == Clock::time_point::max()) {
      d.nextMarquee = now + std::chrono::milliseconds(s->screen.MarqueeStepMs());
    }
    next = std::min(next, d.nextMarquee);
  } else {
    d.nextMarquee = Clock::time_point::max();
  }
  if (!s) {
    for (const std::string& row : d.config.idleRows) {
      if (row.find("{time}") != std::string::npos || row.find("{date}") != std::string::npos) {
        next = std::min(next, now + kIdleClockCheck);
        break;
      }
    }
  }
  d.timer.cancel();
  if (next == Clock::time_point::max() || stopped_) return;
  d.timer.expires_at(next);
  d.timer.async_wait([this, weak = d.self](const boost::system::error_code& ec) {
    auto held = weak.lock();
    if (ec || !held) return;
    Display& d = *held;
    const auto now = Clock::now();
    if (d.visible && now >= d.nextMarquee) {
      auto s = sessions_.find(d.visible);
      if (s != sessions_.end()) {
        s->second.screen.StepMarquee();
        d.nextMarquee = now + std::chrono::milliseconds(s->second.screen.MarqueeStepMs());
      }
    }
    Refresh(d, false);
  });
}

void Service::OnHolderState(Display& d, const HolderState& state) {
  const bool wasClaimed = d.state.claimed;
  d.state = state;
  if (state.claimed) {
    d.loggedReason.clear();
    if (wasClaimed) return;
    const std::string claimed = "claimed, " + std::to_string(state.rows) + "x" + std::to_string(state.columns) +
                                ", character set " + std::to_string(state.characterSet);
    Log(LogLevel::Info, d.config.name + ": " + claimed);
    Note(d, claimed);
    if (d.rows == 0) {
      d.rows = state.rows;
      d.columns = state.columns;
    }
    Refresh(d, true);
    return;
  }
  if (state.reason != d.loggedReason) {
    d.loggedReason = state.reason;
    Log(LogLevel::Warning, d.config.name + ": cannot claim it: " + state.reason + " (trying again every " +
                               std::to_string(config_.retrySeconds) + " s)");
    Note(d, "cannot claim it: " + state.reason);
  }
}

void Service::OnPower(Display& d, int32_t status) {
  if (status == d.power) return;
  // Right after the claim the driver does not know yet: not news.
  const bool first = d.power == 0 && status == linedisplay::OPOS_PS_UNKNOWN;
  d.power = status;
  if (first) return;
  Log(LogLevel::Notice, d.config.name + ": power " + PowerName(status) + " (" + std::to_string(status) + ")");
  Note(d, std::string("power ") + PowerName(status) + " (" + std::to_string(status) + ")");
  // Deliver never ends a session itself (a client cut off leaves later,
  // posted), so the sessions can be walked while it runs.
  for (const auto& [id, s] : sessions_) {
    if (s.display != d.config.name) continue;
    Deliver(s.client, {{"event", "power"}, {"session", id}, {"display", d.config.name}, {"status", status},
                       {"power", PowerName(status)}});
  }
  // Back on line, the display may have been reset or replaced: all of the
  // screen is drawn again.
  if (status == linedisplay::OPOS_PS_ONLINE) Refresh(d, true);
}

}  // namespace poledrvd
