// Shared pieces of the claim tests: a private registry and empty sysfs tree,
// simulated displays on real pseudo-terminals, device keys, a service object
// and a control-object stand-in that records status events.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/automation.h"
#include "core/poslDisplay.h"
#include "pty_display.h"
#include "registry/registry.h"
#include "simulator/test_support.h"
#include "support/test_support.h"
#include "sys/text.h"
#include "sys/time.h"

namespace claimtest {

using host::BSTR;
using host::HRESULT;
using polesim::Bytes;

constexpr char kLineDisplayKey[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\";
constexpr char kProgId[] = "POLEDRV.POSLDisplay.1";
constexpr char kOemProgId[] = "ZT.POSLDisplay.1";

using polesim::test::B;
using polesim::test::Cat;
using polesim::test::Hex;

// The commands of a claim.
inline const Bytes kShortId = B({0x1D, 0x49, 0x04});
inline const Bytes kLongId = B({0x1F, 0x28, 0x42, 0x02, 0x00, 0x30, 0x41});
inline const Bytes kReset = B({0x1B, 0x40});
inline const Bytes kProbe = B({0x1B, 0xEE});
inline const Bytes kListQuery = B({0x1B, 0x40, 0x1D, 0x49, 0x70});  // with its reset
inline const Bytes kAck = B({0xAA});
inline const Bytes kCodePageQuery = B({0x1B, 0xEC});
inline const Bytes kScreenModeList = B({0x1D, 0x49, 0x10, 0x00});
inline const Bytes kScreenModeQueries =
    B({0x1D, 0x49, 0x15, 0x01, 0x1D, 0x49, 0x15, 0x02, 0x1D, 0x49, 0x15, 0x1F});

struct Value {
  std::string name;
  std::string data;
};

// The control object's dispatch side as far as status events go; the
// monitor calls it from its own thread.
class EventSink final
    : public host::ComObject<EventSink, host::IDispatch, host::ComLifetime::Owned, host::IID_IDispatch> {
 public:
  static constexpr host::DISPID kStatusUpdate = 4;

  HRESULT HOST_COMCALL GetTypeInfoCount(host::UINT* count) override {
    *count = 0;
    return host::S_OK;
  }
  HRESULT HOST_COMCALL GetTypeInfo(host::UINT, host::LCID, host::ITypeInfo**) override { return host::DISP_E_BADINDEX; }
  HRESULT HOST_COMCALL GetIDsOfNames(host::REFIID, const host::OLECHAR* const* names, host::UINT, host::LCID,
                                     host::DISPID* ids) override {
    ids[0] = std::u16string_view(names[0]) == u"SOStatusUpdate" ? kStatusUpdate : 90;
    return host::S_OK;
  }
  HRESULT HOST_COMCALL Invoke(host::DISPID id, host::REFIID, host::LCID, host::WORD, host::DISPPARAMS* params,
                              host::VARIANT*, host::EXCEPINFO*, host::UINT*) override {
    const int32_t status = id == kStatusUpdate && params && params->cArgs == 1 ? params->rgvarg[0].lVal : -1;
    {
      std::lock_guard lock(mutex_);
      statuses_.push_back(status);
    }
    // An application's handler, on the thread that delivers the event.
    std::function<void(int32_t)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = onStatus_;
    }
    if (handler) handler(status);
    return host::S_OK;
  }

  // Called after each event is recorded, on the delivering thread.
  void OnStatus(std::function<void(int32_t)> handler) {
    std::lock_guard lock(mutex_);
    onStatus_ = std::move(handler);
  }

  std::vector<int32_t> Statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    statuses_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int32_t> statuses_;
  std::function<void(int32_t)> onStatus_;
};

using testsupport::Eventually;

// The status events the sink has recorded, as text for a failure message.
inline std::string Seen(const EventSink& sink) {
  std::string seen;
  for (int32_t s : sink.Statuses()) seen += std::to_string(s) + " ";
  return seen;
}

// Waits until the sink has recorded exactly the expected events.
inline ::testing::AssertionResult EventsBecome(const EventSink& sink, const std::vector<int32_t>& expected) {
  if (Eventually([&] { return sink.Statuses() == expected; })) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "events seen: " << Seen(sink);
}

// The status monitor's period.
constexpr uint32_t kPassMs = 200;
// Monitor passes to wait for before looking for what did not happen: the
// first may have begun before the wait, the second began after it, and its
// event (if any) was out before the third was counted.
constexpr uint32_t kSomePasses = 3;

// A private registry and an empty sysfs tree (no hardware port of the
// machine gets a COM number) for every test.
class ClaimFixture : public polesim::test::PrivateRegistry {
 protected:
  void SetUp() override {
    PrivateRegistry::SetUp();
    std::filesystem::create_directories(dir_ + "/state");
  }
  void TearDown() override {
    DropDisplay();
    sim_.reset();
    PrivateRegistry::TearDown();
  }

