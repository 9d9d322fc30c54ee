// One sentence per extended result code, for the failures whose site has
// nothing to add: the control object hands it to the application, and it is
// the line the failure leaves in the debug output.
#include "core/failureReasons.h"

#include "core/opos.h"

namespace poledrv {

std::string ExtendedCodeReason(int32_t extended) {
  using namespace opos;
  switch (extended) {
    case EXT_PROGID_NOT_ACCEPTED:
      return "the device entry names a service object this one is not: write the entry again with `polecfg setup`";
    case EXT_NO_PORT_VALUE: return "the device entry has no Port value: write it with `polecfg setup ... --port COMn`";
    case EXT_NO_BAUD_RATE_VALUE:
      return "the device entry has no BaudRate value: write it with `polecfg setup ... --baud 9600`";
    case EXT_PORT_OPEN_FAILED: return "the display's port cannot be opened";
    case EXT_PROBE_UNANSWERED:
      return "the display did not answer the probe: check that it is switched on and its cable is plugged in";
    case EXT_PROBE_NOT_ACKNOWLEDGED:
      return "the display did not acknowledge the probe within 3 s: check that it is switched on, its cable, and "
             "that the device entry's BaudRate is the display's";
    case EXT_DISCOVERY_MODE_UNSETTLED:
      return "the device was not opened as one of this service object's (its ProgID was refused): write the entry "
             "again with `polecfg setup`, then Open it anew";
    case EXT_CLEARTEXT_MARQUEE:
    case EXT_DISPLAYTEXT_MARQUEE:
      return "a marquee runs in the current window: set MarqueeType to DISP_MT_NONE (0) or DISP_MT_INIT (5) first";
    case EXT_MARQUEE_NO_ROOM_HORIZONTAL:
      return "the current window is no wider than its viewport, so it has nothing to scroll sideways: create a "
             "wider window with CreateWindow first";
    case EXT_MARQUEE_NO_ROOM_VERTICAL:
      return "the current window is no taller than its viewport, so it has nothing to scroll up or down: create a "
             "taller window with CreateWindow first";
    case EXT_ISP_OPEN_9600_BEFORE: return "the port could not be opened at 9600 baud to start the update";
    case EXT_ISP_OPEN_115200: return "the port could not be opened at 115200 baud for the update";
    case EXT_ISP_SYNC_UNANSWERED:
      return "the display's loader did not answer at 115200 baud: switch the display off and on, then update again";
    case EXT_ISP_ENTRY_NOT_ACKNOWLEDGED:
      return "the display did not enter programming mode: check the device entry's UpdateKey value";
    case EXT_ISP_START_NOT_ACKNOWLEDGED: return "the display did not acknowledge the start of the update";
    case EXT_ISP_OPEN_9600_AFTER:
      // Given for the protocol's own reopen at 9600 and for the return to
      // the claimed rate alike, so the words name neither.
      return "the update was written, but the port could not be opened again after it: claim the device anew";
    case EXT_ISP_END_NOT_ACKNOWLEDGED:
      return "the display did not acknowledge the end of the update: update it again before using it";
    case EXT_STREAM_NOT_ACKNOWLEDGED:
      return "the display stopped acknowledging the image: update it again before using it";
    case EXT_DRAIN_ENDLESS:
      return "the display's line never falls quiet: check the device entry's BaudRate and that nothing else sends "
             "on the line";
    case EXT_CODE_PAGE_LIST_ENDLESS:
      return "the display's code-page list never ended: check the device entry's BaudRate";
    case EXT_REPLY_ENDLESS: return "an answer of the display never ended: check the device entry's BaudRate";
    case EXT_ISP_PAGE_NOT_ACKNOWLEDGED:
      return "the display did not acknowledge a page of the image twice: update it again before using it";
    case EXT_STREAM_REQUEST_NOT_ACKNOWLEDGED:
      return "the display did not acknowledge the update request: check that it is switched on and its model";
    case EXT_STREAM_LOADER_SILENT:
      return "the display's loader did not announce itself: switch the display off and on, then update again";
    case EXT_STREAM_ENTRY_UNANSWERED:
      return "the display's loader did not answer the entry: check the device entry's UpdateKey value";
    case EXT_TEXT_NOT_TAKEN:
    case EXT_CLEAR_NOT_TAKEN:
    case EXT_SCROLL_NOT_TAKEN:
    case EXT_REFRESH_NOT_TAKEN:
    case EXT_WINDOW_NOT_TAKEN:
    case EXT_BITMAP_NOT_TAKEN:
    case EXT_PROPERTY_NOT_TAKEN:
    case EXT_CLAIM_NOT_TAKEN:
      return "the display did not take the bytes in time (it holds flow control, is switched off or its adapter "
             "hangs): check that it is switched on and its cable, then call again";
    case EXT_UPDATE_NOT_TAKEN:
      return "the display stopped taking the update's bytes: switch it off and on, then update it again before "
             "using it";
    case EXT_NET_UNREACHABLE:
      return "the serial server of the display's network port cannot be reached: check its address with "
             "`serialports list` and that it runs";
    case EXT_NET_NOT_NEGOTIATED:
      return "the serial server accepted the connection but did not negotiate COM port control in time: check "
             "that it serves RFC 2217 on that port";
    case EXT_NET_PROTOCOL:
      return "the serial server sent what is no Telnet COM port control: check that the port is an RFC 2217 one, "
             "or map it as tcp://";
    case EXT_NET_CLOSED:
      return "the serial server hung up: its serial device is busy or missing there";
    default: return {};
  }
}

}  // namespace poledrv
