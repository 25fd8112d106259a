#include "sim/gdb/session.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "sim/gdb/i386_description.h"

namespace sim::gdb {
namespace {

// Error replies. gdb shows only "error"; the number tells a reader of a
// protocol log which side of the server refused.
constexpr char kTargetRefused[] = "E01";  // the target refused the access or point
constexpr char kMalformed[] = "E02";      // the command's arguments do not parse
constexpr char kNotTaken[] = "E03";       // too long, or corrupt with acknowledgements off
constexpr char kOk[] = "OK";

// The one thread the debugger sees: the processor.
constexpr std::string_view kThreadId = "1";

constexpr size_t kRegisterHexDigits = 8;

std::string Hex32(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// A register as the 'g' and 'p' packets carry it: its bytes in memory
// order (little endian), two hex digits each.
std::string RegisterHex(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return ToHex(bytes);
}

std::optional<uint32_t> ParseRegisterHex(std::string_view hex) {
  const auto bytes = FromHex(hex);
  if (!bytes || bytes->size() != 4) return std::nullopt;
  return static_cast<uint32_t>((*bytes)[0]) | static_cast<uint32_t>((*bytes)[1]) << 8 |
         static_cast<uint32_t>((*bytes)[2]) << 16 | static_cast<uint32_t>((*bytes)[3]) << 24;
}

// "ADDR,LENGTH" as the memory and point packets write it.
struct Range {
  uint32_t address;
  uint32_t length;
};
std::optional<Range> ParseRange(std::string_view text) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto address = ParseHexNumber(text.substr(0, comma));
  const auto length = ParseHexNumber(text.substr(comma + 1));
  if (!address || !length) return std::nullopt;
  return Range{*address, *length};
}

// Splits "HEAD:REST" at the first colon; nullopt without one.
std::optional<std::pair<std::string_view, std::string_view>> SplitAt(std::string_view text, char mark) {
  const size_t at = text.find(mark);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + 1)};
}

// Two 'x' per byte: a register the target has not got (the x87 ones).
std::string Unavailable(size_t bytes) { return std::string(bytes * 2, 'x'); }

std::string StopReply(const StopReason& stop) {
  switch (stop.kind) {
    case StopReason::Kind::kBreakpoint:
      return stop.point == PointKind::kHardwareBreak ? "T05hwbreak:;" : "T05swbreak:;";
    case StopReason::Kind::kWatchpoint: {
      const char* name = stop.point == PointKind::kReadWatch    ? "rwatch"
                         : stop.point == PointKind::kAccessWatch ? "awatch"
                                                                 : "watch";
      return std::string("T05") + name + ":" + Hex32(stop.data_address) + ";";
    }
    case StopReason::Kind::kStepDone:
      return "T05";
    case StopReason::Kind::kInterrupted:
      return "T02";  // SIGINT, as gdb shows a Ctrl-C
    case StopReason::Kind::kExited: {
      char text[4];
      std::snprintf(text, sizeof text, "W%02x", stop.exit_code);
      return text;
    }
  }
  return "T05";
}

// The actions of a vCont packet ("c", "s:1;c", ...) for the one thread:
// a step anywhere in the list makes it a step; nullopt for an action
// other than step or continue.
std::optional<ResumeMode> ParseResumeActions(std::string_view actions) {
  ResumeMode mode = ResumeMode::kContinue;
  if (actions.empty()) return std::nullopt;
  while (!actions.empty()) {
    const size_t end = actions.find(';');
    const std::string_view action = actions.substr(0, end);
    const char kind = action.empty() ? '\0' : action.front();
    if (kind == 's') {
      mode = ResumeMode::kStep;
    } else if (kind != 'c') {
      return std::nullopt;
    }
    actions = end == std::string_view::npos ? std::string_view() : actions.substr(end + 1);
  }
  return mode;
}

}  // namespace

// What the running target asks between its instructions: reads what has
// arrived without waiting, keeps packets for after the stop and says
// true once gdb sent the interrupt byte or the connection is gone.
class Session::Poll : public InterruptPoll {
 public:
  explicit Poll(Session& session) : session_(session) {}

