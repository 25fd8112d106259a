// The debugger's side of one connection: reads gdb's packets, answers
// them from the target and runs the target when gdb says so, until gdb
// detaches or kills, the target ends or the connection is lost.
//
// The commands are those gdb 13 uses on an i386 remote target: the
// features (qSupported, no-ack mode, the target description by qXfer),
// registers (g G p P), memory (m M X), break and watch points (Z z, all
// carried out by the target), running (s c vCont, the interrupt byte),
// the one thread (qC qfThreadInfo qsThreadInfo H T qAttached), monitor
// commands (qRcmd) and the end (k D). Anything else gets the empty reply
// that tells gdb the packet is not supported.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "sim/gdb/packet.h"
#include "sim/gdb/target.h"
#include "sim/gdb/transport.h"

namespace sim::gdb {

// The largest packet payload taken or sent; told to gdb in qSupported.
inline constexpr size_t kPacketSize = 4096;

struct SessionEnd {
  enum class Kind {
    kDetached,        // gdb detached ('D'): the target may run on alone
    kKilled,          // gdb asked to kill the target ('k')
    kTargetExited,    // the target ended; gdb was told its exit code
    kConnectionLost,  // the peer closed or reset the connection
    kIdle,            // no byte from gdb within the session's guard
  };
  Kind kind;
  // What happened, for a message: the connection's end, the exit code.
  std::string detail;

  bool operator==(const SessionEnd&) const = default;
};

struct SessionOptions {
  // How long to wait for gdb's next byte while the target is stopped;
  // nullopt waits without end. A guard against a hang, not a timing.
  Deadline guard;
};

class Session {
 public:
  Session(Connection& connection, Target& target, SessionOptions options = {});

  // Serves the connection until the session ends and says how it ended.
  SessionEnd Serve();

 private:
  class Poll;
  friend class Poll;

  std::optional<SessionEnd> Handle(std::string_view packet);
  // The one reply of a command that neither runs the target nor ends the session.
  std::string Answer(std::string_view packet);
  std::optional<SessionEnd> Run(ResumeMode mode, std::string_view resume_address);
  void Reply(std::string_view payload);
  void SendRaw(std::string_view bytes);

  std::string ReadRegisters();
  std::string WriteRegisters(std::string_view hex);
  std::string ReadRegister(std::string_view number);
  std::string WriteRegister(std::string_view assignment);
  std::string ReadMemory(std::string_view arguments);
  std::string WriteMemory(std::string_view arguments, bool binary);
  std::string Point(bool insert, std::string_view arguments);
  std::string ReadFeatures(std::string_view arguments);
  std::optional<SessionEnd> MonitorCommand(std::string_view hex);
  SessionEnd LostConnection(std::string_view when) const;

  Connection& connection_;
  Target& target_;
  SessionOptions options_;
  PacketReader reader_{kPacketSize};
  // Events read but not yet handled (arrived together, or while the
  // target ran).
  std::deque<ReaderEvent> pending_;
  bool acknowledge_ = true;
  std::string last_sent_;    // framed, for a retransmission on '-'
  std::string stop_reply_;   // the answer to '?'
};

}  // namespace sim::gdb
