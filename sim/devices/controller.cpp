#include "sim/devices/controller.h"

namespace sim {

DiscreteController::DiscreteController(const Machine& machine, const ControllerBehaviour& behaviour, int slot)
    : ConfigSpaceFunction(static_cast<uint16_t>(behaviour.identification),
                          static_cast<uint16_t>(behaviour.identification >> 16)),
      machine_(machine),
      slot_(static_cast<int8_t>(slot)),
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
  const bool answered = CountDown(identificationPending_);
  const uint32_t value = answered ? behaviour_.identification : 0xFFFFFFFFu;
  Report(ControllerIdRead{slot_, ControllerIdRead::Register::Identification, value, answered});
  return value;
}

uint32_t DiscreteController::ClassRevision() {
  const bool answered = CountDown(classPending_);
  const uint32_t value = answered ? behaviour_.classRevision : 0xFFFFFFFFu;
  Report(ControllerIdRead{slot_, ControllerIdRead::Register::Class, value, answered});
  return value;
}

uint32_t DiscreteController::Status() {
  ++statusReads_;
  if (outstanding_ != 0) ++pollsOfCommand_;
  using Phase = MailboxPolled::Phase;
  if (mailboxPending_) {
    if (*mailboxPending_ == 0) {
      // Off its link: every read gives all-ones, the command gets no answer.
      Report(MailboxPolled{slot_, 0xFFFFFFFFu, Phase::NoAnswer});
      if (outstanding_ != 0 && !doneShown_) {
        Report(MailboxCommandEnded{slot_, outstanding_, pollsOfCommand_, MailboxCommandEnded::Outcome::NoAnswer});
        doneShown_ = true;  // its outcome is told
      }
      return 0xFFFFFFFFu;
    }
    --*mailboxPending_;
  }
  Phase phase = Phase::Idle;
  // A withdrawn command's done clears before a new command's done can show.
  if (clearing_ && CountDown(untilClear_)) {
    done_ = false;
    clearing_ = false;
    phase = Phase::Cleared;
  } else if (clearing_) {
    phase = Phase::Clearing;
  }
  if (running_ && CountDown(untilDone_)) {
    done_ = true;
    running_ = false;
    phase = Phase::Done;
  } else if (running_) {
    phase = Phase::Running;
  } else if (outstanding_ != 0 && doneShown_ && phase == Phase::Idle) {
    phase = Phase::AfterDone;
  }
  const uint32_t status = (behaviour_.otherStatusBits & ~kMailboxDone) | (done_ ? kMailboxDone : 0);
  Report(MailboxPolled{slot_, status, phase});
  if (phase == Phase::Done) {
    doneShown_ = true;
    Report(MailboxCommandEnded{slot_, outstanding_, pollsOfCommand_, MailboxCommandEnded::Outcome::Done});
  }
  return status;
}

void DiscreteController::EndUnfinishedCommand() {
  if (outstanding_ != 0 && !doneShown_) {
    Report(MailboxCommandEnded{slot_, outstanding_, pollsOfCommand_, MailboxCommandEnded::Outcome::TimedOut});
  }
  outstanding_ = 0;
  pollsOfCommand_ = 0;
  doneShown_ = false;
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
  if (value == 0) {
    const uint32_t withdrawn = outstanding_;
    EndUnfinishedCommand();
    Report(MailboxCommandWithdrawn{slot_, withdrawn});
  } else {
    EndUnfinishedCommand();
    Report(MailboxCommandWritten{slot_, value});
    outstanding_ = value;
  }
  if (value == 0) {
    running_ = false;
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
