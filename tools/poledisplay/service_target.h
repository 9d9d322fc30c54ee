// poledisplay --service: the script's commands on a session of the display
// service instead of the control object. What a session has (text at a
// place, clearing, blinking a row, brightness, the display's size and
// power) runs through the service; what only the owner of a display may do
// (windows, glyphs, bitmaps, firmware, statistics, DirectIO) answers 106
// with the reason.
#pragma once

#include <memory>
#include <string>

#include "service_choice.h"
#include "service_client.h"
#include "session.h"

namespace poledisplay {

class ServiceTarget : public CommandTarget {
 public:
  ServiceTarget(Output& out, ServiceOptions options);
  ~ServiceTarget() override;
  bool Run(const Command& command) override;
  int32_t LastResultCode() const override { return lastResultCode_; }

 private:
  bool Call(const std::string& name, const Command& command);
  void Get(const std::string& name);
  void Set(const std::string& name, const Command& command);
  // Sends one request of the open session; false with the line printed when
  // the service refused it (under `name`, or the command's own when empty).
  bool Request(const std::string& name, nlohmann::json request);
  void Result(const std::string& name, int32_t code, const std::string& why = {});
  void Text(std::u16string_view text, int row, int column, bool blink);
  // Prints the events that came, waiting up to `wait` for more.
  void Events(std::chrono::milliseconds wait);

  Output& out_;
  ServiceOptions options_;
  std::unique_ptr<poledrvd::ServiceConnection> connection_;
  uint64_t session_ = 0;
  std::string display_;
  int rows_ = 0, columns_ = 0, characterSet_ = 0, power_ = 0;
  int cursorRow_ = 0, cursorColumn_ = 0;
  int32_t lastResultCode_ = 0;
  std::string current_;  // the command being run, for the lines of its requests
};

}  // namespace poledisplay
