// The rules of docs/service-security.md on one request's headers, the
// login cookie (HMAC-SHA256 keyed with the token, from OpenSSL), the rate
// of a connection and the token file.
#include "web_access.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/field.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace poledrvd {

namespace http = boost::beast::http;

namespace {

// Shorter than this is guessable by a program that keeps trying.
constexpr size_t kMinTokenLength = 32;
// The token the installation makes: 32 bytes of the kernel's randomness.
constexpr size_t kTokenBytes = 32;
// Larger than any token: the file is something else.
constexpr size_t kMaxTokenFileBytes = 4096;
// The nonce of a login cookie, so two logins in one second differ.
constexpr size_t kNonceBytes = 16;
// Peers and kinds of refusal remembered for the once-a-minute log; past
// it the log forgets those of more than a minute ago (or all, under a
// flood from many addresses), so that memory stays bounded.
constexpr size_t kMaxRefusalEntries = 4096;
constexpr auto kRefusalQuiet = std::chrono::minutes(1);

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Hex(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

bool Equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void Random(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("the kernel gave no random bytes: ") + std::strerror(errno));
    got += size_t(n);
  }
}

// The items of a comma-separated header, trimmed.
std::vector<std::string> Items(std::string_view value) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view item = value.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
    start = end + 1;
  }
  return out;
}

std::string CookieValue(std::string_view header, std::string_view name) {
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(start, end - start);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    start = end + 1;
  }
  return {};
}

WebRefusal Refused(http::status status, const char* code, std::string message) {
  return {status, code, std::move(message)};
}

}  // namespace

WebRoute RouteOf(const http::request_header<>& h) {
  const std::string_view target(h.target().data(), h.target().size());
  const std::string_view path = target.substr(0, target.find('?'));
  if (h.method() == http::verb::options && h.count(http::field::access_control_request_method)) {
    return WebRoute::Preflight;
  }
  if (path == "/ws") return WebRoute::WebSocket;
  if (path == "/api/login" || path == "/api/logout") return WebRoute::Login;
  if (path.rfind("/api/", 0) == 0 || path.rfind("/hw_proxy/", 0) == 0) return WebRoute::Api;
  return WebRoute::Static;
}

AccessPolicy::AccessPolicy(const WebConfig& config, WebEndpointFacts facts, std::string token)
    : allowedOrigins_(config.allowedOrigins), hostNames_(config.hostNames), tokenFile_(config.tokenFile),
      facts_(std::move(facts)),
      token_(std::move(token)) {}

std::optional<WebRefusal> AccessPolicy::CheckHost(std::string_view host) const {
  const auto refuse = [&](const std::string& why) {
    return Refused(http::status::misdirected_request, "misdirected-host",
                   why + ": call the service as http://127.0.0.1:" + std::to_string(facts_.port) +
                       " or http://localhost:" + std::to_string(facts_.port) +
                       (facts_.remote ? " or by a name of host_names" : ""));
  };
  if (host.empty()) return refuse("the request has no Host header");
  std::string name = Lower(host), port;
  if (name[0] == '[') {
    const size_t close = name.find(']');
    if (close == std::string::npos) return refuse("the Host header \"" + std::string(host.substr(0, 100)) + "\" is malformed");
    if (close + 1 < name.size()) {
      if (name[close + 1] != ':') return refuse("the Host header is malformed");
      port = name.substr(close + 2);
    }
    name = name.substr(1, close - 1);
  } else if (const size_t colon = name.find(':'); colon != std::string::npos) {
    port = name.substr(colon + 1);
    name = name.substr(0, colon);
  }
  if (!port.empty() && port != std::to_string(facts_.port)) {
    return refuse("the Host header names port " + port.substr(0, 10) + ", not the service's");
  }
  if (name == "localhost") return std::nullopt;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(name, ec);
  if (!ec && address.is_loopback()) return std::nullopt;
  if (facts_.remote) {
    if (!ec && std::find(facts_.addresses.begin(), facts_.addresses.end(), address.to_string()) != facts_.addresses.end()) {
      return std::nullopt;
    }
    if (std::find(hostNames_.begin(), hostNames_.end(), name) != hostNames_.end()) return std::nullopt;
  }
  return refuse("the Host header names \"" + std::string(host.substr(0, 100)) +
                "\", which is not this service (a page whose name was made to point here)");
}

