// Where poledisplay's commands run: on the control object (a Session), or
// with --service on a session of the display service, where this system has
// one. The service's client is kept out of this header, so that a build
// without the service (Windows) compiles the same main.
#pragma once

#include <memory>
#include <string>

#include "session.h"

namespace poledisplay {

struct ServiceOptions {
  std::string socket;                   // empty: where the service listens by default
  std::string priority = "foreground";  // or background, or a number
};

// False, with the reason, where this build has no display service to reach.
bool ServiceReachable(std::string* why);

// The commands on a session of the display service.
std::unique_ptr<CommandTarget> MakeServiceTarget(Output& out, const ServiceOptions& options);

}  // namespace poledisplay
