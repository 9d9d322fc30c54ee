// Commands of the poledisplay language as requests of a display-service
// session; output lines as the control object's would be.
#include "service_target.h"

#include <chrono>
#include <cstdio>

#include "lineDisplayControl.h"
#include "sys/text.h"

namespace poledisplay {

using nlohmann::json;

namespace {

// The result codes the service's errors stand for.
int32_t CodeOf(const std::string& error) {
  if (error == "no-display") return linedisplay::OPOS_E_NOEXIST;
  if (error == "no-session") return linedisplay::OPOS_E_CLOSED;
  if (error == "bad-request") return linedisplay::OPOS_E_ILLEGAL;
  if (error == "connection") return linedisplay::OPOS_E_NOSERVICE;
  return linedisplay::OPOS_E_FAILURE;
}

const char kNotShared[] =
    " is not available through the display service: a session has text, clear, blink and brightness on a "
    "screen of its own; claim the display directly (without --service) for the rest";

}  // namespace

// The service bounds a check at 30 s; this leaves room for the socket.
constexpr std::chrono::milliseconds kCheckAnswerTimeout{40000};
// The exit code of a check that did not reach the display.
constexpr int kNotReached = 3;

int CheckThroughService(const ServiceOptions& options, const std::string& name, const std::string& testText,
                        bool pattern, bool asJson) {
  json answer;
  try {
    poledrvd::ServiceConnection connection(options.socket.empty() ? poledrvd::kDefaultSocket : options.socket);
    json request = {{"op", "check"}, {"display", name}, {"pattern", pattern}};
    if (!testText.empty()) request["text"] = testText;
    answer = connection.Call(std::move(request), kCheckAnswerTimeout);
  } catch (const poledrvd::ServiceError& e) {
    std::fprintf(stderr, "poledisplay: %s\n", e.what());
    return kNotReached;
  }
  if (answer.value("ok", false) != true) {
    std::fprintf(stderr, "poledisplay: the service did not check %s: %s\n", name.c_str(),
                 answer.contains("error") ? answer["error"].value("message", "").c_str() : "no answer");
    return kNotReached;
  }
  const int exitCode = answer.value("exitCode", kNotReached);
  std::string report;
  if (asJson) {
    for (const char* member : {"id", "ok", "display", "result"}) answer.erase(member);
    report = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  } else {
    // As check prints it without the service.
    report = "check of " + name + " (through the display service)\n";
    for (const json& line : answer.value("findings", json::array())) {
      std::string level = line.value("level", "");
      level.resize(8, ' ');
      report += level + line.value("topic", "") + ": " + line.value("text", "") + "\n";
    }
    report += "result: " + answer.value("result", "") + " (exit " + std::to_string(exitCode) + ")\n";
  }
  std::fputs(report.c_str(), stdout);
  std::fflush(stdout);
  return exitCode;
}

ServiceTarget::ServiceTarget(Output& out, ServiceOptions options) : out_(out), options_(std::move(options)) {
  if (options_.socket.empty()) options_.socket = poledrvd::kDefaultSocket;
}

bool ServiceReachable(std::string*) { return true; }

std::unique_ptr<CommandTarget> MakeServiceTarget(Output& out, const ServiceOptions& options) {
  return std::make_unique<ServiceTarget>(out, options);
}

ServiceTarget::~ServiceTarget() = default;

void ServiceTarget::Result(const std::string& name, int32_t code, const std::string& why) {
  lastResultCode_ = code;
  std::string line = name + " rc=" + std::to_string(code) + " ext=0";
  if (code != 0 && !why.empty()) line += " why=" + Quote(host::Utf8ToUtf16(why));
  out_.Line(line);
}

void ServiceTarget::Events(std::chrono::milliseconds wait) {
  if (!connection_) return;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    json e;
    try {
      e = connection_->NextEvent(std::max(left, std::chrono::milliseconds(0)));
    } catch (const poledrvd::ServiceError&) {
      return;
    }
    if (e.is_null()) continue;
    if (e.value("event", "") == "power") {
      power_ = e.value("status", power_);
      out_.Line("event StatusUpdateEvent " + std::to_string(power_));
    } else if (e.value("event", "") == "ended") {
      out_.Line("event ended why=" + Quote(host::Utf8ToUtf16(e.value("reason", ""))));
      session_ = 0;
    }
  } while (std::chrono::steady_clock::now() < deadline);
}

