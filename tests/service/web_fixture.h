// The service in-process with its web side on a port of the system's
// choice on 127.0.0.1, the technician's page from the source tree, a token
// file of the case's own, and one listed origin.
#pragma once

#include <sys/stat.h>

#include <fstream>

#include "service_fixture.h"
#include "web_client.h"

namespace webtest {

using namespace servicetest;

inline const std::string kToken = std::string(32, 'f') + std::string(32, '0');
inline const std::string kListed = "http://127.0.0.1:9000";
inline const std::string kBearer = "Bearer " + kToken;

class WebTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    config_.web.enabled = true;
    config_.web.port = 0;
    config_.web.listen = {"127.0.0.1"};
    config_.web.listenSet = true;
    config_.web.root = POLEDRV_WEB_ROOT;
    config_.web.tokenFile = dir_ + "/web-token";
    config_.web.allowedOrigins = {kListed};
    WriteToken(kToken, 0640);
  }
  void WriteToken(const std::string& token, mode_t mode) {
    std::ofstream(config_.web.tokenFile) << token << "\n";
    chmod(config_.web.tokenFile.c_str(), mode);
  }
  unsigned short Port() const { return web_->Port(); }
  // The headers of a page of the listed origin; of the service's own page.
  Headers FromListed() const { return {{"Origin", kListed}}; }
  Headers FromOwnPage() const { return {{"Origin", "http://127.0.0.1:" + std::to_string(Port())}}; }
  Headers WithToken() const { return {{"Authorization", kBearer}}; }
  size_t Clients() { return OnLoop([this] { return service_->ClientCount(); }); }
};

}  // namespace webtest
