// Starting, restarting and stopping ser2net for tests and benchmarks.
#include "ser2net_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace polesim {

namespace {

// How long ser2net may take to listen, and to end once asked.
constexpr auto kStartLimit = std::chrono::seconds(15);
constexpr auto kStopLimit = std::chrono::seconds(5);

std::string Program() {
  for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/sbin/ser2net"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

}  // namespace

// Another program could take it before ser2net does; the start then fails
// with ser2net's own message.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

namespace {

// Whether the system lists a socket listening on 127.0.0.1:port. Asked of
// the system's table rather than by connecting, since ser2net opens the
// device for every connection it accepts.
bool Listening(int port) {
  std::ifstream table("/proc/net/tcp");
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (address == local && state == "0A") return true;
  }
  return false;
}

}  // namespace

bool Ser2netFront::Available() { return !Program().empty(); }

Ser2netFront::Ser2netFront(const std::string& device, const std::string& dir, Kind kind, int lifetimeSeconds,
                           Locks locks)
    : device_(device), dir_(dir), kind_(kind), lifetimeSeconds_(lifetimeSeconds), locks_(locks) {
  port_ = FreeLoopbackPort();
  if (port_ == 0) throw std::runtime_error("no free TCP port for ser2net");
  Start();
}

Ser2netFront::~Ser2netFront() { Stop(); }

std::string Ser2netFront::Url() const {
  return std::string(kind_ == Kind::Rfc2217 ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(port_);
}

std::string Ser2netFront::Output() const {
  std::ifstream in(dir_ + "/ser2net.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Ser2netFront::Start() {
  if (pid_ > 0) return;
  const std::string program = Program();
  if (program.empty()) throw std::runtime_error("ser2net is not installed (./run deps installs it)");
  // The configuration: one connection, on the loopback address only, to
  // the device at 9600 8N1 with its modem lines ignored for opening.
  const std::string config = dir_ + "/ser2net.yaml";
  {
    std::ofstream out(config, std::ios::trunc);
    out << "%YAML 1.1\n---\n"
        << "connection: &display\n"
        << "    accepter: " << (kind_ == Kind::Rfc2217 ? "telnet(rfc2217),tcp" : "tcp") << ",127.0.0.1,"
        << port_ << "\n"
        << "    connector: serialdev," << device_ << ",9600n81,local\n";
    if (!out) throw std::runtime_error("cannot write " + config);
  }
  // -d: stay in the foreground and print what it does; -u: no UUCP lock
  // files in the system's lock directory; -P: its pid file here.
  std::vector<std::string> args = {program, "-d", "-c", config, "-P", dir_ + "/ser2net.pid"};
  if (locks_ == Locks::Ignored) args.insert(args.begin() + 2, "-u");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string log = dir_ + "/ser2net.log";
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("cannot start ser2net: ") + std::strerror(errno));
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // An alarm outlives exec: SIGALRM ends ser2net when its time is up.
    ::alarm(static_cast<unsigned>(lifetimeSeconds_));
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
    }
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    // Nothing of this process may live on in the server: a pseudo-terminal's
    // master held there would keep an unplugged display's port alive.
    ::close_range(3, ~0U, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  pid_ = pid;
  const auto limit = std::chrono::steady_clock::now() + kStartLimit;
  while (!Listening(port_)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("ser2net ended at start: " + Output());
    }
    if (std::chrono::steady_clock::now() > limit) {
      Stop();
      throw std::runtime_error("ser2net did not listen on 127.0.0.1:" + std::to_string(port_) + ": " + Output());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Ser2netFront::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  const auto limit = std::chrono::steady_clock::now() + kStopLimit;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() > limit) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

void Ser2netFront::Freeze() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void Ser2netFront::Thaw() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

}  // namespace polesim
