/*
 * Runs a debug session inside one test process: a server thread accepts a single connection and
 * serves it, while the test thread plays the debugger over a real loopback socket. Bytes from the
 * server go through a PacketReader into a queue of events, from which the checks take one at a
 * time. The session's end is stored by the server thread and read only after joining it, which is
 * why no lock is needed. The test must therefore bring the session to an end before it asks for
 * the result, or it waits for the guard.
 */
#include "tests/gdb/session_rig.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim::gdb::testing {

Client::Client(uint16_t port) {
  SocketHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket.Get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    ADD_FAILURE() << "cannot connect to 127.0.0.1:" << port;
  }
  // As gdb does: each small write goes at once (no waiting for the
  // acknowledgement of the one before).
  const int on = 1;
  setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Taken before the move, after which the handle belongs to connection_. The number is of use
  // only until Close().
  fd_ = socket.Get();
  connection_.emplace(std::move(socket));
}

void Client::Send(std::string_view bytes) { EXPECT_TRUE(connection_->Write(bytes)) << connection_->LostReason(); }

ReaderEvent Client::Next() {
  // One read can bring several events, such as a '+' and the reply behind it, so the socket is
  // read only when the queue is empty.
  while (events_.empty()) {
    const auto read = connection_->Read(kGuard);
    if (read.status != Connection::ReadResult::Status::kData) {
      ADD_FAILURE() << "no answer from the server: " << connection_->LostReason();
      return {ReaderEvent::Kind::kNak, "<nothing>"};
    }
    reader_.Feed(read.bytes, events_);
  }
  ReaderEvent event = std::move(events_.front());
  events_.erase(events_.begin());
  return event;
}

std::string Client::Command(std::string_view payload) {
  Send(Frame(payload));
  if (acknowledge) {
    EXPECT_EQ(Next().kind, ReaderEvent::Kind::kAck) << "no '+' for " << payload;
  }
  const ReaderEvent reply = Next();
  EXPECT_EQ(reply.kind, ReaderEvent::Kind::kPacket) << "no reply packet for " << payload;
  if (acknowledge) Send("+");
  return reply.payload;
}

// Any event, queued or still arriving, gives false, so a caller must have taken every expected
// reply first.
bool Client::ServerClosed() {
  if (!events_.empty()) return false;
  for (;;) {
    const auto read = connection_->Read(kGuard);
    if (read.status == Connection::ReadResult::Status::kClosed) return true;
    if (read.status == Connection::ReadResult::Status::kNothing) return false;
    reader_.Feed(read.bytes, events_);
    if (!events_.empty()) return false;
  }
}

void Client::Reset() {
  // A zero linger makes close() send a reset.
  linger reset{1, 0};
  // Has to come before Close(), which destroys the owner of fd_.
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  Close();
}

void Client::Close() { connection_.reset(); }

// The listener is open before the thread starts, so the client can connect even if Accept has not
// been reached yet. The target is held by reference and must outlive the rig.
SessionRig::SessionRig(FakeTarget& target) : listener_(Listener::Open("127.0.0.1", 0)) {
  server_ = std::thread([this, &target] {
    auto connection = listener_.Accept(kGuard);
    if (!connection) return;
    Session session(*connection, target, SessionOptions{kGuard});
    end_ = session.Serve();
  });
  client_.emplace(listener_.Port());
}

SessionRig::~SessionRig() {
  // The client goes first: a session waiting for a packet then sees the connection end, and the
  // join does not have to sit out the guard.
  client_.reset();
  if (server_.joinable()) server_.join();
}

SessionEnd SessionRig::Finish() {
  if (server_.joinable()) server_.join();
  EXPECT_TRUE(end_.has_value()) << "the session never started";
  return end_.value_or(SessionEnd{SessionEnd::Kind::kIdle, "never started"});
}

}  // namespace sim::gdb::testing
