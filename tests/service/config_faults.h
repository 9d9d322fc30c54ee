// The configuration's faults as a table: each text is refused with exactly
// its error (file "t.conf", line, column and reason), for the service's
// settings and the web side's alike.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "config.h"

namespace servicetest {

struct ConfigFault {
  const char* text;
  const char* error;
};

inline void ExpectConfigFaults(std::span<const ConfigFault> cases) {
  for (const ConfigFault& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      poledrvd::ParseConfig(c.text, "t.conf");
      ADD_FAILURE() << "accepted";
    } catch (const poledrvd::ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

}  // namespace servicetest
