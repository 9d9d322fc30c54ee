// The web side's listeners and connections: plain or TLS streams, HTTP
// requests read header first (so that a refusal never waits for a body),
// WebSocket sessions as clients of the service with a bounded queue each.
#include "web_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <optional>
#include <unordered_set>

#include "web_access.h"
#include "web_routes.h"

namespace poledrvd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

// A request's headers and body each within this, and an idle keep-alive
// connection closed after it: a slow client cannot hold a connection open
// by trickling bytes.
constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr auto kTlsHandshakeTimeout = std::chrono::seconds(10);
// The WebSocket's opening and closing handshakes; and the time without a
// frame after which the peer is taken for gone (Beast pings it at half).
constexpr auto kWsHandshakeTimeout = std::chrono::seconds(10);
constexpr auto kWsIdleTimeout = std::chrono::seconds(60);
// How long a connection the service closed may take to receive what was
// queued for it (the error that says why) before it is closed hard.
constexpr auto kCloseGrace = std::chrono::seconds(2);
// After a refusal, what the peer still sends is read and dropped for a
// moment, so that it reads the answer instead of a reset connection.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr size_t kDrainBytes = 1 << 20;
// After the system refused an accept (out of descriptors), a pause before
// the next, so that the loop does not spin on the same refusal.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);
// A close frame's reason has room for 123 bytes.
constexpr size_t kMaxCloseReason = 120;

long long WallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

template <class Stream>
constexpr bool kIsTls = std::is_same_v<Stream, TlsStream>;

// A connection the server can close when it stops.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void Abort() = 0;
};

std::string Cut(std::string text, size_t size) {
  if (text.size() <= size) return text;
  text.resize(size);
  // Not in the middle of a character.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text;
}

