// Telnet framing with COM port control: escaping on the way out, a decoder
// that takes the stream apart on the way in.
#include "serial/telnet_codec.h"

#include <cstdio>

namespace host::telnet {

// Builds and takes apart the Telnet stream that carries serial data and COM port commands. The
// Append functions add to a wire buffer and double each data byte equal to IAC, so that it cannot
// be read as the start of a command. Decoder::Feed reverses this and reports data, commands,
// options and subnegotiations to Events; its state lasts between calls, so a sequence may be split
// anywhere. Options records what each side has switched on and appends the replies that
// negotiation needs.
void AppendData(std::vector<uint8_t>& wire, const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    wire.push_back(data[i]);
    if (data[i] == IAC) wire.push_back(IAC);
  }
}

void AppendOption(std::vector<uint8_t>& wire, uint8_t verb, uint8_t option) {
  wire.insert(wire.end(), {IAC, verb, option});
}

void AppendComPort(std::vector<uint8_t>& wire, uint8_t command, const uint8_t* value, size_t count) {
  wire.insert(wire.end(), {IAC, SB, kComPortOption, command});
  // The value is escaped like plain data; otherwise an IAC byte in it could end the subnegotiation
  // early.
  AppendData(wire, value, count);
  wire.insert(wire.end(), {IAC, SE});
}

void AppendComPort(std::vector<uint8_t>& wire, uint8_t command, uint8_t value) {
  AppendComPort(wire, command, &value, 1);
}

void AppendComPort(std::vector<uint8_t>& wire, uint8_t command) { AppendComPort(wire, command, nullptr, 0); }

void AppendBaudRate(std::vector<uint8_t>& wire, uint8_t command, uint32_t rate) {
  // The rate travels as four bytes, highest first: 9600 is 0x2580 and goes out as 00 00 25 80.
  const uint8_t value[4] = {static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16),
                            static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate)};
  AppendComPort(wire, command, value, sizeof value);
}

uint32_t BaudRateOf(const uint8_t* value) {
  // Needs four readable bytes. They are widened before the shift because a byte of 0x80 or more,
  // promoted to int, would not fit when shifted by 24.
  return (uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) | (uint32_t{value[2]} << 8) | value[3];
}

bool Decoder::Feed(const uint8_t* wire, size_t count, Events& events) {
  // After a framing error the next command boundary is unknown, so a failed decoder takes no more
  // input.
  if (Failed()) return false;
  size_t i = 0;
  auto fail = [&](const char* what, uint8_t byte) {
    char text[96];
    std::snprintf(text, sizeof text, "%s (byte 0x%02X)", what, byte);
    fault_ = text;
    return false;
  };
  while (i < count) {
    const uint8_t b = wire[i];
    switch (state_) {
      case State::Data: {
        // Plain data goes out in runs up to the next IAC.
        size_t end = i;
        while (end < count && wire[end] != IAC) ++end;
        // For 41 42 FF FF 43 the sink gets 41 42, then a single FF, then 43. The pointer leads
        // into the caller's buffer.
        if (end > i) events.OnData(wire + i, end - i);
        i = end;
        if (i < count) {
          state_ = State::Command;
          ++i;
        }
        continue;
      }
      case State::Command:
        if (b == IAC) {
          // Points at a local variable, so the sink must use or copy the byte before it returns.
          events.OnData(&b, 1);
          state_ = State::Data;
        } else if (b >= WILL && b <= DONT) {
          verb_ = b;
          state_ = State::Option;
        } else if (b == SB) {
          sub_.clear();
          state_ = State::Sub;
        } else if (b == SE) {
          return fail("Telnet subnegotiation end without a start", b);
        } else if (b > SE) {
          // IAC, SB and the four option verbs were handled above, which leaves 241 to 249:
          // commands without an operand.
          events.OnCommand(b);
          state_ = State::Data;
        } else {
          return fail("IAC followed by a byte that is no Telnet command", b);
        }
        break;
      case State::Option:
        events.OnOption(verb_, b);
        state_ = State::Data;
        break;
      case State::Sub:
        if (b == IAC) {
          state_ = State::SubCommand;
        } else if (sub_.size() >= kMaxSubnegotiation) {
          // Without a limit, a stream that never sends IAC SE would make sub_ grow on and on.
          return fail("Telnet subnegotiation longer than any COM port command", b);
        } else {
          sub_.push_back(b);
        }
        break;
      case State::SubCommand:
        if (b == IAC) {
          // An escaped IAC adds a byte without passing the check in State::Sub, so the limit is
          // tested here as well. It counts unescaped bytes.
          if (sub_.size() >= kMaxSubnegotiation) return fail("Telnet subnegotiation longer than any COM port command", b);
          sub_.push_back(b);
          state_ = State::Sub;
        } else if (b == SE) {
          state_ = State::Data;
          if (sub_.empty()) return fail("empty Telnet subnegotiation", b);
          events.OnSubnegotiation(sub_.data(), sub_.size());
        } else {
          return fail("Telnet subnegotiation cut by another command", b);
        }
        break;
    }
    ++i;
  }
  return true;
}

