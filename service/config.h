// The display service's settings, as poledrvd.conf(5) describes them: read
// from a TOML file with every key checked, so that a typo stops the start
// with the place and the reason instead of being ignored.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace poledrvd {

struct DisplayConfig {
  std::string name;  // the device name of the registry entry
  int claimTimeoutMs = 1000;
  int characterSet = 0;  // 0: the service chooses
  std::vector<std::string> idleRows;
  int idleBrightness = 100;
  std::string timeFormat = "%H:%M";
  std::string dateFormat = "%Y-%m-%d";
  bool operator==(const DisplayConfig&) const = default;
};

// The web side: HTTP and WebSocket for browsers and programs that hold
// the installation's token (docs/service-security.md).
struct WebConfig {
  bool enabled = false;  // a [web] table is in the file
  std::vector<std::string> listen = {"127.0.0.1", "::1"};
  bool listenSet = false;  // listen was written: every address must bind
  int port = 8017;
  std::vector<std::string> allowedOrigins;  // normalized: scheme://host[:port], lower case
  std::vector<std::string> hostNames;       // lower case
  std::string tokenFile = "/etc/poledrv/web-token";
  std::string tlsCertificate, tlsKey;
  bool allowRemoteWithoutTls = false;
  std::string root = "/usr/share/poledrv-service/web";
  size_t maxHeaderBytes = 8192;
  int maxConnectionsPerPeer = 16;
  int maxMessagesPerSecond = 50;
  int httpPriority = 50;             // of the sessions the HTTP routes hold
  std::string hwProxyDisplay;        // empty: the first display
  bool operator==(const WebConfig&) const = default;
};

struct Config {
  std::string socketPath = "/run/poledrv/poledrvd.sock";
  std::string socketGroup = "poledrv";
  unsigned socketMode = 0660;
  int rotationSeconds = 10;
  int retrySeconds = 5;
  int maxClients = 64;
  int maxSessionsPerClient = 8;
  size_t maxRequestBytes = 65536;
  size_t maxQueuedEvents = 256;
  int maxBadRequests = 16;
  std::vector<DisplayConfig> displays;
  WebConfig web;
};

// What is wrong with a configuration, with "file:line:column: reason" (or
// "file: reason" when no place can be named) as what().
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The configuration in `path`; throws ConfigError.
Config LoadConfig(const std::string& path);
// The same from text, `path` naming it in errors.
Config ParseConfig(const std::string& text, const std::string& path);

// `origin` as browsers send it in Origin (lower case, no default port, no
// path); empty when it is no http or https origin.
std::string NormalizeOrigin(const std::string& origin);

// The idle row `pattern` with {time} and {date} written for `now` (seconds
// since the epoch, local time), {{ and }} as braces.
std::string ExpandIdleRow(const std::string& pattern, const DisplayConfig& display, long long now);

}  // namespace poledrvd
