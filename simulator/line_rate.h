// The rates a pseudo-terminal takes, in bit/s and as the system's speed
// codes: the simulated display works at the rate its line was set to.
#pragma once

#include <termios.h>

#include <cstdint>

namespace polesim {

struct LineRate {
  uint32_t baud;
  speed_t speed;
};

inline constexpr LineRate kLineRates[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000},
};

// The bit/s of a speed code; 0 for a code not in the table.
inline uint32_t BaudOf(speed_t speed) {
  for (const LineRate& r : kLineRates) {
    if (r.speed == speed) return r.baud;
  }
  return 0;
}

}  // namespace polesim