bool Offers(const WebRequest& request, std::string_view protocol) {
  const std::string_view value(request[http::field::sec_websocket_protocol].data(),
                               request[http::field::sec_websocket_protocol].size());
  size_t start = 0;
  while (start < value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view item = value.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == protocol) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

struct WebShared {
  WebShared(asio::io_context& l, Service& s, const Config& c) : loop(l), service(s), config(c), routes(s, c) {}

  void Refused(const std::string& address, const WebRefusal& r) {
    const std::string status = std::to_string(int(r.status));
    if (auto line = refusals.Note(address, status + " " + r.code, status + " " + r.message, WebClock::now())) {
      Log(LogLevel::Warning, *line);
    }
  }

  void MakePolicy() {
    TokenFile token;
    if (!config.web.tokenFile.empty()) token = LoadToken(config.web.tokenFile);
    if (!token.problem.empty()) {
      Log(LogLevel::Warning, "web: " + token.problem + "; programs and the technician's page are refused");
    } else if (!token.token.empty()) {
      Log(LogLevel::Info, "web: programs with the token of " + config.web.tokenFile + " are let in");
    }
    policy = std::make_shared<const AccessPolicy>(config.web, facts, token.token);
    std::string origins;
    for (const std::string& o : config.web.allowedOrigins) origins += (origins.empty() ? "" : ", ") + o;
    Log(LogLevel::Info, "web: allowed origins: " + (origins.empty() ? std::string("none (no web page may call)") : origins));
  }

  asio::io_context& loop;
  Service& service;
  Config config;
  WebRoutes routes;
  WebEndpointFacts facts;
  std::shared_ptr<const AccessPolicy> policy;
  RefusalLog refusals;
  std::map<std::string, int> open, refusing;  // connections by peer address
  std::optional<ssl::context> tls;
  struct Listener {
    explicit Listener(asio::io_context& loop) : acceptor(loop), pause(loop) {}
    tcp::acceptor acceptor;
    asio::steady_timer pause;
    std::string url;
  };
  std::vector<std::unique_ptr<Listener>> listeners;
  std::unordered_set<Connection*> connections;
  bool stopped = false;
};

namespace {

// One open connection of a peer address, counted while it lives.
class PeerSlot {
 public:
  PeerSlot() = default;
  PeerSlot(std::shared_ptr<WebShared> shared, std::string address, bool refusing)
      : shared_(std::move(shared)), address_(std::move(address)), refusing_(refusing) {
    ++Count();
  }
  PeerSlot(PeerSlot&& other) noexcept
      : shared_(std::move(other.shared_)), address_(std::move(other.address_)), refusing_(other.refusing_) {}
  PeerSlot& operator=(PeerSlot&&) = delete;
  ~PeerSlot() { Release(); }
  // The connection is closed: it no longer counts.
  void Release() {
    if (shared_ && --Count() == 0) (refusing_ ? shared_->refusing : shared_->open).erase(address_);
    shared_.reset();
  }

 private:
  int& Count() { return (refusing_ ? shared_->refusing : shared_->open)[address_]; }
  std::shared_ptr<WebShared> shared_;
  std::string address_;
  bool refusing_ = false;
};

template <class Stream>
class WsConnection : public Connection, public Client, public std::enable_shared_from_this<WsConnection<Stream>> {
 public:
  WsConnection(Stream&& stream, std::shared_ptr<WebShared> shared, std::string address, std::string peer,
               PeerSlot slot, const WebDecision& decision, TokenBucket bucket)
      : ws_(std::move(stream)), timer_(ws_.get_executor()), shared_(std::move(shared)), address_(std::move(address)),
        slot_(std::move(slot)), bucket_(bucket), maxQueued_(shared_->config.maxQueuedEvents) {
    name_ = "web " + peer + (decision.origin.empty() ? std::string() : " origin " + decision.origin);
    if (decision.grant == WebGrant::Token) name_ += " (token)";
    if (decision.grant == WebGrant::Cookie) name_ += " (technician)";
    shared_->connections.insert(this);
  }
  ~WsConnection() override { shared_->connections.erase(this); }

  void Start(WebRequest request) {
    request_ = std::move(request);
    // The WebSocket keeps its own time from here.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout{kWsHandshakeTimeout, kWsIdleTimeout, true});
    ws_.read_message_max(shared_->config.maxRequestBytes);
    const bool offered = Offers(request_, kSubprotocol);
    ws_.set_option(websocket::stream_base::decorator([offered](websocket::response_type& r) {
      r.set(http::field::server, "poledrvd");
      if (offered) r.set(http::field::sec_websocket_protocol, kSubprotocol);
    }));
    ws_.async_accept(request_, [self = this->shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
  }

  bool Send(std::string message) override {
    if (closed_) return true;
    if (queue_.size() >= maxQueued_) return false;
    queue_.push_back(std::move(message));
    if (!writing_) Write();
    return true;
  }

  void Close(const std::string& why) override {
    if (closing_ || closed_) return;
    closing_ = true;
    why_ = why;
    // The service forgets this client by itself, later on the loop.
    id_ = 0;
    // A client past its limit does not read: its queue would never drain.
    if (queue_.size() >= maxQueued_) {
      Shut();
      return;
    }
    if (!writing_) CloseHandshake();
    timer_.expires_after(kCloseGrace);
    timer_.async_wait([self = this->shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->Shut();
    });
  }

  std::string Peer() const override { return name_; }
  void Abort() override { Shut(); }

 private:
  void OnAccept(beast::error_code ec) {
    if (closed_) return;
    if (ec) {
      Shut();
      return;
    }
    id_ = shared_->service.Connect(this->shared_from_this());
    if (id_) Read();
  }

  void Read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (closed_) return;
    if (ec) {
      if (ec == websocket::error::message_too_big) {
        shared_->Refused(address_, {http::status::payload_too_large, "too-large",
                                    "a WebSocket message longer than max_request_bytes (" +
                                        std::to_string(shared_->config.maxRequestBytes) + "): closed with 1009"});
      }
      Shut();
      return;
    }
    Service& service = shared_->service;
    if (!ws_.got_text()) {
      buffer_.consume(buffer_.size());
      if (id_) {
        service.Refuse(id_, {}, "bad-request", "binary messages are not taken: send each request as a text message of JSON");
      }
    } else {
      const std::string message = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      if (!bucket_.Take(WebClock::now())) {
        const std::string why = "more than " + std::to_string(shared_->config.web.maxMessagesPerSecond) +
                                " messages a second (max_messages_per_second): this one was not carried out";
        shared_->Refused(address_, {http::status::too_many_requests, "rate-limit", why});
        if (id_) service.Refuse(id_, message, "limit", why);
      } else if (id_) {
        service.HandleMessage(id_, message);
      }
    }
    if (!closing_ && !closed_) Read();
  }

  void Write() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()), [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (self->closed_) return;
      if (ec) {
        self->Shut();
        return;
      }
      self->queue_.pop_front();
      if (!self->queue_.empty()) {
        self->Write();
      } else if (self->closing_) {
        self->CloseHandshake();
      }
    });
  }

  void CloseHandshake() {
    if (closeSent_ || closed_) return;
    closeSent_ = true;
    const auto code = shared_->stopped ? websocket::close_code::going_away : websocket::close_code::policy_error;
    ws_.async_close(websocket::close_reason(code, Cut(why_, kMaxCloseReason)),
                    [self = this->shared_from_this()](beast::error_code) { self->Shut(); });
  }

  void Shut() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    boost::system::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    slot_.Release();
    if (id_) {
      const uint64_t id = id_;
      id_ = 0;
      shared_->service.Disconnect(id);
    }
  }

  websocket::stream<Stream> ws_;
  asio::steady_timer timer_;
  std::shared_ptr<WebShared> shared_;
  std::string address_, name_, why_;
  PeerSlot slot_;
  TokenBucket bucket_;
  const size_t maxQueued_;
  WebRequest request_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  uint64_t id_ = 0;
  bool writing_ = false, closing_ = false, closeSent_ = false, closed_ = false;
};

