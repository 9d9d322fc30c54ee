// The web transport: HTTP and WebSocket on Boost.Beast over the service's
// event loop, on loopback by default, with TLS (OpenSSL) when configured.
// Each connection reads a request's headers within the header limit, goes
// through the access policy (web_access.h), reads the body within the
// request limit, and is answered by the routes (web_routes.h); a WebSocket
// handshake turns it into one more Client of the service, speaking the
// protocol of the Unix socket. Everything runs on the loop's thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "service.h"

namespace poledrvd {

struct WebShared;

class WebServer {
 public:
  WebServer(boost::asio::io_context& loop, Service& service, const Config& config);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds every address of `listen`; throws std::runtime_error with the
  // reason when one cannot be bound (the default ::1 is skipped where the
  // system has no IPv6).
  void Start();
  // Stops listening and closes every connection.
  void Stop();
  // Origins, host names, the token and the limits take effect at once;
  // the addresses, the port and TLS at the next start.
  void Reload(const Config& config);
  // The port listened on (the system's choice when the setting is 0).
  unsigned short Port() const;
  // "http://127.0.0.1:8017" for each address listened on.
  std::vector<std::string> Urls() const;

 private:
  std::shared_ptr<WebShared> shared_;
};

}  // namespace poledrvd
