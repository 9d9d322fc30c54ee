// CPOSLDisplay: the service object of one line display. One instance holds
// all state of one opened device; the control object calls its IPOSLDisplay
// methods on one thread, the status monitor and the animation timers enter
// it from their own threads.
//
// Where each method is defined (folders under service_object/):
//   core/poslDisplay.cpp     construction, COM identity (QueryInterface,
//                            AddRef, Release, the inner unknown), IDispatch,
//                            connection points, Finish/FinishWithCode,
//                            CheckEntry, SendCommand, NotTaken, BindEventSink,
//                            FireStatusUpdate, the failure reason
//                            (SetFailureReason, Begin/EndFailureFrame)
//   core/openService.cpp     OpenService and its steps (StopForOpening,
//                            ResetForOpening, ReadDeviceKey,
//                            AcceptsProgId, ApplyModelProfile,
//                            SetOpeningValues), ResetWindows
//   core/closeService.cpp    CloseService
//   core/properties.cpp      Get/SetPropertyNumber, Get/SetPropertyString
//   core/serviceMethods.cpp  the methods without device work: CheckHealth,
//                            COFreezeEvents, DirectIO, the statistics,
//                            StatusUpdateEvent, DefineGlyph, the descriptors
//   link/claim.cpp           ClaimDevice and its steps (OpenClaimPort,
//                            IdentifyDisplay, LoadCodePages,
//                            ReadCharacterSetInForce, ReadScreenModes,
//                            FailClaim), ReleaseDevice
//   link/statusMonitor.cpp   Start/Stop/EndStatusMonitor, MonitorDevice,
//                            JoinOrAdoptMonitor, OnMonitorThread,
//                            InMonitorPass
//   display/displayWindows.cpp  WindowAt, CurrentRecord,
//                            LoadCurrentWindowCopies, FitWindowZero,
//                            CreateWindow, DestroyWindow, RefreshWindow,
//                            ScrollText, ClearText, ClearWindowText,
//                            ComposeWindow, SetScreenMode
//   display/textOutput.cpp   DisplayText, DisplayTextAt, PutText,
//                            WriteCells, FlushDeviceImage
//   display/textConversion.cpp  ConvertText
//   display/characterSets.cpp   SetCharacterSet
//   display/readBack.cpp     ReadCharacterAtCursor
//   display/animation.cpp    the window timers (Start/Delete/Allow/Stop...),
//                            StopAnimation, MarqueeTick, BlinkTick,
//                            BuildStrip, StripSourceRow, StartBlink,
//                            StepAnimation, StartSoftwareMarquee
//   display/marquee.cpp      SetMarqueeType, SetMarqueeUnitWait, the
//                            hardware marquee (HardwareMarqueeLineFor,
//                            UnicodeMarquee, Start/StopHardwareMarquee)
//   display/displayBitmap.cpp   DisplayBitmap, SetBitmap
//   firmware/updateFirmware.cpp UpdateFirmware, CompareFirmwareVersion
// The files above define the class's methods and so include this header;
// the helpers beside them never do. A helper includes only folders below
// its own (display/ over link/ over device/, firmware/ over device/),
// core/opos.h (the OPOS constants) and the host layer; device/ (the command
// set and the model tables) includes nothing of the service object.
//
// Tests create an object with CPOSLDisplay::CreateInstance (or through
// host::CoCreateInstance once libPOLEDRV.so is registered) and may read the
// fields directly.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <string_view>

#include "com/base.h"
#include "core/iposlDisplay.h"
#include "device/deviceProfile.h"
#include "display/characterSets.h"
#include "display/screenModel.h"
#include "link/codePageTables.h"
#include "link/commPort.h"
#include "link/displayExchange.h"
#include "link/registryReader.h"
#include "sys/lock_order.h"
#include "sys/timer_queue.h"

class CPOSLDisplay : public IPOSLDisplay, public host::IConnectionPointContainer {
 public:
  // Creates an object with one reference on the interface iid. With an
  // outer object the object is aggregated: iid must be IID_IUnknown and the
  // pointer returned is the inner, non-delegating IUnknown.
  static HRESULT CreateInstance(host::IUnknown* outer, host::REFIID iid, void** object);

  // IUnknown (delegates to the outer object when aggregated).
  HRESULT HOST_COMCALL QueryInterface(host::REFIID iid, void** object) override;
  host::ULONG HOST_COMCALL AddRef() override;
  host::ULONG HOST_COMCALL Release() override;

