// Accepting clients on the Unix socket, and each connection's reading and
// writing. All of it runs on the event loop.
#include "unix_transport.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>

namespace poledrvd {

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;

namespace {

// How long a connection closed by the service may take to receive what was
// queued for it (the error that says why) before it is closed hard.
constexpr auto kCloseGrace = std::chrono::seconds(2);
// After the system refused an accept (out of descriptors), a pause before
// the next, so that the loop does not spin on the same refusal.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);
constexpr size_t kReadChunk = 4096;

std::string UserName(uid_t uid) {
  passwd pw{}, *found = nullptr;
  char buffer[1024];
  if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found) return pw.pw_name;
  return {};
}

std::string GroupName(gid_t gid) {
  group gr{}, *found = nullptr;
  char buffer[4096];
  if (getgrgid_r(gid, &gr, buffer, sizeof buffer, &found) == 0 && found) return gr.gr_name;
  return {};
}

class Connection : public Client, public std::enable_shared_from_this<Connection> {
 public:
  Connection(stream::socket socket, Service& service, size_t maxRequest, size_t maxQueued)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), service_(service), maxRequest_(maxRequest),
        maxQueued_(maxQueued), peer_(DescribePeer(socket_.native_handle())) {}

  void Start() {
    id_ = service_.Connect(shared_from_this());
    if (id_) Read();
  }

  bool Send(std::string message) override {
    if (closed_) return true;
    if (queue_.size() >= maxQueued_) return false;
    message += '\n';
    queue_.push_back(std::move(message));
    if (queue_.size() == 1) Write();
    return true;
  }

  void Close(const std::string&) override {
    if (closing_ || closed_) return;
    closing_ = true;
    // The service forgets this client by itself, later on the loop.
    id_ = 0;
    // A client past its limit does not read: its queue would never drain.
    if (queue_.empty() || queue_.size() >= maxQueued_) {
      Shut();
      return;
    }
    timer_.expires_after(kCloseGrace);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->Shut();
    });
  }

  std::string Peer() const override { return peer_; }

 private:
  void Read() {
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](const boost::system::error_code& ec,
                                                                                size_t n) {
      if (ec) {
        self->Gone();
        return;
      }
      self->Take(std::string_view(self->chunk_.data(), n));
      if (!self->closing_ && !self->closed_) self->Read();
    });
  }

  // Splits what arrived into lines; a line past the limit is dropped as it
  // comes, never held in memory.
  void Take(std::string_view data) {
    while (!data.empty() && !closing_ && !closed_) {
      const size_t end = data.find('\n');
      const std::string_view part = data.substr(0, end);
      if (skipping_) {
        skipped_ += part.size();
      } else if (line_.size() + part.size() > maxRequest_) {
        skipping_ = true;
        skipped_ = line_.size() + part.size();
        line_.clear();
      } else {
        line_.append(part);
      }
      if (end == std::string_view::npos) {
        if (skipping_ && !reported_) {
          reported_ = true;
          service_.MessageTooLarge(id_, skipped_);
        }
        return;
      }
      data.remove_prefix(end + 1);
      if (skipping_) {
        if (!reported_) service_.MessageTooLarge(id_, skipped_);
        skipping_ = reported_ = false;
      } else {
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        if (!line_.empty()) service_.HandleMessage(id_, line_);
      }
      line_.clear();
    }
  }

  void Write() {
    asio::async_write(socket_, asio::buffer(queue_.front()),
                      [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                        if (self->closed_) return;
                        if (ec) {
                          self->Gone();
                          return;
                        }
                        self->queue_.pop_front();
                        if (!self->queue_.empty()) {
                          self->Write();
                        } else if (self->closing_) {
                          self->Shut();
                        }
                      });
  }

  // The peer went away, or the socket failed.
  void Gone() {
    if (closed_) return;
    Shut();
  }

  void Shut() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    boost::system::error_code ignored;
    socket_.shutdown(stream::socket::shutdown_both, ignored);
    // The queue stays until the connection goes: a write under way still
    // points into it.
    socket_.close(ignored);
    if (id_) service_.Disconnect(id_);
  }

  stream::socket socket_;
  asio::steady_timer timer_;
  Service& service_;
  const size_t maxRequest_, maxQueued_;
  const std::string peer_;
  uint64_t id_ = 0;
  std::array<char, kReadChunk> chunk_;
  std::string line_;
  bool skipping_ = false, reported_ = false;
  size_t skipped_ = 0;
  std::deque<std::string> queue_;
  bool closing_ = false, closed_ = false;
};

}  // namespace