  bool Requested() override {
    if (stop_) return true;
    // An interrupt that came in the same read as the resuming packet
    // waits among the pending events: it is meant for this run.
    auto& pending = session_.pending_;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->kind == ReaderEvent::Kind::kInterrupt) {
        pending.erase(it);
        stop_ = true;
        return true;
      }
    }
    const auto read = session_.connection_.TryRead();
    if (read.status == Connection::ReadResult::Status::kClosed) {
      stop_ = true;
    } else if (read.status == Connection::ReadResult::Status::kData) {
      std::vector<ReaderEvent> events;
      session_.reader_.Feed(read.bytes, events);
      for (auto& event : events) {
        if (event.kind == ReaderEvent::Kind::kInterrupt) {
          stop_ = true;
        } else {
          session_.pending_.push_back(std::move(event));
        }
      }
    }
    return stop_;
  }

 private:
  Session& session_;
  bool stop_ = false;
};

Session::Session(Connection& connection, Target& target, SessionOptions options)
    : connection_(connection), target_(target), options_(options), stop_reply_("T05") {}

SessionEnd Session::LostConnection(std::string_view when) const {
  std::string detail = connection_.LostReason();
  if (!when.empty()) detail += std::string(" ") + std::string(when);
  return {SessionEnd::Kind::kConnectionLost, std::move(detail)};
}