  // IDispatch, driven by the table of POLEDRVLib.
  HRESULT HOST_COMCALL GetTypeInfoCount(host::UINT* count) override;
  HRESULT HOST_COMCALL GetTypeInfo(host::UINT index, host::LCID lcid, host::ITypeInfo** info) override;
  HRESULT HOST_COMCALL GetIDsOfNames(host::REFIID iid, const host::OLECHAR* const* names, host::UINT count,
                                     host::LCID lcid, host::DISPID* dispids) override;
  HRESULT HOST_COMCALL Invoke(host::DISPID member, host::REFIID iid, host::LCID lcid, host::WORD flags,
                              host::DISPPARAMS* params, host::VARIANT* result, host::EXCEPINFO* excepInfo,
                              host::UINT* argErr) override;

  // IPOSLDisplay.
  HRESULT HOST_COMCALL OpenService(BSTR DeviceClass, BSTR DeviceName, host::IDispatch* pDispatch,
                                   int32_t* pRC) override;
  HRESULT HOST_COMCALL CloseService(int32_t* pRC) override;
  HRESULT HOST_COMCALL ClaimDevice(int32_t Timeout, int32_t* pRC) override;
  HRESULT HOST_COMCALL ReleaseDevice(int32_t* pRC) override;
  HRESULT HOST_COMCALL CheckHealth(int32_t Level, int32_t* pRC) override;
  HRESULT HOST_COMCALL DirectIO(int32_t Command, int32_t* pData, BSTR* pString, int32_t* pRC) override;
  HRESULT HOST_COMCALL DisplayText(BSTR Data, int32_t Attribute, int32_t* pRC) override;
  HRESULT HOST_COMCALL DisplayTextAt(int32_t Row, int32_t Column, BSTR Data, int32_t Attribute,
                                     int32_t* pRC) override;
  HRESULT HOST_COMCALL ClearText(int32_t* pRC) override;
  HRESULT HOST_COMCALL ScrollText(int32_t Direction, int32_t Units, int32_t* pRC) override;
  HRESULT HOST_COMCALL SetDescriptor(int32_t Descriptor, int32_t Attribute, int32_t* pRC) override;
  HRESULT HOST_COMCALL ClearDescriptors(int32_t* pRC) override;
  HRESULT HOST_COMCALL RefreshWindow(int32_t Window, int32_t* pRC) override;
  HRESULT HOST_COMCALL ReadCharacterAtCursor(int32_t* pChar, int32_t* pRC) override;
  HRESULT HOST_COMCALL DefineGlyph(int32_t GlyphCode, BSTR Glyph, int32_t* pRC) override;
  HRESULT HOST_COMCALL GetPropertyNumber(int32_t PropIndex, int32_t* pNumber) override;
  HRESULT HOST_COMCALL SetPropertyNumber(int32_t PropIndex, int32_t Number) override;
  HRESULT HOST_COMCALL GetPropertyString(int32_t PropIndex, BSTR* pString) override;
  HRESULT HOST_COMCALL SetPropertyString(int32_t PropIndex, BSTR String) override;
  HRESULT HOST_COMCALL COFreezeEvents(VARIANT_BOOL Freeze, int32_t* pRC) override;
  HRESULT HOST_COMCALL CreateWindow(int32_t ViewportRow, int32_t ViewportColumn, int32_t ViewportHeight,
                                    int32_t ViewportWidth, int32_t WindowHeight, int32_t WindowWidth,
                                    int32_t* pRC) override;
  HRESULT HOST_COMCALL DestroyWindow(int32_t* pRC) override;
  HRESULT HOST_COMCALL StatusUpdateEvent(int32_t Status) override;
  HRESULT HOST_COMCALL CompareFirmwareVersion(BSTR FirmwareFileName, int32_t* pResult) override;
  HRESULT HOST_COMCALL ResetStatistics(BSTR StatisticsBuffer, int32_t* pRC) override;
  HRESULT HOST_COMCALL RetrieveStatistics(BSTR* pStatisticsBuffer) override;
  HRESULT HOST_COMCALL UpdateFirmware(BSTR FirmwareFileName, int32_t* pRC) override;
  HRESULT HOST_COMCALL UpdateStatistics(BSTR StatisticsBuffer, int32_t* pRC) override;
  HRESULT HOST_COMCALL DisplayBitmap(BSTR FileName, int32_t Width, int32_t AlignmentX, int32_t AlignmentY,
                                     int32_t* pRC) override;
  HRESULT HOST_COMCALL SetBitmap(int32_t BitmapNumber, BSTR FileName, int32_t Width, int32_t AlignmentX,
                                 int32_t AlignmentY, int32_t* pRC) override;

