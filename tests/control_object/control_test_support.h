// What the control object's tests share beyond the registry fixture: one
// control owned for the length of a test.
#pragma once

#include <gtest/gtest.h>

#include "lineDisplayControl.h"

namespace cotest {

// Owns one control for a test.
struct Control {
  Control() { EXPECT_EQ(CreateLineDisplayControl(&p), host::S_OK); }
  ~Control() { Drop(); }
  void Drop() {
    if (p) p->Release();
    p = nullptr;
  }
  linedisplay::ILineDisplayControl* operator->() const { return p; }
  linedisplay::ILineDisplayControl* p = nullptr;
};

}  // namespace cotest