WebDecision AccessPolicy::Decide(const http::request_header<>& h, WebRoute route, long long nowSeconds) const {
  WebDecision d;
  const std::string host(h[http::field::host]);
  if (auto refusal = CheckHost(host)) {
    d.refusal = std::move(refusal);
    return d;
  }

  // The web page behind the request, if any.
  enum class From { NoBrowser, Own, Listed } from = From::NoBrowser;
  if (const auto origin = h.find(http::field::origin); origin != h.end()) {
    d.origin = std::string(origin->value().substr(0, 200));
    if (d.origin == "null") {
      d.refusal = Refused(http::status::forbidden, "forbidden-origin",
                          "a page without an origin (a sandboxed frame or a file) cannot call the service");
      return d;
    }
    const std::string normal = NormalizeOrigin(d.origin);
    const std::string own = NormalizeOrigin((facts_.tls ? "https://" : "http://") + host);
    if (!normal.empty() && normal == own) {
      from = From::Own;
      d.ownOrigin = true;
    } else if (!normal.empty() && std::find(allowedOrigins_.begin(), allowedOrigins_.end(), normal) != allowedOrigins_.end()) {
      from = From::Listed;
      d.corsOrigin = d.origin;
    } else {
      d.refusal = Refused(http::status::forbidden, "forbidden-origin",
                          "the origin " + d.origin +
                              " is not in allowed_origins of poledrvd.conf: a shop lists its point-of-sale's origin "
                              "there, and no other page may use the display");
      return d;
    }
  }

  if (route == WebRoute::Preflight) {
    d.grant = WebGrant::ListedOrigin;
    if (from != From::Listed) {
      d.refusal = Refused(http::status::forbidden, "forbidden-origin",
                          from == From::Own ? "the service's own page needs no preflight"
                                            : "a preflight needs the Origin of a page listed in allowed_origins");
    }
    return d;
  }
  if (route == WebRoute::Static) return d;
  if (route == WebRoute::Login) {
    if (from == From::Listed) {
      d.corsOrigin.clear();
      d.refusal = Refused(http::status::forbidden, "forbidden-origin",
                          "log in on the service's own page; another page cannot log a browser in or out");
    }
    return d;
  }

  // The token, in Authorization or as a WebSocket subprotocol.
  bool token = false, offered = false;
  if (const auto auth = h.find(http::field::authorization); auth != h.end()) {
    const std::string_view value(auth->value().data(), auth->value().size());
    offered = true;
    if (value.size() > 7 && Lower(value.substr(0, 7)) == "bearer ") token = TokenMatches(value.substr(7));
  }
  if (route == WebRoute::WebSocket) {
    if (const auto p = h.find(http::field::sec_websocket_protocol); p != h.end()) {
      for (const std::string& item : Items(std::string_view(p->value().data(), p->value().size()))) {
        if (item.rfind(kTokenSubprotocolPrefix, 0) != 0) continue;
        offered = true;
        token = token || TokenMatches(std::string_view(item).substr(std::strlen(kTokenSubprotocolPrefix)));
      }
    }
  }
  // The login cookie counts on the own page's requests, and on reading
  // requests without Origin (a navigation; no GET changes anything). Any
  // other page on this address is "same site" and would bring it along.
  bool cookie = false;
  if (const auto c = h.find(http::field::cookie); c != h.end()) {
    const std::string value = CookieValue(std::string_view(c->value().data(), c->value().size()), kLoginCookie);
    const bool reading = h.method() == http::verb::get || h.method() == http::verb::head;
    if (!value.empty() && (from == From::Own || (from == From::NoBrowser && reading && route != WebRoute::WebSocket))) {
      cookie = LoginCookieValid(value, nowSeconds);
    }
  }
  if (token) {
    d.grant = WebGrant::Token;
  } else if (cookie) {
    d.grant = WebGrant::Cookie;
  } else if (from == From::Listed && !facts_.remote) {
    d.grant = WebGrant::ListedOrigin;
  } else {
    std::string why;
    if (token_.empty()) {
      why = "no token is set up for this service (see token_file in poledrvd.conf(5)), so only pages of "
            "allowed_origins on loopback may call";
    } else if (offered) {
      why = "the token is wrong";
    } else if (from == From::Own) {
      why = "log in with the token of " + tokenFile_ + " first";
    } else if (from == From::Listed) {
      why = "the service listens beyond loopback, so every caller needs the token";
    } else {
      why = "programs send the token of " + tokenFile_ + " as Authorization: Bearer TOKEN";
    }
    d.refusal = Refused(http::status::unauthorized, "unauthorized", why);
  }
  return d;
}

bool AccessPolicy::TokenMatches(std::string_view token) const { return !token_.empty() && Equal(token, token_); }

std::string AccessPolicy::Mac(std::string_view text) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), token_.data(), int(token_.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac, &size);
  return Hex(mac, size);
}

