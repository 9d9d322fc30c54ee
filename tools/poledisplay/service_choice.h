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

// check NAME through the service, which runs it on the display it holds:
// the findings as check prints them (or its JSON object), and the check's
// exit code; a service that cannot be reached or refuses says why on
// standard error (exit 3, the display not reached).
int CheckThroughService(const ServiceOptions& options, const std::string& name, const std::string& testText,
                        bool pattern, bool json);

}  // namespace poledisplay
