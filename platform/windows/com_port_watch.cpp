// Whether one COM port is present on Windows: whether the system lists it
// under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, where the serial drivers enter
// every port whose device is there. Between changes of that key an answer
// costs one look at an event: the system signals it when the key changes.
// The same key names a port's device, for the words about the port.
#include <new>
#include <string>
#include <vector>

#include "comm_ports.h"
#include "serial/serial_namespace.h"
#include "win32.h"

namespace host {

namespace {

constexpr wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// Value names are device names ("\Device\Serial0"), data COM names.
constexpr ::DWORD kMaxValueName = 16383;
constexpr ::DWORD kMaxComName = 64;

// Whether SERIALCOMM, opened as key, lists the COM name exactly (as the
// port discovery compares it: whole text, case and all), with the device
// it lists it for.
bool Lists(::HKEY key, const std::wstring& comName, std::wstring* device = nullptr) {
  std::vector<wchar_t> name(kMaxValueName + 1);
  for (::DWORD i = 0;; ++i) {
    wchar_t data[kMaxComName + 1] = {};
    ::DWORD nameLength = kMaxValueName + 1;
    ::DWORD size = sizeof data - sizeof(wchar_t);
    ::DWORD type = 0;
    const ::LONG rc = RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type,
                                  reinterpret_cast<BYTE*>(data), &size);
    if (rc == ERROR_NO_MORE_ITEMS) return false;
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
    std::wstring text(data, size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    if (text == comName) {
      if (device) device->assign(name.data(), nameLength);
      return true;
    }
  }
}

}  // namespace

// The open key and the event the system sets when it changes; both null
// when the key cannot be watched, and every answer is then read afresh.
struct ComPortWatch::Changes {
  ::HKEY key = nullptr;
  HANDLE event = nullptr;

  ~Changes() {
    if (key) RegCloseKey(key);
    if (event) CloseHandle(event);
  }
  // Asks for the next change; false when the system will not say.
  bool Arm() {
    return key && event &&
           RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                   event, TRUE) == ERROR_SUCCESS;
  }
};

ComPortWatch::ComPortWatch(int number) : number_(number), changes_(new (std::nothrow) Changes) {}

ComPortWatch::~ComPortWatch() = default;

bool ComPortWatch::Present() {
  // Between changes the last answer holds.
  if (known_ && changes_ && changes_->event &&
      WaitForSingleObject(changes_->event, 0) == WAIT_TIMEOUT) {
    return present_;
  }
  Update();
  return present_;
}

bool ComPortWatch::Update() {
  const std::wstring comName = L"COM" + std::to_wstring(number_);
  ::HKEY key = nullptr;
  if (RegOpenKeyExW(system_registry::LocalMachine(), kSerialCommKey, 0, KEY_READ | KEY_NOTIFY, &key) != ERROR_SUCCESS) {
    // No serial port at all: the key exists once a driver has entered one.
    present_ = false;
    known_ = false;
    return false;
  }
  // The watch is armed before the key is read, so that a change during the
  // reading is not missed.
  bool watched = false;
  if (changes_) {
    if (!changes_->event) changes_->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (changes_->key) RegCloseKey(changes_->key);
    changes_->key = key;
    if (changes_->event) ResetEvent(changes_->event);
    watched = changes_->Arm();
  }
  present_ = Lists(key, comName);
  if (!changes_) RegCloseKey(key);
  known_ = watched;
  return true;
}

namespace win32 {

std::string ListedDevice(std::string_view comName) {
  ::HKEY key = nullptr;
  if (RegOpenKeyExW(system_registry::LocalMachine(), kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::wstring device;
  Lists(key, WideFromUtf8(comName), &device);
  RegCloseKey(key);
  return Utf8FromWide(device);
}

}  // namespace win32

}  // namespace host
