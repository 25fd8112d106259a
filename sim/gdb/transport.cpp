/*
 * Opens the loopback socket a debugger connects to, then reads, writes and closes the connection.
 * Listener::Open makes the listening socket, Accept turns a waiting peer into a Connection, and
 * Read and TryRead both take their bytes through Receive. Whether a connection lives is held in
 * lost_reason_: Lose sets it and closes the descriptor, and later reads and writes see it through
 * Open() and stop before they touch the socket.
 */
#include "sim/gdb/transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim::gdb {
namespace {

constexpr std::string_view kLoopback = "127.0.0.1";
constexpr size_t kReceiveChunk = 4096;

std::string SystemError(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// poll() on one descriptor; true when it is readable (or has hung up).
// A guard of nullopt waits without end.
bool WaitReadable(int fd, Deadline guard) {
  pollfd entry{fd, POLLIN, 0};
  // poll() counts in milliseconds and takes -1 as no timeout; a guard of zero looks once without
  // waiting.
  const int timeout = guard ? static_cast<int>(guard->count()) : -1;
  for (;;) {
    const int ready = poll(&entry, 1, timeout);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return true;  // let the read report the error
  }
}

}  // namespace

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
  // Without this test an object assigned to itself would close its own descriptor. Lose relies on
  // this operator: assigning an empty handle closes the socket.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

SocketHandle::~SocketHandle() {
  if (fd_ >= 0) close(fd_);
}

int SocketHandle::Release() {
  // The handle forgets the descriptor, so a moved-from handle closes nothing and one owner is
  // left.
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Connection::ReadResult Connection::Receive() {
  char buffer[kReceiveChunk];
  for (;;) {
    // MSG_DONTWAIT makes this call alone non-blocking; the socket itself stays blocking, so the
    // send in Write can still wait for room.
    const ssize_t got = recv(socket_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) return {ReadResult::Status::kData, std::string(buffer, static_cast<size_t>(got))};
    if (got == 0) {
      Lose("the debugger closed the connection");
      return {ReadResult::Status::kClosed, {}};
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadResult::Status::kNothing, {}};
    Lose(SystemError("receiving from the debugger"));
    return {ReadResult::Status::kClosed, {}};
  }
}

Connection::ReadResult Connection::Read(Deadline guard) {
  for (;;) {
    if (!Open()) return {ReadResult::Status::kClosed, {}};
    if (!WaitReadable(socket_.Get(), guard)) return {ReadResult::Status::kNothing, {}};
    // Readable, yet nothing to take (a wake-up without data): wait again.
    ReadResult result = Receive();
    if (result.status != ReadResult::Status::kNothing) return result;
  }
}

Connection::ReadResult Connection::TryRead() {
  if (!Open()) return {ReadResult::Status::kClosed, {}};
  return Receive();
}

bool Connection::Write(std::string_view bytes) {
  // send() may take only a part: if 3000 of 5000 bytes go out, the next pass sends the other 2000.
  while (Open() && !bytes.empty()) {
    // MSG_NOSIGNAL: a debugger that went away is an error to report, not
    // a SIGPIPE that ends the simulator.
    const ssize_t sent = send(socket_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      Lose(SystemError("sending to the debugger"));
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return Open();
}

void Connection::Lose(std::string reason) {
  // The reason must not be empty, since Open() takes an empty one for a live connection. Callers
  // build the text from errno before the close below, which could change errno.
  lost_reason_ = std::move(reason);
  socket_ = SocketHandle();
}

Listener Listener::Open(std::string_view address, uint16_t port) {
  const std::string where = std::string(address) + ":" + std::to_string(port);
  if (address != kLoopback) {
    throw TransportError("gdb server: refusing to listen on " + where +
                         ": only 127.0.0.1 is served (a debugger controls the whole simulated machine)");
  }
  SocketHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) throw TransportError(SystemError("gdb server: socket for " + where));
  const int on = 1;
  setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  // The constant equals the address text checked above, so the text needs no parsing.
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(socket.Get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
    throw TransportError(SystemError("gdb server: binding " + where));
  }
  if (listen(socket.Get(), 1) != 0) throw TransportError(SystemError("gdb server: listening on " + where));
  // With port 0 the system chooses at bind, so the real port is read back for Port().
  socklen_t length = sizeof bound;
  if (getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    throw TransportError(SystemError("gdb server: the port bound for " + where));
  }
  return Listener(std::move(socket), ntohs(bound.sin_port));
}

std::optional<Connection> Listener::Accept(Deadline guard) {
  // A listening socket turns readable when a connection waits to be accepted.
  if (!WaitReadable(socket_.Get(), guard)) return std::nullopt;
  SocketHandle peer(accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer.Valid()) throw TransportError(SystemError("gdb server: accepting on 127.0.0.1:" + std::to_string(port_)));
  // Packets are small and answered one by one: send each at once.
  const int on = 1;
  setsockopt(peer.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return Connection(std::move(peer));
}

}  // namespace sim::gdb