  // IConnectionPointContainer: no connection points.
  HRESULT HOST_COMCALL EnumConnectionPoints(host::IEnumConnectionPoints** points) override;
  HRESULT HOST_COMCALL FindConnectionPoint(host::REFIID iid, host::IConnectionPoint** point) override;

  // The display engine's own operations, in this slot order; the methods
  // and the animation timers call them through the object.
  virtual bool FlushDeviceImage(int32_t window, int32_t attribute, bool sendFrame);
  virtual bool ComposeWindow(int32_t window);
  virtual bool StepAnimation(int32_t window);
  virtual bool WriteCells(int32_t window, int32_t count, int32_t attribute);

  // Display engine helpers (service_object/display).
  // The record of window w; null when w is not one of the five windows.
  poledrv::WindowRecord* WindowAt(int32_t w);
  // Converts text into stagingCells, one cell per display position, with
  // conversionCodePage; text is DisplayText's private copy, which
  // right-to-left reordering may change. False when the text needs more
  // cells than the staging array holds; the cells that fit are kept,
  // nothing is written past the array.
  bool ConvertText(std::u16string& text, int32_t* count);
  // Blanks the window's text (Rows x Columns) and its marquee strip, puts
  // its cursor home and composes it into the device image; nothing is sent.
  void ClearWindowText(int32_t window);
  // Builds the window's blink strip and starts its blink timer; called by
  // DisplayText for the blink attributes.
  void StartBlink(int32_t window);

  // Animation (service_object/display/animation.cpp, marquee.cpp).
  enum class TimerKind { Marquee, Blink };
  // Starts a window's timer unless it runs: first step after a short delay,
  // then every periodMs. Only windows 1 to 3 animate, and only while the
  // device is enabled; false when no timer was started.
  bool StartWindowTimer(int32_t window, TimerKind kind, int32_t periodMs);
  bool WindowTimerRuns(int32_t window, TimerKind kind);
  // Deletes a running timer (its callback finishes first) without touching
  // the window's state; false when none ran.
  bool DeleteWindowTimer(int32_t window, TimerKind kind);
  // Lets enabled windows start timers again and starts the marquees their
  // windows ask for (a MarqueeType set while disabled, or running when the
  // device was disabled); enabling calls it.
  void AllowAnimation();
  // A window's software marquee from its text: wanted from now on (windows
  // 1 to 3), its strip built for `type` (1 to 4), its steps from the start,
  // and its timer started when animation is allowed.
  void StartSoftwareMarquee(int32_t window, int32_t type);
  // The marquee a window asks for ends: its software marquee is no longer
  // wanted and the line of its display-side marquee is forgotten, so that
  // nothing stops or restarts it later (window destroyed or created anew).
  void ForgetMarquee(int32_t window);
  // The same for every window, after StopWindowTimers: release, close,
  // ScreenMode.
  void ForgetMarquees();
  // The timer callbacks: advance the window's step or phase, then draw.
  void MarqueeTick(int32_t window);
  void BlinkTick(int32_t window);
  // Fills the window's strip for the marquee direction (1 up, 2 down, 3
  // left, 4 right; the blink strip has the shape of 3) and notes its shape.
  void BuildStrip(int32_t window, int32_t direction);
  // A window row as strips and the display's own marquee take it: the one
  // place where the row's cells are read for moving text, so that an
  // order for right-to-left text applies to every strip.
  std::span<const poledrv::DisplayCell> StripSourceRow(const poledrv::WindowRecord& w, int row) const;
  void SetMarqueeUnitWait(int32_t n);
  // The display's own scrolling of one line: the line (1 to 3) the window
  // could scroll there, 0 for none; start (false when the display has no
  // command for it) and stop.
  int32_t HardwareMarqueeLineFor(const poledrv::WindowRecord& w) const;
  bool UnicodeMarquee() const;
  // Start: false when the display has no command for it; *taken false when
  // it did not take the command. Stop: false when the command was not taken.
  bool StartHardwareMarquee(const poledrv::WindowRecord& w, int32_t type, int32_t line, bool* taken);
  bool StopHardwareMarquee(int32_t line);

