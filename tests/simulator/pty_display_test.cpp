// The simulator on a real pseudo-terminal, driven by a plain byte writer:
// answers, screen, firmware images, power and presence as a host sees them.
#include "pty_display.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "registry/registry.h"
#include "serial/serial_namespace.h"
#include "test_support.h"

namespace polesim {
namespace {

using test::B;
using test::Cat;
using test::Hex;
using test::PtyClient;
using test::ReadFile;
using test::Text;

class PtyDisplayTest : public test::PrivateRegistry {
 protected:
  // The options come by value, so a test can set the fields it needs while the COM number and the
  // state directory are filled in here. A com of 0 gives a simulator without a mapping. Destroying
  // the returned object ends the simulator and removes what it set up.
  std::unique_ptr<PtyDisplay> Start(Model model, int com = 7, PtyOptions options = {}) {
    options.com = com;
    options.stateDir = dir_ + "/state";
    return std::make_unique<PtyDisplay>(DefaultSettings(model), options);
  }
};

// COM names listed in SERIALCOMM right now.
std::vector<std::string> SerialComm() {
  std::vector<std::string> ports;
  host::HKEY key = nullptr;
  // A missing key is taken as no ports at all rather than as an error.
  if (host::RegOpenKey(host::HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", host::KEY_READ, &key) !=
      host::ERROR_SUCCESS)
    return ports;
  for (host::DWORD i = 0;; ++i) {
    char name[256];
    // Both lengths are set again for each value, since the call gets their addresses and can
    // change them; size afterwards gives the length of the data.
    host::DWORD nameLength = sizeof name;
    uint8_t data[256];
    host::DWORD size = sizeof data;
    host::DWORD type = 0;
    if (host::RegEnumValue(key, i, name, &nameLength, &type, data, &size) != host::ERROR_SUCCESS) break;
    // The COM name is the data of the value, not the name of the value.
    ports.push_back(host::RegSzToUtf8(data, size));
  }
  host::RegCloseKey(key);
  return ports;
}

// Compares whole names, so COM1 is not found in a list that holds COM12. Unlike a lookup of the
// mapping, this sees just the ports that are plugged in.
bool Listed(const std::string& com) {
  auto ports = SerialComm();
  return std::find(ports.begin(), ports.end(), com) != ports.end();
}

// One query and its complete reply; the test fails if further bytes follow the answer.
struct Exchange {
  Model model;
  Bytes command;
  Bytes answer;
};

class PtyAnswers : public PtyDisplayTest, public ::testing::WithParamInterface<Exchange> {};

TEST_P(PtyAnswers, ByteForByte) {
  const Exchange& e = GetParam();
  auto sim = Start(e.model);
  // The port is opened at the model's own speed, because bytes at another speed would count as
  // noise and get no answer.
  PtyClient host(sim->DevicePath(), DefaultSettings(e.model).baud);
  ASSERT_TRUE(host.IsOpen());
  ASSERT_TRUE(host.Write(e.command));
  EXPECT_EQ(Hex(host.Read(e.answer.size())), Hex(e.answer));
  EXPECT_TRUE(host.ReadUntilQuiet().empty());  // nothing more
  // The answer alone does not show that the whole command was recorded, so the test waits for the
  // count before it compares the received bytes.
  EXPECT_TRUE(sim->WaitForBytes(e.command.size()));
  EXPECT_EQ(sim->Received(), e.command);
}

// The reply repeats the last four bytes of the query, then gives the version text and a closing
// zero.
Bytes Version(std::string_view v) { return Cat({B({0x02, 0x00, 0x30, 0x41}), Text(v), B({0})}); }

// Some cases differ in small ways that matter. KT708 puts an extra 0x1F before its version text.
// The KR517 case first selects code page 0x10, and the reply then names 0x10 and 1252. The last
// KR605 case sends three queries in one write and expects a single answer, which repeats the
// third.
INSTANTIATE_TEST_SUITE_P(
    Queries, PtyAnswers,
    ::testing::Values(
        Exchange{Model::KR412, B({0x1D, 0x49, 0x04}), Text("13100")},
        Exchange{Model::KRM517, B({0x1F, 0x28, 0x42, 0x02, 0x00, 0x30, 0x41}), Version("2.27.001")},
        Exchange{Model::KT708, B({0x1F, 0x28, 0x42, 0x02, 0x00, 0x30, 0x41}),
                 Cat({B({0x02, 0x00, 0x30, 0x41, 0x1F}), Text("1.20.003"), B({0})})},
        Exchange{Model::KR412, B({0x1B, 0xEE}), B({0xAA})},
        Exchange{Model::KR517, B({0x1B, 0x74, 0x10, 0x1B, 0xEC}),
                 Cat({B({0x1B, 0xEC, 0x00, 0x10, 0x10, 0x00, 0x00, 0x00}), Text("1252"), B({0, 0, 0, 0})})},
        Exchange{Model::KR605, B({0x1D, 0x49, 0x10, 0x00}),
                 Cat({B({0x01}), Text("3x32,"), B({0x02}), Text("4x32,"), B({0x03}), Text("2x20"), B({0})})},
        Exchange{Model::KR605, B({0x1D, 0x49, 0x15, 0x01, 0x1D, 0x49, 0x15, 0x02, 0x1D, 0x49, 0x15, 0x1F}),
                 Cat({B({0x1D, 0x49, 0x15, 0x1F}), Text("r04c032m=2t0")})}));

TEST_F(PtyDisplayTest, CodePageListWaitsForEachAcknowledgement) {
  auto sim = Start(Model::KR412);
  // Three pages are enough to show a first, a middle and a last entry. An entry ends in 0x0A while
  // more follow, and the last one ends in 0x0B.
  sim->Change([](Display& d) { d.SetCodePages({{0x00, 437}, {0x10, 1252}, {0x11, 866}}); });
  PtyClient host(sim->DevicePath());
  host.Write(B({0x1B, 0x40, 0x1D, 0x49, 0x70}));
  // Reading until the line is quiet, not a fixed number of bytes, shows that the display holds the
  // next entry back until the host sends 0xAA.
  EXPECT_EQ(Hex(host.ReadUntilQuiet()), Hex(B({0x00, '4', '3', '7', 0x0A})));
  host.Write(B({0xAA}));
  EXPECT_EQ(Hex(host.ReadUntilQuiet()), Hex(B({0x10, '1', '2', '5', '2', 0x0A})));
  host.Write(B({0xAA}));
  EXPECT_EQ(Hex(host.ReadUntilQuiet()), Hex(B({0x11, '8', '6', '6', 0x0B})));
}

TEST_F(PtyDisplayTest, SilencedAnswersStaySilent) {
  auto sim = Start(Model::KRM517);
  sim->Change([](Display& d) {
    d.SetAnswer(Answer::Identification, false);
    d.SetAnswer(Answer::Probe, false);
  });
  PtyClient host(sim->DevicePath());
  host.Write(B({0x1F, 0x28, 0x42, 0x02, 0x00, 0x30, 0x41, 0x1B, 0xEE}));
  EXPECT_TRUE(host.ReadUntilQuiet(300).empty());
  // Seven bytes of the version query and two of the probe. That they arrived shows the silence
  // comes from the switched-off answers and not from lost bytes.
  EXPECT_TRUE(sim->WaitForBytes(9));
}

TEST_F(PtyDisplayTest, ScreenAfterFramesReverseClearAndCursor) {
  auto sim = Start(Model::KRM517);
  PtyClient host(sim->DevicePath());
  size_t sent = 0;
  // WaitForBytes takes the total since the simulator started, so the lambda keeps a running sum.
  // Waiting after each write keeps the screen checks from running ahead of the display. A failed
  // ASSERT_TRUE leaves just the lambda.
  auto send = [&](const Bytes& b) {
    host.Write(b);
    sent += b.size();
    ASSERT_TRUE(sim->WaitForBytes(sent));
  };
  // A plain frame.
  send(Cat({B({0x0B}), Text("TOTAL           9.99CHANGE          0.01")}));
  // The 40 characters carry no line break: the first 20 fill the upper row and the text runs on
  // into the lower one.
  EXPECT_EQ(sim->RowText(0), "TOTAL           9.99");
  EXPECT_EQ(sim->RowText(1), "CHANGE          0.01");
  // A Unicode frame with a reversed word.
  Bytes units;
  // The text goes out as 16-bit units with the low byte first, so the letter ß (0x00DF) becomes DF
  // 00.
  for (char16_t u : std::u16string(u"Straße ")) units.insert(units.end(), {uint8_t(u), uint8_t(u >> 8)});
  // After the seven characters of "Straße " in columns 0 to 6, 1F 72 01 turns reverse on for the
  // euro sign (AC 20) and the 5 (35 00) in columns 7 and 8, and 1F 72 00 turns it off. These
  // commands stay plain bytes even between 16-bit units.
  send(Cat({B({0x0B, 0x1B, 0x74, 0xFF, 0x0E, 0x20}), units, B({0x1F, 0x72, 0x01}),
            B({0xAC, 0x20, 0x35, 0x00}), B({0x1F, 0x72, 0x00, 0x00, 0x00})}));
  // The new frame overwrites just the cells it reaches, so the 9.99 of the first frame still
  // stands in columns 16 to 19.
  EXPECT_EQ(sim->RowText(0), "Straße €5       9.99");
  EXPECT_FALSE(sim->At(0, 6).reverse);
  EXPECT_TRUE(sim->At(0, 7).reverse);
  EXPECT_TRUE(sim->At(0, 8).reverse);
  EXPECT_FALSE(sim->At(0, 9).reverse);
  // Below the row, Render marks reversed cells with carets: seven blanks, two carets and eleven
  // blanks make up the 20 columns.
  EXPECT_NE(sim->Render().find(":       ^^           : reverse"), std::string::npos) << sim->Render();
  // Clear, then a cursor move and one character.
  send(B({0x0C}));
  EXPECT_EQ(sim->RowText(0), std::string(20, ' '));
  EXPECT_EQ(sim->RowText(1), std::string(20, ' '));
  // The command counts from 1: column 0x14, which is 20, and row 2 are column 19 and row 1 here.
  // That is the last cell, so after the star the cursor wraps to the top left.
  send(Cat({B({0x1F, 0x24, 0x14, 0x02}), Text("*")}));
  EXPECT_EQ(sim->RowText(1), std::string(19, ' ') + "*");
  EXPECT_TRUE(sim->Inspect([](const Display& d) { return d.CursorRow() == 0 && d.CursorColumn() == 0; }));
  // Every byte is in the log, in order, with rising times.
  auto log = sim->Log();
  ASSERT_EQ(log.size(), sent);
  EXPECT_EQ(log.front().byte, 0x0B);
  EXPECT_EQ(log.back().byte, '*');
  // is_sorted accepts equal neighbours, so bytes logged in the same microsecond pass.
  EXPECT_TRUE(std::is_sorted(log.begin(), log.end(),
                             [](const LoggedByte& a, const LoggedByte& b) { return a.timeUs < b.timeUs; }));
}

// The display works at its own speed: what the host sends at another one
// is noise on the glass and in the log, never a command or an answer.
TEST_F(PtyDisplayTest, BytesAtAnotherSpeedAreNoiseNotCommands) {
  auto sim = Start(Model::KR412);
  EXPECT_EQ(sim->Inspect([](const Display& d) { return d.LineRate(); }), 9600);
  PtyClient host(sim->DevicePath(), 19200);
  host.Write(B({0x1D, 0x49, 0x04}));  // the identification, unanswered
  EXPECT_TRUE(host.ReadUntilQuiet(300).empty());
  ASSERT_TRUE(sim->WaitForBytes(3));
  host.Write(Cat({B({0x0B}), Text("AB")}));
  ASSERT_TRUE(sim->WaitForBytes(6));
  // Six bytes give six shaded cells. Even 0x0B, which at the right speed moves to the start of the
  // screen, takes a cell here.
  EXPECT_EQ(sim->RowText(0), "\u2592\u2592\u2592\u2592\u2592\u2592" + std::string(14, ' '));
  EXPECT_EQ(sim->Inspect([](const Display& d) { return d.FramingErrors(); }), 6u);
  for (const LoggedByte& b : sim->Log()) EXPECT_TRUE(b.garbled);
  EXPECT_NE(sim->Inspect([](const Display& d) { return d.LogText(); }).find("1D  (garbled)"), std::string::npos);

  // At its speed the same bytes are commands again.
  host.SetSpeed(9600);
  host.Write(B({0x1D, 0x49, 0x04}));
  EXPECT_EQ(Hex(host.Read(5)), Hex(Text("13100")));
  host.Write(Cat({B({0x0B}), Text("AB")}));
  // The count is the total since the start: four writes of three bytes.
  ASSERT_TRUE(sim->WaitForBytes(12));
  // This time 0x0B is obeyed, so AB replaces the first two shaded cells and four remain. The error
  // count stays at 6 because the last six bytes came at the right speed.
  EXPECT_EQ(sim->RowText(0), "AB\u2592\u2592\u2592\u2592" + std::string(14, ' '));
  EXPECT_EQ(sim->Inspect([](const Display& d) { return d.FramingErrors(); }), 6u);
}

// Asked for, every byte goes to the log file, also those no longer kept
// in memory.
TEST_F(PtyDisplayTest, TheLogFileHoldsEveryByteTheMemoryOnlyTheRecentOnes) {
  PtyOptions options;
  options.logPath = dir_ + "/bytes.log";
  auto sim = Start(Model::KR412, 7, options);
  PtyClient host(sim->DevicePath());
  // Three times the recent amount is more than the limit checked below, so the memory must have
  // dropped old bytes by the end.
  const size_t total = 3 * Display::kRecentLogBytes;
  const Bytes text = Cat({B({0x0B}), Text("TOTAL           9.99CHANGE          0.01")});
  size_t sent = 0;
  while (sent < total) {
    ASSERT_TRUE(host.Write(text));
    // A frame has 41 bytes, so sent may end slightly above total. The checks therefore use sent.
    sent += text.size();
  }
  ASSERT_TRUE(sim->WaitForBytes(sent, 30000));
  EXPECT_EQ(sim->BytesReceived(), sent);
  // The log in memory may grow to twice the recent amount, so it need not be cut back at each
  // byte.
  EXPECT_LE(sim->Log().size(), 2 * Display::kRecentLogBytes);
  const std::string file = ReadFile(options.logPath);
  // The file has one line per byte, so counting line ends counts bytes.
  EXPECT_EQ(size_t(std::count(file.begin(), file.end(), '\n')), sent);
  // 31 in hexadecimal is the character 1 that ends the frame.
  EXPECT_EQ(file.substr(file.size() - 5), "  31\n");  // the last "1"
  EXPECT_EQ(sim->RowText(1), "CHANGE          0.01");
}

// A linear congruential generator, of which the top byte is used. The same seed gives the same
// image, so a failure can be repeated, and the varied bytes make a lost or swapped block show up.
// The unsigned arithmetic wraps by definition.
Bytes TestImage(size_t size, uint32_t seed) {
  Bytes image(size);
  for (auto& b : image) {
    seed = seed * 1664525 + 1013904223;
    b = uint8_t(seed >> 24);
  }
  return image;
}

TEST_F(PtyDisplayTest, PageProtocolImageArrivesIntact) {
  auto sim = Start(Model::KN640);
  PtyClient host(sim->DevicePath());
  const UpdateKey& key = kDefaultUpdateKey;
  // The update key follows the command directly. The acknowledgement still comes at the old speed,
  // so the host must read it before it changes over.
  host.Write(Cat({B({0x1D, 0x49, 0x80}), Bytes(key.begin(), key.end())}));
  ASSERT_EQ(Hex(host.Read(1)), "AA ");
  // The display restarts in programming mode, which works at the update's speed.
  host.SetSpeed(polesim::kUpdateRate);
  host.Write(B({0x02, 0x55, 0xAA}));
  ASSERT_EQ(Hex(host.Read(1)), "AA ");
  host.Write(B({0x00, 0x55, 0xAA}));
  ASSERT_EQ(host.Read(5), Bytes(5, 0xAA));
  Bytes image = TestImage(kPageImageSize, 7);
  // Pages go from the highest down to 64, which makes 2048 - 64 = 1984 pages of 256 bytes. The
  // first 64 pages, 0x4000 bytes, are not sent, so the comparison below starts at 0x4000.
  for (int p = 2047; p >= 64; --p) {
    // The page number goes high byte first: page 2047 is 07 FF. With six bytes of header and 256
    // of data a write has 262 bytes, and its acknowledgement is awaited before the next one.
    Bytes page = B({0x01, 0x55, 0xAA, p >> 8, p & 0xFF, 0x00});
    page.insert(page.end(), image.begin() + p * 256, image.begin() + (p + 1) * 256);
    host.Write(page);
    ASSERT_EQ(Hex(host.Read(1)), "AA ") << "page " << p;
  }
  host.Write(B({0x05, 0x55, 0xAA}));
  ASSERT_EQ(Hex(host.Read(1)), "AA ");
  Bytes received = sim->FirmwareImage();
  // The sizes must agree before std::equal runs, as it takes the length from the first range and
  // would read past a shorter second one.
  ASSERT_EQ(received.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin() + 0x4000, image.end(), received.begin() + 0x4000));
  EXPECT_EQ(sim->Inspect([](const Display& d) { return d.PagesReceived(); }), 1984);
}

TEST_F(PtyDisplayTest, StreamProtocolImageArrivesIntactAfterReopening) {
  auto sim = Start(Model::KR517);
  Bytes image = TestImage(kStreamImageSize, 11);
  {
    PtyClient host(sim->DevicePath());
    host.Write(B({0x1B, 0x40, 0x1C, 0x3E, 0x03}));
    ASSERT_EQ(Hex(host.Read(1)), "AA ");
  }  // the host closes the port to change its speed ...
  // The port stays closed for a moment, so the display has to keep its programming mode while no
  // host is connected.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  PtyClient host(sim->DevicePath(), polesim::kUpdateRate);  // ... and opens it again
  // After the reopening the display speaks first, with ISP in ASCII and 0xBB. The host sends its
  // key after that.
  Bytes hello = host.Read(4, 5000);
  ASSERT_EQ(Hex(hello), "49 53 50 BB ");
  host.Write(Cat({B({0x1B, 0xEA}), Bytes(kDefaultUpdateKey.begin(), kDefaultUpdateKey.end())}));
  ASSERT_EQ(Hex(host.Read(1)), "AA ");
  // The image goes in blocks of four bytes, each acknowledged before the next. Its size must be a
  // multiple of four, or the last block would reach past the end.
  for (size_t i = 0; i < image.size(); i += 4) {
    host.Write(Bytes(image.begin() + long(i), image.begin() + long(i) + 4));
    ASSERT_EQ(Hex(host.Read(1)), "AA ") << "offset " << i;
  }
  EXPECT_EQ(sim->FirmwareImage(), image);
}

TEST_F(PtyDisplayTest, MappingSignalsAndPowerSwitch) {
  PtyOptions usb;
  usb.usbId = "1F3C_0A11";
  usb.instance = "SIM0001";
  auto sim = Start(Model::KR412, 7, usb);
  host::ComPortEntry entry;
  ASSERT_EQ(host::LookupComPort(7, &entry), host::ERROR_SUCCESS);
  EXPECT_EQ(entry.device, sim->DevicePath());
  // The USB id is stored in lower case, while the instance keeps its spelling.
  EXPECT_EQ(entry.usbId, "1f3c_0a11");
  EXPECT_EQ(entry.instance, "SIM0001");
  EXPECT_EQ(entry.signalsFile, sim->SignalsPath());
  EXPECT_TRUE(entry.present);
  EXPECT_EQ(sim->ComName(), "COM7");
  EXPECT_TRUE(Listed("COM7"));
  EXPECT_EQ(ReadFile(sim->SignalsPath()), "DSR CTS");

  PtyClient host(sim->DevicePath());
  sim->PowerOff();
  // No polling here: the simulator runs in this process, and PowerOff has changed the file by the
  // time it returns.
  EXPECT_EQ(ReadFile(sim->SignalsPath()), "");
  EXPECT_TRUE(Listed("COM7"));  // switched off, still plugged in
  host.Write(B({0x1B, 0xEE}));
  EXPECT_TRUE(host.ReadUntilQuiet(300).empty());
  sim->PowerOn();
  EXPECT_EQ(ReadFile(sim->SignalsPath()), "DSR CTS");
  host.Write(B({0x1B, 0xEE}));
  EXPECT_EQ(Hex(host.Read(1)), "AA ");
  auto log = sim->Log();
  // Two writes of two bytes. Those sent while the power was off are logged as well, marked as not
  // powered, so entries 0 and 2 are the first bytes of the two writes.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_FALSE(log[0].powered);
  EXPECT_TRUE(log[2].powered);
}

TEST_F(PtyDisplayTest, UnplugLeavesSerialCommAndReplugReturns) {
  auto sim = Start(Model::KR517, 12);
  EXPECT_TRUE(Listed("COM12"));
  PtyClient host(sim->DevicePath());
  ASSERT_TRUE(host.IsOpen());
  const std::string firstPty = sim->PtyPath();
  ASSERT_NE(firstPty, "");
  EXPECT_EQ(std::filesystem::read_symlink(sim->DevicePath()).string(), firstPty);

  sim->Unplug();
  EXPECT_FALSE(sim->Plugged());
  EXPECT_FALSE(Listed("COM12"));
  struct stat st {};
  // lstat looks at the link itself, so this fails when the link is removed and not merely when its
  // target is gone.
  EXPECT_NE(lstat(sim->DevicePath().c_str(), &st), 0);  // the device is gone
  host::ComPortEntry entry;
  ASSERT_EQ(host::LookupComPort(12, &entry), host::ERROR_SUCCESS);  // the mapping stays
  EXPECT_FALSE(entry.present);
  // The open port notices: end of file on reading, an error on writing.
  EXPECT_TRUE(host.Read(1, 1000).empty());
  // An empty read could also mean that nothing came in time; this tells a dead port from a quiet
  // one.
  EXPECT_TRUE(host.LastReadFailed());
  EXPECT_FALSE(host.Write(B({0x1B, 0xEE})));

  sim->Replug();
  EXPECT_TRUE(Listed("COM12"));
  // Another pseudo-terminal (the first is still held open here, so its
  // number cannot come back), and the device path leads to it.
  const std::string secondPty = sim->PtyPath();
  EXPECT_NE(secondPty, "");
  EXPECT_NE(secondPty, firstPty);
  // The device path is a link that Replug points at the new pseudo-terminal. A host that opens the
  // path again reaches the display, while a port opened before the unplug does not come back to
  // life.
  EXPECT_EQ(std::filesystem::read_symlink(sim->DevicePath()).string(), secondPty);
  // The first stays dead; the display answers on the second.
  EXPECT_FALSE(host.Write(B({0x1D, 0x49, 0x04})));
  host.Close();
  PtyClient again(sim->DevicePath());
  ASSERT_TRUE(again.IsOpen());
  again.Write(B({0x1D, 0x49, 0x04}));
  EXPECT_EQ(Hex(again.Read(6)), Hex(Text("226001")));
}

TEST_F(PtyDisplayTest, EndingRemovesMappingLinkAndSignals) {
  std::string link, signals;
  {
    auto sim = Start(Model::KR412, 3);
    // The paths are copied because the simulator is gone when they are checked.
    link = sim->DevicePath();
    signals = sim->SignalsPath();
    EXPECT_TRUE(Listed("COM3"));
  }
  host::ComPortEntry entry;
  // Ending deletes the mapping itself, whereas Unplug keeps it and marks it as not present.
  EXPECT_EQ(host::LookupComPort(3, &entry), host::ERROR_FILE_NOT_FOUND);
  struct stat st {};
  EXPECT_NE(lstat(link.c_str(), &st), 0);
  EXPECT_NE(stat(signals.c_str(), &st), 0);
}

TEST_F(PtyDisplayTest, RefusesABadUsbIdWithoutLeavingFiles) {
  PtyOptions options;
  options.usbId = "not-an-id";
  // The constructor throws, and C++ runs no destructor for an object that was not completed. The
  // constructor itself must therefore leave neither files nor a mapping behind.
  EXPECT_THROW(Start(Model::KR412, 4, options), std::runtime_error);
  host::ComPortEntry entry;
  EXPECT_EQ(host::LookupComPort(4, &entry), host::ERROR_FILE_NOT_FOUND);
  // is_empty throws for a missing path, so the state directory itself is expected to exist, with
  // nothing in it.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/state"));
}

TEST_F(PtyDisplayTest, WithoutComNumberNothingIsMapped) {
  auto sim = Start(Model::Normal, 0);
  EXPECT_EQ(sim->ComName(), "");
  // The whole list can be expected to be empty because the fixture gives the test a registry of
  // its own.
  EXPECT_TRUE(host::ListComPorts().empty());
  // The device path works without any mapping, so a host that knows the path can still talk to the
  // display.
  PtyClient host(sim->DevicePath());
  host.Write(B({0x1D, 0x49, 0x04}));
  EXPECT_EQ(Hex(host.Read(3)), Hex(Text("100")));
}

}  // namespace
}  // namespace polesim
