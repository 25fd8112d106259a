// A session served on a thread of the test, and the debugger's end of
// its connection driven by the test, packet by packet.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "sim/gdb/packet.h"
#include "sim/gdb/session.h"
#include "sim/gdb/transport.h"
#include "tests/gdb/fake_target.h"

namespace sim::gdb::testing {

// Against a hang only: nothing here waits unless a fault makes it.
inline constexpr std::chrono::milliseconds kGuard{20000};

// The debugger's end: raw bytes out, the server's bytes back as events.
class Client {
 public:
  explicit Client(uint16_t port);

  void Send(std::string_view bytes);
  // The next event from the server; when none comes within the guard or
  // the connection closes, a test failure and a kNak with the payload
  // "<nothing>", which no check expects.
  ReaderEvent Next();
  // Sends the packet and gives the reply's payload, checking the '+'
  // before it and acknowledging it while acknowledgements are on.
  std::string Command(std::string_view payload);
  // Whether the server closed the connection (reads until it does).
  bool ServerClosed();
  // Ends the connection with a reset instead of an orderly close.
  void Reset();
  void Close();

  bool acknowledge = true;

 private:
  std::optional<Connection> connection_;
  int fd_ = -1;  // the connection's socket, owned by it
  PacketReader reader_{kPacketSize * 2};
  std::vector<ReaderEvent> events_;
};

class SessionRig {
 public:
  explicit SessionRig(FakeTarget& target);
  ~SessionRig();

  Client& client() { return *client_; }
  // Waits for the session to end and says how.
  SessionEnd Finish();

 private:
  Listener listener_;
  std::optional<SessionEnd> end_;
  std::thread server_;
  std::optional<Client> client_;
};

}  // namespace sim::gdb::testing