  virtual ~CPOSLDisplay();

  // The reason in words for the failure of the call in progress, with what
  // the user can do about it; failure sites call it beside their result
  // code. A call made through IDispatch (as the control object makes them)
  // starts without a reason, and one that ends with a result code other
  // than 0 leaves its reason as one line in the debug output and for
  // DirectIO(POLEDRV_DIO_FAILURE_REASON). Any thread.
  void SetFailureReason(std::string reason);
  // The extended code's own words (core/failureReasons.h), unless the site
  // already gave more specific ones.
  void SetDefaultFailureReason(int32_t extended);

  // The event channel to the control object.
  void BindEventSink(host::IDispatch* dispatch);
  void FireStatusUpdate(int32_t status);

  // The current window's record; null when CurrentWindow names none.
  poledrv::WindowRecord* CurrentRecord();
  // Loads the current-window copies of the properties from a window record.
  void LoadCurrentWindowCopies(int32_t window);
  // This display's rows of the device tables (device/deviceProfile.h),
  // looked up at each use from DeviceModel, vidPid and DeviceName.
  const poledrv::ModelProfile& Profile() const { return poledrv::ProfileFor(DeviceModel); }
  const poledrv::UsbIdRow& UsbId() const { return poledrv::UsbIdRowFor(vidPid); }
  const poledrv::DeviceNameRow& NameRow() const { return poledrv::DeviceNameRowFor(DeviceName); }
  // Writes one command (device/commandSet.h) under portBusy; false when the
  // display did not take all of it in time.
  bool SendCommand(std::span<const uint8_t> bytes);
  // The display did not take a command in time: ResultCodeExtended :=
  // extended, with its words as the reason; returns OPOS_E_FAILURE, the
  // result the method ends with.
  int32_t NotTaken(int32_t extended);
  // A property's command was not taken: the setter fails with
  // OPOS_E_FAILURE and EXT_PROPERTY_NOT_TAKEN.
  void PropertyCommandNotTaken();
  // Deletes a window's marquee and/or blink timer (a running callback
  // finishes first) and resets the state that goes with it.
  void StopAnimation(int32_t window, bool marquee, bool blink);
  // Setters with effects beyond storing the value; they leave ResultCode.
  void SetCharacterSet(int32_t n);
  void SetMarqueeType(int32_t t);
  void SetScreenMode(int32_t n);

  // Window 0 over the whole device, windows 1 to 4 unused, every buffer
  // blank and no timer handle (the reset that OpenService performs).
  void ResetWindows();
  // The steps of OpenService before ResetWindows, in their order: stop the
  // monitor, the port and the timers an earlier opening left; make the
  // locks anew and clear what the device key settles; read the device key;
  // accept its ProgID (false, with the reason, when it names another
  // service object); settle the model and apply its profile; give every
  // property its opening value.
  void StopForOpening();
  void ResetForOpening();
  void ReadDeviceKey();
  bool AcceptsProgId();
  void ApplyModelProfile();
  void SetOpeningValues();
  // Window 0 at rows x columns over a viewport of the device's size, its
  // cursor home (a claim, a new screen mode); its viewport origin, scroll
  // offsets and use stay as they were.
  void FitWindowZero(int32_t rows, int32_t columns);

  // Ends a running status monitor: clears monitorRun and sleeps 200 ms at a
  // time until the monitor has set monitorExited. On the monitor's own
  // thread (from a status event), and in a forked child, where the monitor
  // does not exist, it retires the monitor instead of waiting.
  void StopStatusMonitor();