  // A simulated display on COM<com>.
  polesim::PtyDisplay& StartDisplay(const polesim::Settings& settings, int com,
                                    polesim::PtyOptions options = {}) {
    sim_.reset();
    options.com = com;
    options.stateDir = dir_ + "/state";
    sim_ = std::make_unique<polesim::PtyDisplay>(settings, options);
    return *sim_;
  }
  polesim::PtyDisplay& Sim() { return *sim_; }

  void WriteKey(const std::string& device, const std::vector<Value>& values) {
    for (const Value& v : values) {
      ASSERT_EQ(host::RegSetString(host::HKEY_LOCAL_MACHINE, kLineDisplayKey + device, v.name, v.data),
                host::ERROR_SUCCESS);
    }
  }
  // A device key for a display on a serial port (discovery mode 0).
  void WriteSerialKey(const std::string& device, int com, const std::string& baud = "9600",
                      std::vector<Value> more = {}) {
    more.insert(more.begin(), {{"", kProgId}, {"Port", "COM" + std::to_string(com)}, {"BaudRate", baud}});
    WriteKey(device, more);
  }

  CPOSLDisplay& NewDisplay() {
    DropDisplay();
    IPOSLDisplay* raw = nullptr;
    EXPECT_EQ(CPOSLDisplay::CreateInstance(nullptr, IID_IPOSLDisplay, reinterpret_cast<void**>(&raw)),
              host::S_OK);
    display_ = static_cast<CPOSLDisplay*>(raw);
    return *display_;
  }
  void DropDisplay() {
    if (display_) display_->Release();
    display_ = nullptr;
  }
  CPOSLDisplay& Display() { return *display_; }

  // Waits until the object's status monitor has made `passes` more passes.
  ::testing::AssertionResult PassesGo(uint32_t passes = kSomePasses) {
    const uint32_t from = display_->monitorPasses;
    if (Eventually([&] { return display_->monitorPasses - from >= passes; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the monitor made " << display_->monitorPasses - from << " of "
                                         << passes << " passes";
  }

  // The same on virtual time, for a display that stays as it is: the
  // passes follow one another at once, each still looking at the port, its
  // lines and the port list as they are. Not while a claim or a network
  // connection waits for its peer in real time.
  ::testing::AssertionResult PassesGoAtOnce(uint32_t passes = kSomePasses) {
    host::ScopedVirtualTime time;
    return PassesGo(passes);
  }

  int32_t Open(const std::u16string& device, host::IDispatch* sink = nullptr) {
    BSTR name = host::SysAllocString(std::u16string_view(device));
    BSTR cls = host::SysAllocString(u"LineDisplay");
    int32_t rc = -1;
    display_->OpenService(cls, name, sink, &rc);
    host::SysFreeString(name);
    host::SysFreeString(cls);
    return rc;
  }
  int32_t Claim(HRESULT* status = nullptr) {
    int32_t rc = -1;
    const HRESULT hr = display_->ClaimDevice(1000, &rc);
    if (status) *status = hr;
    return rc;
  }
  int32_t Release() {
    int32_t rc = -1;
    display_->ReleaseDevice(&rc);
    return rc;
  }
  int32_t Close() {
    int32_t rc = -1;
    display_->CloseService(&rc);
    return rc;
  }

  // What the display received from `from` on: at least `atLeast` bytes
  // (waited for), and all that was written to it before the call.
  Bytes Sent(size_t from = 0, size_t atLeast = 0) {
    sim_->WaitForBytes(from + atLeast);
    sim_->WaitTakenIn();
    return sim_->Received(from);
  }

  std::unique_ptr<polesim::PtyDisplay> sim_;
  CPOSLDisplay* display_ = nullptr;
};

// The filled entries of a code-page table, "position:{code page,index}".
inline std::string TableText(const std::array<CPOSLDisplay::CodePageEntry, 256>& table) {
  std::string text;
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].codePage == -1 && table[i].commandIndex == -1) continue;
    text += std::to_string(i) + ":{" + std::to_string(table[i].codePage) + "," +
            std::to_string(table[i].commandIndex) + "} ";
  }
  return text;
}

}  // namespace claimtest
