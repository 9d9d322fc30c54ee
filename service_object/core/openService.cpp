// OpenService: reading the device key, settling the model and applying its
// profile, resetting the object and binding the event channel.
#include "com/automation.h"
#include "device/deviceProfile.h"
#include "core/opos.h"
#include "core/poslDisplay.h"
#include "sys/codepage.h"
#include "sys/text.h"

using namespace host;
using namespace poledrv;

namespace {

constexpr int32_t kServiceObjectVersion = 1013059;
constexpr int32_t kDefaultWait = 300;

}  // namespace

void CPOSLDisplay::ResetWindows() {
  for (int w = 0; w < kWindowCount; ++w) {
    WindowRecord& win = windows[static_cast<size_t>(w)];
    win.CursorRow = 0;
    win.CursorColumn = 0;
    win.MarqueeType = 0;
    win.MarqueeFormat = 0;
    win.MarqueeUnitWait = kDefaultWait;
    win.MarqueeRepeatWait = kDefaultWait;
    win.BlinkRate = kDefaultWait;
    win.MarqueeSteps = 0;
    win.LastAttribute = 0;
    win.ShownBlinkPhase = false;
    windowTimers[static_cast<size_t>(w)] = WindowTimers{};
    if (w == 0) {
      win.Open(DeviceRows, DeviceColumns, 0, 0, DeviceRows, DeviceColumns);
    } else {
      win.InUse = false;
    }
  }
  deviceImage.Clear();
  hardwareMarqueeLines.fill(0);
  displayBlinking = false;
  for (auto& strip : marqueeBuffers)
    if (strip) strip->Clear();
  stagingCells.Clear();
}

HRESULT CPOSLDisplay::OpenService(BSTR /*DeviceClass*/, BSTR deviceNameArg, IDispatch* pDispatch,
                                  int32_t* pRC) {
  StopForOpening();
  DeviceName = std::u16string(BstrView(deviceNameArg));
  ResetForOpening();
  ReadDeviceKey();
  if (!AcceptsProgId()) return FinishWithCode(opos::OPOS_E_ILLEGAL, pRC);
  ApplyModelProfile();
  SetOpeningValues();
  ResetWindows();
  BindEventSink(pDispatch);

  monitorRun = true;
  monitorExited = true;

  ResultCodeExtended = 0;
  return FinishWithCode(opos::OPOS_SUCCESS, pRC);
}

void CPOSLDisplay::StopForOpening() {
  // Opening again replaces everything; a monitor left running by an earlier
  // claim would otherwise outlive the handshake that stops it.
  StopStatusMonitor();
  commPort.Close();
  // The same for marquee and blink timers: their handles are cleared by
  // ResetWindows, and a timer that still ran could no longer be stopped.
  StopWindowTimers();
}

void CPOSLDisplay::ResetForOpening() {
  // Making the semaphores anew and clearing portBusy by force is safe here
  // only: the monitor and the timers have just been stopped (a running timer
  // callback finished first), they start again only from a claim and an
  // enable, and methods come from one thread at a time, this one. So no
  // thread holds or waits for any of them.
  composeLock = std::make_unique<RankedSemaphore>(Rank::composeLock);
  flushLock = std::make_unique<RankedSemaphore>(Rank::flushLock);

  portBusy.Release();
  commandFamily = 0;
  dbcsCells = false;
  ResultCode = opos::OPOS_E_ILLEGAL;
  registeredProgId.clear();
  vidPid.clear();
  DeviceModel.clear();
  unicodeVariant = true;
  unicodeMode = false;
  DeviceColumns = 0;
  DeviceRows = 0;
}

void CPOSLDisplay::ReadDeviceKey() {
  registeredProgId = registryReader.ReadDeviceValue(DeviceName, u"");
  DeviceColumns = ParseDecimal(registryReader.ReadDeviceValue(DeviceName, u"DeviceColumns"));
  DeviceRows = ParseDecimal(registryReader.ReadDeviceValue(DeviceName, u"DeviceRows"));
  MaximumX = ParseDecimal(registryReader.ReadDeviceValue(DeviceName, u"MaximumX"));
  MaximumY = ParseDecimal(registryReader.ReadDeviceValue(DeviceName, u"MaximumY"));
  vidPid = registryReader.ReadDeviceValue(DeviceName, u"Vid_Pid");
  DeviceModel = registryReader.ReadDeviceValue(DeviceName, u"DeviceModel");
  // Off unless an installation asks for the raw bytes: text is outside
  // input, and a control character in it would be a display command.
  passControlCharacters = ParseDecimal(registryReader.ReadDeviceValue(DeviceName, kPassControlCharactersValue)) == 1;
}

