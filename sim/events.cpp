/*
 * Turns one typed event into one line of text. Describe visits the payload with a set of lambdas,
 * one per alternative, which format their fields through Text, and appends a repeat count last. No
 * state is kept between calls, so the text depends on the event alone. The line is a summary: some
 * fields, such as a closed window's boot value, are not printed.
 */
#include "sim/events.h"

#include "sim/trace.h"

#include <cinttypes>
#include <cstdio>

namespace sim {

namespace {

// Merges several lambdas into one visitor: it inherits from each and pulls in their call
// operators, so overload resolution picks the lambda by payload type. As no lambda here is
// generic, a new payload kind without its own lambda does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded{...} deduce its base types from the lambdas, whose types have no names to write
// out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Arguments reach snprintf as C varargs, so each must match its conversion in width, hence the PRI
// macros. The buffer holds 159 characters and the terminator; anything longer is cut off, not
// overrun.
std::string Text(const char* format, auto... args) {
  char b[160];
  std::snprintf(b, sizeof b, format, args...);
  return b;
}

const char* PhaseName(MailboxPolled::Phase p) {
  switch (p) {
    case MailboxPolled::Phase::Idle: return "idle";
    case MailboxPolled::Phase::Running: return "running";
    case MailboxPolled::Phase::Done: return "done";
    case MailboxPolled::Phase::AfterDone: return "after done";
    case MailboxPolled::Phase::Clearing: return "clearing";
    case MailboxPolled::Phase::Cleared: return "cleared";
    case MailboxPolled::Phase::NoAnswer: return "no answer";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

const char* OutcomeName(MailboxCommandEnded::Outcome o) {
  switch (o) {
    case MailboxCommandEnded::Outcome::Done: return "done";
    case MailboxCommandEnded::Outcome::TimedOut: return "timed out";
    case MailboxCommandEnded::Outcome::NoAnswer: return "no answer";
  }
  return "?";
}

}  // namespace

std::string Describe(const Event& event) {
  std::string what = std::visit(
      Overloaded{
          [](const ProcessorStep& e) {
            // Indexed by the Kind value, so the order must follow the enum: IdtBase is 0 and gives
            // SIDT, ReadFlags is 3 and gives PUSHF. A new kind needs its entry here, or the index
            // runs past the end.
            static const char* const kNames[] = {"SIDT", "CLI", "STI", "PUSHF"};
            // Converted explicitly because std::visit needs the same return type from every
            // lambda, and the others return std::string.
            return std::string(kNames[static_cast<int>(e.kind)]);
          },
          [](const WaitRun& e) {
            return Text("wait: %" PRIu64 " TSC read(s), %" PRIu64 " pause(s)", e.tscReads, e.pauses);
          },
          [](const Unclaimed& e) {
            return Text("unclaimed %s of %u bits at 0x%08" PRIX32, ToString(static_cast<AccessKind>(e.kind)), e.width,
                        e.address);
          },
          [](const PmTimerRead& e) { return Text("PM timer read 0x%08" PRIX32, e.value); },
          [](const LpcDeviceIdRead& e) { return Text("LPC device ID read 0x%04" PRIX32, e.value); },
          [](const CmosRead& e) { return Text("CMOS 0x%02X read 0x%02X", e.index, e.value); },
          [](const TimingRegisterChanged& e) {
            return Text("timing register 0x%08" PRIX32 " -> 0x%08" PRIX32, e.oldValue, e.newValue);
          },
          [](const FunctionAbsent& e) {
            return Text("absent function %02X:%02X.%u offset 0x%03X %s", e.bus, e.device, e.function, e.offset,
                        e.write ? "written" : "read");
          },
          [](const BusWindowOpened& e) {
            return Text("bus window opened on 00:%02X.%u (0x%08" PRIX32 ", controller %d)", e.device, e.function,
                        e.busNumbers, e.controller);
          },
          [](const BusWindowClosed& e) {
            return Text("bus window closed on 00:%02X.%u (0x%08" PRIX32 ", controller %d)", e.device, e.function,
                        e.busNumbers, e.controller);
          },
          [](const BridgeControlWritten& e) {
            return Text("bridge control of 00:%02X.%u 0x%04X -> 0x%04X", e.device, e.function, e.oldValue,
                        e.newValue);
          },
          [](const MailboxCommandWritten& e) {
            return Text("controller %d: command 0x%08" PRIX32 " written", e.controller, e.word);
          },
          [](const MailboxCommandWithdrawn& e) {
            return Text("controller %d: command 0x%08" PRIX32 " withdrawn", e.controller, e.word);
          },
          [](const MailboxPolled& e) {
            return Text("controller %d: status 0x%08" PRIX32 " (%s)", e.controller, e.status, PhaseName(e.phase));
          },
          [](const MailboxCommandEnded& e) {
            return Text("controller %d: command 0x%08" PRIX32 " %s after %" PRIu32 " poll(s)", e.controller, e.word,
                        OutcomeName(e.outcome), e.polls);
          },
          [](const ControllerIdRead& e) {
            return Text("controller %d: %s read 0x%08" PRIX32 "%s", e.controller,
                        e.reg == ControllerIdRead::Register::Identification ? "identification" : "class",
                        e.value, e.answered ? "" : " (not answered)");
          },
          [](const SidebandBridgeProbed& e) { return Text("sideband bridge vendor ID 0x%04X", e.vendorId); },
          [](const SidebandStarted& e) {
            return Text("sideband message started: port 0x%02X register 0x%04" PRIX32 " <- 0x%08" PRIX32
                        " opcode 0x%02X",
                        e.port, e.offset, e.data, e.opcode);
          },
          [](const SidebandPolled& e) { return Text("sideband status 0x%04X%s", e.status, e.busy ? " (busy)" : ""); },
          [](const SidebandCompleted& e) {
            return Text("sideband message completed: response %u%s", e.response, e.delivered ? ", delivered" : "");
          },
          [](const PadOwnershipRead& e) {
            std::string t = Text("ownership register 0x%08" PRIX32 " read 0x%08" PRIX32, e.address, e.value);
            // The count must not exceed eight, as OwnerOf shifts by 4 * k, which reaches 32 at k =
            // 8.
            for (unsigned k = 0; k < e.pads; ++k) {
              // For value 0x00000020 and eight pads, only firstPad + 1 is named, with owner 2.
              // Each piece passes through Text by itself, so the buffer limits a piece and not the
              // whole line.
              if (e.OwnerOf(k) != 0) t += Text(", pad 0x%08" PRIX32 " owner %" PRIu32, e.firstPad + k, e.OwnerOf(k));
            }
            return t;
          },
          [](const PadConfigured& e) {
            return Text("pad 0x%08" PRIX32 " configuration 0x%08" PRIX32 " written, holds 0x%08" PRIX32, e.pad,
                        e.value, e.result);
          },
          [](const WriteLost& e) {
            return Text("pad 0x%08" PRIX32 " write of 0x%08" PRIX32 " lost (%s)", e.pad, e.value,
                        e.why == WriteLost::Why::OutputLocked ? "output locked" : "configuration locked");
          },
          [](const PadLockChanged& e) {
            return Text("pad 0x%08" PRIX32 " %s lock %s", e.pad, e.lock == PadLockChanged::Lock::Output ? "output" : "configuration",
                        e.locked ? "set" : "cleared");
          },
      },
      event.what);
  // A merged run of 1000 equal polls ends in (x1000); a single event gets no suffix.
  if (event.count > 1) what += Text(" (x%" PRIu64 ")", event.count);
  return what;
}

}  // namespace sim
