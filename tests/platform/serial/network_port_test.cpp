// COM ports on the network, through the COM calls: against ser2net (the
// real peer, in front of a pseudo-terminal), against the simulator's own
// RFC 2217 server, and against servers that misbehave. Every failure must
// end in bounded time and say why.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <memory>
#include <string>

#include "network_test_support.h"
#include "pty_display.h"
#include "rfc2217_server.h"
#include "ser2net_front.h"
#include "serial/serial_port.h"
#include "serial_test_support.h"
#include "settings.h"
#include "support/test_support.h"

namespace {

using nettest::Bytes;
using nettest::kFailureBoundS;
using nettest::ScriptedServer;
using nettest::SecondsSince;
using testsupport::Eventually;

// Opens COM numbers that are mapped to network URLs and compares what the host calls report with
// what the peer at the other end saw. A test maps a URL, opens the number into port_, moves bytes
// or settings through it, then looks at the pseudo-terminal, the simulated display or the server's
// record. Scripted servers stand in for peers that fail, and there the result code, the error text
// and the elapsed time are checked. port_ is shared with the fixtures: a test that closes it must
// set it to nullptr, or TearDown closes it again.
Bytes AllByteValues() {
  Bytes bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i));
  // IAC runs and IAC before the Telnet command bytes, which an unescaped
  // stream would take for commands.
  for (int v : {0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFA, 0xFF, 0xFB, 0x0D, 0x00, 0x0D, 0x0A}) {
    // The loop above ends with 0xFF, so four 0xFF stand in a row before 0xF0. CR NUL and CR LF are
    // pairs that Telnet text mode treats specially. The result is 256 + 12 = 268 bytes.
    bytes.push_back(static_cast<uint8_t>(v));
  }
  return bytes;
}

class NetworkPortTest : public serialtest::SerialTest {
 protected:
  void TearDown() override {
    // The derived fixtures close the port themselves and set port_ to nullptr, which makes this a
    // no-op for them.
    if (port_ != nullptr) host::CloseComm(port_);
    SerialTest::TearDown();
  }

  void MapUrl(int number, const std::string& url) {
    // A failed ASSERT returns from this helper only. The test goes on, and its own check of the
    // open then has to stop it.
    ASSERT_EQ(host::MapComPort(number, url), host::ERROR_SUCCESS) << url;
  }
  // Overwrites port_, so an earlier handle must be closed first or it is lost.
  host::LONG Open(int number) { return host::CreateComm("COM" + std::to_string(number), &port_); }

  // Writes all bytes through the overlapped calls.
  bool WriteAll(const Bytes& bytes) {
    host::CommIo io{};
    size_t done = 0;
    // A write may take only part of the data. If 100 of 268 bytes went, the next round starts at
    // offset 100 with 168 left.
    while (done < bytes.size()) {
      host::DWORD moved = 0;
      host::LONG rc = host::WriteComm(port_, bytes.data() + done, static_cast<host::DWORD>(bytes.size() - done),
                                      &moved, &io);
      if (rc == host::ERROR_IO_PENDING) {
        // A pending write has to finish before the next round, because every round uses the same
        // io.
        if (host::WaitCommIo(port_, &io, 5000) != host::WAIT_OBJECT_0) return false;
        rc = host::GetCommIoResult(port_, &io, &moved);
      }
      if (rc != host::ERROR_SUCCESS) return false;
      done += moved;
    }
    return true;
  }
  // Reads until `count` bytes came or the time ran out.
  Bytes ReadSome(size_t count, int timeoutMs = 10000) {
    Bytes got;
    host::CommIo io{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The result can be longer than count, since each read asks for up to 512 bytes. Surplus bytes
    // in the last read therefore fail a caller's comparison.
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      uint8_t buffer[512];
      host::DWORD moved = 0;
      host::LONG rc = host::ReadComm(port_, buffer, sizeof buffer, &moved, &io);
      if (rc == host::ERROR_IO_PENDING) {
        // Waits in slices of 100 ms so that the deadline is looked at even when nothing arrives.
        if (host::WaitCommIo(port_, &io, 100) != host::WAIT_OBJECT_0) {
          // The pending read refers to io and to a buffer local to this round. It is cancelled
          // before both are used again.
          host::CancelCommIo(port_, &io);
          continue;
        }
        rc = host::GetCommIoResult(port_, &io, &moved);
      }
      // An error ends the reading with what came so far, and the caller sees it as missing bytes.
      if (rc != host::ERROR_SUCCESS) break;
      got.insert(got.end(), buffer, buffer + moved);
    }
    return got;
  }
  host::DWORD Lines() {
    // Starts at 0, so a call that leaves it untouched reads as no line on.
    host::DWORD status = 0;
    host::GetCommModemStatus(port_, &status);
    return status;
  }

