/*
 * Models the mailbox handshake as read-driven state: command writes only arm countdowns, and
 * status reads advance them, so done changes during a poll and not with virtual time.
 * Identification and class reads run countdowns of their own.
 */
#include "sim/devices/controller.h"

namespace sim {

// These three countdowns are copied here, so changing them later through behaviour() has no
// effect; the done delays are fetched at each command write.
DiscreteController::DiscreteController(const Machine& machine, const ControllerBehaviour& behaviour)
    : ConfigSpaceFunction(static_cast<uint16_t>(behaviour.identification),
                          static_cast<uint16_t>(behaviour.identification >> 16)),
      machine_(machine),
      behaviour_(behaviour),
      identificationPending_(behaviour.identificationAfterReads),
      classPending_(behaviour.classAfterReads),
      mailboxPending_(behaviour.mailboxAnswersReads),
      done_(behaviour.doneAtStart) {
  Poke(kControllerClassOffset, 32, behaviour.classRevision);
  // A type 0 header: an endpoint, not a bridge.
  Poke(0x0E, 8, 0x00);
}

// Zero is kept, not consumed: starting from 2, two calls return false, then the third and later
// ones return true.
bool DiscreteController::CountDown(std::optional<uint32_t>& remaining) {
  if (!remaining) return false;
  if (*remaining == 0) return true;
  --*remaining;
  return false;
}

uint32_t DiscreteController::Identification() {
  return CountDown(identificationPending_) ? behaviour_.identification : 0xFFFFFFFFu;
}

uint32_t DiscreteController::ClassRevision() {
  return CountDown(classPending_) ? behaviour_.classRevision : 0xFFFFFFFFu;
}

uint32_t DiscreteController::Status() {
  ++statusReads_;
  if (mailboxPending_) {
    // Returning here freezes the done and clear countdowns, though the read is still counted in
    // statusReads_.
    if (*mailboxPending_ == 0) return 0xFFFFFFFFu;
    --*mailboxPending_;
  }
  // A withdrawn command's done clears before a new command's done can show.
  if (clearing_ && CountDown(untilClear_)) {
    done_ = false;
    clearing_ = false;
  }
  if (running_ && CountDown(untilDone_)) {
    done_ = true;
    running_ = false;
  }
  return (behaviour_.otherStatusBits & ~kMailboxDone) | (done_ ? kMailboxDone : 0);
}

uint32_t DiscreteController::ConfigRead(uint16_t offset, unsigned width) {
  // A narrow read still costs one full countdown step; offset 0x54A shifts the status dword right
  // by 16.
  const unsigned shift = 8 * (offset & 3);
  switch (offset & ~3) {
    case kControllerIdentificationOffset: return Identification() >> shift;
    case kControllerClassOffset: return ClassRevision() >> shift;
    case kMailboxStatusOffset: return Status() >> shift;
    default: return ConfigSpaceFunction::ConfigRead(offset, width);
  }
}

void DiscreteController::ConfigWrite(uint16_t offset, unsigned width, uint32_t value) {
  switch (offset & ~3) {
    case kControllerIdentificationOffset:
    case kControllerClassOffset:
    case kMailboxStatusOffset:
      return;  // read-only
    case kMailboxCommandOffset:
      break;
    default:
      ConfigSpaceFunction::ConfigWrite(offset, width, value);
      return;
  }
  Poke(kMailboxCommandOffset, 32, value);
  commands_.push_back(ReceivedCommand{value, machine_.NowPs()});
  // A non-zero word with bit 0 clear is recorded but leaves the handshake state alone.
  if (value == 0) {
    running_ = false;
    // Without done set there is nothing to clear, and the stopped command can no longer set it.
    if (done_) {
      clearing_ = true;
      untilClear_ = behaviour_.doneClearsAfterReads;
    }
  } else if ((value & 1) != 0) {
    running_ = true;
    untilDone_ = behaviour_.doneAfterPolls;
  }
}

std::vector<uint32_t> DiscreteController::CommandWords() const {
  std::vector<uint32_t> words;
  for (const ReceivedCommand& c : commands_) {
    if (c.word != 0) words.push_back(c.word);
  }
  return words;
}

}  // namespace sim