SessionEnd Session::Serve() {
  for (;;) {
    if (!connection_.Open()) return LostConnection("");
    if (pending_.empty()) {
      const auto read = connection_.Read(options_.guard);
      if (read.status == Connection::ReadResult::Status::kClosed) {
        return LostConnection(reader_.InsidePacket() ? "in the middle of a packet" : "");
      }
      if (read.status == Connection::ReadResult::Status::kNothing) {
        return {SessionEnd::Kind::kIdle, "no byte from the debugger within the guard"};
      }
      std::vector<ReaderEvent> events;
      reader_.Feed(read.bytes, events);
      pending_.insert(pending_.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
      continue;
    }
    ReaderEvent event = std::move(pending_.front());
    pending_.pop_front();
    switch (event.kind) {
      case ReaderEvent::Kind::kPacket:
        if (acknowledge_) SendRaw(std::string(1, kAck));
        if (auto end = Handle(event.payload)) return *end;
        break;
      case ReaderEvent::Kind::kBadChecksum:
        // With acknowledgements gdb sends it again; without, it waits for
        // an answer, so it gets an error rather than nothing.
        if (acknowledge_) {
          SendRaw(std::string(1, kNak));
        } else {
          Reply(kNotTaken);
        }
        break;
      case ReaderEvent::Kind::kTooLong:
        // Taken (a '-' would bring the same packet back for ever) and refused.
        if (acknowledge_) SendRaw(std::string(1, kAck));
        Reply(kNotTaken);
        break;
      case ReaderEvent::Kind::kNak:
        if (acknowledge_ && !last_sent_.empty()) SendRaw(last_sent_);
        break;
      case ReaderEvent::Kind::kAck:
        break;
      case ReaderEvent::Kind::kInterrupt:
        // The target is stopped already (it stopped by itself just as gdb
        // asked): the stop reply went out, nothing more to say.
        break;
    }
  }
}

void Session::SendRaw(std::string_view bytes) { connection_.Write(bytes); }

void Session::Reply(std::string_view payload) {
  last_sent_ = Frame(payload);
  SendRaw(last_sent_);
}

std::optional<SessionEnd> Session::Handle(std::string_view packet) {
  const char command = packet.empty() ? '\0' : packet.front();
  const std::string_view arguments = packet.empty() ? packet : packet.substr(1);
  // What runs the target or ends the session, or answers in more than one packet.
  switch (command) {
    case 's':
      return Run(ResumeMode::kStep, arguments);
    case 'c':
      return Run(ResumeMode::kContinue, arguments);
    case 'k':
      // No answer: gdb does not wait for one.
      return SessionEnd{SessionEnd::Kind::kKilled, "the debugger killed the target"};
    case 'D':
      Reply(kOk);
      return SessionEnd{SessionEnd::Kind::kDetached, "the debugger detached"};
    default:
      break;
  }
  constexpr std::string_view kVCont = "vCont;";
  if (packet.starts_with(kVCont)) {
    const auto mode = ParseResumeActions(packet.substr(kVCont.size()));
    if (!mode) {
      Reply(kMalformed);
      return std::nullopt;
    }
    return Run(*mode, "");
  }
  constexpr std::string_view kMonitor = "qRcmd,";
  if (packet.starts_with(kMonitor)) return MonitorCommand(packet.substr(kMonitor.size()));
  Reply(Answer(packet));
  if (packet == "QStartNoAckMode") {
    // Its answer was still acknowledged; from the next packet on, neither side acknowledges.
    acknowledge_ = false;
  }
  return std::nullopt;
}

std::string Session::Answer(std::string_view packet) {
  const char command = packet.empty() ? '\0' : packet.front();
  const std::string_view arguments = packet.empty() ? packet : packet.substr(1);
  switch (command) {
    case '?':
      return stop_reply_;
    case 'g':
      return ReadRegisters();
    case 'G':
      return WriteRegisters(arguments);
    case 'p':
      return ReadRegister(arguments);
    case 'P':
      return WriteRegister(arguments);
    case 'm':
      return ReadMemory(arguments);
    case 'M':
    case 'X':
      return WriteMemory(arguments, command == 'X');
    case 'Z':
    case 'z':
      return Point(command == 'Z', arguments);
    case 'H':
      return kOk;
    case 'T':
      return arguments == kThreadId ? kOk : kTargetRefused;
    default:
      break;
  }
  constexpr std::string_view kFeatures = "qXfer:features:read:";
  if (packet.starts_with("qSupported")) {
    char features[128];
    std::snprintf(features, sizeof features, "PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+",
                  kPacketSize);
    return features;
  }
  if (packet == "QStartNoAckMode") return kOk;
  if (packet.starts_with(kFeatures)) return ReadFeatures(packet.substr(kFeatures.size()));
  if (packet == "vCont?") return "vCont;c;s";
  if (packet == "qC") return "QC" + std::string(kThreadId);
  if (packet == "qfThreadInfo") return "m" + std::string(kThreadId);
  if (packet == "qsThreadInfo") return "l";
  // "Attached to a running process": leaving gdb detaches (the target
  // runs on) rather than kills.
  if (packet.starts_with("qAttached")) return "1";
  return "";
}

std::optional<SessionEnd> Session::Run(ResumeMode mode, std::string_view resume_address) {
  if (!resume_address.empty()) {
    const auto address = ParseHexNumber(resume_address);
    if (!address) {
      Reply(kMalformed);
      return std::nullopt;
    }
    if (!target_.WriteRegister(Register::kEip, *address)) {
      Reply(kTargetRefused);
      return std::nullopt;
    }
  }
  Poll poll(*this);
  const StopReason stop = target_.Resume(mode, poll);
  if (!connection_.Open()) return LostConnection("while the target ran");
  stop_reply_ = StopReply(stop);
  Reply(stop_reply_);
  if (stop.kind == StopReason::Kind::kExited) {
    return SessionEnd{SessionEnd::Kind::kTargetExited, "the target exited with code " + std::to_string(stop.exit_code)};
  }
  return std::nullopt;
}

std::string Session::ReadRegisters() {
  const RegisterFile registers = target_.ReadRegisters();
  std::string reply;
  for (uint32_t value : registers) reply += RegisterHex(value);
  for (uint32_t number = kRegisterCount; number < kDescribedRegisterCount; ++number) {
    reply += Unavailable(*DescribedRegisterSize(number));
  }
  return reply;
}

std::string Session::WriteRegisters(std::string_view hex) {
  // The core registers come first; what follows them (the x87 registers
  // gdb holds as unavailable) is not the target's and is passed over.
  constexpr size_t kCoreDigits = kRegisterCount * kRegisterHexDigits;
  if (hex.size() < kCoreDigits) return kMalformed;
  RegisterFile values{};
  for (size_t i = 0; i < kRegisterCount; ++i) {
    const auto value = ParseRegisterHex(hex.substr(i * kRegisterHexDigits, kRegisterHexDigits));
    if (!value) return kMalformed;
    values[i] = *value;
  }
  // Only what changed is written: a target that refuses to set a segment
  // register still takes a G that leaves it as it is.
  const RegisterFile before = target_.ReadRegisters();
  for (size_t i = 0; i < kRegisterCount; ++i) {
    if (values[i] != before[i] && !target_.WriteRegister(static_cast<Register>(i), values[i])) {
      return kTargetRefused;
    }
  }
  return kOk;
}

std::string Session::ReadRegister(std::string_view number) {
  const auto index = ParseHexNumber(number);
  if (!index) return kMalformed;
  if (*index < kRegisterCount) return RegisterHex(target_.ReadRegisters()[*index]);
  if (const auto size = DescribedRegisterSize(*index)) return Unavailable(*size);
  return kTargetRefused;
}

std::string Session::WriteRegister(std::string_view assignment) {
  const auto parts = SplitAt(assignment, '=');
  if (!parts) return kMalformed;
  const auto index = ParseHexNumber(parts->first);
  if (!index) return kMalformed;
  if (*index >= kRegisterCount) return kTargetRefused;
  const auto value = ParseRegisterHex(parts->second);
  if (!value) return kMalformed;
  return target_.WriteRegister(static_cast<Register>(*index), *value) ? kOk : kTargetRefused;
}

std::string Session::ReadMemory(std::string_view arguments) {
  const auto range = ParseRange(arguments);
  if (!range) return kMalformed;
  // A reply may hold fewer bytes than asked; gdb asks again for the rest.
  const size_t length = std::min<size_t>(range->length, kPacketSize / 2);
  std::vector<uint8_t> bytes(length);
  if (!target_.ReadMemory(range->address, bytes)) return kTargetRefused;
  return ToHex(bytes);
}

std::string Session::WriteMemory(std::string_view arguments, bool binary) {
  // "ADDR,LENGTH:DATA", the data in hex (M) or escaped binary (X).
  const auto parts = SplitAt(arguments, ':');
  if (!parts) return kMalformed;
  const auto range = ParseRange(parts->first);
  const auto bytes = binary ? Unescape(parts->second) : FromHex(parts->second);
  if (!range || !bytes || bytes->size() != range->length) return kMalformed;
  // gdb's probe for X: an empty write, answered without asking the target.
  if (bytes->empty()) return kOk;
  return target_.WriteMemory(range->address, *bytes) ? kOk : kTargetRefused;
}

std::string Session::Point(bool insert, std::string_view arguments) {
  // "TYPE,ADDR,KIND"; conditions and commands after a ';' are not offered.
  const auto parts = SplitAt(arguments, ',');
  if (!parts) return kMalformed;
  const auto type = ParseHexNumber(parts->first);
  const auto range = ParseRange(parts->second);
  if (!type || !range) return kMalformed;
  if (*type > static_cast<uint32_t>(PointKind::kAccessWatch)) return "";
  const auto kind = static_cast<PointKind>(*type);
  const PointResult result = insert ? target_.InsertPoint(kind, range->address, range->length)
                                    : target_.RemovePoint(kind, range->address, range->length);
  switch (result) {
    case PointResult::kPlaced:
      return kOk;
    case PointResult::kUnsupported:
      return "";
    case PointResult::kRefused:
      break;
  }
  return kTargetRefused;
}

std::string Session::ReadFeatures(std::string_view arguments) {
  // "ANNEX:OFFSET,LENGTH"
  const auto parts = SplitAt(arguments, ':');
  if (!parts) return kMalformed;
  const auto range = ParseRange(parts->second);
  if (!range) return kMalformed;
  if (parts->first != kTargetDescriptionAnnex) return "E00";  // no such annex
  const std::string_view document = TargetDescription();
  if (range->address >= document.size()) return "l";
  const std::string_view rest = document.substr(range->address);
  // 'm' and more to come, or 'l' and the last piece; the piece is binary
  // data, escaped, and its escaped form must fit in a packet.
  std::string piece;
  size_t taken = 0;
  while (taken < rest.size() && taken < range->length) {
    const uint8_t byte = static_cast<uint8_t>(rest[taken]);
    const std::string escaped = Escape(std::span(&byte, 1));
    if (1 + piece.size() + escaped.size() > kPacketSize) break;
    piece += escaped;
    ++taken;
  }
  return (taken == rest.size() ? "l" : "m") + piece;
}

std::optional<SessionEnd> Session::MonitorCommand(std::string_view hex) {
  const auto command = FromHex(hex);
  if (!command) {
    Reply(kMalformed);
    return std::nullopt;
  }
  const std::string text = target_.Monitor(std::string_view(reinterpret_cast<const char*>(command->data()), command->size()));
  // The text goes as console output packets ('O' and hex), each within a
  // packet, then "OK" ends the command.
  constexpr size_t kPerPacket = (kPacketSize - 1) / 2;
  for (size_t at = 0; at < text.size(); at += kPerPacket) {
    Reply("O" + ToHex(std::string_view(text).substr(at, kPerPacket)));
  }
  Reply(kOk);
  return std::nullopt;
}

}  // namespace sim::gdb
