// The network transport: a COM port served by another machine's serial
// server, as an RFC 2217 client (Telnet with binary transmission and COM
// port control), or a raw TCP socket without line control.
//
// There is no thread of its own: whatever arrived is taken in whenever a
// caller asks anything of the port (the status monitor asks several times a
// second), so the modem-state notifications, the server's answers and a
// dropped connection are seen then. Callers come from several threads (the
// application, the window timers, the monitor); one lock guards the state,
// and no wait for the network holds it.
//
// A server may suspend the client's output (RFC 2217 flow control, as its
// port's buffer fills): nothing is sent then, not even a question, and
// writes take nothing until it resumes or their deadline passes.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "serial/net_address.h"
#include "serial/serial_namespace.h"
#include "serial/serial_transport.h"
#include "serial/telnet_codec.h"

namespace host {

namespace {

namespace tn = telnet;
using Clock = std::chrono::steady_clock;

// How long each step of opening may take: connecting (name lookup
// included), the Telnet negotiation, the answers to the COM port commands.
// A server on the local network answers within milliseconds; these leave
// room for a loaded machine without keeping a caller (the status monitor
// trying to reconnect) waiting long.
constexpr int kConnectMs = 3000;
constexpr int kNegotiationMs = 3000;
constexpr int kAnswerMs = 3000;
// A server that has said nothing for this long is asked for its baud rate,
// which it must answer within kProbeAnswerMs, or it counts as gone.
constexpr int kQuietBeforeAskingMs = 1000;
constexpr int kProbeAnswerMs = 3000;
// Received data waiting to be read (the largest queue SetupComm grants),
// and output not yet taken by the socket. Data arriving while the input is
// full is dropped and counted, as a tty's queue drops it: the socket is read
// on regardless, since the server's answers and a closed connection come
// behind the data.
constexpr size_t kInputLimit = 64 * 1024;
constexpr size_t kOutputLimit = 16 * 1024;
// A server speaks first: it offers its options at once, and one that
// cannot serve says why and hangs up. Nothing is sent until it has been
// quiet this long after its first bytes (or said nothing for
// kGreetingMs): a server that closes with our bytes unread resets the
// connection, and its message would be lost.
constexpr int kGreetingMs = 300;
constexpr int kGreetingSettledMs = 20;
// Data a server may send before it has agreed to COM port control: a short
// banner or message passes, a stream of something else is no such server.
constexpr size_t kStrayDataLimit = 4096;
// Replies to the server's requests waiting to be sent: a server that keeps
// asking while it takes nothing in is given up rather than followed.
constexpr size_t kReplyLimit = 64 * 1024;
// What one call takes in at most, so that a flooding server cannot keep a
// caller busy.
constexpr size_t kIntakeLimit = 256 * 1024;
// Waits look again this often, since another thread may have taken in what
// this one waits for.
constexpr int kSliceMs = 5;
// Kept of what a server sent before negotiating, for the message when it
// then closes or breaks off.
constexpr size_t kEarlyTextLimit = 160;

// The sooner of a step's own deadline (ms on from now) and the caller's.
Deadline StepDeadline(int ms, Deadline limit) {
  return std::min(Clock::now() + std::chrono::milliseconds(ms), limit);
}

// "within 3 s", "within 250 ms": the time a step had, as messages give it.
std::string Within(Deadline from, Deadline deadline) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - from).count();
  if (ms >= 1000 && ms % 1000 == 0) return "within " + std::to_string(ms / 1000) + " s";
  return "within " + std::to_string(ms < 0 ? 0 : ms) + " ms";
}