bool CPOSLDisplay::AcceptsProgId() {
  // A device key that names another service object is not ours to open; the
  // claim later recognises the unsettled mode.
  discoveryMode = -1;
  if (registeredProgId == ::kProgId) {
    discoveryMode = 0;
  } else if (registeredProgId == kOemProgId) {
    discoveryMode = 1;
  } else {
    ResultCodeExtended = opos::EXT_PROGID_NOT_ACCEPTED;
    SetFailureReason("the device entry \"" + Utf16ToUtf8(DeviceName) + "\" names the service object \"" +
                     Utf16ToUtf8(registeredProgId) + "\", which this one (" + Utf16ToUtf8(::kProgId) +
                     ") does not stand in for: write the entry again with `polecfg setup`");
    return false;
  }
  return true;
}

void CPOSLDisplay::ApplyModelProfile() {
  DeviceModel = SettleModel(DeviceName, vidPid, DeviceModel);

  const ModelProfile& profile = ProfileFor(DeviceModel);
  minMarqueePeriod = profile.minimumMarqueePeriod;
  minBlinkPeriod = profile.minimumBlinkPeriod;
  auto apply = [](int32_t& field, int32_t value) {
    if (value != kFromRegistry) field = value;
  };
  if (profile.sizeFillsOnlyZero) {
    if (DeviceRows == 0) DeviceRows = profile.deviceRows;
    if (DeviceColumns == 0) DeviceColumns = profile.deviceColumns;
  } else {
    apply(DeviceRows, profile.deviceRows);
    apply(DeviceColumns, profile.deviceColumns);
  }
  apply(MaximumX, profile.maximumX);
  apply(MaximumY, profile.maximumY);
  commandFamily = profile.commandFamily;
  dbcsCells = profile.dbcsCells;
  if (profile.firmwareVersionPreset != 0) firmwareVersion = profile.firmwareVersionPreset;
  if (profile.screenModeList) ScreenModeList = profile.screenModeList;

  discoveryMode = DiscoveryModeFor(registeredProgId, DeviceName);
}

void CPOSLDisplay::SetOpeningValues() {
  Claimed = false;
  DeviceEnabled = false;
  FreezeEvents = false;
  BinaryConversion = 0;
  PowerNotify = 0;
  State = opos::OPOS_S_IDLE;
  PowerState = opos::OPOS_PS_UNKNOWN;
  CapPowerReporting = opos::OPOS_PR_STANDARD;
  ServiceObjectVersion = kServiceObjectVersion;
  CheckHealthText.clear();
  CustomGlyphList.clear();
  CapBlink = 1;
  CapBrightness = true;
  CapDescriptors = true;
  CapHMarquee = true;
  CapICharWait = true;
  CapBlinkRate = true;
  CapReadBack = 1;
  CapReverse = 1;
  CapVMarquee = false;
  CapCursorType = 0;
  CapCustomGlyph = false;
  CapCharacterSet = 998;
  const int32_t ansiCodePage = static_cast<int32_t>(GetACP());
  CharacterSet = ansiCodePage;
  CurrentWindow = 0;
  CursorRow = 0;
  CursorColumn = 0;
  CursorType = 0;
  ScreenMode = 0;
  CursorUpdate = 1;
  DeviceWindows = 4;
  Rows = DeviceRows;
  Columns = DeviceColumns;
  BlinkRate = kDefaultWait;
  MarqueeUnitWait = kDefaultWait;
  MarqueeRepeatWait = kDefaultWait;
  MarqueeType = 0;
  MarqueeFormat = 0;
  InterCharacterWait = 0;
  GlyphHeight = 7;
  GlyphWidth = 5;
  MapCharacterSet = false;
  conversionCodePage = ansiCodePage;
  defaultCodePage = 437;
  unicodeMode = false;
  unicodeVariant = true;
  // Cleared by force, safe for the reason ResetForOpening gives.
  portBusy.Release();
  composing.Release();
  imageBusy.Release();
  stripBusy.Release();
  animating.Release();
  portPresent = false;
}
