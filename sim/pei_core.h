// The PEI Foundation model: the PEI Services table, the PPI database with
// notifications, the HOB list with pool, the boot mode, a read-only
// variable PPI, fault injection and the service call log.
//
// Module code reaches this model only through the services table (and the
// PPIs it publishes). The harness (tests, the simulator's own platform
// module) uses the C++ methods, which are neither logged nor faulted, so
// fault plans and the log speak of the module code under test alone.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pi/pei_services.h"
#include "pi/read_only_variable.h"
#include "sim/machine.h"

namespace sim {

enum class Service : uint8_t {
  InstallPpi,
  ReInstallPpi,
  LocatePpi,
  NotifyPpi,
  GetBootMode,
  SetBootMode,
  GetHobList,
  CreateHob,
  AllocatePool,
  GetVariable,  // of the read-only variable PPI the model publishes
  Unused,  // any service slot the modules must not use
};
const char* ToString(Service service);

struct ServiceCall {
  Service service{};
  std::string name;  // the service's name (for Unused: the slot's name)
  std::vector<uint32_t> args;  // arguments after PeiServices (This for GetVariable), as 32-bit values
  EFI_STATUS result = EFI_SUCCESS;
  bool injected = false;  // the result came from the fault plan
  uint64_t timePs = 0;
  std::string detail;  // decoded extras: GUID names, variable names, sizes
  std::optional<uint32_t> wroteOutputs;  // the injected answer stored this value into the outputs
};

class CallLog {
 public:
  size_t Add(ServiceCall call) {
    calls_.push_back(std::move(call));
    return calls_.size() - 1;
  }
  ServiceCall& At(size_t index) { return calls_[index]; }
  const std::vector<ServiceCall>& All() const { return calls_; }
  std::vector<ServiceCall> Of(Service service) const;
  size_t Count(Service service) const;
  void Clear() { calls_.clear(); }
  std::string Dump() const;

 private:
  std::vector<ServiceCall> calls_;
};

// "The Nth call of service S answers X". An error does none of the
// service's work; a warning does the work and returns the warning.
//
// An error leaves the caller's outputs as they were, unless it is one that
// writes: a PEI Foundation may fill an output and still fail, so such an
// error stores a chosen value into every output the caller passed (a null
// output is skipped) before it returns:
// - the 32-bit words: the boot mode, the located PPI and, when asked for,
//   its descriptor, the HOB list, the new HOB, the pool buffer, the
//   variable's size and attributes;
// - the variable's data buffer, as far as the size the caller passed: the
//   value's four bytes over and over (so 0xA5A5A5A5 is the core's fill).
// Services without outputs (InstallPpi, ReInstallPpi, NotifyPpi,
// SetBootMode) write nothing.
class FaultPlan {
 public:
  // nth counts from 1; everyLater makes the rule hold for every call from nth on.
  void Fail(Service service, unsigned nth, EFI_STATUS status, bool everyLater = false);
  void FailAll(Service service, EFI_STATUS status) { Fail(service, 1, status, true); }
  // The same with an error that writes `value` into the outputs; status
  // must be an error (throws std::invalid_argument otherwise).
  void FailWriting(Service service, unsigned nth, EFI_STATUS status, uint32_t value, bool everyLater = false);
  // A made-up answer: the call does none of the service's work, writes
  // `value` into the outputs and returns `status`, whatever it is: with a
  // success, a PEI Foundation that hands back, say, a null PPI.
  void Answer(Service service, unsigned nth, EFI_STATUS status, uint32_t value, bool everyLater = false);
  struct Injected {
    EFI_STATUS status;
    std::optional<uint32_t> writes;  // the value the call stores into the outputs instead of its work
  };
  // Counts the call and answers what is injected into it, if anything.
  std::optional<Injected> Next(Service service);
  unsigned Calls(Service service) const;

