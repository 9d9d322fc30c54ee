// The display service's web side beside its Unix socket: a row from a
// WebSocket message and from an HTTP request to the row shown, against the
// same row through the socket in the same run; and 50 WebSocket clients on
// 10 displays (CPU, memory, no update lost). poledrvd runs as its own
// process; the clients are Boost.Beast's, blocking, each read bounded by
// the socket's receive timeout.
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "bench_support.h"
#include "service.h"
#include "service_client.h"

namespace bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

constexpr int kFirstCom = 221;
constexpr int kLoadDisplays = 10;
constexpr int kLoadClients = 50;
constexpr auto kLoadPeriod = std::chrono::milliseconds(100);  // 10 updates a second
// Any answer later than this is a failure, not a figure.
constexpr int kReadTimeoutS = 10;
const std::string kToken = "bench" + std::string(59, '7');

void Timeouts(tcp::socket& s) {
  timeval tv{kReadTimeoutS, 0};
  setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  s.set_option(tcp::no_delay(true));
}

class WebSocket {
 public:
  WebSocket(unsigned short port, std::string* why) : ws_(io_) {
    beast::error_code ec;
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) {
      *why = "cannot connect: " + ec.message();
      return;
    }
    Timeouts(ws_.next_layer());
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& r) { r.set(http::field::authorization, "Bearer " + kToken); }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws", ec);
    if (ec) *why = "the handshake failed: " + ec.message();
    ok_ = !ec;
  }
  bool ok() const { return ok_; }
  bool Send(const json& request) {
    beast::error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(request.dump()), ec);
    return !ec;
  }
  // The answer to `id`, past any events; null on a fault.
  json Answer(long long id) {
    for (;;) {
      beast::error_code ec;
      buffer_.consume(buffer_.size());
      ws_.read(buffer_, ec);
      if (ec) return nullptr;
      json m = json::parse(beast::buffers_to_string(buffer_.data()), nullptr, false);
      if (m.is_object() && m.contains("id") && m["id"] == id) return m;
    }
  }
  json Call(json request) {
    request["id"] = ++id_;
    if (!Send(request)) return nullptr;
    return Answer(id_);
  }
  long long NextId() { return ++id_; }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  long long id_ = 0;
  bool ok_ = false;
};

class HttpConnection {
 public:
  HttpConnection(unsigned short port, std::string* why) : socket_(io_), port_(port) {
    beast::error_code ec;
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) *why = "cannot connect: " + ec.message();
    if (!ec) Timeouts(socket_);
  }
  bool Send(const std::string& target, const json& body) {
    http::request<http::string_body> r(http::verb::post, target, 11);
    r.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    r.set(http::field::authorization, "Bearer " + kToken);
    r.set(http::field::content_type, "application/json");
    r.body() = body.dump();
    r.prepare_payload();
    beast::error_code ec;
    http::write(socket_, r, ec);
    return !ec;
  }
  int Status() {
    http::response<http::string_body> response;
    beast::error_code ec;
    http::read(socket_, buffer_, response, ec);
    return ec ? 0 : int(response.result_int());
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  unsigned short port_;
  beast::flat_buffer buffer_;
};

// poledrvd with its web side on a port of the system's choice and the
// bench's token; the port is read from its log.
bool StartWeb(ServiceProcess& service, const std::string& build, const std::string& dir,
              const std::vector<std::string>& names, unsigned short* port, std::string* why) {
  std::filesystem::create_directories(dir);
  const std::string token = dir + "/web-token";
  std::ofstream(token) << kToken << "\n";
  chmod(token.c_str(), 0600);
  // Well past the rates measured: the figures are of the path, not of its limits.
  const std::string web = "[web]\nlisten = [\"127.0.0.1\"]\nport = 0\nmax_connections_per_peer = 1000\n"
                          "max_messages_per_second = 100000\n"
                          "token_file = \"" + token + "\"\nroot = \"" + dir + "/no-page\"\n";
  if (!service.Start(build, dir, names, why, web)) return false;
  std::ifstream log(service.log());
  const std::regex listening("web: listening on http://127\\.0\\.0\\.1:([0-9]+)");
  for (std::string line; std::getline(log, line);) {
    std::smatch m;
    if (std::regex_search(line, m, listening)) {
      *port = static_cast<unsigned short>(std::stoi(m[1]));
      return true;
    }
  }
  *why = "poledrvd did not say where its web side listens";
  return false;
}

