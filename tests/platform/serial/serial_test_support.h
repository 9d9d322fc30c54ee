// Shared pieces of the serial tests: a private registry and an empty sysfs
// tree per test (so that the machine's own ports stay out), and real
// pseudo-terminals mapped as COM ports.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/test_support.h"
#include "serial/serial_namespace.h"
#include "serial/serial_port.h"

namespace serialtest {

// A pseudo-terminal; the test holds the master side, the code under test
// opens the slave through its COM name.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      char name[128];
      if (ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
    }
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  int master() const { return master_; }
  const std::string& slave() const { return slave_; }

  // Bytes to the port's input.
  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR) return;
      else poll(nullptr, 0, 1);
    }
  }

  // What the port wrote: reads until `count` bytes came or the time ran out.
  std::string Receive(size_t count, int timeoutMs = 5000) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  // Everything the port has written so far (waits briefly for stragglers).
  std::string Drain(int quietMs = 50) {
    std::string got;
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0) return got;
      char buffer[4096];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return got;
      got.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int master_ = -1;
  std::string slave_;
};

// A sysfs tree shaped like the kernel's: class/tty/<name> with a "device"
// link into devices/, USB devices with idVendor/idProduct/serial and their
// interfaces; and a /dev directory whose files stand for the device nodes.
class FakeSysfs {
 public:
  explicit FakeSysfs(const std::string& root) : root_(root), dev_(root + "/dev") {
    std::filesystem::create_directories(root_ + "/class/tty");
    std::filesystem::create_directories(dev_);
  }
  const std::string& root() const { return root_; }
  const std::string& dev() const { return dev_; }

  void AddUart(const std::string& tty, const std::string& type) {
    std::string device = root_ + "/devices/pnp0/00:0" + tty.substr(4);
    std::filesystem::create_directories(device);
    AddTty(tty, device);
    regtest::WriteFile(ClassDir(tty) + "/type", type + "\n");
  }
  // A tty without a device behind it, such as a console.
  void AddVirtual(const std::string& tty) { std::filesystem::create_directories(ClassDir(tty)); }

  void PlugUsb(const std::string& tty, const std::string& busPort, const std::string& vendor,
               const std::string& product, const std::string& serial, int interfaceNumber = 0) {
    std::string usb = UsbDir(busPort);
    std::filesystem::create_directories(usb);
    regtest::WriteFile(usb + "/idVendor", vendor + "\n");
    regtest::WriteFile(usb + "/idProduct", product + "\n");
    if (!serial.empty()) regtest::WriteFile(usb + "/serial", serial + "\n");
    char ifnum[3];
    snprintf(ifnum, sizeof ifnum, "%02x", interfaceNumber);
    std::string iface = usb + "/" + busPort + ":1." + std::to_string(interfaceNumber);
    std::filesystem::create_directories(iface);
    regtest::WriteFile(iface + "/bInterfaceNumber", std::string(ifnum) + "\n");
    // ttyUSB hangs below its interface; ttyACM is the interface itself.
    std::string device = iface;
    if (tty.rfind("ttyUSB", 0) == 0) {
      device = iface + "/" + tty;
      std::filesystem::create_directories(device);
    }
    AddTty(tty, device);
  }

  void Unplug(const std::string& tty, const std::string& busPort) {
    std::filesystem::remove_all(ClassDir(tty));
    std::filesystem::remove_all(UsbDir(busPort));
    std::filesystem::remove(dev_ + "/" + tty);
  }

 private:
  std::string ClassDir(const std::string& tty) const { return root_ + "/class/tty/" + tty; }
  std::string UsbDir(const std::string& busPort) const {
    return root_ + "/devices/pci0000:00/0000:00:14.0/usb1/" + busPort;
  }
  void AddTty(const std::string& tty, const std::string& device) {
    std::filesystem::create_directories(ClassDir(tty));
    std::filesystem::create_directory_symlink(std::filesystem::relative(device, ClassDir(tty)), ClassDir(tty) + "/device");
    regtest::WriteFile(dev_ + "/" + tty, "");
  }

  std::string root_;
  std::string dev_;
};

// Opens the port in a forked child that then waits to be killed: another
// program holding the display. The child's pid once the port is open in
// it; -1 when the child could not open it (or not be started).
inline pid_t HoldPortInAnotherProcess(const std::string& com) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t holder = fork();
  if (holder < 0) {
    close(ready[0]);
    close(ready[1]);
    return -1;
  }
  if (holder == 0) {
    host::HCOMM port = nullptr;
    const char opened = host::CreateComm(com, &port) == host::ERROR_SUCCESS ? 'y' : 'n';
    (void)!write(ready[1], &opened, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char opened = 0;
  const bool told = read(ready[0], &opened, 1) == 1;
  close(ready[0]);
  if (told && opened == 'y') return holder;
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  return -1;
}

class SerialTest : public regtest::TempRegistry {
 protected:
  // A new pty mapped as COM<number>, with a Signals file naming `signals`.
  std::unique_ptr<Pty> MapPty(int number, const std::string& signals = "DSR CTS",
                              const std::string& usbId = {}, const std::string& instance = {}) {
    auto pty = std::make_unique<Pty>();
    EXPECT_TRUE(pty->ok());
    std::string file = SignalsFile(number);
    regtest::WriteFile(file, signals);
    EXPECT_EQ(host::MapComPort(number, pty->slave(), usbId, instance, file), host::ERROR_SUCCESS);
    return pty;
  }
  std::string SignalsFile(int number) const { return dir_ + "/signals-COM" + std::to_string(number); }

  // Fills the way from the closed port COM<number> to its pty's master,
  // which does not read: a display that stopped reading (it holds flow
  // control, its USB bridge hangs). Afterwards the port takes no more
  // bytes until the master reads.
  static void FillTowardsTheMaster(int number) {
    host::HCOMM h = nullptr;
    ASSERT_EQ(host::CreateComm("COM" + std::to_string(number), &h), host::ERROR_SUCCESS);
    std::vector<uint8_t> block(4096, 'F');
    host::CommIo io{};
    bool full = false;
    for (int i = 0; i < 4096 && !full; ++i) {
      if (host::WriteComm(h, block.data(), 4096, nullptr, &io) == host::ERROR_IO_PENDING) {
        full = host::WaitCommIo(h, &io, 30) == host::WAIT_TIMEOUT;
        host::CancelCommIo(h, &io);
      }
    }
    host::CloseComm(h);
    ASSERT_TRUE(full);
  }
};

}  // namespace serialtest
