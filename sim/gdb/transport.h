// The debugger's door: a TCP socket on the loopback address, one
// connection at a time. Only 127.0.0.1 is served: a debugger can read and
// change the whole simulated machine, so the door never opens to the
// network.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sim::gdb {

// A socket that could not be opened, bound or accepted on, with what was
// tried and the system's reason.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An owned file descriptor, closed when dropped.
class SocketHandle {
 public:
  SocketHandle() = default;
  explicit SocketHandle(int fd) : fd_(fd) {}
  SocketHandle(SocketHandle&& other) noexcept : fd_(other.Release()) {}
  SocketHandle& operator=(SocketHandle&& other) noexcept;
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  ~SocketHandle();

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release();

 private:
  int fd_ = -1;
};

// No deadline: wait as long as it takes (a debugger may sit at its prompt
// for hours). Tests pass a generous guard so that a fault fails instead
// of hanging.
using Deadline = std::optional<std::chrono::milliseconds>;

// One connected debugger.
class Connection {
 public:
  explicit Connection(SocketHandle socket) : socket_(std::move(socket)) {}

  struct ReadResult {
    enum class Status { kData, kNothing, kClosed };
    Status status;
    std::string bytes;  // kData: what arrived
  };
  // Waits until bytes arrive, the peer goes or the guard passes (then
  // kNothing).
  ReadResult Read(Deadline guard);
  // What has arrived already, without waiting (kNothing when nothing has).
  ReadResult TryRead();
  // Sends all of `bytes`; false when the peer is gone.
  bool Write(std::string_view bytes);

  bool Open() const { return lost_reason_.empty(); }
  // Why the connection ended: "the debugger closed the connection",
  // "connection reset by the debugger", ...; empty while open.
  const std::string& LostReason() const { return lost_reason_; }

 private:
  ReadResult Receive();
  void Lose(std::string reason);

  SocketHandle socket_;
  std::string lost_reason_;
};

// The listening socket on 127.0.0.1.
class Listener {
 public:
  // Listens on address:port. `address` must be "127.0.0.1" (anything else
  // is refused with a TransportError that says so); port 0 lets the
  // system pick a free port, which Port() then tells.
  static Listener Open(std::string_view address, uint16_t port);

  uint16_t Port() const { return port_; }
  // Waits for the debugger to connect; nullopt when the guard passes
  // first.
  std::optional<Connection> Accept(Deadline guard);

 private:
  Listener(SocketHandle socket, uint16_t port) : socket_(std::move(socket)), port_(port) {}

  SocketHandle socket_;
  uint16_t port_;
};

}  // namespace sim::gdb
