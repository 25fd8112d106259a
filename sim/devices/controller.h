// The discrete controller: a PCI Express function with a command mailbox in
// its extended configuration space, reached behind its root port.
//
// Registers: identification dword (0x000) and revision/class dword (0x008),
// each all-ones for a scripted number of reads before it answers (or for
// ever); MailboxStatus (0x548), bit 0 done; MailboxCommand (0x54C).
//
// The handshake as modelled: a command word with its valid bit (bit 0) set
// starts a command; done is set after a scripted number of status reads
// (or never). Writing 0 withdraws the command; done then clears after a
// scripted number of status reads (or never). A new command does not clear
// a done bit left from the previous one: firmware that does not wait for
// it to clear sees a stale done. Every word written to MailboxCommand is
// recorded with its virtual time, also while the mailbox does not answer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {

// The controller's registers and its identification: the simulator's own
// model of the device, written out independently of the module's mailbox
// header on purpose (a module polling the wrong offset finds no mailbox).
// Which command words and poll budgets the module uses is not modelled
// here: the controller answers any word.
constexpr uint16_t kControllerIdentificationOffset = 0x000;
constexpr uint16_t kControllerClassOffset = 0x008;
constexpr uint16_t kMailboxStatusOffset = 0x548;
constexpr uint16_t kMailboxCommandOffset = 0x54C;
constexpr uint32_t kMailboxDone = 0x1;

struct ControllerBehaviour {
  // Reads of the identification / class dword that answer all-ones before
  // it answers; nullopt: it never answers.
  std::optional<uint32_t> identificationAfterReads = 0;
  std::optional<uint32_t> classAfterReads = 0;
  // Status reads the mailbox answers before it reads all-ones for good
  // (the controller drops off its link); nullopt: it always answers, 0: never.
  std::optional<uint32_t> mailboxAnswersReads = std::nullopt;
  // Status reads after a command word that still show done clear; nullopt: never done.
  std::optional<uint32_t> doneAfterPolls = 0;
  // Status reads after the command is withdrawn that still show done; nullopt: done stays set.
  std::optional<uint32_t> doneClearsAfterReads = 0;
  // Done is set from an earlier exchange when the boot begins.
  bool doneAtStart = false;
  // Status bits other than done (not interpreted by firmware).
  uint32_t otherStatusBits = 0;
  uint32_t identification = 0x5A1C1D0Bu;  // device id 0x5A1C, vendor 0x1D0B
  uint32_t classRevision = 0x0C033002u;  // serial-bus controller, revision 2
};

struct ReceivedCommand {
  uint32_t word;
  uint64_t timePs;
  bool operator==(const ReceivedCommand&) const = default;
};

class DiscreteController : public ConfigSpaceFunction {
 public:
  // slot: the controller's index on the board, named in its events (-1: none).
  DiscreteController(const Machine& machine, const ControllerBehaviour& behaviour, int slot = -1);

  uint32_t ConfigRead(uint16_t offset, unsigned width) override;
  void ConfigWrite(uint16_t offset, unsigned width, uint32_t value) override;

  // Every word written to MailboxCommand, zeros included, in order.
  const std::vector<ReceivedCommand>& Commands() const { return commands_; }
  // The command words only (zeros left out).
  std::vector<uint32_t> CommandWords() const;
  bool Done() const { return done_; }
  uint32_t StatusReads() const { return statusReads_; }
  ControllerBehaviour& behaviour() { return behaviour_; }

 private:
  uint32_t Identification();
  uint32_t ClassRevision();
  uint32_t Status();
  // Counts one read down; true when the countdown had run out (nullopt never runs out).
  static bool CountDown(std::optional<uint32_t>& remaining);
  void Report(const EventPayload& what) const {
    if (machine_.Listening()) const_cast<Machine&>(machine_).Emit(what);
  }
  // The command outstanding ends: replaced or withdrawn before done showed.
  void EndUnfinishedCommand();

  const Machine& machine_;
  int8_t slot_;
  ControllerBehaviour behaviour_;
  std::optional<uint32_t> identificationPending_;
  std::optional<uint32_t> classPending_;
  std::optional<uint32_t> mailboxPending_;
  bool done_;
  // A command is being carried out; done after untilDone_ more reads (nullopt: never).
  bool running_ = false;
  std::optional<uint32_t> untilDone_;
  // The command was withdrawn with done set; clear after untilClear_ more reads.
  bool clearing_ = false;
  std::optional<uint32_t> untilClear_;
  uint32_t statusReads_ = 0;
  // The command word outstanding (0: none), the status reads since it was
  // written, and whether done has shown for it.
  uint32_t outstanding_ = 0;
  uint32_t pollsOfCommand_ = 0;
  bool doneShown_ = false;
  std::vector<ReceivedCommand> commands_;
};

}  // namespace sim
