#pragma once
// A stand-in X server on a display number of its own: it never answers the connection handshake,
// or answers it and then no request, or answers every screen read with an empty image. Lets a
// test put the permission checker's worker inside a wait on a server that hangs, or break its
// connection.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <array>
#include <cerrno>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::test {

class FakeXServer {
 public:
  enum class Mode { silentHandshake, silentRequests, answering };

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
    if (listenFd_ >= 0 && mode_ != Mode::silentHandshake) acceptor_ = std::thread([this] { serve(); });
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
    dropClients();
    for (std::thread& answerer : answerers_) answerer.join();
    answerers_.clear();
    std::lock_guard lock(mutex_);
    for (int fd : clients_) close(fd);
    clients_.clear();
  }

  // How many requests clients have sent after their handshakes.
  int requestsReceived() const { return requestsReceived_.load(); }

  // How many clients have connected so far.
  int clientsAccepted() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(clients_.size());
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
      const int ready = poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || fds[1].revents) return;
      const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      {
        std::lock_guard lock(mutex_);
        clients_.push_back(client);
      }
      answerers_.emplace_back([this, client] { answer(client); });
    }
  }

  static bool readAll(int fd, std::uint8_t* into, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::read(fd, into, size);
      if (n <= 0) return false;
      into += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  static std::uint16_t get16(const std::uint8_t* at) {
    std::uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
  }

  // Reads the handshake and the requests that follow, and (when answering) answers each GetImage
  // with an image of no data, until the client goes or is dropped.
  void answer(int client) {
    std::array<std::uint8_t, 12> setup{};
    if (!readAll(client, setup.data(), setup.size())) return;
    std::vector<std::uint8_t> auth(((get16(&setup[6]) + 3u) & ~3u) + ((get16(&setup[8]) + 3u) & ~3u));
    if (!readAll(client, auth.data(), auth.size())) return;
    if (send(client, setupReply().data(), setupReply().size(), MSG_NOSIGNAL) < 0) return;
    for (std::uint16_t sequence = 1;; ++sequence) {
      std::array<std::uint8_t, 4> header{};
      if (!readAll(client, header.data(), header.size())) return;
      std::vector<std::uint8_t> body(get16(&header[2]) * 4u - 4u);
      if (!readAll(client, body.data(), body.size())) return;
      requestsReceived_.fetch_add(1);
      constexpr std::uint8_t kGetImage = 73;
      if (mode_ != Mode::answering || header[0] != kGetImage) continue;
      std::array<std::uint8_t, 32> reply{};
      reply[0] = 1;  // a reply
      reply[1] = 24;
      std::memcpy(&reply[2], &sequence, 2);
      if (send(client, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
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
  std::vector<std::thread> answerers_;
  std::atomic<int> requestsReceived_{0};
  std::mutex mutex_;
  std::vector<int> clients_;
};

}  // namespace kestrin::test