// Received bytes in order; taken from the front.
class ByteQueue {
 public:
  size_t size() const { return bytes_.size() - head_; }
  bool empty() const { return size() == 0; }
  void Append(const uint8_t* data, size_t count) { bytes_.insert(bytes_.end(), data, data + count); }
  size_t Take(uint8_t* out, size_t count) {
    const size_t n = std::min(count, size());
    std::memcpy(out, bytes_.data() + head_, n);
    head_ += n;
    if (head_ == bytes_.size()) {
      bytes_.clear();
      head_ = 0;
    } else if (head_ > 4096 && head_ * 2 > bytes_.size()) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    return n;
  }
  void Clear() {
    bytes_.clear();
    head_ = 0;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t head_ = 0;
};

// The answers a caller may wait for, one bit each.
enum Answer : unsigned {
  kAnswerBaud = 1u << 0,
  kAnswerDataSize = 1u << 1,
  kAnswerParity = 1u << 2,
  kAnswerStopSize = 1u << 3,
  kAnswerControl = 1u << 4,
  kAnswerPurge = 1u << 5,
};
constexpr unsigned kLineAnswers = kAnswerBaud | kAnswerDataSize | kAnswerParity | kAnswerStopSize;

const char* AnswerName(unsigned bit) {
  switch (bit) {
    case kAnswerBaud: return "baud rate";
    case kAnswerDataSize: return "data size";
    case kAnswerParity: return "parity";
    case kAnswerStopSize: return "stop size";
    case kAnswerControl: return "flow control";
    default: return "purge";
  }
}

uint8_t ParityCode(uint8_t parity) { return static_cast<uint8_t>(parity + tn::kParityNone); }
uint8_t StopCode(uint8_t stopBits) {
  return stopBits == TWOSTOPBITS ? tn::kStopTwo : stopBits == ONE5STOPBITS ? tn::kStopOneAndHalf : tn::kStopOne;
}

class NetworkTransport final : public SerialTransport, private tn::Events {
 public:
  NetworkTransport(int fd, NetAddress address)
      : fd_(fd), address_(std::move(address)), telnet_(address_.scheme == NetScheme::Rfc2217) {
    lastHeard_ = Clock::now();
  }
  ~NetworkTransport() override { ::close(fd_); }

  std::string Failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

  // Binary transmission both ways and COM port control, then flow control
  // off, both of the server's buffers purged, modem-state notifications on,
  // and the line settings in force read; all of it by `limit`.
  LONG Negotiate(Deadline limit) {
    const Deadline start = Clock::now();
    const Deadline deadline = StepDeadline(kNegotiationMs, limit);
    std::unique_lock lock(mutex_);
    holding_ = true;
    Await(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(kGreetingMs)), [this] {
      return heard_ && Clock::now() - lastHeard_ >= std::chrono::milliseconds(kGreetingSettledMs);
    });
    holding_ = false;
    if (failed_ != ERROR_SUCCESS) return failed_;
    options_.Ask(tn::WILL, tn::kBinary, out_);
    options_.Ask(tn::DO, tn::kBinary, out_);
    options_.Ask(tn::WILL, tn::kComPortOption, out_);
    Await(lock, deadline, [this] { return Agreed() || Refused(); });
    if (failed_ != ERROR_SUCCESS) return failed_;
    if (Refused()) {
      return Fail(ERROR_BAD_NET_RESP, options_.RefusedOurs(tn::kComPortOption)
                                          ? "the server refuses COM port control (RFC 2217); a port without it is "
                                            "mapped as tcp://HOST:PORT"
                                          : "the server refuses binary transmission");
    }
    if (!Agreed()) {
      std::string why = "the server accepted the connection but did not negotiate COM port control " +
                        Within(start, deadline);
      if (!early_.empty()) why += "; it sent \"" + tn::Printable(early_.data(), early_.size()) + "\"";
      return Fail(ERROR_SEM_TIMEOUT, why);
    }
    negotiated_ = true;
    awaited_ = kLineAnswers | kAnswerControl | kAnswerPurge;
    answered_ = 0;
    tn::AppendComPort(out_, tn::kSetControl, tn::kControlNoFlow);
    tn::AppendComPort(out_, tn::kPurgeData, tn::kPurgeBoth);
    tn::AppendComPort(out_, tn::kSetLineStateMask, 0);
    tn::AppendComPort(out_, tn::kSetModemStateMask, 0xFF);
    tn::AppendComPort(out_, tn::kNotifyModemState);
    tn::AppendBaudRate(out_, tn::kSetBaudRate, 0);
    tn::AppendComPort(out_, tn::kSetDataSize, 0);
    tn::AppendComPort(out_, tn::kSetParity, 0);
    tn::AppendComPort(out_, tn::kSetStopSize, 0);
    const LONG rc = AwaitAnswers(lock, StepDeadline(kAnswerMs, limit), "COM port commands");
    return rc == ERROR_SUCCESS ? rc : Fail(rc, lastProblem_);
  }

