// Network port addresses: parsing the mapping's URL, looking the host up and
// connecting, each within the caller's deadline.
#include "serial/net_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "sys/text.h"

namespace host {

namespace {

// A peer that stops acknowledging (a host switched off, a cable pulled) is
// given up by the system after this long of unacknowledged output, and an
// idle connection is checked after kKeepIdleS + kKeepCount * kKeepIntervalS.
constexpr int kUnacknowledgedMs = 10000;
constexpr int kKeepIdleS = 5;
constexpr int kKeepIntervalS = 2;
constexpr int kKeepCount = 3;

bool NameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

bool Ipv6Character(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }

// A name lookup in flight, on a thread of its own: the system's resolver
// may take far longer than any caller waits. A lookup that outlives its
// caller's deadline stays here and is taken up by the next caller asking
// for the same name, so that a name that never resolves costs one lookup at
// a time, not one per attempt. The thread holds the lookup until it ends.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int status = 0;
  std::vector<sockaddr_storage> addresses;
};

std::mutex lookupsMutex;
// Never destroyed: a lookup may still run while the process ends.
auto* const lookups = new std::map<std::string, std::shared_ptr<Lookup>>;

void TakeAddresses(const addrinfo* list, std::vector<sockaddr_storage>* out) {
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    sockaddr_storage s{};
    std::memcpy(&s, a->ai_addr, a->ai_addrlen);
    out->push_back(s);
  }
}

void RunLookup(std::shared_ptr<Lookup> lookup, std::string host, std::string service) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  std::vector<sockaddr_storage> addresses;
  TakeAddresses(list, &addresses);
  if (list != nullptr) ::freeaddrinfo(list);
  std::lock_guard lock(lookup->mutex);
  lookup->status = status;
  lookup->addresses = std::move(addresses);
  lookup->finished = true;
  lookup->done.notify_all();
}

std::string ErrnoText(int error) { return std::strerror(error); }

// The addresses of the host, numeric ones at once, names within the deadline.
LONG Resolve(const NetAddress& address, Deadline deadline, std::vector<sockaddr_storage>* out, std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  const std::string service = std::to_string(address.port);
  addrinfo* numeric = nullptr;
  if (::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &numeric) == 0) {
    TakeAddresses(numeric, out);
    ::freeaddrinfo(numeric);
    return ERROR_SUCCESS;
  }

  const std::string key = address.host + '\n' + service;
  std::shared_ptr<Lookup> lookup;
  {
    std::lock_guard lock(lookupsMutex);
    auto found = lookups->find(key);
    if (found != lookups->end()) {
      lookup = found->second;
    } else {
      lookup = std::make_shared<Lookup>();
      try {
        std::thread(RunLookup, lookup, address.host, service).detach();
      } catch (const std::system_error&) {
        *why = "cannot look up " + address.host + ": no thread for the lookup";
        return ERROR_BAD_NET_NAME;
      }
      (*lookups)[key] = lookup;
    }
  }
  int status = 0;
  {
    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
      *why = "the name " + address.host + " was not looked up in time";
      return ERROR_BAD_NET_NAME;
    }
    status = lookup->status;
    *out = lookup->addresses;
  }
  {
    std::lock_guard lock(lookupsMutex);
    auto found = lookups->find(key);
    if (found != lookups->end() && found->second == lookup) lookups->erase(found);
  }
  if (status != 0) {
    *why = "cannot look up " + address.host + ": " + ::gai_strerror(status);
    return ERROR_BAD_NET_NAME;
  }
  return out->empty() ? ERROR_BAD_NET_NAME : ERROR_SUCCESS;
}

void Tune(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedMs, sizeof kUnacknowledgedMs);
}

LONG FromConnectErrno(int error) {
  switch (error) {
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_HOST_UNREACHABLE;
  }
}

}  // namespace

std::string NetAddress::Text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ParseNetAddress(std::string_view text, NetAddress* address, std::string* why) {
  auto fail = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos) return fail("not a network port (rfc2217://HOST:PORT or tcp://HOST:PORT)");
  const std::string_view scheme = text.substr(0, colon);
  NetAddress result;
  if (SameText(scheme, "rfc2217")) {
    result.scheme = NetScheme::Rfc2217;
  } else if (SameText(scheme, "tcp")) {
    result.scheme = NetScheme::RawTcp;
  } else {
    return fail("unknown kind of network port \"" + std::string(scheme) + "\" (rfc2217 or tcp)");
  }
  std::string_view rest = text.substr(colon + 3);
  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return fail("an IPv6 address needs its closing ]");
    host = rest.substr(1, close - 1);
    if (host.empty() || !std::all_of(host.begin(), host.end(), Ipv6Character)) return fail("not an IPv6 address");
    rest.remove_prefix(close + 1);
    if (rest.empty() || rest.front() != ':') return fail("the port number is missing (HOST:PORT)");
  } else {
    const size_t sep = rest.find(':');
    if (sep == std::string_view::npos) return fail("the port number is missing (HOST:PORT)");
    host = rest.substr(0, sep);
    if (host.empty()) return fail("the host is missing (HOST:PORT)");
    if (!std::all_of(host.begin(), host.end(), NameCharacter)) {
      return fail("the host may hold letters, digits, '-', '.' and '_' only");
    }
    rest.remove_prefix(sep);
  }
  rest.remove_prefix(1);  // the ':'
  if (rest.empty() || rest.size() > 5 || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fail("the port must be a number from 1 to 65535, with nothing after it");
  }
  int port = 0;
  for (char c : rest) port = port * 10 + (c - '0');
  if (port < 1 || port > 65535) return fail("the port must be a number from 1 to 65535");
  result.host = std::string(host);
  result.port = port;
  *address = std::move(result);
  return true;
}

int ConnectWithin(const NetAddress& address, Deadline deadline, LONG* rc, std::string* why) {
  std::vector<sockaddr_storage> candidates;
  *rc = Resolve(address, deadline, &candidates, why);
  if (*rc != ERROR_SUCCESS) {
    if (why->empty()) *why = "cannot look up " + address.host;
    return -1;
  }
  *rc = ERROR_HOST_UNREACHABLE;
  *why = address.Text() + ": no address to connect to";
  bool first = true;
  for (const sockaddr_storage& candidate : candidates) {
    const socklen_t length =
        candidate.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : static_cast<socklen_t>(sizeof(sockaddr_in));
    const int fd = ::socket(candidate.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&candidate), length) != 0) {
      error = errno;
      while (error == EINPROGRESS || error == EINTR) {
        pollfd p{fd, POLLOUT, 0};
        const int left = MillisecondsLeft(deadline);
        const int ready = left == 0 ? 0 : ::poll(&p, 1, left);
        if (ready > 0) {
          socklen_t size = sizeof error;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        } else if (ready == 0) {
          error = ETIMEDOUT;
        } else if (errno != EINTR) {
          error = errno;
        }
      }
    }
    if (error == 0) {
      Tune(fd);
      return fd;
    }
    ::close(fd);
    // The first address's reason is the one to tell, unless a later one got
    // further (refused says the host is there).
    if (first || error == ECONNREFUSED) {
      *rc = FromConnectErrno(error);
      *why = address.Text() + ": " +
             (error == ETIMEDOUT ? std::string("the server did not accept the connection in time")
                                 : error == ECONNREFUSED ? std::string("connection refused (nothing listens there)")
                                                         : ErrnoText(error));
      if (*rc == ERROR_SEM_TIMEOUT) *rc = ERROR_HOST_UNREACHABLE;
    }
    first = false;
    if (MillisecondsLeft(deadline) == 0) break;
  }
  return -1;
}

}  // namespace host
