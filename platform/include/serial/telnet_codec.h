// Telnet framing with COM port control: the byte stream of a serial port
// served over the network (Telnet, binary transmission, and the COM Port
// Control Option of RFC 2217). The network port of the host layer speaks it
// as a client and the display simulator as a server; both frame and take
// apart the stream here.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace host::telnet {

// Telnet commands (the byte after IAC).
constexpr uint8_t SE = 240;
constexpr uint8_t NOP = 241;
constexpr uint8_t SB = 250;
constexpr uint8_t WILL = 251;
constexpr uint8_t WONT = 252;
constexpr uint8_t DO = 253;
constexpr uint8_t DONT = 254;
constexpr uint8_t IAC = 255;

// Options.
constexpr uint8_t kBinary = 0;
constexpr uint8_t kEcho = 1;
constexpr uint8_t kSuppressGoAhead = 3;
constexpr uint8_t kComPortOption = 44;

// COM port control commands as the client sends them; the server answers
// (and notifies) with kServerOffset added.
constexpr uint8_t kSignature = 0;
constexpr uint8_t kSetBaudRate = 1;
constexpr uint8_t kSetDataSize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopSize = 4;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kNotifyLineState = 6;
constexpr uint8_t kNotifyModemState = 7;
constexpr uint8_t kFlowControlSuspend = 8;
constexpr uint8_t kFlowControlResume = 9;
constexpr uint8_t kSetLineStateMask = 10;
constexpr uint8_t kSetModemStateMask = 11;
constexpr uint8_t kPurgeData = 12;
constexpr uint8_t kServerOffset = 100;

// Values of the commands. 0 asks for the current setting (baud rate, data
// size, parity, stop size, and SET-CONTROL's outbound flow control).
constexpr uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3, kParityMark = 4, kParitySpace = 5;
constexpr uint8_t kStopOne = 1, kStopTwo = 2, kStopOneAndHalf = 3;
constexpr uint8_t kControlNoFlow = 1, kControlXonXoff = 2, kControlHardware = 3;
constexpr uint8_t kPurgeReceive = 1, kPurgeTransmit = 2, kPurgeBoth = 3;
// Modem state bits; the same bits as the modem status of GetCommModemStatus.
constexpr uint8_t kModemCts = 0x10, kModemDsr = 0x20, kModemRing = 0x40, kModemCarrier = 0x80;
constexpr uint8_t kModemDeltas = 0x0F;

// A subnegotiation longer than this is no COM port control: the longest one
// is a signature text, which a server keeps short.
constexpr size_t kMaxSubnegotiation = 512;

// Appends data bytes with every IAC doubled.
void AppendData(std::vector<uint8_t>& wire, const uint8_t* data, size_t count);
// IAC verb option.
void AppendOption(std::vector<uint8_t>& wire, uint8_t verb, uint8_t option);
// IAC SB COM-PORT-OPTION command value... IAC SE, the value escaped.
void AppendComPort(std::vector<uint8_t>& wire, uint8_t command, const uint8_t* value, size_t count);
void AppendComPort(std::vector<uint8_t>& wire, uint8_t command, uint8_t value);
void AppendComPort(std::vector<uint8_t>& wire, uint8_t command);
// SET-BAUDRATE's value: four bytes, most significant first.
void AppendBaudRate(std::vector<uint8_t>& wire, uint8_t command, uint32_t rate);
uint32_t BaudRateOf(const uint8_t* value);

// What a decoded stream holds, in order.
class Events {
 public:
  // A run of data bytes (IAC IAC already made one byte).
  virtual void OnData(const uint8_t* data, size_t count) = 0;
  // IAC WILL/WONT/DO/DONT option.
  virtual void OnOption(uint8_t verb, uint8_t option) = 0;
  // The bytes between IAC SB and IAC SE, unescaped: the option, then its data.
  virtual void OnSubnegotiation(const uint8_t* body, size_t count) = 0;
  // Any other command (NOP, data mark, go-ahead, ...): nothing to do.
  virtual void OnCommand(uint8_t) {}

 protected:
  ~Events() = default;
};

// Takes a Telnet stream apart as it arrives, in pieces of any size. A
// stream that breaks the framing (IAC followed by a byte that is no command,
// a subnegotiation cut by anything but IAC SE or longer than
// kMaxSubnegotiation) stops the decoder for good: Feed answers false and
// Fault() says what was wrong.
class Decoder {
 public:
  bool Feed(const uint8_t* wire, size_t count, Events& events);
  bool Failed() const { return !fault_.empty(); }
  const std::string& Fault() const { return fault_; }

 private:
  enum class State { Data, Command, Option, Sub, SubCommand };
  State state_ = State::Data;
  uint8_t verb_ = 0;
  std::vector<uint8_t> sub_;
  std::string fault_;
};

// The Telnet options of one side of a connection and of its peer. Requests
// are answered as the rules want: an option is acknowledged only when its
// state changes, so that two sides never answer each other forever; an
// option not on this side's lists is refused.
class Options {
 public:
  // ours: the options this side enables for itself when asked (DO);
  // peers: those it lets the peer enable (WILL).
  Options(std::initializer_list<uint8_t> ours, std::initializer_list<uint8_t> peers);
  // Asks for an option: WILL for one of ours, DO for one of the peer's
  // (nothing when it is on already).
  void Ask(uint8_t verb, uint8_t option, std::vector<uint8_t>& wire);
  // Takes the peer's WILL, WONT, DO or DONT; the replies go to wire.
  void Take(uint8_t verb, uint8_t option, std::vector<uint8_t>& wire);
  bool Ours(uint8_t option) const { return ours_[option]; }
  bool Peers(uint8_t option) const { return peers_[option]; }
  // The peer turned down what this side asked for.
  bool RefusedOurs(uint8_t option) const { return refusedOurs_[option]; }
  bool RefusedPeers(uint8_t option) const { return refusedPeers_[option]; }

 private:
  std::bitset<256> acceptOurs_, acceptPeers_;
  std::bitset<256> ours_, peers_, askedOurs_, askedPeers_, refusedOurs_, refusedPeers_;
};

// A short printable rendering of bytes a peer sent, for messages: text
// stays text, anything else becomes \xNN; longer input is cut with "...".
std::string Printable(const uint8_t* data, size_t count, size_t limit = 120);

}  // namespace host::telnet