std::string DescribePeer(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return "unknown peer";
  std::string comm;
  std::ifstream(("/proc/" + std::to_string(cred.pid) + "/comm").c_str()) >> comm;
  const std::string user = UserName(cred.uid), groupName = GroupName(cred.gid);
  return "pid " + std::to_string(cred.pid) + (comm.empty() ? "" : " (" + comm + ")") + " uid " +
         std::to_string(cred.uid) + (user.empty() ? "" : " (" + user + ")") + " gid " + std::to_string(cred.gid) +
         (groupName.empty() ? "" : " (" + groupName + ")");
}

UnixListener::UnixListener(asio::io_context& loop, Service& service, const Config& config, int fd)
    : loop_(loop), service_(service), acceptor_(loop), pause_(loop), path_(config.socketPath),
      maxRequestBytes_(config.maxRequestBytes), maxQueued_(config.maxQueuedEvents) {
  if (fd >= 0) {
    acceptor_.assign(stream(), fd);
    sockaddr_un address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 && address.sun_path[0]) {
      path_ = address.sun_path;
    }
    return;
  }
  const auto fail = [&](const std::string& what) {
    throw std::runtime_error(what + " " + path_ + ": " + std::strerror(errno));
  };
  gid_t gid = gid_t(-1);
  if (!config.socketGroup.empty()) {
    group gr{}, *found = nullptr;
    char buffer[4096];
    if (getgrnam_r(config.socketGroup.c_str(), &gr, buffer, sizeof buffer, &found) != 0 || !found) {
      throw std::runtime_error("the socket's group \"" + config.socketGroup +
                               "\" does not exist: create it (the package does) or set socket_group");
    }
    gid = found->gr_gid;
  }
  if (path_.size() >= sizeof(sockaddr_un::sun_path)) {
    throw std::runtime_error("the socket path " + path_ + " is longer than a Unix socket's address allows");
  }
  const std::string folder = path_.substr(0, path_.rfind('/'));
  if (!folder.empty() && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) fail("cannot make the folder of");
  // A socket file left by a service that was killed is replaced; one that
  // a running service answers on is not.
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      errno = EEXIST;
      fail("something that is not a socket is in the way of");
    }
    stream::socket probe(loop);
    boost::system::error_code ec;
    probe.connect(stream::endpoint(path_), ec);
    if (!ec) throw std::runtime_error("another display service is listening on " + path_);
    if (unlink(path_.c_str()) != 0) fail("cannot remove the stale socket");
  }
  boost::system::error_code ec;
  acceptor_.open(stream(), ec);
  // Nobody but the owner can connect until the mode is set.
  const mode_t old = umask(0177);
  if (!ec) acceptor_.bind(stream::endpoint(path_), ec);
  umask(old);
  if (ec) {
    errno = ec.value();
    fail("cannot listen on");
  }
  ownsPath_ = true;
  if (gid != gid_t(-1) && chown(path_.c_str(), uid_t(-1), gid) != 0) fail("cannot give the group to");
  if (chmod(path_.c_str(), config.socketMode) != 0) fail("cannot set the mode of");
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    errno = ec.value();
    fail("cannot listen on");
  }
}

UnixListener::~UnixListener() {
  Stop();
  if (ownsPath_) unlink(path_.c_str());
}

void UnixListener::Start() { Accept(); }

void UnixListener::Stop() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  pause_.cancel();
}

void UnixListener::Accept() {
  acceptor_.async_accept([this](const boost::system::error_code& ec, stream::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      Log(LogLevel::Warning, "cannot accept a client: " + ec.message());
      pause_.expires_after(kAcceptPause);
      pause_.async_wait([this](const boost::system::error_code& e) {
        if (!e) Accept();
      });
      return;
    }
    std::make_shared<Connection>(std::move(socket), service_, maxRequestBytes_, maxQueued_)->Start();
    Accept();
  });
}

}  // namespace poledrvd
