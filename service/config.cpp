// Reading poledrvd.conf: toml++ parses, this file checks each key against
// what the service knows and turns every fault into "file:line:column:
// reason". Ranges are the ones poledrvd.conf(5) gives, with their reasons.
#include "config.h"

#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include <boost/asio/ip/address.hpp>
#include <toml++/toml.h>

namespace poledrvd {
namespace {

// More displays than a till has serial ports is a typo, not a shop.
constexpr size_t kMaxDisplays = 256;
// Lists of origins, host names and addresses longer than this are no
// shop's: a generated list gone wrong.
constexpr size_t kMaxListEntries = 64;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Place(const std::string& path, const toml::source_region& where) {
  if (where.begin.line == 0) return path + ": ";
  return path + ":" + std::to_string(where.begin.line) + ":" + std::to_string(where.begin.column) + ": ";
}

class Reader {
 public:
  explicit Reader(const std::string& path) : path_(path) {}

  [[noreturn]] void Fail(const toml::source_region& where, const std::string& why) const {
    throw ConfigError(Place(path_, where) + why);
  }

  // Keys of `table` outside `known` are faults: a misspelt key would
  // otherwise leave its setting at the default without a word.
  void OnlyKnown(const toml::table& table, const std::string& where, const std::set<std::string>& known) const {
    for (auto&& [key, node] : table) {
      if (!known.count(std::string(key.str()))) {
        Fail(key.source(), "unknown key \"" + std::string(key.str()) + "\" in " + where);
      }
    }
  }

  void Integer(const toml::table& table, const char* key, long long low, long long high, const std::string& unit,
               auto* out) const {
    const toml::node* node = table.get(key);
    if (!node) return;
    const auto value = node->value<int64_t>();
    if (!node->is_integer() || !value || *value < low || *value > high) {
      Fail(node->source(), std::string(key) + " must be " + unit + " from " + std::to_string(low) + " to " +
                               std::to_string(high));
    }
    *out = static_cast<std::remove_reference_t<decltype(*out)>>(*value);
  }

  void String(const toml::table& table, const char* key, std::string* out) const {
    const toml::node* node = table.get(key);
    if (!node) return;
    if (!node->is_string()) Fail(node->source(), std::string(key) + " must be a string in double quotes");
    *out = *node->value<std::string>();
  }

  void Bool(const toml::table& table, const char* key, bool* out) const {
    const toml::node* node = table.get(key);
    if (!node) return;
    if (!node->is_boolean()) Fail(node->source(), std::string(key) + " must be true or false");
    *out = *node->value<bool>();
  }

  // A list of strings, each handed to `check`, which answers the value to
  // keep or throws the reason as a std::string.
  template <class Check>
  bool Strings(const toml::table& table, const char* key, std::vector<std::string>* out, Check check) const {
    const toml::node* node = table.get(key);
    if (!node) return false;
    const toml::array* list = node->as_array();
    if (!list) Fail(node->source(), std::string(key) + " must be a list of strings in brackets");
    if (list->size() > kMaxListEntries) {
      Fail(node->source(), std::string(key) + " has more than " + std::to_string(kMaxListEntries) + " entries");
    }
    out->clear();
    for (const toml::node& entry : *list) {
      if (!entry.is_string()) Fail(entry.source(), std::string(key) + " must be a list of strings in brackets");
      try {
        out->push_back(check(entry.as_string()->get()));
      } catch (const std::string& why) {
        Fail(entry.source(), why);
      }
    }
    return true;
  }

