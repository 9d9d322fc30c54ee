// What the service tells systemd and takes from it, through libsystemd:
// readiness, reloads and stopping, the watchdog's pings, and the socket of
// socket activation. Outside systemd every call does nothing.
#pragma once

#include <chrono>
#include <string>

namespace poledrvd::systemd {

void Notify(const std::string& state);
// The listening socket systemd passed (socket activation), or -1. Throws
// std::runtime_error when it passed something else.
int ListenSocket();
// Half the watchdog's period, as systemd asks to be pinged; zero when no
// watchdog watches this process.
std::chrono::microseconds WatchdogInterval();

}  // namespace poledrvd::systemd
