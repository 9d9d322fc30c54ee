// The Unix-socket transport: a listening socket (made here, or handed over
// by systemd) and one connection object per client, which frames messages
// by line, bounds what it reads and what waits to be written, and names
// its peer by the kernel's credentials (SO_PEERCRED), never by what the
// peer says of itself.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>

#include "service.h"

namespace poledrvd {

class UnixListener {
 public:
  // Listens on `fd` when it is 0 or more (a socket systemd passed), else
  // makes the socket of the configuration: its folder if missing, a stale
  // socket file replaced, the group and mode set. Throws
  // std::runtime_error with the reason when it cannot.
  UnixListener(boost::asio::io_context& loop, Service& service, const Config& config, int fd);
  ~UnixListener();
  void Start();
  // Stops accepting; the connections stay until the service closes them.
  void Stop();
  const std::string& Path() const { return path_; }

 private:
  void Accept();

  boost::asio::io_context& loop_;
  Service& service_;
  boost::asio::local::stream_protocol::acceptor acceptor_;
  boost::asio::steady_timer pause_;
  std::string path_;
  bool ownsPath_ = false;
  size_t maxRequestBytes_, maxQueued_;
};

// "pid 4711 (poledisplay) uid 1000 (till) gid 1000 (till)" of a connected
// Unix socket; "unknown peer" when the kernel does not say.
std::string DescribePeer(int fd);

}  // namespace poledrvd