// Nanoseconds from `send` to the row on the glass, then `answered` must
// hold; negative on failure.
template <class Send, class Answered>
double TimeRow(polesim::PtyDisplay& sim, const std::string& text, Send send, Answered answered) {
  const int64_t start = NowNs();
  if (!send()) return -1;
  if (!sim.WaitUntil([&](const polesim::Display& d) { return d.RowText(1) == text; }, 10000)) return -1;
  const int64_t end = NowNs();
  if (!answered()) return -1;
  return static_cast<double>(end - start);
}

void MeasureLatency(Table& table, const std::string& build, const std::string& dir, int calls) {
  const std::string ws = "row through poledrvd's WebSocket, message to the row shown";
  const std::string rest = "rows through HTTP POST /api/displays/NAME/rows (kept alive), request to the row shown";
  auto sim = SimulateDisplay("WEB", kFirstCom - 2);
  ServiceProcess service;
  unsigned short port = 0;
  std::string why;
  if (!sim || !StartWeb(service, build, dir, {"WEB"}, &port, &why)) {
    table.Missing(ws, why.empty() ? "no simulated display" : why);
    table.Missing(rest, why.empty() ? "no simulated display" : why);
    return;
  }
  const auto text = [](const char* kind, int i) {
    std::string t = kind + std::to_string(i);
    t.resize(20, ' ');
    return t;
  };
  // The same row through the socket, in the same service.
  std::vector<double> unix, socket, web;
  {
    poledrvd::ServiceConnection c(service.socket());
    const uint64_t s = c.Must({{"op", "open"}, {"display", "WEB"}})["session"];
    for (int i = 0; i <= calls + 1; ++i) {
      const std::string t = text("Unix ", i);
      long long id = 1000000 + i;
      const double ns = TimeRow(
          *sim, t,
          [&] {
            c.SendRaw(json{{"id", id}, {"op", "row"}, {"session", s}, {"row", 1}, {"text", t}}.dump() + "\n");
            return true;
          },
          [&] {
            json a = c.NextMessage(std::chrono::seconds(kReadTimeoutS));
            while (a.contains("event")) a = c.NextMessage(std::chrono::seconds(kReadTimeoutS));
            return a.value("ok", false);
          });
      if (ns < 0) break;
      if (i > 1) unix.push_back(ns);
    }
  }
  {
    WebSocket c(port, &why);
    const json opened = c.ok() ? c.Call({{"op", "open"}, {"display", "WEB"}}) : json();
    const uint64_t s = opened.value("session", 0ULL);
    for (int i = 0; s && i <= calls + 1; ++i) {
      const std::string t = text("WebSocket ", i);
      const long long id = c.NextId();
      const double ns = TimeRow(
          *sim, t, [&] { return c.Send({{"id", id}, {"op", "row"}, {"session", s}, {"row", 1}, {"text", t}}); },
          [&] { return c.Answer(id).value("ok", false); });
      if (ns < 0) break;
      if (i > 1) socket.push_back(ns);
    }
  }
  {
    HttpConnection c(port, &why);
    for (int i = 0; i <= calls + 1; ++i) {
      const std::string t = text("HTTP ", i);
      const double ns = TimeRow(
          *sim, t, [&] { return c.Send("/api/displays/WEB/rows", {{"rows", {"", t}}}); },
          [&] { return c.Status() == 200; });
      if (ns < 0) break;
      if (i > 1) web.push_back(ns);
    }
  }
  if (unix.size() < size_t(calls)) {
    table.Missing(ws, "the rows through the socket did not arrive");
    table.Missing(rest, "the rows through the socket did not arrive");
    return;
  }
  const double u50 = Quantile(unix, 0.5), u99 = Quantile(unix, 0.99);
  const auto add = [&](const std::string& figure, const std::vector<double>& sample) {
    if (sample.size() < size_t(calls)) {
      table.Missing(figure, "the rows did not arrive (" + std::to_string(sample.size()) + " of " +
                                std::to_string(calls) + (why.empty() ? "" : "; " + why) + ")");
      return;
    }
    const double s50 = Quantile(sample, 0.5), s99 = Quantile(sample, 0.99);
    table.Add({figure + ", p50", Format("%.1f us", s50 / 1000), Format("%.1f us (the Unix socket)", u50 / 1000),
               s50 / u50, "", -1});
    table.Add({figure + ", p99", Format("%.1f us", s99 / 1000), Format("%.1f us (the Unix socket)", u99 / 1000),
               s99 / u99, "", -1});
  };
  add(ws, socket);
  add(rest, web);
}

std::string LoadRow(int client, int serial) {
  char text[32];
  std::snprintf(text, sizeof text, "c%02d u%06d", client, serial);
  return text;
}