 private:
  struct Rule {
    Service service;
    unsigned nth;
    EFI_STATUS status;
    bool everyLater;
    std::optional<uint32_t> writes;
  };
  std::vector<Rule> rules_;
  std::map<Service, unsigned> counts_;
};

struct CoreConfig {
  uint32_t hobSpace = 64 * 1024;  // bytes for HOBs and pool together
  EFI_BOOT_MODE bootMode = BOOT_WITH_FULL_CONFIGURATION;
  uint8_t fillPattern = 0xA5;  // new HOB and pool memory is not cleared
  // The fill pattern as a 32-bit word, for an error that writes it.
  uint32_t FillWord() const { return 0x01010101u * fillPattern; }
};

// A variable the read-only variable PPI serves.
struct Variable {
  std::u16string name;
  EFI_GUID guid{};
  uint32_t attributes = 0x7;  // non-volatile, boot-service and run-time access
  std::vector<uint8_t> data;
};

std::string GuidToString(const EFI_GUID& guid);
bool SameGuid(const EFI_GUID& a, const EFI_GUID& b);

class PeiCore {
 public:
  PeiCore(Machine& machine, CoreConfig config = {});
  ~PeiCore();
  PeiCore(const PeiCore&) = delete;
  PeiCore& operator=(const PeiCore&) = delete;

  // What a PEIM receives: the address of the services-table pointer.
  const EFI_PEI_SERVICES** Services() { return &block_->pointer; }
  const EFI_PEI_SERVICES& Table() const { return block_->table; }

  // Calls a PEIM's entry point as the PEI Foundation dispatches it.
  EFI_STATUS RunPeim(EFI_PEIM_ENTRY_POINT2 entry);