Options::Options(std::initializer_list<uint8_t> ours, std::initializer_list<uint8_t> peers) {
  for (uint8_t option : ours) acceptOurs_[option] = true;
  for (uint8_t option : peers) acceptPeers_[option] = true;
}

void Options::Ask(uint8_t verb, uint8_t option, std::vector<uint8_t>& wire) {
  // What the peer already asked for and got needs no asking.
  if ((verb == WILL ? ours_ : peers_)[option]) return;
  if (verb == WILL) {
    // Lets Take recognize the peer's reply as an answer and not as a new request.
    askedOurs_[option] = true;
  } else {
    askedPeers_[option] = true;
  }
  AppendOption(wire, verb, option);
}

void Options::Take(uint8_t verb, uint8_t option, std::vector<uint8_t>& wire) {
  // One side of the table: this side's options answer DO and DONT, the
  // peer's WILL and WONT.
  const bool forOurs = verb == DO || verb == DONT;
  const bool enable = verb == DO || verb == WILL;
  auto& state = forOurs ? ours_ : peers_;
  auto& asked = forOurs ? askedOurs_ : askedPeers_;
  auto& refused = forOurs ? refusedOurs_ : refusedPeers_;
  const bool acceptable = (forOurs ? acceptOurs_ : acceptPeers_)[option];
  const uint8_t yes = forOurs ? WILL : DO;
  const uint8_t no = forOurs ? WONT : DONT;
  if (enable) {
    if (!acceptable) {
      // Options not listed in the constructor are turned down here: DO gets WONT, and WILL gets
      // DONT.
      AppendOption(wire, no, option);
    } else {
      // The answer to our own request needs no answer.
      if (!state[option] && !asked[option]) AppendOption(wire, yes, option);
      // Once this is set, a repeated DO or WILL gets no reply, which keeps the two sides from
      // answering each other endlessly.
      state[option] = true;
    }
  } else if (state[option]) {
    state[option] = false;
    // Switching off is confirmed once; a second DONT or WONT finds the state off and appends
    // nothing.
    AppendOption(wire, no, option);
  } else if (asked[option]) {
    // Only a no to a request still open counts as a refusal.
    refused[option] = true;
  }
  // Either answer settles the request.
  asked[option] = false;
}

std::string Printable(const uint8_t* data, size_t count, size_t limit) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    // Tested before each byte, so an escape may run past the limit by up to three characters
    // before the dots follow. With limit 4, "abcdef" becomes "abcd...".
    if (text.size() >= limit) {
      text += "...";
      break;
    }
    const uint8_t c = data[i];
    // The backslash is escaped as well, so a literal one cannot be mistaken for the start of an
    // escape.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text.push_back(static_cast<char>(c));
    } else if (c == '\r' || c == '\n') {
      // Servers end their messages with CR LF; a line break reads as a blank.
      if (!text.empty() && text.back() != ' ') text.push_back(' ');
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace host::telnet
