// polesim's RFC 2217 server: one thread that accepts a client, opens the
// display's pseudo-terminal for it and carries the bytes both ways, with
// the Telnet framing and COM port control of the host layer's codec.
#include "rfc2217_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "line_rate.h"
#include "serial/telnet_codec.h"

namespace polesim {

namespace {

namespace tn = host::telnet;

// How often the display's power is looked at when nothing else happens.
constexpr int kSliceMs = 10;
// Bytes held for a side that does not take them: beyond this the other
// side is not read until it has caught up.
constexpr size_t kBacklog = 64 * 1024;
constexpr char kSignature[] = "polesim";

// Sends what the socket takes now; false when the peer is gone.
bool SendSome(int fd, std::vector<uint8_t>& pending) {
  size_t sent = 0;
  bool alive = true;
  while (sent < pending.size()) {
    const ssize_t n = ::send(fd, pending.data() + sent, pending.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      alive = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      break;
    }
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(sent));
  return alive;
}

// Sets the rate; false when the port does not take it. A pseudo-terminal
// always carries 8 data bits without parity, so of the line settings only
// the rate is applied; the others are kept and reported.
bool ApplyRate(int fd, uint32_t baud) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  for (const LineRate& r : kLineRates) {
    if (r.baud != baud) continue;
    ::cfsetispeed(&t, r.speed);
    ::cfsetospeed(&t, r.speed);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
  }
  return false;
}

// The rate the port runs at; `otherwise` when it cannot be read.
uint32_t ReadRate(int fd, uint32_t otherwise) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return otherwise;
  const uint32_t baud = BaudOf(::cfgetospeed(&t));
  return baud != 0 ? baud : otherwise;
}

