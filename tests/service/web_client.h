// A plain HTTP and WebSocket client on Boost.Beast for the web side's
// tests: it sends exactly the headers a case gives (a browser's Origin, a
// forged Host, a token) and reads what the service answers, every wait
// bounded by a deadline. Each client has its own io_context, run only
// while it waits.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace webtest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Generous, as the machines are shared; a wait that is met ends at once.
constexpr auto kWebWait = std::chrono::seconds(20);

// Runs the io_context until `done` or the deadline; false on the deadline.
inline bool RunUntil(asio::io_context& io, const bool& done, std::chrono::steady_clock::duration limit = kWebWait) {
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    io.run_one_for(std::chrono::milliseconds(50));
    io.restart();
  }
  return done;
}

struct Reply {
  int status = 0;  // 0: no answer (the error says why)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string error;
  nlohmann::json Json() const { return nlohmann::json::parse(body, nullptr, false); }
  std::string Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

inline std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One HTTP connection, kept alive across requests.
class HttpClient {
 public:
  explicit HttpClient(unsigned short port, const std::string& address = "127.0.0.1") : stream_(io_) {
    bool done = false;
    beast::error_code result;
    stream_.async_connect(tcp::endpoint(asio::ip::make_address(address), port), [&](beast::error_code ec) {
      result = ec;
      done = true;
    });
    if (!RunUntil(io_, done) || result) error_ = "cannot connect: " + (done ? result.message() : "timed out");
  }

  // `headers` replace the defaults (Host 127.0.0.1:PORT); a header given
  // with an empty value is left out.
  Reply Send(http::verb method, const std::string& target, const Headers& headers = {}, const std::string& body = {},
             const std::string& contentType = "application/json") {
    Reply reply;
    if (!error_.empty()) {
      reply.error = error_;
      return reply;
    }
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(stream_.socket().remote_endpoint().port()));
    if (!body.empty()) request.set(http::field::content_type, contentType);
    for (const auto& [name, value] : headers) {
      if (value.empty()) {
        request.erase(name);
      } else {
        request.set(name, value);
      }
    }
    request.body() = body;
    request.prepare_payload();
    bool done = false;
    beast::error_code result;
    http::async_write(stream_, request, [&](beast::error_code ec, size_t) {
      result = ec;
      done = true;
    });
    // A refused request may be answered before all of it was written.
    RunUntil(io_, done);
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    done = false;
    http::async_read(stream_, buffer_, parser, [&](beast::error_code ec, size_t) {
      result = ec;
      done = true;
    });
    if (!RunUntil(io_, done)) {
      reply.error = "no answer in time";
      return reply;
    }
    if (result && !parser.is_header_done()) {
      reply.error = result.message();
      return reply;
    }
    const auto& response = parser.get();
    reply.status = int(response.result_int());
    for (const auto& field : response) reply.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
    reply.body = response.body();
    return reply;
  }

  Reply Get(const std::string& target, const Headers& headers = {}) { return Send(http::verb::get, target, headers); }
  Reply Post(const std::string& target, const std::string& body, const Headers& headers = {}) {
    return Send(http::verb::post, target, headers, body);
  }

  // Whether the service closed this connection (read ends at once).
  bool ClosedByPeer() {
    char byte;
    bool done = false;
    beast::error_code result;
    stream_.socket().async_read_some(asio::buffer(&byte, 1), [&](beast::error_code ec, size_t) {
      result = ec;
      done = true;
    });
    return RunUntil(io_, done) && result;
  }

  tcp::socket& Socket() { return stream_.socket(); }
  const std::string& Error() const { return error_; }

 private:
  asio::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string error_;
};

// One request on a connection of its own.
inline Reply Request(unsigned short port, http::verb method, const std::string& target, const Headers& headers = {},
                     const std::string& body = {}) {
  HttpClient c(port);
  return c.Send(method, target, headers, body);
}