template <class Stream>
class HttpConnection : public Connection, public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  HttpConnection(Stream stream, std::shared_ptr<WebShared> shared, std::string address, std::string peer, PeerSlot slot,
                 bool overLimit)
      : stream_(std::move(stream)), shared_(std::move(shared)), address_(std::move(address)), peer_(std::move(peer)),
        slot_(std::move(slot)), overLimit_(overLimit), bucket_(shared_->config.web.maxMessagesPerSecond),
        buffer_(shared_->config.web.maxHeaderBytes + shared_->config.maxRequestBytes) {
    shared_->connections.insert(this);
  }
  ~HttpConnection() override { shared_->connections.erase(this); }

  void Start() {
    if constexpr (kIsTls<Stream>) {
      beast::get_lowest_layer(stream_).expires_after(kTlsHandshakeTimeout);
      stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) {
          self->Shut();
          return;
        }
        self->ReadHeader();
      });
    } else {
      ReadHeader();
    }
  }

  void Abort() override { Shut(); }

 private:
  void ReadHeader() {
    if (closed_) return;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_->config.web.maxHeaderBytes));
    parser_->body_limit(shared_->config.maxRequestBytes);
    beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (closed_) return;
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      Refuse({http::status::request_header_fields_too_large, "headers-too-large",
              "the request line and headers are longer than max_header_bytes (" +
                  std::to_string(shared_->config.web.maxHeaderBytes) + ")"},
             {});
      return;
    }
    if (ec == http::error::body_limit) {
      // A Content-Length past the limit is known with the headers.
      Refuse({http::status::payload_too_large, "too-large",
              "the body is longer than max_request_bytes (" + std::to_string(shared_->config.maxRequestBytes) + ")"},
             {});
      return;
    }
    if (ec) {
      const bool malformed = ec.category() == http::make_error_code(http::error::bad_target).category() &&
                             ec != http::error::end_of_stream && ec != http::error::partial_message;
      if (malformed) {
        Refuse({http::status::bad_request, "bad-request", "the request is not well-formed HTTP/1.1"}, {});
      } else {
        Shut();
      }
      return;
    }
    auto& header = parser_->get();
    if (overLimit_) {
      Refuse({http::status::too_many_requests, "too-many-connections",
              "this address has " + std::to_string(shared_->config.web.maxConnectionsPerPeer) +
                  " connections open, as many as max_connections_per_peer allows"},
             {});
      return;
    }
    policy_ = shared_->policy;
    const WebRoute route = RouteOf(header);
    decision_ = policy_->Decide(header, route, WallSeconds());
    if (decision_.refusal) {
      Refuse(*decision_.refusal, decision_.corsOrigin);
      return;
    }
    if (!bucket_.Take(WebClock::now())) {
      Refuse({http::status::too_many_requests, "rate-limit",
              "more than " + std::to_string(shared_->config.web.maxMessagesPerSecond) +
                  " requests a second on one connection (max_messages_per_second)"},
             decision_.corsOrigin);
      return;
    }
    if (route == WebRoute::WebSocket && websocket::is_upgrade(header)) {
      Upgrade();
      return;
    }
    if (header[http::field::expect] == "100-continue") {
      auto go = std::make_shared<http::response<http::empty_body>>(http::status::continue_, header.version());
      http::async_write(stream_, *go, [self = this->shared_from_this(), go](beast::error_code e, size_t) {
        if (e) {
          self->Shut();
          return;
        }
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnBody(ec); });
  }

  void OnBody(beast::error_code ec) {
    if (closed_) return;
    if (ec == http::error::body_limit || ec == http::error::buffer_overflow) {
      Refuse({http::status::payload_too_large, "too-large",
              "the body is longer than max_request_bytes (" + std::to_string(shared_->config.maxRequestBytes) + ")"},
             decision_.corsOrigin);
      return;
    }
    if (ec) {
      Shut();
      return;
    }
    const WebRequest request = parser_->release();
    response_ = shared_->routes.Handle(request, decision_, *policy_, WallSeconds());
    keepAlive_ = request.keep_alive() && response_.keep_alive();
    Write();
  }

  void Write() {
    beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
    http::async_write(stream_, response_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (self->closed_) return;
      if (ec) {
        self->Shut();
      } else if (self->refused_) {
        self->Drain();
      } else if (!self->keepAlive_) {
        self->Shut();
      } else {
        self->ReadHeader();
      }
    });
  }

  void Refuse(const WebRefusal& refusal, const std::string& corsOrigin) {
    shared_->Refused(address_, refusal);
    response_ = RefusalResponse(refusal, parser_ && parser_->is_header_done() ? parser_->get().version() : 11, corsOrigin);
    refused_ = true;
    keepAlive_ = false;
    Write();
  }

  // After a refusal: nothing more is sent, and what the peer still sends
  // is dropped until it closes, within time and bytes.
  void Drain() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
    beast::get_lowest_layer(stream_).expires_after(kDrainTime);
    DrainSome();
  }
  void DrainSome() {
    beast::get_lowest_layer(stream_).async_read_some(
        asio::buffer(scratch_), [self = this->shared_from_this()](beast::error_code ec, size_t n) {
          self->drained_ += n;
          if (ec || self->drained_ > kDrainBytes) {
            self->Shut();
          } else {
            self->DrainSome();
          }
        });
  }

  void Upgrade() {
    closed_ = true;  // the stream goes to the WebSocket
    auto ws = std::make_shared<WsConnection<Stream>>(std::move(stream_), shared_, address_, peer_, std::move(slot_),
                                                     decision_, bucket_);
    ws->Start(parser_->release());
  }

  void Shut() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    auto& socket = beast::get_lowest_layer(stream_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    slot_.Release();
  }

  Stream stream_;
  std::shared_ptr<WebShared> shared_;
  std::string address_, peer_;
  PeerSlot slot_;
  const bool overLimit_;
  TokenBucket bucket_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<const AccessPolicy> policy_;
  WebDecision decision_;
  WebResponse response_;
  bool keepAlive_ = false, refused_ = false, closed_ = false;
  std::array<char, 4096> scratch_;
  size_t drained_ = 0;
};

