#pragma once
// A stand-in X server on a display number of its own: it either never answers the connection
// handshake, or answers it and then never answers a request. Lets a test put the permission
// checker's worker inside a wait on a server that hangs.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::test {

class FakeXServer {
 public:
  enum class Mode { silentHandshake, silentRequests };

  explicit FakeXServer(Mode mode) : mode_(mode) {
    for (int number = 4700 + getpid() % 200; number < 5900 && listenFd_ < 0; number += 7) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The abstract socket libxcb tries first for ":number".
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      std::memcpy(address.sun_path + 1, path.data(), path.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0) {
        listenFd_ = fd;
        display_ = ":" + QByteArray::number(number);
      } else {
        close(fd);
      }
    }
    if (listenFd_ >= 0 && mode_ == Mode::silentRequests) acceptor_ = std::thread([this] { serve(); });
  }

  ~FakeXServer() {
    shutDown();
    close(stopFd_);
  }

  // The DISPLAY value that reaches this server; empty when no number was free.
  const QByteArray& display() const { return display_; }

  // Drops every client and stops listening: a client's connection breaks, and one still in the
  // handshake is refused.
  void shutDown() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(stopFd_, &one, sizeof one);
    if (acceptor_.joinable()) acceptor_.join();
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
    std::lock_guard lock(mutex_);
    for (int fd : clients_) close(fd);
    clients_.clear();
  }

  // Breaks every client's connection but keeps listening for new ones.
  void dropClients() {
    std::lock_guard lock(mutex_);
    for (int fd : clients_) shutdown(fd, SHUT_RDWR);
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
      const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      {
        std::lock_guard lock(mutex_);
        clients_.push_back(client);
      }
      [[maybe_unused]] const auto written = write(client, setupReply().data(), setupReply().size());
    }
  }

  // A successful handshake in the client's byte order (little-endian here): no vendor, no pixmap
  // formats, one 1024x768 screen without depths.
  static const std::array<std::uint8_t, 80>& setupReply() {
    static const std::array<std::uint8_t, 80> reply = [] {
      std::array<std::uint8_t, 80> r{};
      auto put16 = [&r](std::size_t at, std::uint16_t v) { std::memcpy(r.data() + at, &v, 2); };
      auto put32 = [&r](std::size_t at, std::uint32_t v) { std::memcpy(r.data() + at, &v, 4); };
      r[0] = 1;                    // success
      put16(2, 11);                // protocol 11.0
      put16(6, (80 - 8) / 4);      // length of what follows the header, in words
      put32(12, 0x00200000);       // resource id base
      put32(16, 0x001fffff);       // resource id mask
      put16(26, 0xffff);           // maximum request length
      r[28] = 1;                   // one screen
      r[34] = 8;                   // min keycode
      r[35] = 255;                 // max keycode
      put32(40, 0x100);            // the screen's root window
      put16(60, 1024);             // width
      put16(62, 768);              // height
      put16(64, 270);              // width in mm
      put16(66, 200);              // height in mm
      r[78] = 24;                  // root depth
      return r;
    }();
    return reply;
  }

  Mode mode_;
  int stopFd_ = eventfd(0, EFD_CLOEXEC);
  int listenFd_ = -1;
  QByteArray display_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> clients_;
};

}  // namespace kestrin::test