class WsClient {
 public:
  // Opens /ws with `headers` on the handshake; Error() says why not.
  WsClient(unsigned short port, const Headers& headers = {}, const std::string& protocols = {}) : ws_(io_) {
    bool done = false;
    beast::error_code result;
    beast::get_lowest_layer(ws_).async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                               [&](beast::error_code ec) {
                                                 result = ec;
                                                 done = true;
                                               });
    if (!RunUntil(io_, done) || result) {
      error_ = "cannot connect";
      return;
    }
    ws_.set_option(websocket::stream_base::decorator([headers, protocols](websocket::request_type& r) {
      for (const auto& [name, value] : headers) r.set(name, value);
      if (!protocols.empty()) r.set(http::field::sec_websocket_protocol, protocols);
    }));
    ws_.read_message_max(64 << 20);
    done = false;
    ws_.async_handshake(response_, "127.0.0.1:" + std::to_string(port), "/ws", [&](beast::error_code ec) {
      result = ec;
      done = true;
    });
    if (!RunUntil(io_, done)) {
      error_ = "no handshake in time";
    } else if (result) {
      error_ = "handshake refused: " + result.message();
    }
  }

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  // The answer to the handshake (its status and body when refused).
  const websocket::response_type& Response() const { return response_; }

  bool SendText(const std::string& text) { return Write(text, true); }
  bool SendBinary(const std::string& bytes) { return Write(bytes, false); }
  // A message as frames of the given sizes (the last one ends it).
  bool SendFragments(const std::vector<std::string>& parts) {
    ws_.text(true);
    for (size_t i = 0; i < parts.size(); ++i) {
      bool done = false;
      beast::error_code result;
      ws_.async_write_some(i + 1 == parts.size(), asio::buffer(parts[i]), [&](beast::error_code ec, size_t) {
        result = ec;
        done = true;
      });
      if (!RunUntil(io_, done) || result) return false;
    }
    return true;
  }

  // The next message, or null after `limit`; closed() tells whether the
  // service closed the connection (with CloseCode()).
  nlohmann::json Read(std::chrono::steady_clock::duration limit = kWebWait) {
    if (closed_) return nullptr;
    if (!reading_) {
      reading_ = true;
      readDone_ = false;
      ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
        readResult_ = ec;
        readDone_ = true;
      });
    }
    if (!RunUntil(io_, readDone_, limit)) return nullptr;
    reading_ = false;
    if (readResult_) {
      closed_ = true;
      return nullptr;
    }
    const std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    return nlohmann::json::parse(text, nullptr, false);
  }
  // A request with an id, and its answer (events before it are kept).
  nlohmann::json Call(nlohmann::json request) {
    request["id"] = ++nextId_;
    if (!SendText(request.dump())) return nullptr;
    for (;;) {
      nlohmann::json m = Read();
      if (m.is_null()) return m;
      if (m.contains("event")) {
        events_.push_back(m);
        continue;
      }
      if (m["id"] == nextId_) return m;
    }
  }
  // The next event of `kind`, null after the wait.
  nlohmann::json EventOf(const std::string& kind) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if ((*it)["event"] == kind) {
        nlohmann::json e = *it;
        events_.erase(it);
        return e;
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + kWebWait;
    while (std::chrono::steady_clock::now() < deadline) {
      nlohmann::json m = Read(deadline - std::chrono::steady_clock::now());
      if (m.is_null()) return m;
      if (m.contains("event") && m["event"] == kind) return m;
    }
    return nullptr;
  }
  bool Closed() const { return closed_; }
  int CloseCode() const { return ws_.reason().code; }
  std::string CloseReason() const { return std::string(ws_.reason().reason.c_str()); }
  tcp::socket& Socket() { return beast::get_lowest_layer(ws_).socket(); }

 private:
  bool Write(const std::string& text, bool isText) {
    ws_.text(isText);
    bool done = false;
    beast::error_code result;
    ws_.async_write(asio::buffer(text), [&](beast::error_code ec, size_t) {
      result = ec;
      done = true;
    });
    return RunUntil(io_, done) && !result;
  }

  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  websocket::response_type response_;
  beast::flat_buffer buffer_;
  std::string error_;
  bool reading_ = false, readDone_ = false, closed_ = false;
  beast::error_code readResult_;
  std::vector<nlohmann::json> events_;
  long long nextId_ = 0;
};

}  // namespace webtest
