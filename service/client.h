// A connected client as the service sees it, whatever carries its messages:
// the Unix socket today, a WebSocket beside it later. The transport reads
// whole messages and hands each to Service::HandleMessage; the service
// answers and sends events through Send. Everything here runs on the event
// loop.
#pragma once

#include <string>

namespace poledrvd {

class Client {
 public:
  virtual ~Client() = default;
  // Queues one message (a JSON text, without the line end). False when the
  // client is already as far behind as its limit allows: the message is
  // not queued, and the service then cuts the client off.
  virtual bool Send(std::string message) = 0;
  // Ends the connection once what is queued is written (or at once when
  // the client does not read); `why` goes to the log.
  virtual void Close(const std::string& why) = 0;
  // Who is at the other end, for the log and `status` ("pid 4711 uid 1000
  // (till) gid 1000 (till)").
  virtual std::string Peer() const = 0;
};

}  // namespace poledrvd
