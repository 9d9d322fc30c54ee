// Where blinking starts. The blink timers do not exist yet, so text written
// with a blink attribute stays still.
#include "core/poslDisplay.h"

void CPOSLDisplay::StartBlink(int32_t /*window*/) {}