  // Claiming and watching the display (service_object/link).
  // The steps of ClaimDevice in their order; each returns 0, or the
  // extended code the claim fails with (FailClaim).
  struct ClaimTiming;
  int32_t OpenClaimPort(const ClaimTiming& timing);
  bool OpenPortWithin(const ClaimTiming& timing);
  int32_t IdentifyDisplay(ClaimTiming& timing);
  bool AskIdentification(int64_t* sentAt, int64_t* nominal, std::string* answer, std::string* received);
  // DirectIO(POLEDRV_DIO_IDENTIFY): the identification at another speed.
  HRESULT IdentifyAtSpeed(int32_t* pData, host::BSTR* pString, int32_t* pRC);
  int32_t LoadCodePages(ClaimTiming& timing);
  int32_t ReadCharacterSetInForce(const ClaimTiming& timing);
  int32_t ReadScreenModes();
  HRESULT FailClaim(int32_t extended, int32_t* pRC);
  // The status monitor's thread procedure: one pass every 200 ms while
  // monitorRun is set and `generation` is still monitorGeneration, then
  // monitorExited. Returns false when the object was destroyed on the
  // monitor's own thread (by the last release in an event handler).
  bool MonitorDevice(uint32_t generation);
  // Starts the monitor thread; the claim's last step.
  void StartStatusMonitor();
  // True on the status monitor's own thread.
  bool OnMonitorThread() const;
  // StopStatusMonitor, then joins the thread, so that none outlives its claim.
  void EndStatusMonitor();
  // Gives the monitor thread object away when it cannot be joined from here
  // (this is the monitor's own thread), forgets it in a forked child, else
  // joins it.
  void JoinOrAdoptMonitor();
  // True while a monitor started by this process may run: false in a
  // forked child, which has none of its parent's threads.
  bool MonitorOfThisProcess() const;
  // True on a monitor thread while it runs a pass of this object.
  bool InMonitorPass() const;
  // Deletes the marquee and blink timers of windows 1 to 4 (a running
  // callback finishes first), resets the animation state they drive, and
  // starts none again until the device is enabled.
  void StopWindowTimers();

  // ---- Fields ----

  // COM lifetime. The control object's thread takes and drops
  // references; an event handler on the monitor's thread may drop the last.
  std::atomic<host::ULONG> refCount{0};

  // The common OPOS properties, and the display's firmware version (from
  // the identification answer, or the model profile's preset).
  int32_t BinaryConversion = 0;
  std::u16string CheckHealthText;
  bool Claimed = false;
  bool DeviceEnabled = false;
  bool FreezeEvents = false;
  int32_t firmwareVersion = 0;
  int32_t State = 0;
  std::u16string ServiceObjectDescription;
  int32_t ServiceObjectVersion = 0;
  int32_t CapPowerReporting = 0;
  int32_t PowerNotify = 0;
  std::atomic<int32_t> PowerState{0};  // written by the status monitor
  int32_t ResultCode = 0;
  int32_t ResultCodeExtended = 0;

  // Line display properties and capabilities. Rows, Columns, the
  // cursor, marquee, InterCharacterWait and BlinkRate values here are the
  // current window's copies.
  int32_t CharacterSet = 0;
  int32_t Columns = 0;
  int32_t CurrentWindow = 0;
  int32_t CursorColumn = 0;
  int32_t CursorRow = 0;
  int32_t CursorUpdate = 0;
  int32_t DeviceBrightness = 0;
  int32_t DeviceColumns = 0;
  int32_t DeviceDescriptors = 0;
  int32_t DeviceRows = 0;
  int32_t DeviceWindows = 0;
  int32_t InterCharacterWait = 0;
  int32_t MarqueeRepeatWait = 0;
  int32_t MarqueeType = 0;
  int32_t MarqueeUnitWait = 0;
  int32_t Rows = 0;
  int32_t MarqueeFormat = 0;
  int32_t BlinkRate = 0;
  int32_t CursorType = 0;
  int32_t GlyphHeight = 0;
  int32_t GlyphWidth = 0;
  bool MapCharacterSet = false;
  int32_t MaximumX = 0;
  int32_t MaximumY = 0;
  int32_t ScreenMode = 0;
  int32_t CapBlink = 0;
  bool CapBrightness = false;
  int32_t CapCharacterSet = 0;
  bool CapDescriptors = false;
  bool CapHMarquee = false;
  bool CapICharWait = false;
  bool CapVMarquee = false;
  bool CapBlinkRate = false;
  int32_t CapCursorType = 0;
  bool CapCustomGlyph = false;
  int32_t CapReadBack = 0;
  int32_t CapReverse = 0;
  std::u16string CustomGlyphList;

  // The screen modes offered, as "3x32,4x32,2x20" (profile or display's list).
  std::u16string ScreenModeList;

  // The device key's name, the model it opened as, the DeviceDescription
  // text, and the code-page list (CharacterSetList) and command-index texts.
  std::u16string DeviceName;
  std::u16string DeviceModel;
  std::u16string deviceDescription;
  std::u16string codePageListText;
  std::u16string codePageCommandIndexText;