bool ServiceTarget::Run(const Command& command) {
  lastResultCode_ = 0;
  if (command.kind == Command::Sleep) {
    Events(std::chrono::milliseconds(command.sleepMs));
    return true;
  }
  const std::string name = host::Utf16ToUtf8(command.member->name);
  current_ = name;
  if (command.kind == Command::Get) {
    Get(name);
  } else if (command.kind == Command::Set) {
    Set(name, command);
  } else {
    Call(name, command);
  }
  Events(std::chrono::milliseconds(0));
  return true;
}

bool ServiceTarget::Request(const std::string& given, json request) {
  const std::string& name = given.empty() ? current_ : given;
  if (!session_) {
    Result(name, linedisplay::OPOS_E_CLOSED, "no session is open: Open the display first");
    return false;
  }
  request["session"] = session_;
  try {
    const json answer = connection_->Call(std::move(request));
    if (answer.value("ok", false)) return true;
    Result(name, CodeOf(answer["error"].value("code", "")), answer["error"].value("message", ""));
  } catch (const poledrvd::ServiceError& e) {
    Result(name, linedisplay::OPOS_E_NOSERVICE, e.what());
  }
  return false;
}

void ServiceTarget::Text(std::u16string_view text, int row, int column, bool blink) {
  const std::string utf8 = host::Utf16ToUtf8(text);
  if (!Request("", {{"op", "text"}, {"row", row}, {"column", column}, {"text", utf8}})) return;
  if (blink) Request("", {{"op", "blink"}, {"row", row}, {"on", true}});
}