 private:
  const std::string& path_;
};

void ReadService(const Reader& r, const toml::table& t, Config* c) {
  r.OnlyKnown(t, "[service]",
              {"socket", "socket_group", "socket_mode", "rotation", "retry", "max_clients", "max_sessions_per_client",
               "max_request_bytes", "max_queued_events", "max_bad_requests"});
  r.String(t, "socket", &c->socketPath);
  if (const toml::node* node = t.get("socket"); node && (c->socketPath.empty() || c->socketPath[0] != '/')) {
    r.Fail(node->source(), "socket must be an absolute path");
  }
  r.String(t, "socket_group", &c->socketGroup);
  if (const toml::node* node = t.get("socket_mode")) {
    std::string text;
    r.String(t, "socket_mode", &text);
    size_t used = 0;
    unsigned long mode = 0;
    try {
      mode = std::stoul(text, &used, 8);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != text.size() || text.empty() || mode > 0777) {
      r.Fail(node->source(), "socket_mode must be an octal mode in quotes, such as \"0660\"");
    }
    c->socketMode = static_cast<unsigned>(mode);
  }
  r.Integer(t, "rotation", 1, 3600, "a number of seconds", &c->rotationSeconds);
  r.Integer(t, "retry", 1, 3600, "a number of seconds", &c->retrySeconds);
  r.Integer(t, "max_clients", 1, 10000, "a number", &c->maxClients);
  r.Integer(t, "max_sessions_per_client", 1, 1000, "a number", &c->maxSessionsPerClient);
  r.Integer(t, "max_request_bytes", 256, 16 << 20, "a number of bytes", &c->maxRequestBytes);
  r.Integer(t, "max_queued_events", 8, 100000, "a number", &c->maxQueuedEvents);
  r.Integer(t, "max_bad_requests", 1, 10000, "a number", &c->maxBadRequests);
}

void ReadWeb(const Reader& r, const toml::table& t, WebConfig* w) {
  r.OnlyKnown(t, "[web]",
              {"listen", "port", "allowed_origins", "host_names", "token_file", "tls_certificate", "tls_key",
               "allow_remote_without_tls", "root", "max_header_bytes", "max_connections_per_peer",
               "max_messages_per_second", "http_priority", "hw_proxy_display"});
  w->enabled = true;
  bool remote = false;
  w->listenSet = r.Strings(t, "listen", &w->listen, [&](const std::string& text) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(text, ec);
    if (ec) throw "listen takes addresses such as \"127.0.0.1\" or \"::1\", not \"" + text + "\"";
    if (!address.is_loopback()) remote = true;
    return address.to_string();
  });
  if (w->listenSet && w->listen.empty()) r.Fail(t.get("listen")->source(), "listen must name an address");
  // 0 lets the system choose, for tests; a program then reads the port
  // from the log.
  r.Integer(t, "port", 0, 65535, "a port number", &w->port);
  r.Strings(t, "allowed_origins", &w->allowedOrigins, [](std::string text) {
    if (text == "*") {
      throw std::string("allowed_origins cannot be \"*\": every web page could write on the display; "
                        "list the point-of-sale's origins, such as \"http://localhost:8080\"");
    }
    // A pasted address often ends in a slash; an origin never does.
    if (text.size() > 1 && text.back() == '/' && text.find("://") != std::string::npos &&
        text.find('/', text.find("://") + 3) == text.size() - 1) {
      text.pop_back();
    }
    const std::string origin = NormalizeOrigin(text);
    if (origin.empty()) {
      throw "allowed_origins takes origins: scheme, host and port, such as \"http://localhost:8080\", not \"" +
          text + "\"";
    }
    return origin;
  });
  r.Strings(t, "host_names", &w->hostNames, [](const std::string& text) {
    if (text.empty() || text.find_first_of(" /:@[]") != std::string::npos) {
      throw "host_names takes names or IPv4 addresses of this machine without a port, not \"" + text + "\"";
    }
    return Lower(text);
  });
  r.String(t, "token_file", &w->tokenFile);
  r.String(t, "tls_certificate", &w->tlsCertificate);
  r.String(t, "tls_key", &w->tlsKey);
  if (w->tlsCertificate.empty() != w->tlsKey.empty()) {
    r.Fail(t.get(w->tlsCertificate.empty() ? "tls_key" : "tls_certificate")->source(),
           "tls_certificate and tls_key go together: the certificate and its private key");
  }
  r.Bool(t, "allow_remote_without_tls", &w->allowRemoteWithoutTls);
  if (remote && w->tlsCertificate.empty() && !w->allowRemoteWithoutTls) {
    r.Fail(t.get("listen")->source(),
           "listen has an address other than loopback, which the shop's network reaches: set tls_certificate "
           "and tls_key, or allow_remote_without_tls = true to send the token and the text in the clear");
  }
  r.String(t, "root", &w->root);
  r.Integer(t, "max_header_bytes", 1024, 65536, "a number of bytes", &w->maxHeaderBytes);
  r.Integer(t, "max_connections_per_peer", 1, 10000, "a number", &w->maxConnectionsPerPeer);
  r.Integer(t, "max_messages_per_second", 1, 100000, "a number", &w->maxMessagesPerSecond);
  if (const toml::node* node = t.get("http_priority")) {
    const auto word = node->value<std::string>();
    if (node->is_string() && *word == "foreground") {
      w->httpPriority = 50;
    } else if (node->is_string() && *word == "background") {
      w->httpPriority = 10;
    } else {
      r.Integer(t, "http_priority", 0, 100, "\"foreground\", \"background\" or a number", &w->httpPriority);
    }
  }
  r.String(t, "hw_proxy_display", &w->hwProxyDisplay);
}

DisplayConfig ReadDisplay(const Reader& r, const toml::table& t) {
  DisplayConfig d;
  r.OnlyKnown(t, "[[display]]",
              {"name", "claim_timeout", "character_set", "idle_rows", "idle_brightness", "time_format", "date_format"});
  if (!t.get("name")) r.Fail(t.source(), "a [[display]] needs a name: the device name polecfg gave it");
  r.String(t, "name", &d.name);
  if (d.name.empty()) r.Fail(t.get("name")->source(), "name must not be empty");
  r.Integer(t, "claim_timeout", 0, 60000, "a number of milliseconds", &d.claimTimeoutMs);
  r.Integer(t, "character_set", 1, 65535, "a code page number", &d.characterSet);
  if (const toml::node* node = t.get("idle_rows")) {
    const toml::array* rows = node->as_array();
    if (!rows) r.Fail(node->source(), "idle_rows must be a list of strings, one a row");
    for (const toml::node& row : *rows) {
      if (!row.is_string()) r.Fail(row.source(), "idle_rows must be a list of strings, one a row");
      d.idleRows.push_back(*row.value<std::string>());
    }
  }
  r.Integer(t, "idle_brightness", 0, 100, "a percentage", &d.idleBrightness);
  r.String(t, "time_format", &d.timeFormat);
  r.String(t, "date_format", &d.dateFormat);
  return d;
}

}  // namespace

