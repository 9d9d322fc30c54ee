// Loading a firmware image into a display over its in-system programming
// protocols: the page protocol of command family 2 and the stream protocol
// of family 1. The protocols talk to an IspPort, so that they run against
// the service object's CCommPort and, in tests, against a simulated display
// on virtual time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace poledrv {

// The bytes of the image each protocol sends from: family 2 sends the pages
// 64 to 2047 of the first 512 KiB, family 1 its first 58368 bytes.
constexpr size_t kPageImageBytes = 0x80000;
constexpr size_t kStreamImageBytes = 58368;
constexpr int kFirstPage = 64;
constexpr int kLastPage = 2047;
constexpr int kPageBytes = 256;

// The key that follows the entry command; a display enters programming
// mode only when it matches.
constexpr size_t kUpdateKeyBytes = 10;
using UpdateKey = std::array<uint8_t, kUpdateKeyBytes>;
// The key the displays expect unless configured otherwise ("POLEISPKEY").
inline constexpr UpdateKey kDefaultUpdateKey = {0x50, 0x4F, 0x4C, 0x45, 0x49, 0x53, 0x50, 0x4B, 0x45, 0x59};
// Twenty hex digits, optionally with blanks, ':' or '-' between the bytes.
std::optional<UpdateKey> ParseUpdateKey(std::u16string_view text);

// What the protocols need of the port.
class IspPort {
 public:
  virtual ~IspPort() = default;
  // Opens the display's port at the rate; true at once, without changing
  // the rate, when it is already open.
  virtual bool Open(int baudRate) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() = 0;
  // Sets the line of the open port to the rate; false when it is closed
  // or refuses the rate.
  virtual bool SetSpeed(int baudRate) = 0;
  // Sends the bytes as one unit; false when the display did not take them
  // all in time (the rest is dropped).
  virtual bool Write(const uint8_t* bytes, int count) = 0;
  // Takes up to limit received bytes; 0 when none wait.
  virtual int Read(uint8_t* buffer, int limit) = 0;
};

// How an update ended: the OPOS result, the extended code to store (none
// on success), the method's own return status, and a message for the user
// that the caller shows once it has let go of the port (or null).
struct IspOutcome {
  int32_t result = 0;
  std::optional<int32_t> extended;
  int32_t status = 0;
  const char* message = nullptr;
};

// Called with the units acknowledged so far (pages or bytes) and their total.
using IspProgress = std::function<void(int64_t done, int64_t total)>;

// The image must hold at least kPageImageBytes (kStreamImageBytes) bytes;
// a shorter one is refused with OPOS_E_ILLEGAL before anything is sent.
IspOutcome RunPageProtocol(IspPort& port, std::span<const uint8_t> image, const UpdateKey& key,
                           const IspProgress& progress);
IspOutcome RunStreamProtocol(IspPort& port, std::span<const uint8_t> image, const UpdateKey& key,
                             const IspProgress& progress);

// The port as the update found it: open at the claimed rate, or closed.
struct LineBefore {
  bool open = false;
  int rate = 0;
};
// The update of a display of the command family (2 pages, 1 stream), then
// the port put back as it was, however the protocol ended: an open port
// at its rate (reopened when the protocol left it closed; when that fails,
// a successful update fails with EXT_ISP_OPEN_9600_AFTER and the port stays
// closed), a port that was closed closed again.
IspOutcome RunUpdate(IspPort& port, int commandFamily, std::span<const uint8_t> image, const UpdateKey& key,
                     const IspProgress& progress, const LineBefore& before);

// The caption of the update's message boxes.
inline constexpr std::string_view kUpdateCaption = "SO:UpdateFirmware";
inline constexpr char kUpdateSuccessText[] = "ISP Success!!!";

}  // namespace poledrv
