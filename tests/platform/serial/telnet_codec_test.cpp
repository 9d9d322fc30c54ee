// The Telnet framing of network ports: escaping, taking a stream apart in
// pieces of any size, refusing streams that break the framing, and option
// negotiation between two sides that ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "serial/telnet_codec.h"

namespace {

namespace tn = host::telnet;
using Bytes = std::vector<uint8_t>;

Bytes B(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

// What a decoder reports, as text: D:<hex> for data, O:<verb>,<option>,
// S:<hex> for a subnegotiation, C:<command>.
class Recorder final : public tn::Events {
 public:
  // Runs of data are merged: how data is split into runs is no behaviour.
  void OnData(const uint8_t* data, size_t count) override {
    for (size_t i = 0; i < count; ++i) data_ += Hex(data[i]);
  }
  void OnOption(uint8_t verb, uint8_t option) override {
    Flush();
    text_ += "O:" + std::to_string(verb) + "," + std::to_string(option) + " ";
  }
  void OnSubnegotiation(const uint8_t* body, size_t count) override {
    Flush();
    text_ += "S:";
    for (size_t i = 0; i < count; ++i) text_ += Hex(body[i]);
    text_ += ' ';
  }
  void OnCommand(uint8_t command) override {
    Flush();
    text_ += "C:" + std::to_string(command) + " ";
  }
  std::string Text() {
    Flush();
    return text_;
  }

 private:
  static std::string Hex(uint8_t b) {
    char s[3];
    std::snprintf(s, sizeof s, "%02X", b);
    return s;
  }
  void Flush() {
    if (!data_.empty()) text_ += "D:" + data_ + " ";
    data_.clear();
  }
  std::string data_;
  std::string text_;
};

TEST(TelnetCodec, DataIsEscapedAndCommandValuesToo) {
  Bytes wire;
  const Bytes data = B({0x41, 0xFF, 0x00, 0xFF, 0xFF});
  tn::AppendData(wire, data.data(), data.size());
  EXPECT_EQ(wire, B({0x41, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));

  wire.clear();
  // 65535 baud: the value's two 0xFF bytes are doubled inside the command.
  tn::AppendBaudRate(wire, tn::kSetBaudRate, 0x0000FFFF);
  EXPECT_EQ(wire, B({0xFF, 0xFA, 44, 1, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}));
  const uint8_t value[4] = {0x00, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(tn::BaudRateOf(value), 0x0000FFFFu);

  wire.clear();
  tn::AppendOption(wire, tn::WILL, tn::kComPortOption);
  tn::AppendComPort(wire, tn::kSetDataSize, 8);
  tn::AppendComPort(wire, tn::kNotifyModemState);
  EXPECT_EQ(wire, B({0xFF, 0xFB, 44, 0xFF, 0xFA, 44, 2, 8, 0xFF, 0xF0, 0xFF, 0xFA, 44, 7, 0xFF, 0xF0}));
}

// Each stream, fed whole and fed in every split into two pieces, gives the
// same events.
TEST(TelnetCodec, StreamsComeApartTheSameInAnyPieces) {
  struct Case {
    const char* name;
    Bytes wire;
    std::string events;
  } cases[] = {
      {"plain data", B({0x1B, 0x40, 0x41}), "D:1B4041 "},
      {"an escaped IAC is one data byte", B({0x41, 0xFF, 0xFF, 0x42}), "D:41FF42 "},
      {"options between data", B({0x41, 0xFF, 0xFD, 0x00, 0x42, 0xFF, 0xFB, 44}), "D:41 O:253,0 D:42 O:251,44 "},
      {"a COM port answer with an escaped value",
       B({0xFF, 0xFA, 44, 101, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}), "S:2C650000FFFF "},
      {"a modem state notification amid data", B({0x30, 0xFF, 0xFA, 44, 107, 0x33, 0xFF, 0xF0, 0x31}),
       "D:30 S:2C6B33 D:31 "},
      {"no-operation and data mark are commands", B({0xFF, 0xF1, 0x41, 0xFF, 0xF2}), "C:241 D:41 C:242 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t split = 0; split <= c.wire.size(); ++split) {
      tn::Decoder decoder;
      Recorder events;
      ASSERT_TRUE(decoder.Feed(c.wire.data(), split, events));
      ASSERT_TRUE(decoder.Feed(c.wire.data() + split, c.wire.size() - split, events));
      EXPECT_EQ(events.Text(), c.events) << "split at " << split;
    }
  }
}

TEST(TelnetCodec, StreamsThatBreakTheFramingStopTheDecoder) {
  Bytes tooLong = B({0xFF, 0xFA, 44, 100});
  tooLong.insert(tooLong.end(), tn::kMaxSubnegotiation, 'x');
  tooLong.insert(tooLong.end(), {0xFF, 0xF0});
  struct Case {
    const char* name;
    Bytes wire;
    std::string fault;
  } cases[] = {
      {"IAC before a byte that is no command", B({0x41, 0xFF, 0x41}), "no Telnet command (byte 0x41)"},
      {"an end without a start", B({0xFF, 0xF0}), "end without a start"},
      {"a subnegotiation cut by an option", B({0xFF, 0xFA, 44, 101, 0xFF, 0xFB, 1}), "cut by another command"},
      {"an empty subnegotiation", B({0xFF, 0xFA, 0xFF, 0xF0}), "empty"},
      {"an endless subnegotiation", tooLong, "longer than any COM port command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tn::Decoder decoder;
    Recorder events;
    EXPECT_FALSE(decoder.Feed(c.wire.data(), c.wire.size(), events));
    EXPECT_TRUE(decoder.Failed());
    EXPECT_NE(decoder.Fault().find(c.fault), std::string::npos) << decoder.Fault();
    // It stays stopped: nothing more is taken in.
    const Bytes more = B({0x42});
    const std::string before = events.Text();
    EXPECT_FALSE(decoder.Feed(more.data(), more.size(), events));
    EXPECT_EQ(events.Text(), before);
  }
}

// A client and a server negotiate over a wire until neither has more to say.
struct Side final : tn::Events {
  explicit Side(tn::Options o) : options(std::move(o)) {}
  void OnData(const uint8_t*, size_t) override {}
  void OnOption(uint8_t verb, uint8_t option) override { options.Take(verb, option, out); }
  void OnSubnegotiation(const uint8_t*, size_t) override {}
  tn::Options options;
  tn::Decoder decoder;
  Bytes out;
};

// Carries what each side says to the other until both are quiet; the
// number of rounds it took.
int Converse(Side& a, Side& b) {
  for (int round = 1; round <= 20; ++round) {
    if (a.out.empty() && b.out.empty()) return round;
    Bytes fromA, fromB;
    fromA.swap(a.out);
    fromB.swap(b.out);
    b.decoder.Feed(fromA.data(), fromA.size(), b);
    a.decoder.Feed(fromB.data(), fromB.size(), a);
  }
  return -1;
}

TEST(TelnetCodec, ClientAndServerAgreeOnBinaryAndComPortControlAndFallQuiet) {
  Side client(tn::Options({tn::kBinary, tn::kComPortOption, tn::kSuppressGoAhead}, {tn::kBinary, tn::kSuppressGoAhead}));
  Side server(tn::Options({tn::kBinary, tn::kSuppressGoAhead}, {tn::kBinary, tn::kComPortOption, tn::kSuppressGoAhead}));
  // Both ask at once, as real servers do, plus options the other side does
  // not do.
  client.options.Ask(tn::WILL, tn::kBinary, client.out);
  client.options.Ask(tn::DO, tn::kBinary, client.out);
  client.options.Ask(tn::WILL, tn::kComPortOption, client.out);
  server.options.Ask(tn::DO, tn::kBinary, server.out);
  server.options.Ask(tn::WILL, tn::kBinary, server.out);
  server.options.Ask(tn::DO, tn::kComPortOption, server.out);
  tn::AppendOption(server.out, tn::WILL, tn::kEcho);
  tn::AppendOption(server.out, tn::WILL, tn::kSuppressGoAhead);
  EXPECT_GT(Converse(client, server), 0) << "the sides kept answering each other";
  EXPECT_TRUE(client.options.Ours(tn::kBinary));
  EXPECT_TRUE(client.options.Peers(tn::kBinary));
  EXPECT_TRUE(client.options.Ours(tn::kComPortOption));
  EXPECT_TRUE(server.options.Peers(tn::kComPortOption));
  EXPECT_TRUE(client.options.Peers(tn::kSuppressGoAhead));
  EXPECT_FALSE(client.options.Peers(tn::kEcho)) << "a server echoing the display's bytes is refused";
  EXPECT_FALSE(client.options.RefusedOurs(tn::kComPortOption));
}

TEST(TelnetCodec, AServerWithoutComPortControlRefusesIt) {
  Side client(tn::Options({tn::kBinary, tn::kComPortOption}, {tn::kBinary}));
  Side plain(tn::Options({tn::kBinary}, {tn::kBinary}));
  client.options.Ask(tn::WILL, tn::kComPortOption, client.out);
  client.options.Ask(tn::WILL, tn::kBinary, client.out);
  EXPECT_GT(Converse(client, plain), 0);
  EXPECT_TRUE(client.options.RefusedOurs(tn::kComPortOption));
  EXPECT_FALSE(client.options.Ours(tn::kComPortOption));
  EXPECT_TRUE(client.options.Ours(tn::kBinary));
}

TEST(TelnetCodec, PrintableRendersWhatAPeerSaid) {
  const std::string message = "Device open failure: Value or file not found\r\n";
  EXPECT_EQ(tn::Printable(reinterpret_cast<const uint8_t*>(message.data()), message.size()),
            "Device open failure: Value or file not found");
  const Bytes binary = B({0x48, 0x00, 0xFF, 0x5C});
  EXPECT_EQ(tn::Printable(binary.data(), binary.size()), "H\\x00\\xFF\\x5C");
  const std::string longText(500, 'a');
  EXPECT_EQ(tn::Printable(reinterpret_cast<const uint8_t*>(longText.data()), longText.size(), 10), "aaaaaaaaaa...");
}

}  // namespace
