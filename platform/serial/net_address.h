// Where a network port is: the Device text of its mapping
// ("rfc2217://HOST:PORT" or "tcp://HOST:PORT") taken apart, and a connection
// to it made within a deadline, name lookup included.
//
// Internal to the host layer.
#pragma once

#include <string>
#include <string_view>

#include "serial/serial_transport.h"

namespace host {

enum class NetScheme { Rfc2217, RawTcp };

struct NetAddress {
  NetScheme scheme = NetScheme::Rfc2217;
  std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
  int port = 0;      // 1..65535
  // "HOST:PORT" as messages name it ("[::1]:4001" for IPv6).
  std::string Text() const;
};

// False, with *why set, when the text is not "rfc2217://HOST:PORT" or
// "tcp://HOST:PORT" (scheme in any case; HOST a name of letters, digits,
// '-', '.' and '_', an IPv4 address, or an IPv6 address in brackets; PORT
// 1..65535; nothing after it).
bool ParseNetAddress(std::string_view text, NetAddress* address, std::string* why = nullptr);

// A connected, non-blocking TCP socket to the address, with small writes
// sent at once and a dead peer noticed by the system within seconds; -1 on
// failure with the error code returned in *rc and the reason in words in
// *why. Name lookup and connecting both end at the deadline.
int ConnectWithin(const NetAddress& address, Deadline deadline, LONG* rc, std::string* why);

}  // namespace host
