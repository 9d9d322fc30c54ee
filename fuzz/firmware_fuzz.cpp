// Firmware updates against a display that answers wrongly: both protocols
// run on virtual time against the simulator's display model, whose answers
// the input loses, garbles or pads, one answer at a time, with an image
// of the right size or not. Every update must end, succeed only with the
// whole image in the display, otherwise fail with a code, and leave the
// port at the claimed speed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/opos.h"
#include "firmware/isp.h"
#include "fuzz_time.h"
#include "settings.h"
#include "simulated_isp_port.h"
#include "sys/debug.h"
#include "sys/time.h"

namespace {

using polesim::Bytes;

// What happens to one answer of the display: the script byte taken for it.
enum class Fate { Kept, Lost, Garbled, Padded };

Fate FateOf(uint8_t b) {
  if (b < 192) return Fate::Kept;
  if (b < 216) return Fate::Lost;
  if (b < 240) return Fate::Garbled;
  return Fate::Padded;
}

// The script's next byte decides an answer's fate; an empty script keeps
// every answer.
void Alter(std::string_view& script, Bytes& answer) {
  uint8_t b = 0;
  if (!script.empty()) {
    b = static_cast<uint8_t>(script[0]);
    script.remove_prefix(1);
  }
  switch (FateOf(b)) {
    case Fate::Kept: break;
    case Fate::Lost: answer.clear(); break;
    case Fate::Garbled: answer[0] ^= static_cast<uint8_t>(b | 1); break;
    case Fate::Padded: answer.push_back(b); break;
  }
}

// The claimed speed the update puts back.
constexpr int kClaimedRate = 9600;

// An update takes a real display minutes; on virtual time anything beyond
// this is a loop that does not end.
constexpr int64_t kUpdateMs = 3 * 3600 * 1000;

const Bytes& Image() {
  static const Bytes image = [] {
    Bytes b(polesim::kPageImageSize + 16);
    uint32_t x = 12345;
    for (uint8_t& v : b) {
      x = x * 1103515245u + 12345u;
      v = static_cast<uint8_t>(x >> 16);
    }
    return b;
  }();
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseInstantTime();
  host::SetMessageBoxHandler([](const std::string&, const std::string&) { return host::IDOK; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool pages = (data[0] & 1) == 0;
  const size_t full = pages ? poledrv::kPageImageBytes : poledrv::kStreamImageBytes;
  // The image as it was read: whole, one byte short, or longer than needed.
  const size_t sizes[] = {full, full - 1, full + 16, full};
  const size_t imageSize = sizes[(data[0] >> 1) & 3];

  std::string_view script(reinterpret_cast<const char*>(data + 1), size - 1);
  isptest::SimulatedIspPort port(polesim::DefaultSettings(pages ? polesim::Model::KRM517 : polesim::Model::KR517));
  port.alterAnswer = [&script](Bytes& answer) { Alter(script, answer); };
  const std::span<const uint8_t> image(Image().data(), imageSize);
  const int64_t start = host::Clock();
  int64_t lastDone = -1;
  const poledrv::IspProgress progress = [&](int64_t done, int64_t total) {
    if (done < lastDone || done > total) std::abort();
    lastDone = done;
  };
  port.Open(kClaimedRate);
  const poledrv::IspOutcome outcome = poledrv::RunUpdate(port, pages ? 2 : 1, image, poledrv::kDefaultUpdateKey,
                                                         progress, {true, kClaimedRate});
  if (host::Clock() - start > kUpdateMs) std::abort();
  // However it ended, the port is back at the claimed speed.
  if (port.Rate() != kClaimedRate) std::abort();
  if (imageSize < full && outcome.result != opos::OPOS_E_ILLEGAL) std::abort();
  if (outcome.result == opos::OPOS_SUCCESS) {
    // Success means the display holds what was sent.
    if (outcome.extended) std::abort();
    const Bytes& kept = port.display.FirmwareImage();
    const size_t from = pages ? static_cast<size_t>(poledrv::kFirstPage) * poledrv::kPageBytes : 0;
    const size_t to = pages ? static_cast<size_t>(poledrv::kLastPage + 1) * poledrv::kPageBytes : full;
    if (kept.size() < to || !std::equal(kept.begin() + static_cast<long>(from), kept.begin() + static_cast<long>(to),
                                        image.begin() + static_cast<long>(from)))
      std::abort();
  } else if (outcome.result != opos::OPOS_E_ILLEGAL && outcome.result != opos::OPOS_E_FAILURE) {
    std::abort();
  }
  return 0;
}