  // Marquee and blink timer periods and the model's minimums, in milliseconds.
  int32_t minMarqueePeriod = 0;
  int32_t marqueePeriod = 0;
  int32_t minBlinkPeriod = 0;
  int32_t blinkPeriod = 0;

  // Settled per model by OpenService: the command family
  // (device/commandSet.h), how the port is found (0 device key, 1 USB id,
  // -1 not ours), and whether a double-byte character takes two cells.
  int16_t commandFamily = 0;
  int16_t discoveryMode = 0;
  bool dbcsCells = false;
  // Control characters of DisplayText's text (below 0x20, other than
  // carriage return, line feed and TAB) reach the display as they are;
  // otherwise each is stored as a space. The device key's value
  // kPassControlCharactersValue ("1") turns it on; off by default.
  bool passControlCharacters = false;
  static constexpr char16_t kPassControlCharactersValue[] = u"PassControlCharacters";

  // The code pages and screen modes the claim found, and how text is
  // converted and sent (conversion code page, Unicode frames and their
  // form, the table's command index).
  using CodePageEntry = poledrv::CodePageEntry;
  using ScreenModeEntry = poledrv::ScreenModeEntry;
  poledrv::CodePageTable codePageTable{};
  poledrv::ScreenModeTable screenModeTable{};
  int32_t screenModeCount = 0;  // records filled by the display's last list
  int32_t conversionCodePage = 0;
  int32_t defaultCodePage = 0;
  bool unicodeMode = false;
  bool unicodeVariant = false;
  int32_t commandIndex = 0;
  // The converters of the code pages DisplayText has used, kept open.
  poledrv::CodePageConverters converters;

  // The display's port and the registry lookups of a claim.
  poledrv::CCommPort commPort;
  poledrv::CRegistryReader registryReader;

  // The port the claim chose ("COM<n>", n) and its baud rate.
  std::u16string portName;
  int32_t portNumber = 0;
  int32_t baudRate = 0;

  // The device key's ProgID and the display's USB id ("vvvv_pppp").
  std::u16string registeredProgId;
  std::u16string vidPid;

  // The screen model. Window 0 is the device window and always exists.
  std::array<poledrv::WindowRecord, poledrv::kWindowCount> windows{};
  poledrv::DeviceImage deviceImage{};
  // Window 0's marquee strip comes with the object, another window's the
  // first time that window is created; a strip then stays until the object
  // goes (a timer step may still read it). Each is 74 KB, and most
  // applications never create a window: a claim costs one, not five.
  std::array<std::unique_ptr<poledrv::MarqueeBuffer>, poledrv::kWindowCount> marqueeBuffers;
  // The window's strip; null for a window never created.
  poledrv::MarqueeBuffer* StripOf(int32_t window) const {
    return window >= 0 && window < poledrv::kWindowCount ? marqueeBuffers[static_cast<size_t>(window)].get()
                                                         : nullptr;
  }

  // DisplayText's text converted to cells, before WriteCells places them.
  poledrv::StagingCells stagingCells{};

  // Marquee and blink timers; only windows 1 to 3 ever get one. The
  // handles and animationAllowed belong to timerLock (see the lock table).
  struct WindowTimers {
    host::TimerHandle marquee = nullptr;
    host::TimerHandle blink = nullptr;
    // The window's MarqueeType asks for a software marquee; it runs when
    // the device is enabled (a disable stops the timer, not the wish).
    bool marqueeWanted = false;
  };
  std::array<WindowTimers, poledrv::kWindowCount> windowTimers{};
  bool animationAllowed = false;
  // Per window, bit 0: the marquee timer runs, bit 1: the blink timer runs.
  // Cleared before the timer is deleted, so that a step under way draws no more.
  std::array<std::atomic<uint8_t>, poledrv::kWindowCount> activeTimers{};
  // Callbacks between their start and their end; 0 after every stop.
  std::atomic<int32_t> runningCallbacks{0};
  // What each window's strip was built from, written under stripBusy.
  struct StripShape {
    int32_t rows = 0, columns = 0;
    int32_t viewportRow = 0, viewportColumn = 0, viewportHeight = 0, viewportWidth = 0;
    bool rightToLeft = false;
    int32_t firstLatinColumn = -1, lastLatinColumn = -1;
  };
  std::array<StripShape, poledrv::kWindowCount> stripShapes{};
  // The line of a hardware marquee started in each window (0 = none), and
  // the line chosen by the last MarqueeType change.
  std::array<int32_t, poledrv::kWindowCount> hardwareMarqueeLines{};
  int32_t hardwareMarqueeLine = 0;
  // The display blinks as a whole after a window-0 blink frame; guarded by flushLock.
  bool displayBlinking = false;
  // The device image as one frame sends it, copied under imageBusy; guarded
  // by flushLock. A member, so that a frame does not first fill a whole
  // image of blanks to copy a few rows into.
  poledrv::DeviceImage frameImage{};

