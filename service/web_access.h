// Who may call the web side, as docs/service-security.md lays it down:
// the checks of Host, Origin and the token on one request's headers, the
// technician's login cookie, the per-connection rate, the installation's
// token file, and the log of refusals that names each peer once a minute.
// No sockets here: the transport hands in what arrived and does what the
// decision says, so each rule is tested on its own and on the wire.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"

namespace poledrvd {

using WebClock = std::chrono::steady_clock;

// What a request is for, which decides what it needs.
enum class WebRoute {
  Static,     // the technician's page and the JavaScript client: public
  Api,        // the HTTP calls and the hardware-proxy route
  Login,      // POST /api/login and /api/logout: own origin or no browser
  WebSocket,  // the handshake of /ws
  Preflight,  // OPTIONS with Access-Control-Request-Method
};

// Why the caller was let in.
enum class WebGrant { Public, ListedOrigin, Token, Cookie };

struct WebRefusal {
  boost::beast::http::status status;
  std::string code;     // for the JSON answer: "forbidden-origin", ...
  std::string message;  // in words the caller can act on
};

struct WebDecision {
  std::optional<WebRefusal> refusal;
  WebGrant grant = WebGrant::Public;
  // The Origin to name in Access-Control-Allow-Origin; empty: none.
  std::string corsOrigin;
  // The caller is the service's own page (the technician's).
  bool ownOrigin = false;
  // The origin as sent, for the log and the client's name.
  std::string origin;
};

// The fixed facts of one listener beside the settings.
struct WebEndpointFacts {
  unsigned short port = 0;
  bool tls = false;
  bool remote = false;  // it listens on an address other than loopback
  std::vector<std::string> addresses;  // as listened on, for Host
};

// The cookie of the technician's login.
inline constexpr const char* kLoginCookie = "poledrv_login";
// How long a login lasts: a shift.
inline constexpr std::chrono::seconds kLoginLifetime{12 * 3600};
// The WebSocket subprotocols: the one the service speaks, and the prefix
// under which a browser program that cannot set headers offers the token.
inline constexpr const char* kSubprotocol = "poledrv.1";
inline constexpr const char* kTokenSubprotocolPrefix = "poledrv.token.";

class AccessPolicy {
 public:
  // `token` empty: no token is set up, so nothing is let in by one.
  AccessPolicy(const WebConfig& config, WebEndpointFacts facts, std::string token);

  // The decision for a request's headers at `nowSeconds` (wall-clock
  // seconds since the epoch, for the login cookie).
  WebDecision Decide(const boost::beast::http::request_header<>& header, WebRoute route, long long nowSeconds) const;

  // The technician's login: whether `token` is the installation's, in
  // constant time; and the cookie's value that proves it until it expires.
  bool TokenMatches(std::string_view token) const;
  std::string MakeLoginCookie(long long nowSeconds) const;
  bool LoginCookieValid(std::string_view value, long long nowSeconds) const;

  bool HasToken() const { return !token_.empty(); }
  const WebEndpointFacts& Facts() const { return facts_; }

 private:
  std::optional<WebRefusal> CheckHost(std::string_view host) const;
  std::string Mac(std::string_view text) const;

  std::vector<std::string> allowedOrigins_, hostNames_;
  std::string tokenFile_;
  WebEndpointFacts facts_;
  std::string token_;
};

// The route of a request target and method.
WebRoute RouteOf(const boost::beast::http::request_header<>& header);

// At most `rate` messages a second with a burst of as many.
class TokenBucket {
 public:
  explicit TokenBucket(int rate) : rate_(rate), tokens_(rate) {}
  bool Take(WebClock::time_point now);

 private:
  double rate_, tokens_;
  WebClock::time_point last_{};
};

// Refusals logged once per peer, kind and minute: the first is logged at
// once, the others of that minute counted into the next line.
class RefusalLog {
 public:
  // What to log now (with the count of those not logged since), or
  // nothing for a refusal of a kind logged less than a minute ago.
  std::optional<std::string> Note(const std::string& peer, const std::string& kind, const std::string& text,
                                  WebClock::time_point now);

 private:
  struct Entry {
    WebClock::time_point logged;
    long quiet = 0;
  };
  std::map<std::string, Entry> entries_;
};

// The installation's token from `path`, or why it cannot be used.
struct TokenFile {
  std::string token;
  std::string problem;  // empty: usable
};
TokenFile LoadToken(const std::string& path);
// A new token into `path` (0640, group `group` when it exists), written
// to a temporary file and renamed; throws std::runtime_error with the reason.
void WriteNewToken(const std::string& path, const std::string& group);

}  // namespace poledrvd