  // Harness side: the same operations, neither logged nor faulted.
  EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* list);
  EFI_STATUS ReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* oldPpi, const EFI_PEI_PPI_DESCRIPTOR* newPpi);
  EFI_STATUS LocatePpi(const EFI_GUID& guid, uint32_t instance, EFI_PEI_PPI_DESCRIPTOR** descriptor, void** ppi);
  void* FindPpi(const EFI_GUID& guid, uint32_t instance = 0);
  EFI_STATUS NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* list);
  // Installs a PPI whose descriptor the core owns (for trigger, end of PEI, policy...).
  EFI_STATUS InstallOwnedPpi(const EFI_GUID& guid, void* interface);

  EFI_BOOT_MODE BootMode() const { return bootMode_; }
  void SetBootMode(EFI_BOOT_MODE mode) { bootMode_ = mode; }

  // Variables and the read-only variable PPI.
  void SetVariable(Variable variable);
  void InstallVariablePpi();
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI* VariablePpi() const { return &variablePpi_->ppi; }

  // HOB list.
  uint8_t* HobListStart() const { return hobs_; }
  // A HOB made by the harness (e.g. one left by an earlier module), filled
  // with the pattern; null when there is no room. Length is rounded to 8.
  uint8_t* AppendHob(uint16_t type, uint16_t length);
  std::vector<const EFI_HOB_GENERIC_HEADER*> Hobs() const;
  std::vector<uint8_t*> GuidHobs(const EFI_GUID& name) const;
  uint32_t HobSpaceFree() const;
  // Whether [address, address+size) lies inside memory the core handed out
  // (HOBs, pool) or in the HOB list area.
  bool InHobArea(const void* address, size_t size) const;

  FaultPlan& faults() { return faults_; }
  CallLog& log() { return log_; }
  const CallLog& log() const { return log_; }
  Machine& machine() { return machine_; }
  const CoreConfig& config() const { return config_; }

 private:
  struct ServicesBlock {
    const EFI_PEI_SERVICES* pointer;  // first: PeiServices points here
    EFI_PEI_SERVICES table;
    PeiCore* core;
  };
  struct VariablePpiBlock {
    EFI_PEI_READ_ONLY_VARIABLE2_PPI ppi;  // first: This points here
    PeiCore* core;
  };
  struct NotifyEntry {
    const EFI_PEI_NOTIFY_DESCRIPTOR* descriptor;
  };

  static PeiCore& From(const EFI_PEI_SERVICES** services);
  static EFI_STATUS EFIAPI ThunkInstallPpi(const EFI_PEI_SERVICES**, const EFI_PEI_PPI_DESCRIPTOR*);
  static EFI_STATUS EFIAPI ThunkReInstallPpi(const EFI_PEI_SERVICES**, const EFI_PEI_PPI_DESCRIPTOR*,
                                             const EFI_PEI_PPI_DESCRIPTOR*);
  static EFI_STATUS EFIAPI ThunkLocatePpi(const EFI_PEI_SERVICES**, const EFI_GUID*, UINTN,
                                          EFI_PEI_PPI_DESCRIPTOR**, VOID**);
  static EFI_STATUS EFIAPI ThunkNotifyPpi(const EFI_PEI_SERVICES**, const EFI_PEI_NOTIFY_DESCRIPTOR*);
  static EFI_STATUS EFIAPI ThunkGetBootMode(const EFI_PEI_SERVICES**, EFI_BOOT_MODE*);
  static EFI_STATUS EFIAPI ThunkSetBootMode(const EFI_PEI_SERVICES**, EFI_BOOT_MODE);
  static EFI_STATUS EFIAPI ThunkGetHobList(const EFI_PEI_SERVICES**, VOID**);
  static EFI_STATUS EFIAPI ThunkCreateHob(const EFI_PEI_SERVICES**, UINT16, UINT16, VOID**);
  static EFI_STATUS EFIAPI ThunkAllocatePool(const EFI_PEI_SERVICES**, UINTN, VOID**);
  static EFI_STATUS EFIAPI ThunkGetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, const CHAR16*, const EFI_GUID*,
                                            UINT32*, UINTN*, VOID*);
  static EFI_STATUS EFIAPI ThunkNextVariableName(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, UINTN*, CHAR16*,
                                                 EFI_GUID*);
  template <int Slot>
  static EFI_STATUS EFIAPI ThunkUnused(const EFI_PEI_SERVICES**);

  // One module call: counted, faulted by the plan, logged (before the work,
  // so calls made by the notifications it triggers come after it).
  // `outputs` stores a value into every output the caller passed, for an
  // injected error that writes.
  template <class Work, class Outputs>
  EFI_STATUS Serve(Service service, ServiceCall call, Work work, Outputs outputs);
  template <class Work>
  EFI_STATUS Serve(Service service, ServiceCall call, Work work) {
    return Serve(service, std::move(call), work, [](uint32_t) {});
  }
  void FireNotifies(const EFI_PEI_PPI_DESCRIPTOR* installed);
  EFI_STATUS DoCreateHob(uint16_t type, uint16_t length, void** hob);
  EFI_STATUS DoAllocatePool(uint32_t size, void** buffer);
  EFI_STATUS DoGetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size, VOID* data);

  Machine& machine_;
  CoreConfig config_;
  EFI_BOOT_MODE bootMode_;
  // In the machine's RAM, like everything module code is handed a pointer to.
  ServicesBlock* block_;
  VariablePpiBlock* variablePpi_;
  // Fixed-capacity tables, as a PEI Foundation keeps them.
  static constexpr size_t kMaxPpis = 128;
  static constexpr size_t kMaxNotifies = 64;
  std::array<const EFI_PEI_PPI_DESCRIPTOR*, kMaxPpis> ppis_{};
  size_t ppiCount_ = 0;
  std::array<NotifyEntry, kMaxNotifies> notifies_{};
  size_t notifyCount_ = 0;
  uint8_t* hobs_ = nullptr;  // in RAM, 8-aligned, as every HOB starts 8-aligned
  uint32_t hobEnd_ = 0;  // offset of the end-of-list HOB
  std::vector<Variable> variables_;
  FaultPlan faults_;
  CallLog log_;
};

}  // namespace sim
