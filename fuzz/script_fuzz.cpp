// poledisplay scripts: every line is split into tokens and resolved against
// the control object's member table; a line it cannot take is a ScriptError,
// never a crash or another exception. A file checked whole gives its
// commands again in turn without a fault.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "lineDisplayControl.h"
#include "script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    poledisplay::CheckedScript script(linedisplay::kLineDisplayControlInfo);
    std::istringstream in{std::string(text)};
    if (script.Check(in, [](size_t, const std::string&) {})) {
      poledisplay::Command command;
      size_t line = 0, last = 0;
      try {
        while (script.Next(&command, &line)) {
          if (line <= last) std::abort();
          last = line;
        }
      } catch (const poledisplay::ScriptError&) {
        std::abort();  // every line was taken when it was checked
      }
    }
  }
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    try {
      const auto tokens = poledisplay::Tokenize(line);
      if (tokens.empty()) continue;
      for (bool literal : {false, true}) {
        const poledisplay::Command command =
            poledisplay::Resolve(linedisplay::kLineDisplayControlInfo, tokens, literal);
        for (const poledisplay::Value& value : command.args) {
          if (value.type == host::VT_BSTR) poledisplay::Quote(value.text);
        }
      }
    } catch (const poledisplay::ScriptError&) {
    }
  }
  return 0;
}