void Accept(const std::shared_ptr<WebShared>& shared, WebShared::Listener& listener) {
  listener.acceptor.async_accept([shared, &listener](const boost::system::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || shared->stopped || !listener.acceptor.is_open()) return;
    if (ec) {
      Log(LogLevel::Warning, "web: cannot accept a connection: " + ec.message());
      listener.pause.expires_after(kAcceptPause);
      listener.pause.async_wait([shared, &listener](const boost::system::error_code& e) {
        if (!e) Accept(shared, listener);
      });
      return;
    }
    boost::system::error_code e;
    const tcp::endpoint remote = socket.remote_endpoint(e);
    if (e) {
      Accept(shared, listener);
      return;
    }
    socket.set_option(tcp::no_delay(true), e);
    const std::string address = remote.address().to_string();
    const std::string peer =
        (remote.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(remote.port());
    const int limit = shared->config.web.maxConnectionsPerPeer;
    const auto open = shared->open.find(address);
    const bool over = open != shared->open.end() && open->second >= limit;
    const auto refusing = shared->refusing.find(address);
    if (over && refusing != shared->refusing.end() && refusing->second >= limit) {
      // Already as many being told: this one is closed without a word.
      shared->Refused(address, {http::status::too_many_requests, "too-many-connections",
                                "more connections than max_connections_per_peer allows: closed"});
      socket.close(e);
      Accept(shared, listener);
      return;
    }
    PeerSlot slot(shared, address, over);
    if (shared->tls) {
      std::make_shared<HttpConnection<TlsStream>>(TlsStream(std::move(socket), *shared->tls), shared, address, peer,
                                                  std::move(slot), over)
          ->Start();
    } else {
      std::make_shared<HttpConnection<PlainStream>>(PlainStream(std::move(socket)), shared, address, peer,
                                                    std::move(slot), over)
          ->Start();
    }
    Accept(shared, listener);
  });
}

}  // namespace

WebServer::WebServer(asio::io_context& loop, Service& service, const Config& config)
    : shared_(std::make_shared<WebShared>(loop, service, config)) {}