void MeasureLoad(Table& table, const std::string& build, const std::string& dir, int seconds) {
  const std::string what = std::to_string(kLoadClients) + " WebSocket clients on " + std::to_string(kLoadDisplays) +
                           " displays, 10 updates/s each, " + std::to_string(seconds) + " s";
  std::vector<std::unique_ptr<polesim::PtyDisplay>> sims;
  std::vector<std::string> names;
  for (int i = 0; i < kLoadDisplays; ++i) {
    names.push_back("WL" + std::to_string(i));
    sims.push_back(SimulateDisplay(names.back(), kFirstCom + i));
    if (!sims.back()) {
      table.Missing(what, "the simulated displays could not be made");
      return;
    }
  }
  ServiceProcess service;
  unsigned short port = 0;
  std::string why;
  if (!StartWeb(service, build, dir, names, &port, &why)) {
    table.Missing(what, why);
    return;
  }
  long skippedBefore = 0;
  {
    poledrvd::ServiceConnection status(service.socket());
    for (const auto& d : status.Must({{"op", "displays"}})["displays"]) skippedBefore += d.value("framesSkipped", 0L);
  }
  const double baseKb = service.RssKb();
  // Client c writes on display c % 10 at priority 10 + c / 10: on each
  // display one client is shown (the highest) and four write on hidden
  // screens, which must keep every update as well.
  std::vector<std::unique_ptr<WebSocket>> clients;
  std::vector<uint64_t> sessions;
  for (int c = 0; c < kLoadClients; ++c) {
    clients.push_back(std::make_unique<WebSocket>(port, &why));
    const json opened = clients.back()->ok()
                            ? clients.back()->Call({{"op", "open"}, {"display", names[c % kLoadDisplays]},
                                                    {"priority", 10 + c / kLoadDisplays}})
                            : json();
    if (!opened.value("ok", false)) {
      table.Missing(what, "a client could not open its session: " + (why.empty() ? opened.dump() : why));
      return;
    }
    sessions.push_back(opened["session"]);
  }
  std::atomic<int> failures{0};
  std::vector<int> sent(kLoadClients, 0);
  const double cpu0 = service.CpuNs();
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < kLoadClients; ++c) {
    threads.emplace_back([&, c] {
      auto next = start + kLoadPeriod * c / kLoadClients;
      for (int u = 0; next < end; ++u, next += kLoadPeriod) {
        std::this_thread::sleep_until(next);
        const json a = clients[c]->Call({{"op", "row"}, {"session", sessions[c]}, {"row", 0}, {"text", LoadRow(c, u)}});
        if (!a.value("ok", false)) {
          ++failures;
          return;
        }
        sent[c] = u + 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  const double wall = static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  const double cpu = service.CpuNs() - cpu0;
  const double rssKb = service.RssKb();
  for (auto& sim : sims) sim->WaitIdle(200, 10000);
  // Lost: a client's screen without its last update, a shown one not on
  // the glass, or a frame replaced before the display took it.
  long lost = -skippedBefore, total = 0;
  for (int c = 0; c < kLoadClients; ++c) {
    total += sent[c];
    const json s = clients[c]->Call({{"op", "session"}, {"session", sessions[c]}});
    const std::string last = LoadRow(c, sent[c] - 1);
    lost += !s.contains("screen") || s["screen"][0].get<std::string>().rfind(last, 0) != 0;
    if (c / kLoadDisplays == kLoadClients / kLoadDisplays - 1) {
      lost += sims[c % kLoadDisplays]->RowText(0).rfind(last, 0) != 0;
    }
  }
  poledrvd::ServiceConnection status(service.socket());
  for (const auto& d : status.Must({{"op", "displays"}})["displays"]) lost += d.value("framesSkipped", 0L);
  const double updates = std::max(1.0, double(total));
  table.Add({what + ", poledrvd CPU", Format("%.2f %% of a core", 100 * cpu / wall),
             Format("%.1f us an update", cpu / 1000 / updates), NAN, "", -1});
  table.Add({what + ", memory per client", Format("%.0f KB", (rssKb - baseKb) / kLoadClients),
             Format("%.0f KB RSS with the displays and no client, ", baseKb) + Format("%.0f KB with all", rssKb), NAN,
             "", -1});
  table.Add({what + ", updates lost",
             std::to_string(lost) + " of " + std::to_string(total) +
                 (failures ? ", " + std::to_string(failures.load()) + " clients failed" : ""),
             "", NAN, "0", lost == 0 && failures == 0});
}

}  // namespace

void MeasureWeb(Table& table, const std::string& build, int calls, int loadSeconds) {
  char templ[] = "/tmp/poledrv-web-bench.XXXXXX";
  if (!mkdtemp(templ)) return;
  const std::string dir = templ;
  MeasureLatency(table, build, dir + "/latency", calls);
  MeasureLoad(table, build, dir + "/load", loadSeconds);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace bench
