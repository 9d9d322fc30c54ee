// The findings as a technician reads them, one line each, and as one JSON
// object for scripts and fleet tools.
#include <nlohmann/json.hpp>

#include "displayCheck.h"
#include "sys/text.h"

namespace displaycheck {

namespace {

const char* LevelWord(Level level) {
  switch (level) {
    case Level::Ok: return "ok";
    case Level::Note: return "note";
    default: return "problem";
  }
}

const char* VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::Works: return "the display works: it answered at its configured speed and is powered";
    case Verdict::DoesNotWork: return "the display does not work as it is set up: see the problems above";
    default: return "the display could not be reached: see the problems above";
  }
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Works: return "works";
    case Verdict::DoesNotWork: return "does not work";
    default: return "not reached";
  }
}

const char* PowerName(int32_t state) {
  switch (state) {
    case opos::OPOS_PS_ONLINE: return "online";
    case opos::OPOS_PS_OFF: return "off";
    case opos::OPOS_PS_OFFLINE: return "offline";
    case opos::OPOS_PS_OFF_OFFLINE: return "off or offline";
    default: return "unknown";
  }
}

// A number, or null where the check did not get as far.
nlohmann::ordered_json NumberOrNull(bool known, long value) {
  return known ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string Findings::Result() const { return VerdictText(verdict); }

std::string Findings::Text() const {
  std::string text = "check of " + device + "\n";
  for (const Finding& line : lines) {
    std::string word = LevelWord(line.level);
    word.resize(8, ' ');
    text += word + line.topic + ": " + line.text + "\n";
  }
  text += "result: " + Result() + " (exit " + std::to_string(ExitCode()) + ")\n";
  return text;
}

std::string Findings::Json() const {
  using json = nlohmann::ordered_json;
  json holder = nullptr;
  if (port.holder.pid > 0) {
    holder = {{"pid", port.holder.pid}, {"program", port.holder.program}, {"kind", holderKind}};
  }
  json found = json::array();
  for (const Finding& line : lines) found.push_back({{"topic", line.topic}, {"level", LevelWord(line.level)}, {"text", line.text}});
  const json object = {
      {"device", device},
      {"verdict", VerdictName(verdict)},
      {"exitCode", ExitCode()},
      {"entry",
       {{"found", entryFound}, {"model", model}, {"port", portName}, {"baudRate", NumberOrNull(entryFound, configuredSpeed)}}},
      {"port",
       {{"name", portName},
        {"known", port.known},
        {"mapped", port.mapped},
        {"device", port.device},
        {"network", port.network},
        {"present", port.present},
        {"accessible", port.accessible},
        {"inUse", port.inUse},
        {"holder", holder},
        {"linesUnknown", port.linesUnknown},
        {"problem", port.problem}}},
      {"claim",
       {{"opened", opened},
        {"claimed", claimed},
        {"resultCode", NumberOrNull(opened, claimResult)},
        {"resultCodeExtended", NumberOrNull(opened, claimExtended)},
        {"reason", claimReason}}},
      {"identification",
       {{"answered", answered},
        {"baudRate", NumberOrNull(entryFound, configuredSpeed)},
        {"firmwareVersion", NumberOrNull(answered, firmwareVersion)},
        {"description", description},
        {"speedsTried", speedsTried},
        {"answeringSpeed", NumberOrNull(answeringSpeed != 0, answeringSpeed)}}},
      {"power", {{"state", NumberOrNull(claimed, powerState)}, {"name", claimed ? PowerName(powerState) : "unknown"}}},
      {"characters",
       {{"checked", charactersChecked},
        {"characterSet", NumberOrNull(charactersChecked, characterSet)},
        {"codePages", codePages},
        {"testText", host::Utf16ToUtf8(testText)},
        {"unshowable", host::Utf16ToUtf8(unshowable)},
        {"codePagesThatShowThem", pagesThatShowThem}}},
      {"pattern", {{"shown", patternShown}, {"rows", rows}, {"columns", columns}}},
      {"findings", found},
  };
  // Text from outside (a reason, a program's name) may hold any byte: the
  // output stays valid JSON.
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace displaycheck
