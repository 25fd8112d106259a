// The loopback door: only 127.0.0.1, a port of the system's choosing,
// and a connection that says how it ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/gdb/transport.h"
#include "tests/gdb/session_rig.h"

namespace sim::gdb {
namespace {

using ::testing::HasSubstr;
using testing::Client;
using testing::kGuard;
using Status = Connection::ReadResult::Status;

TEST(Listener, RefusesEveryAddressButTheLoopback) {
  for (const char* address : {"0.0.0.0", "192.168.1.10", "localhost", "::1", "127.0.0.2", ""}) {
    try {
      Listener::Open(address, 0);
      // Reached only when Open did not throw. The failure is not fatal, so the remaining addresses
      // are still tried.
      ADD_FAILURE() << "listened on '" << address << "'";
    } catch (const TransportError& error) {
      EXPECT_THAT(error.what(), HasSubstr("only 127.0.0.1 is served")) << address;
      EXPECT_THAT(error.what(), HasSubstr(std::string(address) + ":0")) << address;
    }
  }
}

TEST(Listener, PortZeroTakesAFreePortAndSaysWhich) {
  Listener listener = Listener::Open("127.0.0.1", 0);
  ASSERT_NE(listener.Port(), 0);
  // With a wait of 0 ms Accept returns at once, and an empty result means that no connection is
  // there, not an error.
  EXPECT_FALSE(listener.Accept(std::chrono::milliseconds(0)).has_value()) << "nobody has connected yet";
  // The port told is the one bound: a second listener on it is refused.
  EXPECT_THROW(Listener::Open("127.0.0.1", listener.Port()), TransportError);
  // Connects before Accept is called, on the same thread. This works because the system completes
  // the connection for a listening socket by itself.
  Client client(listener.Port());
  auto connection = listener.Accept(kGuard);
  ASSERT_TRUE(connection.has_value());
  client.Send("+$g#67");
  std::string received;
  // TCP keeps no message borders, so the six bytes may come in several reads and are gathered
  // until complete.
  while (received.size() < 6) {
    const auto read = connection->Read(kGuard);
    ASSERT_EQ(read.status, Status::kData);
    received += read.bytes;
  }
  EXPECT_EQ(received, "+$g#67");
  // Nothing is left to read but the peer is still there, so the status must be kNothing and not
  // kClosed.
  EXPECT_EQ(connection->TryRead().status, Status::kNothing);
}

// Both ways of ending give the status kClosed; only LostReason() tells them apart.
TEST(Connection, SaysWhetherThePeerClosedOrReset) {
  struct Case {
    const char* name;
    bool reset;
    const char* reason;
  };
  const Case cases[] = {
      {"orderly close", false, "the debugger closed the connection"},
      {"reset", true, "receiving from the debugger: Connection reset by peer"},
  };
  for (const Case& c : cases) {
    Listener listener = Listener::Open("127.0.0.1", 0);
    Client client(listener.Port());
    auto connection = listener.Accept(kGuard);
    ASSERT_TRUE(connection.has_value()) << c.name;
    c.reset ? client.Reset() : client.Close();
    // The end is noticed by reading, so this read has to come before the checks on Open() and
    // LostReason().
    EXPECT_EQ(connection->Read(kGuard).status, Status::kClosed) << c.name;
    EXPECT_FALSE(connection->Open()) << c.name;
    EXPECT_EQ(connection->LostReason(), c.reason) << c.name;
    EXPECT_FALSE(connection->Write("$OK#9a")) << c.name << ": no write after the end";
    // The end is lasting: a later read reports kClosed again rather than kNothing, so a polling
    // caller cannot take a lost connection for a quiet one.
    EXPECT_EQ(connection->TryRead().status, Status::kClosed) << c.name;
  }
}

}  // namespace
}  // namespace sim::gdb