Config ParseConfig(const std::string& text, const std::string& path) {
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    throw ConfigError(Place(path, e.source()) + std::string(e.description()));
  }
  const Reader r(path);
  Config c;
  r.OnlyKnown(root, "the file", {"service", "display", "web"});
  if (const toml::node* node = root.get("service")) {
    if (!node->is_table()) r.Fail(node->source(), "service must be a table: [service]");
    ReadService(r, *node->as_table(), &c);
  }
  if (const toml::node* node = root.get("display")) {
    const toml::array* list = node->as_array();
    if (!list || !list->is_array_of_tables()) r.Fail(node->source(), "each display is a table of its own: [[display]]");
    std::set<std::string> names;
    for (const toml::node& entry : *list) {
      if (c.displays.size() == kMaxDisplays) {
        r.Fail(entry.source(), "more than " + std::to_string(kMaxDisplays) + " displays");
      }
      DisplayConfig d = ReadDisplay(r, *entry.as_table());
      if (!names.insert(d.name).second) {
        r.Fail(entry.as_table()->get("name")->source(), "the display \"" + d.name + "\" is named twice");
      }
      c.displays.push_back(std::move(d));
    }
  }
  if (const toml::node* node = root.get("web")) {
    if (!node->is_table()) r.Fail(node->source(), "web must be a table: [web]");
    ReadWeb(r, *node->as_table(), &c.web);
    if (!c.web.hwProxyDisplay.empty() &&
        std::none_of(c.displays.begin(), c.displays.end(),
                     [&](const DisplayConfig& d) { return d.name == c.web.hwProxyDisplay; })) {
      r.Fail(node->as_table()->get("hw_proxy_display")->source(),
             "hw_proxy_display names no [[display]] of this file: \"" + c.web.hwProxyDisplay + "\"");
    }
  }
  return c;
}

std::string NormalizeOrigin(const std::string& origin) {
  const std::string text = Lower(origin);
  std::string scheme;
  if (text.rfind("http://", 0) == 0) {
    scheme = "http";
  } else if (text.rfind("https://", 0) == 0) {
    scheme = "https";
  } else {
    return {};
  }
  const std::string rest = text.substr(scheme.size() + 3);
  std::string host, port;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) return {};
    host = rest.substr(0, close + 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return {};
      port = after.substr(1);
    }
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(host.substr(1, host.size() - 2), ec);
    if (ec) return {};
  } else {
    const size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
    if (host.empty()) return {};
    for (const char c : host) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return {};
    }
  }
  if (!port.empty() || rest.find(':', host.size()) != std::string::npos) {
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return {};
    const int number = std::stoi(port);
    if (number < 1 || number > 65535) return {};
    port = std::to_string(number);
    if ((scheme == "http" && number == 80) || (scheme == "https" && number == 443)) port.clear();
  }
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

Config LoadConfig(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError(path + ": cannot be read: " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw ConfigError(path + ": cannot be read: " + std::strerror(errno));
  return ParseConfig(text.str(), path);
}

std::string ExpandIdleRow(const std::string& pattern, const DisplayConfig& display, long long now) {
  const time_t t = static_cast<time_t>(now);
  tm local{};
  localtime_r(&t, &local);
  auto format = [&](const std::string& f) {
    char buffer[128];
    const size_t n = std::strftime(buffer, sizeof buffer, f.c_str(), &local);
    return std::string(buffer, n);
  };
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    if (pattern.compare(i, 2, "{{") == 0 || pattern.compare(i, 2, "}}") == 0) {
      out += pattern[i];
      i += 2;
    } else if (pattern.compare(i, 6, "{time}") == 0) {
      out += format(display.timeFormat);
      i += 6;
    } else if (pattern.compare(i, 6, "{date}") == 0) {
      out += format(display.dateFormat);
      i += 6;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

}  // namespace poledrvd