// A refused client learns why, as serial servers tell it, and is let go.
void Refuse(int fd, const std::string& why) {
  const std::string text = why + "\r\n";
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

// One connected client and the display's port opened for it.
class Session final : private tn::Events {
 public:
  // `line` receives the line settings as each command changes them, under
  // `lineMutex`, before the answer goes out.
  Session(int client, int device, PtyDisplay& display, Rfc2217Server::Line& line, std::mutex& lineMutex)
      : client_(client), device_(device), display_(display), sharedLine_(line), lineMutex_(lineMutex) {
    const int on = 1;
    ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    options_.Ask(tn::WILL, tn::kBinary, toClient_);
    options_.Ask(tn::DO, tn::kBinary, toClient_);
    options_.Ask(tn::DO, tn::kComPortOption, toClient_);
    // The port starts at the server's own rate, as a serial server opens
    // its device at its configured line.
    ApplyRate(device_, line_.baud);
    line_.baud = ReadRate(device_, line_.baud);
    Share();
  }
  ~Session() {
    ::close(client_);
    ::close(device_);
  }

  // What the next wait is for.
  void Events(pollfd* client, pollfd* device) const {
    // A client is read while both of its queues have room: what it sends
    // goes to the device, and its requests are answered.
    const bool room = toDevice_.size() < kBacklog && toClient_.size() < kBacklog;
    *client = {client_, static_cast<short>((room ? POLLIN : 0) |
                                           (!toClient_.empty() && !suspended_ ? POLLOUT : 0)),
               0};
    *device = {device_, static_cast<short>((toClient_.size() < kBacklog ? POLLIN : 0) |
                                           (!toDevice_.empty() ? POLLOUT : 0)),
               0};
  }

  // One round of work; false when the session is over.
  bool Serve(const pollfd& client, const pollfd& device) {
    uint8_t buffer[4096];
    if ((client.events & POLLIN) && (client.revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
      // A client that breaks the framing is not served further.
      if (n > 0 && !decoder_.Feed(buffer, static_cast<size_t>(n), *this)) return false;
    }
    if ((device.events & POLLIN) && (device.revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(device_, buffer, sizeof buffer);
      if (n > 0) {
        tn::AppendData(toClient_, buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The display was unplugged: its port is gone, and so is the
        // connection, as a serial server drops it.
        return false;
      }
    }
    size_t written = 0;
    while (written < toDevice_.size()) {
      const ssize_t n = ::write(device_, toDevice_.data() + written, toDevice_.size() - written);
      if (n > 0) {
        written += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n < 0 && errno != EAGAIN) return false;
        break;
      }
    }
    toDevice_.erase(toDevice_.begin(), toDevice_.begin() + static_cast<std::ptrdiff_t>(written));
    NotifyModemState(false);
    return suspended_ || SendSome(client_, toClient_);
  }

 private:
  uint8_t ModemState() const {
    return display_.Powered() ? (tn::kModemDsr | tn::kModemCts | tn::kModemCarrier) : 0;
  }

  // Tells the client the lines when one in its mask changed (or, asked or
  // at the start, at once).
  void NotifyModemState(bool now) {
    const uint8_t state = ModemState();
    const uint8_t changed = state ^ lastModem_;
    if (!options_.Peers(tn::kComPortOption)) return;
    if (!now && (changed & modemMask_) == 0) {
      lastModem_ = state;
      return;
    }
    uint8_t deltas = 0;
    if (changed & tn::kModemCts) deltas |= 0x01;
    if (changed & tn::kModemDsr) deltas |= 0x02;
    if (changed & tn::kModemCarrier) deltas |= 0x08;
    lastModem_ = state;
    tn::AppendComPort(toClient_, tn::kNotifyModemState + tn::kServerOffset,
                      static_cast<uint8_t>((state | (now ? 0 : deltas)) & (now ? 0xFF : modemMask_)));
  }

  void OnData(const uint8_t* data, size_t count) override { toDevice_.insert(toDevice_.end(), data, data + count); }

  void OnOption(uint8_t verb, uint8_t option) override {
    const bool before = options_.Peers(tn::kComPortOption);
    options_.Take(verb, option, toClient_);
    // A client that takes up COM port control learns the lines at once.
    if (!before && options_.Peers(tn::kComPortOption)) NotifyModemState(true);
  }

  void Answer(uint8_t command, uint8_t value) { tn::AppendComPort(toClient_, command + tn::kServerOffset, value); }

  void OnSubnegotiation(const uint8_t* body, size_t count) override {
    if (count < 2 || body[0] != tn::kComPortOption || !options_.Peers(tn::kComPortOption)) return;
    const uint8_t command = body[1];
    const uint8_t* value = body + 2;
    const size_t size = count - 2;
    const uint8_t v = size > 0 ? value[0] : 0;
    switch (command) {
      case tn::kSignature:
        if (size == 0) {
          tn::AppendComPort(toClient_, tn::kSignature + tn::kServerOffset,
                            reinterpret_cast<const uint8_t*>(kSignature), sizeof kSignature - 1);
        }
        break;
      case tn::kSetBaudRate:
        if (size < 4) return;
        // 0 only asks; a rate the port does not take leaves it as it was.
        if (tn::BaudRateOf(value) != 0) ApplyRate(device_, tn::BaudRateOf(value));
        line_.baud = ReadRate(device_, line_.baud);
        tn::AppendBaudRate(toClient_, tn::kSetBaudRate + tn::kServerOffset, line_.baud);
        break;
      case tn::kSetDataSize:
        if (v >= 5 && v <= 8) line_.dataSize = v;
        Answer(command, line_.dataSize);
        break;
      case tn::kSetParity:
        if (v >= tn::kParityNone && v <= tn::kParitySpace) line_.parity = v;
        Answer(command, line_.parity);
        break;
      case tn::kSetStopSize:
        if (v >= tn::kStopOne && v <= tn::kStopOneAndHalf) line_.stopSize = v;
        Answer(command, line_.stopSize);
        break;
      case tn::kSetControl:
        // Outbound flow control is asked for with 0 and set with 1 to 3;
        // the other values ask for or set break, DTR, RTS and inbound flow
        // control, which the simulated line keeps as they are asked.
        if (v >= tn::kControlNoFlow && v <= tn::kControlHardware) line_.flow = v;
        Answer(command, v == 0 ? line_.flow : v == 4 ? 6 : v == 7 ? 8 : v == 10 ? 11 : v == 13 ? 14 : v);
        break;
      case tn::kNotifyModemState:
        NotifyModemState(true);
        break;
      case tn::kFlowControlSuspend:
        suspended_ = true;
        break;
      case tn::kFlowControlResume:
        suspended_ = false;
        break;
      case tn::kSetLineStateMask:
        Answer(command, v);
        break;
      case tn::kSetModemStateMask:
        modemMask_ = v;
        Answer(command, v);
        break;
      case tn::kPurgeData:
        if (v == tn::kPurgeReceive || v == tn::kPurgeBoth) ::tcflush(device_, TCIFLUSH);
        if (v == tn::kPurgeTransmit || v == tn::kPurgeBoth) {
          ::tcflush(device_, TCOFLUSH);
          toDevice_.clear();
        }
        Answer(command, v);
        break;
      default:
        break;
    }
    Share();
  }

  void Share() {
    std::lock_guard lock(lineMutex_);
    sharedLine_ = line_;
  }

  const int client_;
  const int device_;
  PtyDisplay& display_;
  Rfc2217Server::Line& sharedLine_;
  std::mutex& lineMutex_;
  tn::Decoder decoder_;
  tn::Options options_{{tn::kBinary, tn::kSuppressGoAhead}, {tn::kBinary, tn::kComPortOption, tn::kSuppressGoAhead}};
  std::vector<uint8_t> toClient_;
  std::vector<uint8_t> toDevice_;
  Rfc2217Server::Line line_;
  uint8_t modemMask_ = 0xFF;
  uint8_t lastModem_ = 0;
  bool suspended_ = false;
};

// The display's port opened as a host opens a COM port: raw, exclusively.
int OpenDevice(const std::string& path, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = "Device open failure: " + std::string(std::strerror(errno));
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    *why = "Port already in use";
    return -1;
  }
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

}  // namespace

Rfc2217Server::Rfc2217Server(PtyDisplay& display, int port) : display_(display) {
  if (port < 0 || port > 65535) throw std::runtime_error("the port must be 0 to 65535");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error(std::string("cannot make a socket: ") + std::strerror(errno));
  // A restarted server takes its port again while connections of the last
  // one are still winding down.
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string why = std::strerror(errno);
    ::close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Run(); });
}

Rfc2217Server::~Rfc2217Server() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

Rfc2217Server::Line Rfc2217Server::LastLine() const {
  std::lock_guard lock(lineMutex_);
  return line_;
}

std::string Rfc2217Server::Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

void Rfc2217Server::Run() {
  std::unique_ptr<Session> session;
  while (!stop_) {
    pollfd fds[3] = {{listener_, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
    if (session) session->Events(&fds[1], &fds[2]);
    ::poll(fds, session ? 3 : 1, kSliceMs);
    if (fds[0].revents & POLLIN) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client >= 0) {
        std::string why;
        const int device = session ? -1 : OpenDevice(display_.DevicePath(), &why);
        if (session) {
          Refuse(client, "Port already in use");
        } else if (device < 0) {
          Refuse(client, why);
        } else {
          session = std::make_unique<Session>(client, device, display_, line_, lineMutex_);
        }
      }
    }
    if (session && !session->Serve(fds[1], fds[2])) session.reset();
  }
}

}  // namespace polesim