  LONG GetLine(CommState* state) override {
    std::lock_guard lock(mutex_);
    *state = line_;
    return ERROR_SUCCESS;
  }

  LONG SetLine(const CommState& state) override {
    if (state.BaudRate == 0 || state.ByteSize < 5 || state.ByteSize > 8 || state.Parity > SPACEPARITY ||
        state.StopBits > TWOSTOPBITS) {
      return ERROR_INVALID_PARAMETER;
    }
    std::unique_lock lock(mutex_);
    if (!telnet_) {
      // A raw socket has no line to set.
      line_ = state;
      return ERROR_SUCCESS;
    }
    if (failed_ != ERROR_SUCCESS) {
      SetCommLastError(failure_);
      return failed_;
    }
    answered_ &= ~kLineAnswers;
    awaited_ = kLineAnswers;
    tn::AppendBaudRate(out_, tn::kSetBaudRate, state.BaudRate);
    tn::AppendComPort(out_, tn::kSetDataSize, state.ByteSize);
    tn::AppendComPort(out_, tn::kSetParity, ParityCode(state.Parity));
    tn::AppendComPort(out_, tn::kSetStopSize, StopCode(state.StopBits));
    const LONG rc = AwaitAnswers(lock, StepDeadline(kAnswerMs, Deadline::max()), "line settings");
    if (rc != ERROR_SUCCESS) {
      SetCommLastError(failed_ != ERROR_SUCCESS ? failure_ : address_.Text() + ": " + lastProblem_);
      return rc;
    }
    std::string differs;
    if (line_.BaudRate != state.BaudRate) {
      differs = std::to_string(line_.BaudRate) + " baud instead of " + std::to_string(state.BaudRate);
    } else if (line_.ByteSize != state.ByteSize) {
      differs = std::to_string(line_.ByteSize) + " data bits instead of " + std::to_string(state.ByteSize);
    } else if (line_.Parity != state.Parity) {
      differs = "another parity than the one asked for";
    } else if (line_.StopBits != state.StopBits) {
      differs = "another number of stop bits than the one asked for";
    }
    if (!differs.empty()) {
      SetCommLastError(address_.Text() + ": the server runs the line at " + differs);
      return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
  }

  LONG Write(const uint8_t* data, DWORD count, DWORD* done, Deadline deadline) override {
    std::unique_lock lock(mutex_);
    *done = 0;
    for (;;) {
      Pump();
      // As a write to a tty that went away fails.
      if (failed_ != ERROR_SUCCESS) return *done > 0 ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
      // While the server holds our output, nothing more is taken, as a tty
      // held by flow control takes nothing: a byte counted as written is on
      // its way, and a write the server does not let go within its
      // deadline fails as one to a stalled line does.
      if (suspended_) {
        if (*done > 0) return ERROR_SUCCESS;
        const int left = MillisecondsLeft(deadline);
        if (left == 0) return ERROR_IO_PENDING;
        Pause(lock, POLLIN, left);
        continue;
      }
      while (*done < count && out_.size() + 2 <= kOutputLimit) {
        const uint8_t byte = data[(*done)++];
        if (telnet_) {
          tn::AppendData(out_, &byte, 1);
        } else {
          out_.push_back(byte);
        }
      }
      Send();
      if (*done == count) return ERROR_SUCCESS;
      const int left = MillisecondsLeft(deadline);
      if (left == 0) return *done > 0 ? ERROR_SUCCESS : ERROR_IO_PENDING;
      Pause(lock, POLLOUT, left);
    }
  }

  LONG Read(uint8_t* buffer, DWORD count, DWORD* done, Deadline deadline) override {
    std::unique_lock lock(mutex_);
    *done = 0;
    for (;;) {
      Pump();
      // What arrived before a connection dropped is still read.
      if (!in_.empty()) {
        *done = static_cast<DWORD>(in_.Take(buffer, count));
        return ERROR_SUCCESS;
      }
      if (failed_ != ERROR_SUCCESS) return ERROR_GEN_FAILURE;
      const int left = MillisecondsLeft(deadline);
      if (left == 0) return ERROR_IO_PENDING;
      Pause(lock, POLLIN, left);
    }
  }

  LONG Queues(ComStat* stat) override {
    std::lock_guard lock(mutex_);
    Pump();
    int unsent = 0;
    if (::ioctl(fd_, SIOCOUTQ, &unsent) != 0 || unsent < 0) unsent = 0;
    stat->cbInQue = static_cast<DWORD>(in_.size());
    stat->cbOutQue = static_cast<DWORD>(out_.size()) + static_cast<DWORD>(unsent);
    stat->cbInDropped = dropped_;
    return ERROR_SUCCESS;
  }

  LONG ModemLines(DWORD* status) override {
    std::lock_guard lock(mutex_);
    Pump();
    if (failed_ != ERROR_SUCCESS) return ERROR_DEVICE_NOT_CONNECTED;
    // A raw socket carries no lines: a connected one counts as a device
    // that is there and on.
    *status = telnet_ ? (modemState_ & (tn::kModemCts | tn::kModemDsr | tn::kModemRing | tn::kModemCarrier))
                      : (MS_CTS_ON | MS_DSR_ON);
    return ERROR_SUCCESS;
  }

  LONG StillThere() override {
    std::lock_guard lock(mutex_);
    Pump();
    if (failed_ == ERROR_SUCCESS && telnet_ && suspended_) {
      // Nothing can be asked while the server holds our output; a question
      // asked before waits with it, and its time starts when it can leave.
      if (probing_) probeSent_ = Clock::now();
    } else if (failed_ == ERROR_SUCCESS && telnet_) {
      const auto now = Clock::now();
      if (probing_ && lastHeard_ >= probeSent_) probing_ = false;
      if (probing_ && now - probeSent_ >= std::chrono::milliseconds(kProbeAnswerMs)) {
        Fail(ERROR_SEM_TIMEOUT, "the server stopped answering (no answer to a baud rate query within " +
                                    std::to_string(kProbeAnswerMs / 1000) + " s)");
      } else if (!probing_ && now - lastHeard_ >= std::chrono::milliseconds(kQuietBeforeAskingMs)) {
        // A request the server must answer; its answer is the rate in force.
        tn::AppendBaudRate(out_, tn::kSetBaudRate, 0);
        probing_ = true;
        probeSent_ = now;
        Send();
      }
    }
    if (failed_ == ERROR_SUCCESS) return ERROR_SUCCESS;
    SetCommLastError(failure_);
    return ERROR_DEVICE_NOT_CONNECTED;
  }

 private:
  // Everything below runs with mutex_ held.

  LONG Fail(LONG code, const std::string& why) {
    if (failed_ == ERROR_SUCCESS) {
      failed_ = code;
      failure_ = address_.Text() + ": " + why;
      ::shutdown(fd_, SHUT_RDWR);
    }
    return failed_;
  }

  // Sends what the socket takes now.
  void Send() {
    size_t sent = 0;
    while (failed_ == ERROR_SUCCESS && !suspended_ && !holding_ && sent < out_.size()) {
      const ssize_t n = ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        Fail(ERROR_NETNAME_DELETED, std::string("the connection was lost (") + std::strerror(errno) + ")");
      }
    }
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent));
  }

  // Sends what waits and takes in what arrived.
  void Pump() {
    Send();
    uint8_t buffer[4096];
    size_t taken = 0;
    while (failed_ == ERROR_SUCCESS && taken < kIntakeLimit) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        taken += static_cast<size_t>(n);
        lastHeard_ = Clock::now();
        heard_ = true;
        if (!telnet_) {
          Queue(buffer, static_cast<size_t>(n));
        } else if (!decoder_.Feed(buffer, static_cast<size_t>(n), *this)) {
          Fail(ERROR_BAD_NET_RESP, "the server broke the Telnet protocol: " + decoder_.Fault());
        } else if (!negotiated_ && stray_ > kStrayDataLimit) {
          Fail(ERROR_BAD_NET_RESP, "the server sent " + std::to_string(stray_) +
                                       " bytes of data instead of negotiating COM port control: \"" +
                                       tn::Printable(early_.data(), early_.size()) + "\"");
        }
      } else if (n == 0) {
        std::string why = "the server closed the connection";
        if (!negotiated_ && !early_.empty()) why += ": \"" + tn::Printable(early_.data(), early_.size()) + "\"";
        Fail(ERROR_NETNAME_DELETED, why);
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      } else {
        std::string why = std::string("the connection was lost (") + std::strerror(errno) + ")";
        if (!negotiated_ && !early_.empty()) why += ": \"" + tn::Printable(early_.data(), early_.size()) + "\"";
        Fail(ERROR_NETNAME_DELETED, why);
      }
    }
    // Replies to what came in.
    Send();
    if (out_.size() > kOutputLimit + kReplyLimit) {
      Fail(ERROR_BAD_NET_RESP, "the server keeps sending requests but takes nothing in");
    }
  }

  // Waits, without the lock, until the socket is ready or a slice has
  // passed.
  void Pause(std::unique_lock<std::mutex>& lock, short events, int leftMs) {
    if (!out_.empty() && !suspended_ && !holding_) events |= POLLOUT;
    lock.unlock();
    pollfd p{fd_, events, 0};
    ::poll(&p, 1, std::min(leftMs, kSliceMs));
    lock.lock();
  }

  template <class Done>
  void Await(std::unique_lock<std::mutex>& lock, Deadline deadline, Done done) {
    for (;;) {
      Pump();
      if (failed_ != ERROR_SUCCESS || done()) return;
      const int left = MillisecondsLeft(deadline);
      if (left == 0) return;
      Pause(lock, POLLIN, left);
    }
  }

  LONG AwaitAnswers(std::unique_lock<std::mutex>& lock, Deadline deadline, const char* what) {
    const Deadline start = Clock::now();
    Await(lock, deadline, [this] { return (answered_ & awaited_) == awaited_; });
    if (failed_ != ERROR_SUCCESS) return failed_;
    const unsigned missing = awaited_ & ~answered_;
    awaited_ = 0;
    if (missing == 0) return ERROR_SUCCESS;
    std::string names;
    for (unsigned bit = 1; bit <= kAnswerPurge; bit <<= 1) {
      if (!(missing & bit)) continue;
      if (!names.empty()) names += ", ";
      names += AnswerName(bit);
    }
    lastProblem_ = std::string("the server did not answer the ") + what + " " + Within(start, deadline) +
                   " (no answer for: " + names + ")";
    return ERROR_SEM_TIMEOUT;
  }

  bool Agreed() const {
    return options_.Ours(tn::kBinary) && options_.Peers(tn::kBinary) && options_.Ours(tn::kComPortOption);
  }
  bool Refused() const {
    return options_.RefusedOurs(tn::kBinary) || options_.RefusedPeers(tn::kBinary) ||
           options_.RefusedOurs(tn::kComPortOption);
  }

  void OnOption(uint8_t verb, uint8_t option) override { options_.Take(verb, option, out_); }

  void OnData(const uint8_t* data, size_t count) override {
    if (!negotiated_) {
      stray_ += count;
      const size_t keep = std::min(count, kEarlyTextLimit - std::min(kEarlyTextLimit, early_.size()));
      early_.insert(early_.end(), data, data + keep);
    }
    Queue(data, count);
  }

  // Received data into the input, as far as it has room; the rest is
  // dropped and counted.
  void Queue(const uint8_t* data, size_t count) {
    const size_t room = kInputLimit - std::min(kInputLimit, in_.size());
    const size_t kept = std::min(room, count);
    in_.Append(data, kept);
    dropped_ += static_cast<DWORD>(count - kept);
  }

  void OnSubnegotiation(const uint8_t* body, size_t count) override {
    if (count < 2 || body[0] != tn::kComPortOption || body[1] < tn::kServerOffset) return;
    const uint8_t command = static_cast<uint8_t>(body[1] - tn::kServerOffset);
    const uint8_t* value = body + 2;
    const size_t size = count - 2;
    // Flow control and the signature come without a value (a value byte
    // after the flow commands is tolerated); every other answer has one.
    if (size == 0 && command != tn::kSignature && command != tn::kFlowControlSuspend &&
        command != tn::kFlowControlResume) {
      return;
    }
    switch (command) {
      case tn::kSetBaudRate:
        if (size < 4) return;
        line_.BaudRate = tn::BaudRateOf(value);
        answered_ |= kAnswerBaud;
        break;
      case tn::kSetDataSize:
        line_.ByteSize = value[0];
        answered_ |= kAnswerDataSize;
        break;
      case tn::kSetParity:
        if (value[0] >= tn::kParityNone && value[0] <= tn::kParitySpace) {
          line_.Parity = static_cast<uint8_t>(value[0] - tn::kParityNone);
        }
        answered_ |= kAnswerParity;
        break;
      case tn::kSetStopSize:
        line_.StopBits = value[0] == tn::kStopTwo ? TWOSTOPBITS
                         : value[0] == tn::kStopOneAndHalf ? ONE5STOPBITS
                                                           : ONESTOPBIT;
        answered_ |= kAnswerStopSize;
        break;
      case tn::kSetControl:
        answered_ |= kAnswerControl;
        break;
      case tn::kNotifyModemState:
        modemState_ = value[0];
        break;
      case tn::kPurgeData:
        // Whatever came before the purge was the device's talk from before
        // this connection.
        if (!negotiated_ || (awaited_ & kAnswerPurge)) in_.Clear();
        answered_ |= kAnswerPurge;
        break;
      case tn::kFlowControlSuspend:
        suspended_ = true;
        break;
      case tn::kFlowControlResume:
        suspended_ = false;
        break;
      default:
        break;
    }
  }

  const int fd_;
  const NetAddress address_;
  const bool telnet_;
  std::mutex mutex_;
  tn::Decoder decoder_;
  ByteQueue in_;
  std::vector<uint8_t> out_;
  LONG failed_ = ERROR_SUCCESS;
  std::string failure_;
  std::string lastProblem_;
  // Binary transmission both ways, COM port control ours; suppressing
  // go-ahead is harmless and servers offer it.
  tn::Options options_{{tn::kBinary, tn::kComPortOption, tn::kSuppressGoAhead},
                       {tn::kBinary, tn::kSuppressGoAhead}};
  bool negotiated_ = false;
  size_t stray_ = 0;
  std::vector<uint8_t> early_;
  unsigned answered_ = 0;
  unsigned awaited_ = 0;
  CommState line_{};
  uint8_t modemState_ = 0;
  DWORD dropped_ = 0;  // received data bytes the full input had no room for
  bool suspended_ = false;
  bool holding_ = false;  // nothing is sent while the server greets
  bool heard_ = false;
  Clock::time_point lastHeard_;
  bool probing_ = false;
  Clock::time_point probeSent_;
};

}  // namespace

LONG OpenNetworkTransport(const ComPortEntry& entry, Deadline limit, std::unique_ptr<SerialTransport>* transport) {
  NetAddress address;
  std::string why;
  if (!ParseNetAddress(entry.device, &address, &why)) {
    SetCommLastError(entry.device + ": " + why);
    return ERROR_FILE_NOT_FOUND;
  }
  LONG rc = ERROR_SUCCESS;
  const int fd = ConnectWithin(address, StepDeadline(kConnectMs, limit), &rc, &why);
  if (fd < 0) {
    SetCommLastError(why);
    return rc;
  }
  auto port = std::make_unique<NetworkTransport>(fd, address);
  if (address.scheme == NetScheme::Rfc2217) {
    rc = port->Negotiate(limit);
    if (rc != ERROR_SUCCESS) {
      SetCommLastError(port->Failure());
      return rc;
    }
  }
  *transport = std::move(port);
  return ERROR_SUCCESS;
}

}  // namespace host
