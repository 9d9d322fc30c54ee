// The build without a display service (Windows): --service is refused at
// the command line, so no target is ever made.
#include "service_choice.h"

namespace poledisplay {

bool ServiceReachable(std::string* why) {
  *why = "this system has no display service (poledrvd runs on Linux); run the commands without --service";
  return false;
}

std::unique_ptr<CommandTarget> MakeServiceTarget(Output&, const ServiceOptions&) { return nullptr; }

int CheckThroughService(const ServiceOptions&, const std::string&, const std::string&, bool, bool) { return 3; }

}  // namespace poledisplay