  host::HCOMM port_ = nullptr;
};

// ---- The real peer.

class Ser2netPortTest : public NetworkPortTest {
 protected:
  void SetUp() override {
    NetworkPortTest::SetUp();
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // without ser2net or the pty.
    ASSERT_TRUE(polesim::Ser2netFront::Available()) << "ser2net is not installed: ./run deps installs it";
    ASSERT_TRUE(pty_.ok());
  }
  void TearDown() override {
    if (port_ != nullptr) host::CloseComm(port_);
    // Keeps the base TearDown from closing the same handle a second time.
    port_ = nullptr;
    // The client side closes before the server goes, and the server goes before pty_, whose slave
    // it serves.
    server_.reset();
    NetworkPortTest::TearDown();
  }
  void Serve(polesim::Ser2netFront::Kind kind) {
    // The new server is built before the assignment destroys an old one. Reset server_ first when
    // serving the same pty again.
    server_ = std::make_unique<polesim::Ser2netFront>(pty_.slave(), dir_, kind);
  }

  // Declared before server_, so it is destroyed after it.
  serialtest::Pty pty_;
  std::unique_ptr<polesim::Ser2netFront> server_;
};

// One list serves both protocols. Over RFC 2217 each of its six 0xFF bytes has to be doubled,
// which makes 274 data bytes on the wire for 268; over raw TCP nothing may be escaped. Both must
// deliver the same 268.
TEST_F(Ser2netPortTest, EveryByteValuePassesBothWaysUnchanged) {
  for (const auto kind : {polesim::Ser2netFront::Kind::Rfc2217, polesim::Ser2netFront::Kind::RawTcp}) {
    SCOPED_TRACE(kind == polesim::Ser2netFront::Kind::Rfc2217 ? "rfc2217" : "tcp");
    Serve(kind);
    MapUrl(7, server_->Url());
    ASSERT_EQ(Open(7), host::ERROR_SUCCESS) << host::CommLastError();
    const Bytes bytes = AllByteValues();
    ASSERT_TRUE(WriteAll(bytes));
    const std::string arrived = pty_.Receive(bytes.size());
    EXPECT_EQ(Bytes(arrived.begin(), arrived.end()), bytes) << server_->Output();

    pty_.Send(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(ReadSome(bytes.size()), bytes);
    EXPECT_TRUE(pty_.Drain(100).empty()) << "the server echoed or added bytes";
    host::CloseComm(port_);
    port_ = nullptr;
    // Ends this server before the next round's Serve, so that two never share the pty.
    server_.reset();
  }
}

TEST_F(Ser2netPortTest, LineSettingsAreSetOnTheServersPortAndReadBack) {
  Serve(polesim::Ser2netFront::Kind::Rfc2217);
  MapUrl(7, server_->Url());
  ASSERT_EQ(Open(7), host::ERROR_SUCCESS) << host::CommLastError();
  host::CommState state;
  ASSERT_EQ(host::GetCommState(port_, &state), host::ERROR_SUCCESS);
  // As the configuration has it: 9600 8N1.
  EXPECT_EQ(state.BaudRate, 9600u);
  EXPECT_EQ(state.ByteSize, 8);
  EXPECT_EQ(state.Parity, host::NOPARITY);
  EXPECT_EQ(state.StopBits, host::ONESTOPBIT);

  // All four values differ from the 9600 8N1 read above, so none of the checks below can pass on a
  // leftover setting.
  ASSERT_EQ(host::SetCommState(port_, {19200, 7, host::EVENPARITY, host::TWOSTOPBITS}), host::ERROR_SUCCESS)
      << host::CommLastError();
  ASSERT_EQ(host::GetCommState(port_, &state), host::ERROR_SUCCESS);
  EXPECT_EQ(state.BaudRate, 19200u);
  EXPECT_EQ(state.ByteSize, 7);
  EXPECT_EQ(state.Parity, host::EVENPARITY);
  EXPECT_EQ(state.StopBits, host::TWOSTOPBITS);
  // The server put them on its tty, as far as a pseudo-terminal keeps them:
  // it stays at 8 data bits without parity whatever it is asked.
  termios t{};
  ASSERT_EQ(tcgetattr(pty_.master(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  // Flow control was switched off.
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  // With IXON on, a tty takes 0x11 and 0x13 in the data as start and stop signs instead of passing
  // them.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);

  // A rate of 0 and a size of 9 data bits are refused as parameters.
  EXPECT_EQ(host::SetCommState(port_, {0, 8}), host::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(host::SetCommState(port_, {9600, 9}), host::ERROR_INVALID_PARAMETER);
}

TEST_F(Ser2netPortTest, AServerThatStopsAnsweringCountsAsGone) {
  Serve(polesim::Ser2netFront::Kind::Rfc2217);
  MapUrl(7, server_->Url());
  ASSERT_EQ(Open(7), host::ERROR_SUCCESS) << host::CommLastError();
  ASSERT_EQ(host::CheckCommDevice(port_), host::ERROR_SUCCESS);
  // The connection stays open here but nothing answers any more, so the client can't learn of the
  // loss from a close.
  server_->Freeze();
  const auto start = std::chrono::steady_clock::now();
  // Asked as the status monitor asks, a few times a second.
  EXPECT_TRUE(Eventually([&] { return host::CheckCommDevice(port_) == host::ERROR_DEVICE_NOT_CONNECTED; },
                         15000, 200));
  // Measured separately because a single check that blocks could outlast the polling limit.
  EXPECT_LT(SecondsSince(start), kFailureBoundS);
  EXPECT_NE(host::CommLastError().find("stopped answering"), std::string::npos) << host::CommLastError();
  host::DWORD status = 0;
  // Once the server counts as gone, the other calls on the same handle must agree.
  EXPECT_EQ(host::GetCommModemStatus(port_, &status), host::ERROR_DEVICE_NOT_CONNECTED);
  // A frozen server could neither notice the close nor accept the new connection below.
  server_->Thaw();
  // The server frees the device once it sees the connection go.
  host::CloseComm(port_);
  port_ = nullptr;
  // Repeated because the server needs a moment to release its device. Failed opens leave port_
  // null, so the retries lose no handle.
  EXPECT_TRUE(Eventually([&] { return Open(7) == host::ERROR_SUCCESS; }));
}

TEST_F(Ser2netPortTest, ADeviceMissingAtTheServerIsACloseWithItsMessage) {
  // ser2net accepts, finds no device, says so and hangs up.
  const std::string missing = dir_ + "/no-such-tty";
  server_ = std::make_unique<polesim::Ser2netFront>(missing, dir_);
  MapUrl(7, server_->Url());
  const auto start = std::chrono::steady_clock::now();
  // The open itself must fail. The TCP connection succeeds, so a client that stopped at that point
  // would report a working port.
  EXPECT_EQ(Open(7), host::ERROR_NETNAME_DELETED);
  EXPECT_LT(SecondsSince(start), kFailureBoundS);
  // The message must carry both the event and the reason the server sent before hanging up.
  EXPECT_NE(host::CommLastError().find("closed the connection"), std::string::npos) << host::CommLastError();
  EXPECT_NE(host::CommLastError().find("Device open failure"), std::string::npos) << host::CommLastError();
}

// ---- The simulator's own server.

class SimulatorServerTest : public NetworkPortTest {
 protected:
  void SetUp() override {
    NetworkPortTest::SetUp();
    polesim::PtyOptions options;
    options.stateDir = dir_ + "/state";
    display_ = std::make_unique<polesim::PtyDisplay>(polesim::DefaultSettings(polesim::Model::KR412), options);
    // The server is built on *display_, so the display has to exist first. Tests ask it for Url()
    // or Port() and assume no fixed number.
    server_ = std::make_unique<polesim::Rfc2217Server>(*display_, 0);
  }
  void TearDown() override {
    if (port_ != nullptr) host::CloseComm(port_);
    port_ = nullptr;
    // The server refers to the display, so it goes first.
    server_.reset();
    display_.reset();
    NetworkPortTest::TearDown();
  }
  std::unique_ptr<polesim::PtyDisplay> display_;
  std::unique_ptr<polesim::Rfc2217Server> server_;
};

TEST_F(SimulatorServerTest, TextReachesTheDisplayAndSettingsTheServer) {
  MapUrl(9, server_->Url());
  ASSERT_EQ(Open(9), host::ERROR_SUCCESS) << host::CommLastError();
  ASSERT_EQ(host::SetCommState(port_, {19200, 8}), host::ERROR_SUCCESS) << host::CommLastError();
  EXPECT_EQ(server_->LastLine().baud, 19200u);
  EXPECT_EQ(server_->LastLine().dataSize, 8);
  EXPECT_EQ(server_->LastLine().flow, 1) << "flow control off";
  // Nine bytes, the last one 0xFF. It travels doubled on the wire and must reach the display as
  // one byte.
  const std::string text = "\x1b\x40Hello \xff";
  ASSERT_TRUE(WriteAll(Bytes(text.begin(), text.end())));
  ASSERT_TRUE(display_->WaitForBytes(text.size()));
  EXPECT_EQ(display_->Received(), Bytes(text.begin(), text.end()));
}

TEST_F(SimulatorServerTest, TheRateReachesTheDisplaysPort) {
  MapUrl(9, server_->Url());
  ASSERT_EQ(Open(9), host::ERROR_SUCCESS) << host::CommLastError();
  // The display takes its speed from its port, as a real one runs at its
  // line's rate: a rate only recorded by the server would not reach it.
  const auto portSpeed = [&] {
    termios t{};
    // O_NOCTTY keeps the test from gaining a controlling terminal, and O_NONBLOCK keeps the open
    // from waiting for a carrier.
    const int fd = ::open(display_->DevicePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << display_->DevicePath();
    // Zero equals none of the speeds expected below, so a failed open also fails the comparison.
    if (fd < 0) return speed_t{0};
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    ::close(fd);
    return ::cfgetospeed(&t);
  };
  EXPECT_EQ(portSpeed(), B9600) << "a client starts at the server's own rate";
  const struct {
    host::DWORD rate;
    speed_t speed;
  } cases[] = {{19200, B19200}, {115200, B115200}, {1200, B1200}, {9600, B9600}};
  // The speed is read right after each call without polling, so success has to mean that the rate
  // is already in place. The list ends at 9600, which is the rate the refusal below must leave
  // standing.
  for (const auto& c : cases) {
    ASSERT_EQ(host::SetCommState(port_, {c.rate, 8}), host::ERROR_SUCCESS) << host::CommLastError();
    EXPECT_EQ(portSpeed(), c.speed) << c.rate;
    EXPECT_EQ(server_->LastLine().baud, c.rate);
  }
  // A rate the port has no name for leaves it as it was, and the client
  // hears so.
  EXPECT_EQ(host::SetCommState(port_, {12345, 8}), host::ERROR_INVALID_PARAMETER);
  EXPECT_NE(host::CommLastError().find("9600 baud instead of 12345"), std::string::npos) << host::CommLastError();
  EXPECT_EQ(portSpeed(), B9600);
}

TEST_F(SimulatorServerTest, ModemLinesFollowThePower) {
  MapUrl(9, server_->Url());
  ASSERT_EQ(Open(9), host::ERROR_SUCCESS) << host::CommLastError();
  // Polled, because line changes come over the connection some time after the open or the power
  // switch.
  EXPECT_TRUE(Eventually([&] { return Lines() == (host::MS_DSR_ON | host::MS_CTS_ON | host::MS_RLSD_ON); }));
  display_->PowerOff();
  EXPECT_TRUE(Eventually([&] { return Lines() == 0; }));
  display_->PowerOn();
  EXPECT_TRUE(Eventually([&] { return Lines() == (host::MS_DSR_ON | host::MS_CTS_ON | host::MS_RLSD_ON); }));
}

TEST_F(SimulatorServerTest, ALostConnectionFailsWritesAsAVanishedTtyDoes) {
  // The reference: a tty whose device went away.
  host::LONG vanished = host::ERROR_SUCCESS;
  {
    auto pty = MapPty(3);
    host::HCOMM tty = nullptr;
    ASSERT_EQ(host::CreateComm("COM3", &tty), host::ERROR_SUCCESS);
    // The master side goes away while the port is still open.
    pty.reset();
    host::CommIo io{};
    const uint8_t byte = 0x41;
    // The code is kept rather than spelled out, so the network port is held to whatever a tty
    // gives.
    vanished = host::WriteComm(tty, &byte, 1, nullptr, &io);
    EXPECT_EQ(host::CheckCommDevice(tty), host::ERROR_DEVICE_NOT_CONNECTED);
    host::CloseComm(tty);
  }
  // If the tty write had succeeded, the comparison below would accept a network write that
  // succeeds on a dead connection.
  ASSERT_NE(vanished, host::ERROR_SUCCESS);

  MapUrl(9, server_->Url());
  ASSERT_EQ(Open(9), host::ERROR_SUCCESS) << host::CommLastError();
  // Remembered so that the later server listens where the COM9 mapping already points.
  const int serverPort = server_->Port();
  server_.reset();  // the server ends
  EXPECT_TRUE(Eventually([&] { return host::CheckCommDevice(port_) == host::ERROR_DEVICE_NOT_CONNECTED; }));
  EXPECT_NE(host::CommLastError().find("closed the connection"), std::string::npos) << host::CommLastError();
  host::CommIo io{};
  const uint8_t byte = 0x41;
  EXPECT_EQ(host::WriteComm(port_, &byte, 1, nullptr, &io), vanished);
  host::DWORD status = 0;
  EXPECT_EQ(host::GetCommModemStatus(port_, &status), host::ERROR_DEVICE_NOT_CONNECTED);

  // A new server on the same port: the port opens again.
  server_ = std::make_unique<polesim::Rfc2217Server>(*display_, serverPort);
  // The old handle belongs to the lost connection, and Open would write over it.
  host::CloseComm(port_);
  port_ = nullptr;
  EXPECT_EQ(Open(9), host::ERROR_SUCCESS) << host::CommLastError();
}

TEST_F(SimulatorServerTest, ASecondClientAndAnUnpluggedDisplayAreTurnedAway) {
  MapUrl(9, server_->Url());
  // Two COM numbers lead to one server. The refusal therefore comes from the server and not from a
  // local lock on the COM name.
  MapUrl(10, server_->Url());
  ASSERT_EQ(Open(9), host::ERROR_SUCCESS) << host::CommLastError();
  host::HCOMM second = nullptr;
  EXPECT_EQ(host::CreateComm("COM10", &second), host::ERROR_NETNAME_DELETED);
  EXPECT_NE(host::CommLastError().find("Port already in use"), std::string::npos) << host::CommLastError();

  display_->Unplug();
  EXPECT_TRUE(Eventually([&] { return host::CheckCommDevice(port_) == host::ERROR_DEVICE_NOT_CONNECTED; }));
  host::CloseComm(port_);
  port_ = nullptr;
  // The code is the same as for a busy port, so only the server's text tells the two cases apart.
  EXPECT_EQ(Open(9), host::ERROR_NETNAME_DELETED);
  EXPECT_NE(host::CommLastError().find("Device open failure"), std::string::npos) << host::CommLastError();
  display_->Replug();
  // Neither the mapping nor the server was renewed, so replugging alone must be enough.
  EXPECT_EQ(Open(9), host::ERROR_SUCCESS) << host::CommLastError();
}

TEST_F(SimulatorServerTest, AHostNameIsLookedUp) {
  // Only the host is given as a name; the port number is still the server's own.
  MapUrl(9, "rfc2217://localhost:" + std::to_string(server_->Port()));
  EXPECT_EQ(Open(9), host::ERROR_SUCCESS) << host::CommLastError();
}

// ---- Servers that misbehave, and no server at all.

TEST_F(NetworkPortTest, FailuresEndInBoundedTimeWithTheirCause) {
  using Script = ScriptedServer::Script;
  // Telnet agreement in three steps: do binary, will binary, and do option 44, which is COM port
  // control.
  const Bytes agree = {0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 44};
  struct Case {
    const char* name;
    Script script;  // empty: nothing listens
    host::LONG rc;
    // A fragment to be found in the error text, not the whole message.
    std::string cause;
  } cases[] = {
      {"connection refused", {}, host::ERROR_CONNECTION_REFUSED, "connection refused"},
      {"accepts and never negotiates", [](int fd, const std::atomic<bool>& stop) { ScriptedServer::Listen(fd, stop); },
       host::ERROR_SEM_TIMEOUT, "did not negotiate COM port control"},
      {"sends Telnet garbage",
       [](int fd, const std::atomic<bool>& stop) {
         // Two plain bytes, then 0xFF followed by 0x07 and by 0x00, neither of which is a Telnet
         // command.
         ScriptedServer::Send(fd, Bytes{0x12, 0x9A, 0xFF, 0x07, 0x00, 0xFF});
         ScriptedServer::Listen(fd, stop);
       },
       host::ERROR_BAD_NET_RESP, "broke the Telnet protocol"},
      {"sends a stream of something else",
       [](int fd, const std::atomic<bool>& stop) {
         // Up to 10,000 bytes without a single 0xFF, so nothing in them can pass for negotiation.
         // The stop flag is looked at before each send to let the server end early.
         for (int i = 0; i < 100 && !stop; ++i) ScriptedServer::Send(fd, std::string(100, 'G'));
         ScriptedServer::Listen(fd, stop);
       },
       host::ERROR_BAD_NET_RESP, "instead of negotiating"},
      {"says why and hangs up",
       [](int fd, const std::atomic<bool>&) { ScriptedServer::Send(fd, std::string("Port already in use\r\n")); },
       host::ERROR_NETNAME_DELETED, "closed the connection: \"Port already in use\""},
      {"has no COM port control",
       [](int fd, const std::atomic<bool>& stop) {
         // Binary yes; COM port control, once the client offers it, no.
         ScriptedServer::Send(fd, Bytes{0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00});
         // The refusal is sent only after the client's offer has arrived, so it answers a real
         // request.
         if (ScriptedServer::Await(fd, stop, Bytes{0xFF, 0xFB, 44})) ScriptedServer::Send(fd, Bytes{0xFF, 0xFE, 44});
         ScriptedServer::Listen(fd, stop);
       },
       host::ERROR_BAD_NET_RESP, "refuses COM port control"},
      {"negotiates and then ignores the commands",
       [agree](int fd, const std::atomic<bool>& stop) {
         // Agreeing to everything takes the client past negotiation. The timeout then belongs to
         // the next step and needs a different message from the silent server's.
         ScriptedServer::Send(fd, agree);
         ScriptedServer::Listen(fd, stop);
       },
       host::ERROR_SEM_TIMEOUT, "did not answer the COM port commands"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one round, so its thread and listener end before the next case maps COM11 anew. It
    // stays null when nothing is to listen.
    std::unique_ptr<ScriptedServer> server;
    MapUrl(11, nettest::ServeOrRefuse(c.script, &server));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Open(11), c.rc);
    // A failed open must leave no handle behind, and the next round relies on that.
    EXPECT_EQ(port_, nullptr);
    EXPECT_LT(SecondsSince(start), kFailureBoundS);
    EXPECT_NE(host::CommLastError().find(c.cause), std::string::npos) << host::CommLastError();
    EXPECT_NE(host::CommLastError().find("127.0.0.1:"), std::string::npos) << "the message names the server";
  }
}

TEST_F(NetworkPortTest, ASettingTheServerDoesNotTakeIsRefused) {
  // A server that answers every command with its own settings: 9600 8N1.
  ScriptedServer server([](int fd, const std::atomic<bool>& stop) {
    ScriptedServer::Send(fd, Bytes{0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 44});
    // Each answer is framed by 0xFF 0xFA 44 and 0xFF 0xF0. The rate is four bytes, high byte
    // first: 0x2580 is 37 * 256 + 128 = 9600.
    const Bytes answers = {0xFF, 0xFA, 44, 101, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0, 0xFF, 0xFA, 44, 102, 8, 0xFF, 0xF0,
                           0xFF, 0xFA, 44, 103, 1, 0xFF, 0xF0, 0xFF, 0xFA, 44, 104, 1, 0xFF, 0xF0,
                           0xFF, 0xFA, 44, 105, 1, 0xFF, 0xF0, 0xFF, 0xFA, 44, 112, 3, 0xFF, 0xF0};
    uint8_t buffer[4096];
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
      // The whole set goes out for every chunk received, whatever it held, so the client also gets
      // answers it did not ask for.
      ScriptedServer::Send(fd, answers);
    }
  });
  MapUrl(14, server.Url());
  ASSERT_EQ(Open(14), host::ERROR_SUCCESS) << host::CommLastError();
  // Asking for what the server already runs must succeed. This shows that the refusals below come
  // from the mismatch and not from the answers' form.
  EXPECT_EQ(host::SetCommState(port_, {9600, 8}), host::ERROR_SUCCESS) << host::CommLastError();
  EXPECT_EQ(host::SetCommState(port_, {19200, 8}), host::ERROR_INVALID_PARAMETER);
  EXPECT_NE(host::CommLastError().find("runs the line at 9600 baud instead of 19200"), std::string::npos)
      << host::CommLastError();
  // The rate matches this time, so parity alone causes the refusal.
  EXPECT_EQ(host::SetCommState(port_, {9600, 8, host::ODDPARITY}), host::ERROR_INVALID_PARAMETER);
  EXPECT_NE(host::CommLastError().find("another parity"), std::string::npos) << host::CommLastError();
}

TEST_F(NetworkPortTest, AnUnknownHostEndsInBoundedTime) {
  // The .invalid domain is reserved and never resolves, so this needs no particular network.
  MapUrl(12, "rfc2217://no-such-host.invalid:4001");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Open(12), host::ERROR_BAD_NET_NAME);
  EXPECT_LT(SecondsSince(start), kFailureBoundS);
  EXPECT_NE(host::CommLastError().find("no-such-host.invalid"), std::string::npos) << host::CommLastError();
}

TEST_F(NetworkPortTest, ARawSocketHasLinesWhileConnected) {
  ScriptedServer server([](int fd, const std::atomic<bool>& stop) {
    ScriptedServer::Send(fd, Bytes{0xFF, 0x41});
    ScriptedServer::Listen(fd, stop);
  });
  MapUrl(13, server.Url("tcp"));
  ASSERT_EQ(Open(13), host::ERROR_SUCCESS) << host::CommLastError();
  // Carrier detect stays off here, unlike with the simulator's server, which turns on all three
  // lines.
  EXPECT_EQ(Lines(), host::MS_DSR_ON | host::MS_CTS_ON);
  // No Telnet here: 0xFF is a plain byte.
  EXPECT_EQ(ReadSome(2), (Bytes{0xFF, 0x41}));
  host::CommState state;
  // A raw socket has no way to pass settings on. They are accepted and must read back as set.
  ASSERT_EQ(host::SetCommState(port_, {19200, 8}), host::ERROR_SUCCESS);
  ASSERT_EQ(host::GetCommState(port_, &state), host::ERROR_SUCCESS);
  EXPECT_EQ(state.BaudRate, 19200u);
}

}  // namespace
