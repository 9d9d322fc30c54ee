// The display service in-process on its own event-loop thread, with
// simulated displays behind pseudo-terminals and a private registry: what
// the service's end-to-end cases start from. Clients are the blocking
// ServiceConnection of the shipped programs.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "com/activation.h"
#include "config.h"
#include "device_fixture.h"
#include "pty_display.h"
#include "service.h"
#include "service_client.h"
#include "unix_transport.h"
#include "web_server.h"

namespace servicetest {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::Eventually;

// Waits for things that depend on a serial line and a loop: generous, as
// the machines are shared; a wait that is met ends at once.
constexpr auto kWait = std::chrono::milliseconds(20000);

class ServiceTest : public cotest::RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    RegisterServer();
    config_.socketPath = dir_ + "/poledrvd.sock";
    config_.socketGroup.clear();
    config_.retrySeconds = 1;
  }
  void TearDown() override {
    StopService();
    host::CoFreeUnusedLibraries();
    sims_.clear();
    RegistryFixture::TearDown();
  }

  // A KR412 (2x20) simulated on COM<com> with a device entry `name`.
  polesim::PtyDisplay& AddDisplay(const std::string& name, int com,
                                  polesim::Model model = polesim::Model::KR412) {
    polesim::PtyOptions options;
    options.com = com;
    options.stateDir = dir_ + "/sim" + std::to_string(com);
    auto sim = std::make_unique<polesim::PtyDisplay>(polesim::DefaultSettings(model), options);
    WriteDevice(name, "POLEDRV.POSLDisplay.1",
                {{"DeviceModel", std::string(polesim::ModelName(model))}, {"Port", "COM" + std::to_string(com)}, {"BaudRate", "9600"}});
    poledrvd::DisplayConfig d;
    d.name = name;
    config_.displays.push_back(d);
    auto& ref = *sim;
    sims_[name] = std::move(sim);
    return ref;
  }

  // Runs f on the loop and waits for it.
  template <class F>
  auto OnLoop(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    boost::asio::post(loop_, [&task] { task(); });
    return result.get();
  }

  void StartService() {
    service_ = std::make_unique<poledrvd::Service>(loop_, config_);
    listener_.emplace(loop_, *service_, config_, -1);
    if (config_.web.enabled) {
      web_.emplace(loop_, *service_, config_);
      web_->Start();
    }
    service_->Start();
    listener_->Start();
    thread_ = std::thread([this] { loop_.run(); });
  }
  void StopService() {
    if (!service_) return;
    OnLoop([this] {
      listener_->Stop();
      if (web_) web_->Stop();
      service_->Stop();
    });
    loop_.stop();
    thread_.join();
    web_.reset();
    listener_.reset();
    service_.reset();
    loop_.restart();
  }
  std::unique_ptr<poledrvd::ServiceConnection> Connect() {
    return std::make_unique<poledrvd::ServiceConnection>(config_.socketPath);
  }
  // A display's row once it reads `text`; what it read at the end of the wait otherwise.
  std::string RowBecomes(const std::string& display, int row, const std::string& text) {
    auto& sim = *sims_.at(display);
    sim.WaitUntil([&](const polesim::Display& d) { return d.RowText(row) == text; }, int(kWait.count()));
    return sim.RowText(row);
  }
  // Until the service has claimed the display.
  bool Claimed(poledrvd::ServiceConnection& c, const std::string& display) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    json seen;
    while (std::chrono::steady_clock::now() < deadline) {
      seen = c.Must({{"op", "displays"}})["displays"];
      for (const auto& d : seen) {
        if (d["name"] == display && d["claimed"] == true && d["power"] == 2001) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << display << " was not claimed and on line; the service said " << seen.dump();
    return false;
  }
  // The next event of `kind` for the connection; null after the wait.
  json EventOf(poledrvd::ServiceConnection& c, const std::string& kind) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      json e = c.NextEvent(100ms);
      if (!e.is_null() && e["event"] == kind) return e;
    }
    return nullptr;
  }

  poledrvd::Config config_;
  std::map<std::string, std::unique_ptr<polesim::PtyDisplay>> sims_;
  boost::asio::io_context loop_;
  std::unique_ptr<poledrvd::Service> service_;
  std::optional<poledrvd::UnixListener> listener_;
  std::optional<poledrvd::WebServer> web_;
  std::thread thread_;
};

// Pads text to the simulated KR412's 20 columns.
inline std::string Row20(const std::string& text) { return text + std::string(20 - text.size(), ' '); }

}  // namespace servicetest