WebServer::~WebServer() { Stop(); }

void WebServer::Start() {
  WebShared& s = *shared_;
  const WebConfig& web = s.config.web;
  if (!web.tlsCertificate.empty()) {
    s.tls.emplace(ssl::context::tls_server);
    s.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    boost::system::error_code ec;
    s.tls->use_certificate_chain_file(web.tlsCertificate, ec);
    if (ec) throw std::runtime_error("web: the certificate " + web.tlsCertificate + " cannot be used: " + ec.message());
    s.tls->use_private_key_file(web.tlsKey, ssl::context::pem, ec);
    if (ec) throw std::runtime_error("web: the key " + web.tlsKey + " cannot be used: " + ec.message());
  }
  unsigned short port = static_cast<unsigned short>(web.port);
  s.facts = {};
  for (const std::string& text : web.listen) {
    const auto address = asio::ip::make_address(text);
    auto listener = std::make_unique<WebShared::Listener>(s.loop);
    boost::system::error_code ec;
    const tcp::endpoint endpoint(address, port);
    listener->acceptor.open(endpoint.protocol(), ec);
    if (!ec) listener->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec && address.is_v6()) listener->acceptor.set_option(asio::ip::v6_only(true), ec);
    if (!ec) listener->acceptor.bind(endpoint, ec);
    if (!ec) listener->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    const std::string shown = (address.is_v6() ? "[" + text + "]" : text);
    if (ec) {
      const bool noIpv6 = ec == asio::error::address_family_not_supported || ec == boost::system::errc::address_not_available;
      if (!web.listenSet && address.is_v6() && noIpv6) {
        Log(LogLevel::Warning, "web: not listening on " + shown + ": " + ec.message());
        continue;
      }
      throw std::runtime_error("web: cannot listen on " + shown + ":" + std::to_string(port) + ": " + ec.message());
    }
    port = listener->acceptor.local_endpoint().port();
    listener->url = std::string(s.tls ? "https" : "http") + "://" + shown + ":" + std::to_string(port);
    s.facts.addresses.push_back(address.to_string());
    s.facts.remote = s.facts.remote || !address.is_loopback();
    s.listeners.push_back(std::move(listener));
  }
  if (s.listeners.empty()) throw std::runtime_error("web: no address of listen could be listened on");
  s.facts.port = port;
  s.facts.tls = s.tls.has_value();
  s.MakePolicy();
  std::string urls;
  for (const auto& l : s.listeners) urls += (urls.empty() ? "" : " and ") + l->url;
  Log(LogLevel::Info, "web: listening on " + urls + (s.facts.remote ? " (beyond loopback: every caller needs the token)" : ""));
  for (auto& l : s.listeners) Accept(shared_, *l);
}

void WebServer::Stop() {
  WebShared& s = *shared_;
  if (s.stopped) return;
  s.stopped = true;
  for (auto& l : s.listeners) {
    boost::system::error_code ignored;
    l->acceptor.close(ignored);
    l->pause.cancel();
  }
  const std::vector<Connection*> open(s.connections.begin(), s.connections.end());
  for (Connection* c : open) c->Abort();
  s.routes.Stop();
}

void WebServer::Reload(const Config& config) {
  WebShared& s = *shared_;
  const WebConfig& was = s.config.web;
  const WebConfig& now = config.web;
  if (now.enabled != was.enabled || now.listen != was.listen || now.port != was.port ||
      now.tlsCertificate != was.tlsCertificate || now.tlsKey != was.tlsKey ||
      now.allowRemoteWithoutTls != was.allowRemoteWithoutTls) {
    Log(LogLevel::Notice, "web: listen, port and TLS take effect at the next start");
  }
  Config kept = config;
  kept.web.enabled = was.enabled;
  kept.web.listen = was.listen;
  kept.web.listenSet = was.listenSet;
  kept.web.port = was.port;
  kept.web.tlsCertificate = was.tlsCertificate;
  kept.web.tlsKey = was.tlsKey;
  kept.web.allowRemoteWithoutTls = was.allowRemoteWithoutTls;
  s.config = kept;
  s.routes.Reload(kept);
  if (!s.stopped && !s.listeners.empty()) s.MakePolicy();
}

unsigned short WebServer::Port() const { return shared_->facts.port; }

std::vector<std::string> WebServer::Urls() const {
  std::vector<std::string> out;
  for (const auto& l : shared_->listeners) out.push_back(l->url);
  return out;
}

}  // namespace poledrvd
