// What the web side answers once a request is let in: the technician's
// page and the JavaScript client (files of the web root, read at start),
// the login, the HTTP calls (status, show rows, clear), the hardware-proxy
// route of web point-of-sale systems, and the preflights. The HTTP calls
// are requests of the service's own protocol, made through one client per
// display that holds the session those calls write on. Runs on the loop.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "config.h"
#include "service.h"
#include "web_access.h"

namespace poledrvd {

using WebRequest = boost::beast::http::request<boost::beast::http::string_body>;
using WebResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The files of the web root, kept in memory: a request names one of them
// exactly or gets 404, so no path can reach beyond the root.
class WebFiles {
 public:
  struct File {
    std::string content;
    std::string type;
  };
  // Reads every regular file below `root`; a missing root or one past the
  // limits leaves the list empty and answers why.
  std::string Load(const std::string& root);
  const File* Find(const std::string& path) const;
  size_t Count() const { return files_.size(); }

 private:
  std::map<std::string, File> files_;
};

class WebRoutes {
 public:
  WebRoutes(Service& service, const Config& config);
  ~WebRoutes();
  void Reload(const Config& config);
  // Ends the sessions of the HTTP calls.
  void Stop();
  const WebFiles& Files() const { return files_; }

  // The answer to a request the policy let in.
  WebResponse Handle(const WebRequest& request, const WebDecision& decision, const AccessPolicy& policy,
                     long long nowSeconds);

 private:
  class Holder;
  struct Shown {
    int status;  // HTTP status
    nlohmann::json error;  // the service's error object when not ok
  };
  WebResponse Api(const WebRequest& request, const std::string& path, const WebDecision& decision);
  WebResponse Login(const WebRequest& request, const std::string& path, const WebDecision& decision,
                    const AccessPolicy& policy, long long nowSeconds);
  WebResponse HwProxy(const WebRequest& request, const WebDecision& decision);
  WebResponse Static(const WebRequest& request, const std::string& path, const WebDecision& decision);
  // The rows on `display` in the session the HTTP calls hold there.
  Shown ShowRows(const std::string& display, const nlohmann::json& rows);
  Shown Release(const std::string& display);
  std::shared_ptr<Holder> HolderFor(const std::string& display, std::string* why);

  Service& service_;
  Config config_;
  WebFiles files_;
  std::map<std::string, std::shared_ptr<Holder>> holders_;  // by display
};

// The answer to a refused request: its status, the reason as JSON, and
// Connection: close.
WebResponse RefusalResponse(const WebRefusal& refusal, unsigned version, const std::string& corsOrigin);

}  // namespace poledrvd