bool ServiceTarget::Call(const std::string& name, const Command& c) {
  const auto id = c.member->id;
  namespace d = linedisplay::dispid;
  if (id == d::Open) {
    if (session_) return (Result(name, linedisplay::OPOS_E_ILLEGAL, "a session is open already"), true);
    try {
      if (!connection_) connection_ = std::make_unique<poledrvd::ServiceConnection>(options_.socket);
      json priority = options_.priority;
      if (!options_.priority.empty() && std::isdigit(static_cast<unsigned char>(options_.priority[0]))) {
        priority = std::stoi(options_.priority);
      }
      const json answer = connection_->Call(
          {{"op", "open"}, {"display", host::Utf16ToUtf8(c.args.at(0).text)}, {"priority", priority}});
      if (!answer.value("ok", false)) {
        Result(name, CodeOf(answer["error"].value("code", "")), answer["error"].value("message", ""));
        return true;
      }
      session_ = answer["session"];
      rows_ = answer["rows"];
      columns_ = answer["columns"];
      characterSet_ = answer["characterSet"];
      power_ = answer["power"];
      display_ = host::Utf16ToUtf8(c.args.at(0).text);
      cursorRow_ = cursorColumn_ = 0;
      Result(name, 0);
    } catch (const std::exception& e) {
      Result(name, linedisplay::OPOS_E_NOSERVICE, e.what());
    }
    return true;
  }
  if (id == d::Close) {
    if (Request(name, {{"op", "close"}})) {
      session_ = 0;
      Result(name, 0);
    }
    return true;
  }
  // The service holds the claim and keeps the display enabled for all.
  if (id == d::ClaimDevice || id == d::ReleaseDevice) {
    if (!session_) return (Result(name, linedisplay::OPOS_E_CLOSED, "no session is open: Open the display first"), true);
    Result(name, 0);
    return true;
  }
  if (id == d::ClearText) {
    if (Request(name, {{"op", "clear"}})) {
      cursorRow_ = cursorColumn_ = 0;
      Result(name, 0);
    }
    return true;
  }
  if (id == d::DisplayTextAt) {
    const int row = c.args.at(0).number, column = c.args.at(1).number;
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) {
      Result(name, linedisplay::OPOS_E_ILLEGAL, "the place is outside the display's " + std::to_string(rows_) +
                                                    " rows and " + std::to_string(columns_) + " columns");
      return true;
    }
    const std::u16string& text = c.args.at(2).text;
    lastResultCode_ = 0;
    Text(text, row, column, (c.args.at(3).number & linedisplay::DISP_DT_BLINK) != 0);
    if (lastResultCode_ == 0) {
      cursorRow_ = row;
      cursorColumn_ = std::min<int>(columns_ - 1, column + static_cast<int>(text.size()));
      Result(name, 0);
    }
    return true;
  }
  if (id == d::DisplayText) {
    // At the cursor, a new row after a line feed or at a row's end; past
    // the last row the text is cut (the service has no scrolling window).
    const std::u16string& text = c.args.at(0).text;
    const bool blink = (c.args.at(1).number & linedisplay::DISP_DT_BLINK) != 0;
    lastResultCode_ = 0;
    std::u16string run;
    auto flush = [&] {
      if (!run.empty() && cursorRow_ < rows_) Text(run, cursorRow_, cursorColumn_ - int(run.size()), blink);
      run.clear();
    };
    for (const char16_t ch : text) {
      if (ch == u'\r') {
        flush();
        cursorColumn_ = 0;
      } else if (ch == u'\n') {
        flush();
        ++cursorRow_;
        cursorColumn_ = 0;
      } else {
        if (cursorColumn_ >= columns_) {
          flush();
          ++cursorRow_;
          cursorColumn_ = 0;
        }
        run += ch;
        ++cursorColumn_;
      }
    }
    flush();
    if (lastResultCode_ == 0) Result(name, 0);
    return true;
  }
  Result(name, linedisplay::OPOS_E_ILLEGAL, name + kNotShared);
  return true;
}

void ServiceTarget::Get(const std::string& name) {
  const auto value = [&]() -> std::optional<std::string> {
    if (name == "DeviceRows" || name == "Rows") return std::to_string(rows_);
    if (name == "DeviceColumns" || name == "Columns") return std::to_string(columns_);
    if (name == "PowerState") return std::to_string(power_);
    if (name == "CharacterSet") return std::to_string(characterSet_);
    if (name == "DeviceName") return Quote(host::Utf8ToUtf16(display_));
    if (name == "Claimed" || name == "DeviceEnabled") return session_ ? "true" : "false";
    if (name == "State") return std::to_string(session_ ? linedisplay::OPOS_S_IDLE : linedisplay::OPOS_S_CLOSED);
    if (name == "CursorRow") return std::to_string(cursorRow_);
    if (name == "CursorColumn") return std::to_string(cursorColumn_);
    if (name == "ResultCode") return std::to_string(lastResultCode_);
    return std::nullopt;
  }();
  if (value) {
    out_.Line(name + " = " + *value);
    return;
  }
  Result(name, linedisplay::OPOS_E_ILLEGAL, name + kNotShared);
  lastResultCode_ = 0;
}

void ServiceTarget::Set(const std::string& name, const Command& c) {
  // Kept on for every session: the service enables the display and passes
  // every power event on.
  if (name == "DeviceEnabled" || name == "PowerNotify") {
    if (!session_) return Result(name, linedisplay::OPOS_E_CLOSED, "no session is open: Open the display first");
    return Result(name, 0);
  }
  if (name == "DeviceBrightness") {
    if (Request(name, {{"op", "brightness"}, {"level", c.args.at(0).number}})) Result(name, 0);
    return;
  }
  Result(name, linedisplay::OPOS_E_ILLEGAL, name + kNotShared);
}

}  // namespace poledisplay