  // The control object's dispatch interface, held without a reference,
  // and the DISPIDs of its five event methods.
  struct EventSink {
    host::IDispatch* dispatch = nullptr;
    host::DISPID soData = 0;
    host::DISPID soDirectIO = 0;
    host::DISPID soError = 0;
    host::DISPID soStatusUpdate = 0;
    host::DISPID soOutputComplete = 0;
  } eventSink;

  // The failure reason of the current or last call (UTF-8) and the result
  // code it explains (0 while the call runs or when it succeeded); under
  // failureLock.
  std::string failureReason;
  int32_t failureCode = 0;

  // The status monitor's handshake. monitorExited starts true: no
  // monitor runs before a claim starts one.
  std::atomic<bool> monitorExited{true};
  std::atomic<bool> monitorRun{false};

  // The status monitor's own values.
  std::atomic<int32_t> stateToReport{0};
  std::atomic<int32_t> lastReported{0};
  std::atomic<bool> portPresent{false};
  // The passes the monitor has made, skipped ones included: counted once a
  // pass has stored what it found and before its event goes out, so that a
  // test can wait for passes instead of for time.
  std::atomic<uint32_t> monitorPasses{0};

  // The display's last answer during a claim, one character per byte.
  std::string replyText;
  // Bumped by every start and by a stop from the monitor's own thread: a
  // monitor whose number is no longer current leaves without touching the
  // object again (a handler may have released and claimed anew).
  std::atomic<uint32_t> monitorGeneration{0};
  // The last reference went in a status event handler: the pass deletes
  // the object when the handler returns.
  bool deleteAfterPass = false;
  // Joined by whoever stops the monitor from another thread; adopted by the
  // module when the stop comes from the monitor's own thread.
  std::thread monitorThread;
  // The current monitor's thread, set when it is started, so that a status
  // event handler running on it can be told apart from the application's
  // thread; cleared once the thread is joined or given to the module.
  std::atomic<std::thread::id> monitorThreadId{};
  // The process that started the monitor: a forked child has a copy of the
  // object and of monitorThread, but not the thread.
  uint32_t monitorProcess = 0;