std::string AccessPolicy::MakeLoginCookie(long long nowSeconds) const {
  unsigned char nonce[kNonceBytes];
  Random(nonce, sizeof nonce);
  const std::string text = std::to_string(nowSeconds + kLoginLifetime.count()) + "." + Hex(nonce, sizeof nonce);
  return text + "." + Mac(text);
}

bool AccessPolicy::LoginCookieValid(std::string_view value, long long nowSeconds) const {
  if (token_.empty()) return false;
  const size_t last = value.rfind('.');
  const size_t first = value.find('.');
  if (first == std::string_view::npos || first == last) return false;
  const std::string_view text = value.substr(0, last), expiry = value.substr(0, first);
  if (expiry.empty() || expiry.size() > 19 || expiry.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  if (!Equal(value.substr(last + 1), Mac(text))) return false;
  const long long until = std::stoll(std::string(expiry));
  return until > nowSeconds && until <= nowSeconds + kLoginLifetime.count();
}

bool TokenBucket::Take(WebClock::time_point now) {
  if (last_ != WebClock::time_point{}) {
    tokens_ = std::min(rate_, tokens_ + rate_ * std::chrono::duration<double>(now - last_).count());
  }
  last_ = now;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

std::optional<std::string> RefusalLog::Note(const std::string& peer, const std::string& kind, const std::string& text,
                                            WebClock::time_point now) {
  const std::string key = peer + " " + kind;
  auto it = entries_.find(key);
  if (it != entries_.end() && now - it->second.logged < kRefusalQuiet) {
    ++it->second.quiet;
    return std::nullopt;
  }
  long quiet = 0;
  if (it != entries_.end()) {
    quiet = it->second.quiet;
    it->second = {now, 0};
  } else {
    if (entries_.size() >= kMaxRefusalEntries) {
      std::erase_if(entries_, [&](const auto& e) { return now - e.second.logged >= kRefusalQuiet; });
      if (entries_.size() >= kMaxRefusalEntries) entries_.clear();
    }
    entries_[key] = {now, 0};
  }
  return "web: refused " + peer + ": " + text +
         (quiet ? " (" + std::to_string(quiet) + " more like it in the minute before)" : std::string());
}

TokenFile LoadToken(const std::string& path) {
  TokenFile out;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    out.problem = "the token file " + path + " cannot be read: " + std::strerror(errno) +
                  (errno == ENOENT ? " (make one with: poledrvd new-token)" : "");
    return out;
  }
  struct stat st {};
  std::string text;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    out.problem = "the token file " + path + " is not a regular file";
  } else if (st.st_mode & (S_IROTH | S_IWOTH)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    out.problem = "the token file " + path + " may be read or written by anyone (mode " + mode +
                  "), so it is not used: chmod 0640 " + path;
  } else if (st.st_size > off_t(kMaxTokenFileBytes)) {
    out.problem = "the token file " + path + " is too large to hold a token";
  } else {
    text.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    text.resize(got);
  }
  close(fd);
  if (!out.problem.empty()) return out;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  if (text.size() < kMinTokenLength) {
    out.problem = "the token in " + path + " has fewer than " + std::to_string(kMinTokenLength) +
                  " characters, so it is not used (make one with: poledrvd new-token)";
    return out;
  }
  // It goes into headers and subprotocol names: letters, digits, - _ . ~ only.
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' && c != '~') {
      out.problem = "the token in " + path + " has characters other than letters, digits and - _ . ~";
      return out;
    }
  }
  out.token = std::move(text);
  return out;
}

void WriteNewToken(const std::string& path, const std::string& group) {
  unsigned char bytes[kTokenBytes];
  Random(bytes, sizeof bytes);
  const std::string token = Hex(bytes, sizeof bytes) + "\n";
  const std::string temporary = path + ".new";
  const auto fail = [&](const std::string& what) {
    const std::string why = what + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    throw std::runtime_error(why);
  };
  unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail("cannot make " + temporary);
  gid_t gid = gid_t(-1);
  if (!group.empty()) {
    ::group gr{}, *found = nullptr;
    char buffer[4096];
    if (getgrnam_r(group.c_str(), &gr, buffer, sizeof buffer, &found) == 0 && found) gid = found->gr_gid;
  }
  bool ok = (gid == gid_t(-1) || fchown(fd, uid_t(-1), gid) == 0) && fchmod(fd, 0640) == 0;
  ok = ok && write(fd, token.data(), token.size()) == ssize_t(token.size()) && fsync(fd) == 0;
  const int saved = errno;
  close(fd);
  errno = saved;
  if (!ok) fail("cannot write " + temporary);
  if (rename(temporary.c_str(), path.c_str()) != 0) fail("cannot put the token in place as " + path);
}

}  // namespace poledrvd
