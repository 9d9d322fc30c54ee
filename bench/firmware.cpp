// The firmware update of a KRM517 on the simulator, which answers the page
// protocol as the display does: a random image of the size the protocol
// sends from, UpdateFirmware through the control object timed on the real
// clock, set against the sleeps the update asks for on the calling thread.
// The pty moves bytes at once, so the reference holds no time on the wire;
// the figure names what the bytes would add at the protocol's rate.
#include "firmware.h"

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "display_session.h"
#include "sys/debug.h"

namespace bench {
namespace {

constexpr char kModel[] = "KRM517";
constexpr int kCom = 130;
// The page protocol sends from the first 512 KiB of the image.
constexpr size_t kImageBytes = 0x80000;
// The rate the pages go at, with a start and a stop bit to each byte.
constexpr double kWireRate = 115200;
constexpr double kBitsPerByte = 10;

std::string WriteImage(const std::string& dir) {
  const std::string path = dir + "/firmware.bin";
  std::vector<char> image(kImageBytes);
  std::mt19937 random(20);
  for (char& b : image) b = static_cast<char>(random() & 0xFF);
  std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
  return path;
}

}  // namespace

void MeasureFirmwareUpdate(Table& table, const Environment& environment) {
  const std::string figure = std::string("UpdateFirmware ") + kModel + ", full page-protocol update";
  DisplaySession session(kModel, kCom);
  std::string why;
  if (!session.Start(&why)) {
    table.Missing(figure, why);
    return;
  }
  const std::string path = WriteImage(environment.dir());
  // The success box would wait for a click.
  const host::MessageBoxHandler previousBox =
      host::SetMessageBoxHandler([](const std::string&, const std::string&) { return host::IDOK; });
  polesim::PtyDisplay& display = session.display();
  const size_t before = display.BytesReceived();
  CountingTime time(std::this_thread::get_id());
  host::TimeSource* previous = host::SetTimeSource(&time);
  const int64_t start = NowNs();
  const int32_t rc = session.control().UpdateFirmware(std::u16string(path.begin(), path.end()));
  const int64_t end = NowNs();
  host::SetTimeSource(previous);
  host::SetMessageBoxHandler(previousBox);
  if (rc != 0) {
    table.Missing(figure, "UpdateFirmware answered " + std::to_string(rc) + " ext " +
                              std::to_string(session.control().ResultCodeExtended()));
    return;
  }
  const double bytes = static_cast<double>(display.BytesReceived() - before);
  const double measured = static_cast<double>(end - start) / 1e9;
  const double waits = static_cast<double>(time.asked()) / 1000;
  const double wire = bytes * kBitsPerByte / kWireRate;
  table.Add({figure, Format("%.2f s", measured),
             Format("%.2f s of waits it makes", waits) + Format(" in %.0f sleeps (pty: no wire time; its ", static_cast<double>(time.sleeps())) +
                 Format("%.0f bytes would add ", bytes) + Format("%.1f s at 115200 baud)", wire),
             measured / waits, "<= 1.01 x", measured <= 1.01 * waits});
}

}  // namespace bench