  // ---- Locks ----
  //
  // Every lock of the object, in the one order a thread takes them: while
  // it holds one, it takes only locks further down this table. Each
  // acquisition is checked against the table in the test and sanitizer
  // builds (sys/lock_order.h; a lock's Rank below is its row), so a path
  // that takes two of them the other way round fails its test. The busy
  // flags wait in 1 ms sleeps, the semaphores and mutexes without limit.
  //
  //  lock          kind       guards                        taken by
  //  timerLock     mutex      windowTimers, animation-      the timer starts and stops
  //                           Allowed                       (display/animation.cpp)
  //  portReserved  flag       the port's opening and rate   UpdateFirmware for the whole
  //                                                         update; each status monitor
  //                                                         pass, as a try (a pass that
  //                                                         cannot take it is skipped)
  //  animating     flag       one StepAnimation at a time   StepAnimation (timer callbacks)
  //  composeLock   semaphore  one ComposeWindow at a time   ComposeWindow
  //  composing     flag       (set while composing)         ComposeWindow
  //  flushLock     semaphore  one frame at a time,          FlushDeviceImage itself; no
  //                           frameImage, displayBlinking   caller holds it
  //  portBusy      flag       a command sequence or frame   SendCommand, FlushDeviceImage,
  //                           on the port                   SetCharacterSet, DisplayBitmap,
  //                                                         StartHardwareMarquee,
  //                                                         UpdateFirmware
  //  imageBusy     flag       deviceImage                   ComposeWindow, FlushDeviceImage
  //                                                         (its copy), StepAnimation,
  //                                                         SetCharacterSet
  //  stripBusy     flag       marqueeBuffers, stripShapes,  BuildStrip, the ticks,
  //                           the windows' MarqueeSteps,    StepAnimation, StopAnimation,
  //                           StepPending, BlinkPhase and   StartSoftwareMarquee, the
  //                           MarqueeType                   MarqueeType setter,
  //                                                         ClearWindowText,
  //                                                         SetCharacterSet
  //  failureLock   mutex      failureReason, failureCode    SetFailureReason and its
  //                                                         readers, under any lock above
  //
  // The paths that hold two or more, all down the table: FlushDeviceImage
  // flushLock > portBusy > imageBusy; ComposeWindow composeLock > composing
  // > imageBusy; StepAnimation animating > imageBusy > stripBusy, then
  // animating > flushLock (its frame); UpdateFirmware portReserved >
  // portBusy. timerLock comes first because a stop waits under it for a
  // running timer callback, which may take any flag below: a thread that
  // holds one of them never stops a timer, and callbacks never take
  // timerLock. The port's own locks (CCommPort) are taken inside its calls
  // only, below all of these. No lock is held while application code runs
  // (events go out with none held). OpenService puts composeLock, flushLock
  // and the flags back to their opening state once nothing else runs.
  struct Rank {
    static constexpr host::LockRank timerLock{1, "timerLock"};
    static constexpr host::LockRank portReserved{2, "portReserved"};
    static constexpr host::LockRank animating{3, "animating"};
    static constexpr host::LockRank composeLock{4, "composeLock"};
    static constexpr host::LockRank composing{5, "composing"};
    static constexpr host::LockRank flushLock{6, "flushLock"};
    static constexpr host::LockRank portBusy{7, "portBusy"};
    static constexpr host::LockRank imageBusy{8, "imageBusy"};
    static constexpr host::LockRank stripBusy{9, "stripBusy"};
    static constexpr host::LockRank failureLock{10, "failureLock"};
  };
  host::RankedMutex timerLock{Rank::timerLock};
  host::RankedFlag portReserved{Rank::portReserved};
  host::RankedFlag animating{Rank::animating};
  // Created by OpenService (Rank::composeLock, Rank::flushLock); null before.
  std::unique_ptr<host::RankedSemaphore> composeLock;
  host::RankedFlag composing{Rank::composing};
  std::unique_ptr<host::RankedSemaphore> flushLock;
  host::RankedFlag portBusy{Rank::portBusy};
  host::RankedFlag imageBusy{Rank::imageBusy};
  host::RankedFlag stripBusy{Rank::stripBusy};
  host::RankedMutex failureLock{Rank::failureLock};

 protected:
  explicit CPOSLDisplay(host::IUnknown* outer);

  // The result frame: ResultCode and *pRC := code. Finish returns S_OK;
  // FinishWithCode returns the code itself as the status, as OpenService,
  // ClaimDevice, ClearText, DisplayText, DisplayTextAt and CreateWindow do.
  HRESULT Finish(int32_t code, int32_t* pRC);
  HRESULT FinishWithCode(int32_t code, int32_t* pRC);

  // The frame of a call through IDispatch: the reason is cleared before it,
  // and reported after it when the call failed.
  void BeginFailureFrame();
  void EndFailureFrame(const host::MemberInfo& member);

  // The common entry checks of the methods that drive the display: claimed,
  // then enabled, then (when marqueeExtended is not 0) no marquee running in
  // the current window, which sets ResultCodeExtended to marqueeExtended.
  // OPOS_SUCCESS when the method may go on, else the refusing code.
  int32_t CheckEntry(int32_t marqueeExtended = 0);

  // The text path of DisplayText and DisplayTextAt after the entry checks;
  // with moveCursor the current window's cursor goes to (row, column) first.
  // Returns the OPOS result.
  int32_t PutText(BSTR Data, int32_t Attribute, bool moveCursor, int32_t row, int32_t column);

 private:
  // The non-delegating IUnknown that an aggregating outer object holds.
  class InnerUnknown final : public host::IUnknown {
   public:
    explicit InnerUnknown(CPOSLDisplay* owner) : owner_(owner) {}
    HRESULT HOST_COMCALL QueryInterface(host::REFIID iid, void** object) override;
    host::ULONG HOST_COMCALL AddRef() override;
    host::ULONG HOST_COMCALL Release() override;

   private:
    CPOSLDisplay* owner_;
  };

  InnerUnknown inner_{this};
  host::IUnknown* controlling_;  // the outer object, or inner_
};
