// A real serial server in front of a simulated display: ser2net, Debian's
// network serial server, started with a configuration of its own in a
// private directory, listening on 127.0.0.1 only, serving one device (the
// display's device link, or any tty). For tests and benchmarks.
//
// Its lifetime is bounded three ways: it is stopped by Stop() and the
// destructor, killed by the system when the process that started it ends,
// and ends by itself after `lifetimeSeconds` whatever happens.
#pragma once

#include <sys/types.h>

#include <string>

namespace polesim {

// A TCP port on 127.0.0.1 that nothing listens on now (0 when none could
// be had). Another program may take it before the caller does.
int FreeLoopbackPort();

class Ser2netFront {
 public:
  enum class Kind {
    Rfc2217,  // Telnet with COM port control
    RawTcp,   // the bytes alone
  };

  // Whether it keeps the UUCP lock files of the device in the system's lock
  // directory (/var/lock), as an installed ser2net does.
  enum class Locks { Ignored, Kept };

  // Writes the configuration into `dir` (which must exist) and starts the
  // server on a free port. Throws std::runtime_error when ser2net is not
  // installed or does not come up (the message holds its output).
  Ser2netFront(const std::string& device, const std::string& dir, Kind kind = Kind::Rfc2217,
               int lifetimeSeconds = 600, Locks locks = Locks::Ignored);
  ~Ser2netFront();
  Ser2netFront(const Ser2netFront&) = delete;
  Ser2netFront& operator=(const Ser2netFront&) = delete;

  // Whether ser2net is installed.
  static bool Available();

  int Port() const { return port_; }
  // "rfc2217://127.0.0.1:<port>" or "tcp://127.0.0.1:<port>".
  std::string Url() const;
  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }
  // What ser2net printed so far.
  std::string Output() const;

  // Ends the server (SIGTERM, then SIGKILL after a few seconds): its
  // connections close as in a restart or a crash.
  void Stop();
  // Starts it again on the same port. Throws as the constructor does.
  void Start();
  // Freezes and thaws it (SIGSTOP, SIGCONT): a server that stops answering
  // while its connections stay open.
  void Freeze();
  void Thaw();

 private:
  std::string device_;
  std::string dir_;
  Kind kind_;
  int lifetimeSeconds_;
  Locks locks_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace polesim
