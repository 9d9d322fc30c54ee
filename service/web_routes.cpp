// The routes of the web side and the headers every answer carries
// (docs/service-security.md lists them with their reasons).
#include "web_routes.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/version.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace poledrvd {

namespace http = boost::beast::http;
using nlohmann::json;

namespace {

// A web root beyond these is no technician's page but a wrong folder.
constexpr size_t kMaxWebFiles = 256;
constexpr size_t kMaxWebBytes = 8 << 20;
constexpr const char* kHwProxyPath = "/hw_proxy/send_text_customer_display";
constexpr const char* kDisplaysPrefix = "/api/displays/";
// How long a browser may keep an answer to a preflight.
constexpr const char* kPreflightMaxAge = "600";
// The page loads only its own files; nothing may frame it.
constexpr const char* kPagePolicy =
    "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";
// JSON-RPC 2.0's own error codes, and the first of those left to servers.
constexpr int kRpcParseError = -32700;
constexpr int kRpcInvalidRequest = -32600;
constexpr int kRpcInvalidParams = -32602;
constexpr int kRpcServerError = -32000;

std::string TypeOf(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".md" || ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

WebResponse Answer(const WebRequest& request, http::status status, const WebDecision& decision) {
  WebResponse r(status, request.version());
  r.set(http::field::server, "poledrvd");
  r.set("X-Content-Type-Options", "nosniff");
  r.set("Referrer-Policy", "no-referrer");
  r.set(http::field::vary, "Origin");
  if (!decision.corsOrigin.empty()) r.set(http::field::access_control_allow_origin, decision.corsOrigin);
  r.keep_alive(request.keep_alive());
  return r;
}

WebResponse Json(const WebRequest& request, http::status status, const WebDecision& decision, const json& body) {
  WebResponse r = Answer(request, status, decision);
  r.set(http::field::content_type, "application/json");
  r.set(http::field::cache_control, "no-store");
  if (request.method() != http::verb::head) r.body() = Dump(body);
  r.prepare_payload();
  return r;
}

json Error(const std::string& code, const std::string& message) {
  return {{"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

WebResponse Fault(const WebRequest& request, http::status status, const WebDecision& decision, const std::string& code,
                  const std::string& message) {
  return Json(request, status, decision, Error(code, message));
}

WebResponse NoMethod(const WebRequest& request, const WebDecision& decision, const char* allow) {
  WebResponse r = Fault(request, http::status::method_not_allowed, decision, "method",
                        std::string(request.method_string()) + " is not taken here; " + allow + " is");
  r.set(http::field::allow, allow);
  return r;
}

bool IsJson(const WebRequest& request) {
  const std::string_view type(request[http::field::content_type].data(), request[http::field::content_type].size());
  const std::string_view bare = type.substr(0, type.find(';'));
  std::string lower(bare);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!lower.empty() && lower.back() == ' ') lower.pop_back();
  return lower == "application/json";
}

// The service's error codes as HTTP statuses.
http::status StatusOf(const std::string& code) {
  if (code == "bad-request") return http::status::bad_request;
  if (code == "no-display") return http::status::not_found;
  if (code == "limit") return http::status::too_many_requests;
  if (code == "failure") return http::status::bad_gateway;
  return http::status::service_unavailable;
}

// Percent-decoding of one path segment; false for a malformed one.
bool Decode(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    if (i + 2 >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
      return false;
    }
    *out += static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return true;
}

}  // namespace

// ---- files ----

std::string WebFiles::Load(const std::string& root) {
  files_.clear();
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return "the web root " + root + " is not a folder: the technician's page is missing";
  size_t bytes = 0;
  std::map<std::string, File> found;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (found.size() == kMaxWebFiles) return "the web root " + root + " has more than " + std::to_string(kMaxWebFiles) + " files";
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    bytes += text.str().size();
    if (bytes > kMaxWebBytes) return "the web root " + root + " holds more than " + std::to_string(kMaxWebBytes >> 20) + " MB";
    const std::string relative = "/" + fs::relative(it->path(), root, ec).generic_string();
    found[relative] = {text.str(), TypeOf(relative)};
  }
  if (ec) return "the web root " + root + " cannot be read: " + ec.message();
  files_ = std::move(found);
  return {};
}

const WebFiles::File* WebFiles::Find(const std::string& path) const {
  const auto it = files_.find(path == "/" ? std::string("/index.html") : path);
  return it == files_.end() ? nullptr : &it->second;
}

// ---- the session of the HTTP calls ----

// One client of the service per display the HTTP calls wrote on (and one
// without a display for the status): it holds their session there, so
// that what they showed stays until they clear it. Answers come back through Service::Call; of the events it hears only
// that its session ended (the display left the configuration).
class WebRoutes::Holder : public Client {
 public:
  explicit Holder(std::string display) : display_(std::move(display)) {}
  bool Send(std::string message) override {
    if (message.find("\"ended\"") != std::string::npos) {
      const json event = json::parse(message, nullptr, false);
      if (event.is_object() && event.value("event", "") == "ended") session = 0;
    }
    return true;
  }
  void Close(const std::string&) override {
    closed = true;
    session = 0;
  }
  std::string Peer() const override { return "web: the HTTP calls" + (display_.empty() ? "" : " on " + display_); }

  uint64_t client = 0;
  uint64_t session = 0;
  int rows = 0;
  bool closed = false;

 private:
  std::string display_;
};

WebRoutes::WebRoutes(Service& service, const Config& config) : service_(service), config_(config) {
  if (config_.web.enabled) {
    const std::string problem = files_.Load(config_.web.root);
    if (!problem.empty()) {
      Log(LogLevel::Warning, "web: " + problem);
    }
  }
}

WebRoutes::~WebRoutes() { Stop(); }

void WebRoutes::Reload(const Config& config) {
  config_ = config;
  const std::string problem = files_.Load(config_.web.root);
  if (!problem.empty()) Log(LogLevel::Warning, "web: " + problem);
}

void WebRoutes::Stop() {
  for (auto& [name, h] : holders_) {
    if (h->client && !h->closed) service_.Disconnect(h->client);
  }
  holders_.clear();
}

std::shared_ptr<WebRoutes::Holder> WebRoutes::HolderFor(const std::string& display, std::string* why) {
  auto& h = holders_[display];
  if (h && !h->closed) return h;
  h = std::make_shared<Holder>(display);
  h->client = service_.Connect(h);
  if (!h->client) {
    holders_.erase(display);
    *why = "the service has as many clients as max_clients allows";
    return nullptr;
  }
  service_.Call(h->client, {{"op", "hello"}, {"client", "HTTP calls"}});
  return h;
}

WebRoutes::Shown WebRoutes::ShowRows(const std::string& display, const json& rows) {
  if (!rows.is_array() || std::any_of(rows.begin(), rows.end(), [](const json& r) { return !r.is_string(); })) {
    return {400, Error("bad-request", "the rows must be a list of strings, one a row")["error"]};
  }
  std::string why;
  auto h = HolderFor(display, &why);
  if (!h) return {503, Error("limit", why)["error"]};
  if (!h->session) {
    const json opened = service_.Call(h->client, {{"op", "open"}, {"display", display},
                                                   {"priority", config_.web.httpPriority}});
    if (!opened.value("ok", false)) {
      return {int(StatusOf(opened["error"].value("code", ""))), opened["error"]};
    }
    h->session = opened["session"];
    h->rows = opened["rows"];
  }
  if (int(rows.size()) > h->rows) {
    return {400, Error("bad-request", display + " has " + std::to_string(h->rows) + " rows; " +
                                          std::to_string(rows.size()) + " were sent")["error"]};
  }
  for (int r = 0; r < h->rows; ++r) {
    const json done = service_.Call(h->client, {{"op", "row"}, {"session", h->session}, {"row", r},
                                                 {"text", r < int(rows.size()) ? rows[size_t(r)] : json("")}});
    if (!done.value("ok", false)) return {int(StatusOf(done["error"].value("code", ""))), done["error"]};
  }
  return {200, nullptr};
}

WebRoutes::Shown WebRoutes::Release(const std::string& display) {
  if (std::none_of(config_.displays.begin(), config_.displays.end(),
                   [&](const DisplayConfig& d) { return d.name == display; })) {
    return {404, Error("no-display", "the service does not serve a display \"" + display.substr(0, 64) + "\"")["error"]};
  }
  const auto it = holders_.find(display);
  if (it != holders_.end() && it->second->session && !it->second->closed) {
    service_.Call(it->second->client, {{"op", "close"}, {"session", it->second->session}});
    it->second->session = 0;
  }
  return {200, nullptr};
}

// ---- routes ----

WebResponse WebRoutes::Handle(const WebRequest& request, const WebDecision& decision, const AccessPolicy& policy,
                              long long nowSeconds) {
  const std::string_view target(request.target().data(), request.target().size());
  const std::string path(target.substr(0, target.find('?')));
  switch (RouteOf(request)) {
    case WebRoute::Preflight: {
      WebResponse r = Answer(request, http::status::no_content, decision);
      r.set(http::field::access_control_allow_methods, "GET, POST");
      r.set(http::field::access_control_allow_headers, "Content-Type, Authorization");
      r.set(http::field::access_control_max_age, kPreflightMaxAge);
      // Asked before a page of a public site may reach a local address.
      if (request["Access-Control-Request-Private-Network"] == "true") {
        r.set("Access-Control-Allow-Private-Network", "true");
      }
      if (request["Access-Control-Request-Local-Network"] == "true") {
        r.set("Access-Control-Allow-Local-Network", "true");
      }
      r.prepare_payload();
      return r;
    }
    case WebRoute::WebSocket:
      return Fault(request, http::status::upgrade_required, decision, "websocket",
                   "/ws is the WebSocket of the service's protocol: open it with a WebSocket");
    case WebRoute::Login:
      return Login(request, path, decision, policy, nowSeconds);
    case WebRoute::Api:
      return path == kHwProxyPath ? HwProxy(request, decision) : Api(request, path, decision);
    case WebRoute::Static:
      break;
  }
  return Static(request, path, decision);
}

WebResponse WebRoutes::Static(const WebRequest& request, const std::string& path, const WebDecision& decision) {
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    return NoMethod(request, decision, "GET");
  }
  const WebFiles::File* file = files_.Find(path);
  if (!file) return Fault(request, http::status::not_found, decision, "not-found", "there is nothing at " + path.substr(0, 100));
  WebResponse r = Answer(request, http::status::ok, decision);
  r.set(http::field::content_type, file->type);
  r.set(http::field::cache_control, "no-cache");
  r.set("Content-Security-Policy", kPagePolicy);
  r.set("X-Frame-Options", "DENY");
  if (request.method() == http::verb::head) {
    r.content_length(file->content.size());
  } else {
    r.body() = file->content;
    r.prepare_payload();
  }
  return r;
}

WebResponse WebRoutes::Login(const WebRequest& request, const std::string& path, const WebDecision& decision,
                             const AccessPolicy& policy, long long nowSeconds) {
  if (request.method() != http::verb::post) return NoMethod(request, decision, "POST");
  if (!IsJson(request)) {
    return Fault(request, http::status::unsupported_media_type, decision, "media-type",
                 "the body must be JSON (Content-Type: application/json)");
  }
  const std::string secure = policy.Facts().tls ? "; Secure" : "";
  if (path == "/api/logout") {
    WebResponse r = Answer(request, http::status::no_content, decision);
    r.set(http::field::set_cookie, std::string(kLoginCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0" + secure);
    r.set(http::field::cache_control, "no-store");
    r.prepare_payload();
    return r;
  }
  const json body = json::parse(request.body(), nullptr, false);
  if (!body.is_object() || !body.contains("token") || !body["token"].is_string()) {
    return Fault(request, http::status::bad_request, decision, "bad-request", "the body must be {\"token\": \"...\"}");
  }
  if (!policy.HasToken()) {
    return Fault(request, http::status::unauthorized, decision, "unauthorized",
                 "no token is set up for this service: make one with poledrvd new-token, then reload it");
  }
  if (!policy.TokenMatches(body["token"].get<std::string>())) {
    return Fault(request, http::status::unauthorized, decision, "unauthorized",
                 "that is not the token of this installation (" + config_.web.tokenFile + ")");
  }
  WebResponse r = Answer(request, http::status::no_content, decision);
  r.set(http::field::set_cookie, std::string(kLoginCookie) + "=" + policy.MakeLoginCookie(nowSeconds) +
                                     "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                                     std::to_string(kLoginLifetime.count()) + secure);
  r.set(http::field::cache_control, "no-store");
  r.prepare_payload();
  return r;
}

WebResponse WebRoutes::Api(const WebRequest& request, const std::string& path, const WebDecision& decision) {
  if (path == "/api/status") {
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      return NoMethod(request, decision, "GET");
    }
    // Status needs no session: the holder without a display asks.
    std::string why;
    auto h = HolderFor(std::string(), &why);
    if (!h) return Fault(request, http::status::service_unavailable, decision, "limit", why);
    json answer = service_.Call(h->client, {{"op", "status"}});
    answer.erase("id");
    return Json(request, http::status::ok, decision, answer);
  }
  if (path.rfind(kDisplaysPrefix, 0) == 0) {
    const std::string rest = path.substr(std::string(kDisplaysPrefix).size());
    const size_t slash = rest.find('/');
    std::string display;
    if (slash == std::string::npos || !Decode(rest.substr(0, slash), &display) || display.empty()) {
      return Fault(request, http::status::not_found, decision, "not-found",
                   "the calls are /api/displays/NAME/rows and /api/displays/NAME/clear");
    }
    const std::string action = rest.substr(slash + 1);
    if (action != "rows" && action != "clear") {
      return Fault(request, http::status::not_found, decision, "not-found",
                   "the calls are /api/displays/NAME/rows and /api/displays/NAME/clear");
    }
    if (request.method() != http::verb::post) return NoMethod(request, decision, "POST");
    if (!IsJson(request) && !(action == "clear" && request.body().empty())) {
      return Fault(request, http::status::unsupported_media_type, decision, "media-type",
                   "the body must be JSON (Content-Type: application/json)");
    }
    Shown shown;
    if (action == "rows") {
      const json body = json::parse(request.body(), nullptr, false);
      if (!body.is_object() || !body.contains("rows")) {
        return Fault(request, http::status::bad_request, decision, "bad-request",
                     "the body must be {\"rows\": [\"first row\", \"second row\"]}");
      }
      shown = ShowRows(display, body["rows"]);
    } else {
      shown = Release(display);
    }
    if (shown.status == 200) return Json(request, http::status::ok, decision, {{"ok", true}});
    return Json(request, http::status(shown.status), decision, {{"ok", false}, {"error", shown.error}});
  }
  return Fault(request, http::status::not_found, decision, "not-found", "there is no call " + path.substr(0, 100));
}

WebResponse WebRoutes::HwProxy(const WebRequest& request, const WebDecision& decision) {
  if (request.method() != http::verb::post) return NoMethod(request, decision, "POST");
  if (!IsJson(request)) {
    return Fault(request, http::status::unsupported_media_type, decision, "media-type",
                 "the body must be JSON-RPC 2.0 (Content-Type: application/json)");
  }
  const json call = json::parse(request.body(), nullptr, false);
  const auto rpc = [&](const json& id, const char* member, const json& value) {
    return Json(request, http::status::ok, decision, {{"jsonrpc", "2.0"}, {"id", id}, {member, value}});
  };
  const auto error = [&](const json& id, int code, const std::string& message, const json& data = nullptr) {
    json e = {{"code", code}, {"message", message}};
    if (!data.is_null()) e["data"] = data;
    return rpc(id, "error", e);
  };
  if (call.is_discarded()) return error(nullptr, kRpcParseError, "the body is not JSON");
  const json id = call.is_object() && call.contains("id") ? call["id"] : json(nullptr);
  if (!call.is_object() || call.value("jsonrpc", "") != "2.0" || !call.contains("params") ||
      !call["params"].is_object()) {
    return error(id, kRpcInvalidRequest, "the body must be a JSON-RPC 2.0 call with params");
  }
  // The rows as an array, or as the JSON text of one (as the community
  // modules of web point-of-sale systems send them).
  json rows = call["params"].contains("text_to_display") ? call["params"]["text_to_display"] : json();
  if (rows.is_string()) rows = json::parse(rows.get<std::string>(), nullptr, false);
  if (!rows.is_array() || std::any_of(rows.begin(), rows.end(), [](const json& r) { return !r.is_string(); })) {
    return error(id, kRpcInvalidParams, "params.text_to_display must be a list of rows (strings), or the JSON text of one");
  }
  std::string display = config_.web.hwProxyDisplay;
  if (display.empty() && !config_.displays.empty()) display = config_.displays.front().name;
  if (display.empty()) return error(id, kRpcServerError, "the service serves no display");
  const Shown shown = ShowRows(display, rows);
  if (shown.status == 200) return rpc(id, "result", true);
  return error(id, shown.status == 400 ? kRpcInvalidParams : kRpcServerError, shown.error.value("message", ""),
               shown.error);
}

WebResponse RefusalResponse(const WebRefusal& refusal, unsigned version, const std::string& corsOrigin) {
  WebResponse r(refusal.status, version);
  r.set(http::field::server, "poledrvd");
  r.set(http::field::content_type, "application/json");
  r.set(http::field::cache_control, "no-store");
  r.set("X-Content-Type-Options", "nosniff");
  r.set(http::field::vary, "Origin");
  if (!corsOrigin.empty()) r.set(http::field::access_control_allow_origin, corsOrigin);
  if (refusal.status == http::status::unauthorized) r.set(http::field::www_authenticate, "Bearer realm=\"poledrvd\"");
  if (refusal.status == http::status::too_many_requests) r.set(http::field::retry_after, "1");
  r.body() = Dump(Error(refusal.code, refusal.message));
  r.keep_alive(false);
  r.prepare_payload();
  return r;
}

}  // namespace poledrvd
