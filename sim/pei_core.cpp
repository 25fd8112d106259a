/*
 * Plays the PEI core for module code: a PPI database, a HOB list that also supplies pool memory, a
 * boot mode and a variable store. The constructor builds the services table in the machine's RAM
 * and publishes its address. Module calls arrive in static thunks, which find their core again
 * from the pointer they are passed and hand the work to Serve. Serve logs the call, asks the fault
 * plan for an injected answer and otherwise runs the work. Methods such as InstallPpi and
 * AppendHob, when called directly, bypass both the log and the fault plan.
 */
#include "sim/pei_core.h"

#include "sim/code_runner.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {
// At least one of these bits must be set for NotifyPpi to accept an entry.
constexpr UINTN kNotifyTypes = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH;

// Keeps the low 32 bits, so the result is the full address only for memory below 4 GiB.
uint32_t U32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// A 32-bit value stored as a pointer output, as a failing service may leave it.
template <class T>
T* PointerOf(uint32_t value) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
}

// Makes names printable for the log: a unit of 0x80 or above becomes '?', and the text stops after
// max units. Null gives an empty string, so a call with a null name can still be logged before the
// service rejects it.
std::string Utf8(const CHAR16* s, size_t max = 256) {
  std::string out;
  for (size_t i = 0; s != nullptr && i < max && s[i] != 0; ++i) out += s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
  return out;
}

// Indexed by the Slot argument of ThunkUnused, so the order must match the slot numbers given out
// in the constructor: slot 4 is AllocatePages, slot 8 is ResetSystem.
const char* kUnusedNames[] = {"FfsFindNextVolume", "FfsFindNextFile", "FfsFindSectionData", "InstallPeiMemory",
                              "AllocatePages",     "CopyMem",         "SetMem",             "ReportStatusCode",
                              "ResetSystem",       "FfsFindFileByName", "FfsGetFileInfo",   "FfsGetVolumeInfo",
                              "RegisterForShadow", "FindSectionData3", "FfsGetFileInfo2",   "ResetSystem2",
                              "FreePages"};
}  // namespace

const char* ToString(Service service) {
  switch (service) {
    case Service::InstallPpi: return "InstallPpi";
    case Service::ReInstallPpi: return "ReInstallPpi";
    case Service::LocatePpi: return "LocatePpi";
    case Service::NotifyPpi: return "NotifyPpi";
    case Service::GetBootMode: return "GetBootMode";
    case Service::SetBootMode: return "SetBootMode";
    case Service::GetHobList: return "GetHobList";
    case Service::CreateHob: return "CreateHob";
    case Service::AllocatePool: return "AllocatePool";
    case Service::GetVariable: return "GetVariable";
    case Service::Unused: return "Unused";
  }
  // Reached only by a value that is none of the enumerators above.
  return "?";
}

std::string GuidToString(const EFI_GUID& g) {
  // The text takes 36 characters and a terminating zero: 32 hex digits and 4 hyphens.
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// Comparing raw bytes works because the 16 bytes of an EFI_GUID (4 + 2 + 2 + 8) leave no padding
// between the fields.
bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<ServiceCall> CallLog::Of(Service service) const {
  std::vector<ServiceCall> result;
  for (const ServiceCall& c : calls_) {
    if (c.service == service) result.push_back(c);
  }
  return result;
}

size_t CallLog::Count(Service service) const {
  size_t n = 0;
  for (const ServiceCall& c : calls_) n += c.service == service;
  return n;
}

std::string CallLog::Dump() const {
  std::string out;
  for (const ServiceCall& c : calls_) {
    char line[96];
    // A long name is cut to fit the buffer. The detail is appended to the string directly further
    // down, so its length is not limited by it.
    std::snprintf(line, sizeof line, "%-13s -> 0x%08X%s", c.name.c_str(), c.result, c.injected ? " (injected)" : "");
    out += line;
    if (c.wroteOutputs) {
      std::snprintf(line, sizeof line, " (outputs written 0x%08X)", *c.wroteOutputs);
      out += line;
    }
    if (!c.detail.empty()) out += "  " + c.detail;
    out += '\n';
  }
  return out;
}

// Stores no output value, so an error leaves the caller's outputs untouched. A warning status
// still lets the service do its work and then replaces its success status.
void FaultPlan::Fail(Service service, unsigned nth, EFI_STATUS status, bool everyLater) {
  rules_.push_back(Rule{service, nth, status, everyLater, std::nullopt});
}

void FaultPlan::FailWriting(Service service, unsigned nth, EFI_STATUS status, uint32_t value, bool everyLater) {
  // A warning does the service's work, whose outputs are its own.
  if (!EFI_ERROR(status)) {
    char text[96];
    std::snprintf(text, sizeof text, "an injected status that writes the outputs must be an error, not 0x%08X",
                  status);
    throw std::invalid_argument(text);
  }
  Answer(service, nth, status, value, everyLater);
}

// Unlike FailWriting this also takes a success status: the caller then sees success and the given
// value in the outputs, though the service did nothing.
void FaultPlan::Answer(Service service, unsigned nth, EFI_STATUS status, uint32_t value, bool everyLater) {
  rules_.push_back(Rule{service, nth, status, everyLater, value});
}

std::optional<FaultPlan::Injected> FaultPlan::Next(Service service) {
  // The first call of a service is number 1, and calls that match no rule count as well.
  const unsigned n = ++counts_[service];
  for (const Rule& r : rules_) {
    // The rule added first wins when several match. With nth 2, a plain rule hits call 2 alone;
    // with everyLater it hits calls 2, 3, 4 and so on.
    if (r.service == service && (n == r.nth || (r.everyLater && n > r.nth))) return Injected{r.status, r.writes};
  }
  return std::nullopt;
}

unsigned FaultPlan::Calls(Service service) const {
  auto it = counts_.find(service);
  // A service that was not called yet has no entry in the map and counts as 0.
  return it == counts_.end() ? 0 : it->second;
}

// Each slot is an instantiation of its own, which is how the log can name the table entry that was
// called. The call is logged here and not through Serve, so the fault plan neither counts it nor
// changes its answer.
template <int Slot>
EFI_STATUS EFIAPI PeiCore::ThunkUnused(const EFI_PEI_SERVICES** services) {
  PeiCore& core = From(services);
  ServiceCall call{Service::Unused, kUnusedNames[Slot], {}, EFI_UNSUPPORTED, false, core.machine_.NowPs(), "must not be used", std::nullopt};
  core.log_.Add(std::move(call));
  return EFI_UNSUPPORTED;
}

PeiCore::PeiCore(Machine& machine, CoreConfig config)
    : machine_(machine), config_(config), bootMode_(config.bootMode), block_(machine.ram().New<ServicesBlock>()),
      variablePpi_(machine.ram().New<VariablePpiBlock>()) {
  EFI_PEI_SERVICES& t = block_->table;
  t.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  t.Hdr.Revision = (1u << 16) | 70;
  t.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  t.InstallPpi = &ThunkInstallPpi;
  t.ReInstallPpi = &ThunkReInstallPpi;
  t.LocatePpi = &ThunkLocatePpi;
  t.NotifyPpi = &ThunkNotifyPpi;
  t.GetBootMode = &ThunkGetBootMode;
  t.SetBootMode = &ThunkSetBootMode;
  t.GetHobList = &ThunkGetHobList;
  t.CreateHob = &ThunkCreateHob;
  t.FfsFindNextVolume = &ThunkUnused<0>;
  t.FfsFindNextFile = &ThunkUnused<1>;
  t.FfsFindSectionData = &ThunkUnused<2>;
  t.InstallPeiMemory = &ThunkUnused<3>;
  t.AllocatePages = &ThunkUnused<4>;
  t.AllocatePool = &ThunkAllocatePool;
  t.CopyMem = &ThunkUnused<5>;
  t.SetMem = &ThunkUnused<6>;
  t.ReportStatusCode = &ThunkUnused<7>;
  t.ResetSystem = &ThunkUnused<8>;
  t.FfsFindFileByName = &ThunkUnused<9>;
  t.FfsGetFileInfo = &ThunkUnused<10>;
  t.FfsGetVolumeInfo = &ThunkUnused<11>;
  t.RegisterForShadow = &ThunkUnused<12>;
  t.FindSectionData3 = &ThunkUnused<13>;
  t.FfsGetFileInfo2 = &ThunkUnused<14>;
  t.ResetSystem2 = &ThunkUnused<15>;
  t.FreePages = &ThunkUnused<16>;
  // Modules are handed the address of this pointer, not of the table. From casts that address
  // straight back to the block, so the pointer has to stay the block's first member.
  block_->pointer = &block_->table;
  block_->core = this;
  variablePpi_->ppi.GetVariable = &ThunkGetVariable;
  variablePpi_->ppi.NextVariableName = &ThunkNextVariableName;
  // The variable functions receive the PPI itself and no services pointer, so this block needs its
  // own link to the core. Its ppi member must come first for the cast in the thunks to work.
  variablePpi_->core = this;

  // HOB list: the handoff HOB, then the end-of-list HOB.
  const uint32_t space = (config_.hobSpace + 7) & ~7u;
  // The size was rounded up to a multiple of 8, so 4097 becomes 4104. HobSpaceFree repeats that
  // sum, and the two must agree.
  hobs_ = static_cast<uint8_t*>(machine_.ram().Allocate(space, 8));
  std::memset(hobs_, config_.fillPattern, space);
  auto* phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(hobs_);
  std::memset(phit, 0, sizeof *phit);
  phit->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  phit->Header.HobLength = sizeof *phit;
  phit->Version = 0x0009;
  phit->BootMode = bootMode_;
  phit->EfiMemoryBottom = U32(hobs_);
  phit->EfiMemoryTop = U32(hobs_) + space;
  phit->EfiFreeMemoryTop = phit->EfiMemoryTop;
  // hobEnd_ is the offset of the end-of-list header, not of the byte after it. The next HOB is
  // written at this offset, and free memory begins 8 bytes further on, behind that header.
  hobEnd_ = sizeof *phit;
  auto* end = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(hobs_ + hobEnd_);
  *end = EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  phit->EfiFreeMemoryBottom = U32(hobs_) + hobEnd_ + 8;
  phit->EfiEndOfHobList = U32(hobs_) + hobEnd_;

  // Done last, when the table and the HOB list are complete.
  machine_.SetPeiServicesPointer(U32(&block_->pointer));
}

PeiCore::~PeiCore() {
  // The machine is touched only while it is still the current one; otherwise its pointer is left
  // alone.
  if (Machine::CurrentOrNull() == &machine_) machine_.SetPeiServicesPointer(0);
}

// Works only for the pointer published by the constructor, since it takes the address for the
// start of a ServicesBlock. A module that passes a copy of the table pointer would lead to a wrong
// core.
PeiCore& PeiCore::From(const EFI_PEI_SERVICES** services) {
  return *reinterpret_cast<ServicesBlock*>(services)->core;
}

// The module gets null for its file handle and the services pointer as its second argument.
EFI_STATUS PeiCore::RunPeim(EFI_PEIM_ENTRY_POINT2 entry) { return CallModule(machine_, entry, nullptr, Services()); }

// ---- PPI database -------------------------------------------------------

EFI_STATUS PeiCore::InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* list) {
  if (list == nullptr) return EFI_INVALID_PARAMETER;
  // Validate the whole list first, so a bad entry installs nothing.
  size_t n = 0;
  // The list carries no count: the walk stops at the entry with the terminate flag, so the caller
  // must set it on the last one.
  for (const EFI_PEI_PPI_DESCRIPTOR* d = list;; ++d) {
    if ((d->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || d->Guid == nullptr) return EFI_INVALID_PARAMETER;
    ++n;
    if (d->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) break;
  }
  if (ppiCount_ + n > kMaxPpis) return EFI_OUT_OF_RESOURCES;
  // A callback may install further PPIs and move ppiCount_, so the start of this list is
  // remembered.
  const size_t first = ppiCount_;
  // The database keeps pointers into the caller's list, not copies, so the descriptors must stay
  // in place as long as the core uses them. All entries go in before the first callback runs; a
  // callback for the first PPI can already locate the last.
  for (size_t i = 0; i < n; ++i) ppis_[ppiCount_++] = &list[i];
  // The slot is read again for each entry, so if an earlier callback replaced a later PPI, the
  // replacement is what gets announced.
  for (size_t i = 0; i < n; ++i) FireNotifies(ppis_[first + i]);
  return EFI_SUCCESS;
}

EFI_STATUS PeiCore::ReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* oldPpi, const EFI_PEI_PPI_DESCRIPTOR* newPpi) {
  if (oldPpi == nullptr || newPpi == nullptr || (newPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (size_t i = 0; i < ppiCount_; ++i) {
    // The old PPI is recognised by the address of its descriptor, not by its GUID. An equal
    // descriptor at another address gives EFI_NOT_FOUND.
    if (ppis_[i] == oldPpi) {
      // The new descriptor takes over the same slot, so the order that LocatePpi counts instances
      // in does not shift.
      ppis_[i] = newPpi;
      FireNotifies(newPpi);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PeiCore::LocatePpi(const EFI_GUID& guid, uint32_t instance, EFI_PEI_PPI_DESCRIPTOR** descriptor,
                              void** ppi) {
  uint32_t seen = 0;
  for (size_t i = 0; i < ppiCount_; ++i) {
    if (!SameGuid(*ppis_[i]->Guid, guid)) continue;
    // Instances count from 0 in database order. For instance 1 the first match compares 0 with 1,
    // is skipped and leaves seen at 1, so the second match is returned.
    if (seen++ != instance) continue;
    // Both outputs are optional here and stay unwritten when nothing is found.
    if (descriptor) *descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR*>(ppis_[i]);
    if (ppi) *ppi = ppis_[i]->Ppi;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

void* PeiCore::FindPpi(const EFI_GUID& guid, uint32_t instance) {
  void* ppi = nullptr;
  // Null can also mean that the PPI was found but was installed with a null interface.
  return LocatePpi(guid, instance, nullptr, &ppi) == EFI_SUCCESS ? ppi : nullptr;
}

EFI_STATUS PeiCore::NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* list) {
  if (list == nullptr) return EFI_INVALID_PARAMETER;
  size_t n = 0;
  for (const EFI_PEI_NOTIFY_DESCRIPTOR* d = list;; ++d) {
    // As in InstallPpi, the full list is checked before anything is stored, so one bad entry or a
    // full table registers nothing.
    if ((d->Flags & kNotifyTypes) == 0 || d->Guid == nullptr || d->Notify == nullptr) return EFI_INVALID_PARAMETER;
    ++n;
    if (d->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) break;
  }
  if (notifyCount_ + n > kMaxNotifies) return EFI_OUT_OF_RESOURCES;
  // Stored before any callback runs, so a PPI installed from inside a callback already meets these
  // entries in FireNotifies.
  for (size_t i = 0; i < n; ++i) notifies_[notifyCount_++] = NotifyEntry{&list[i]};
  // A callback notification also fires at once for every matching PPI that
  // is already installed.
  for (size_t i = 0; i < n; ++i) {
    const EFI_PEI_NOTIFY_DESCRIPTOR* d = &list[i];
    if ((d->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) == 0) continue;
    for (size_t p = 0; p < ppiCount_; ++p) {
      if (SameGuid(*ppis_[p]->Guid, *d->Guid)) {
        CallModule(machine_, d->Notify, const_cast<EFI_PEI_SERVICES**>(Services()),
                   const_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(d), ppis_[p]->Ppi);
      }
    }
  }
  return EFI_SUCCESS;
}

// Calls the matching callbacks in the order they were registered. Calls can nest: a callback that
// installs another PPI starts a walk of its own, which finishes before this one goes on.
void PeiCore::FireNotifies(const EFI_PEI_PPI_DESCRIPTOR* installed) {
  // Notifications registered by a callback while this walk runs are seen too
  // (the count is read afresh), as they would be on a real core.
  for (size_t i = 0; i < notifyCount_; ++i) {
    const EFI_PEI_NOTIFY_DESCRIPTOR* d = notifies_[i].descriptor;
    if ((d->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) && SameGuid(*d->Guid, *installed->Guid)) {
      CallModule(machine_, d->Notify, const_cast<EFI_PEI_SERVICES**>(Services()),
                 const_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(d), installed->Ppi);
    }
  }
}

// The database keeps pointers, so the descriptor and a copy of the GUID are placed in the
// machine's RAM; the caller's GUID may be a temporary. The interface is not copied and must
// outlive its use by modules.
EFI_STATUS PeiCore::InstallOwnedPpi(const EFI_GUID& guid, void* interface) {
  Ram& ram = machine_.ram();
  auto* guidCopy = static_cast<EFI_GUID*>(ram.Copy(&guid, sizeof guid));
  const auto* d = ram.New<EFI_PEI_PPI_DESCRIPTOR>(
      EFI_PEI_PPI_DESCRIPTOR{EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, guidCopy, interface});
  return InstallPpi(d);
}

// ---- HOBs and pool ------------------------------------------------------

uint32_t PeiCore::HobSpaceFree() const {
  // The 8 bytes taken off keep room for the end-of-list header, which has to fit behind the last
  // HOB. With 4096 bytes of space and just the 56-byte handoff HOB, 4096 - 56 - 8 = 4032 are free.
  const uint32_t space = (config_.hobSpace + 7) & ~7u;
  return space - hobEnd_ - 8;
}

EFI_STATUS PeiCore::DoCreateHob(uint16_t type, uint16_t length, void** hob) {
  if (length < sizeof(EFI_HOB_GENERIC_HEADER)) return EFI_INVALID_PARAMETER;
  // A PI core rounds every HOB to a multiple of 8 bytes.
  const uint32_t rounded = (static_cast<uint32_t>(length) + 7) & ~7u;
  // Rounding in 32 bits keeps the overflow visible: length 0xFFF9 becomes 0x10000, which the
  // 16-bit HobLength could not hold. An ordinary length of 13 becomes 16.
  if (rounded > 0xFFF8 || rounded > HobSpaceFree()) return EFI_OUT_OF_RESOURCES;
  // The new HOB overwrites the old end-of-list header, and a fresh one is written behind it below.
  uint8_t* at = hobs_ + hobEnd_;
  // The body is left to the caller. Until it is filled in, it shows the configured pattern.
  std::memset(at, config_.fillPattern, rounded);
  auto* header = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(at);
  header->HobType = type;
  header->HobLength = static_cast<uint16_t>(rounded);
  header->Reserved = 0;
  hobEnd_ += rounded;
  auto* end = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(hobs_ + hobEnd_);
  *end = EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  auto* phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(hobs_);
  // The handoff HOB must follow each move of the end, because module code can find the end of the
  // list and the free memory through these fields.
  phit->EfiEndOfHobList = U32(end);
  phit->EfiFreeMemoryBottom = U32(end) + 8;
  *hob = at;
  return EFI_SUCCESS;
}

// Builds the HOB just as a module's CreateHob would, but without a log entry or an injected fault.
// Null means that the length was too short or the space has run out.
uint8_t* PeiCore::AppendHob(uint16_t type, uint16_t length) {
  void* hob = nullptr;
  return DoCreateHob(type, length, &hob) == EFI_SUCCESS ? static_cast<uint8_t*>(hob) : nullptr;
}

// A block is not given back: hobEnd_ only grows, so each allocation stays in the HOB list and uses
// up space that CreateHob shares.
EFI_STATUS PeiCore::DoAllocatePool(uint32_t size, void** buffer) {
  // Pool comes from the HOB space as a memory-pool HOB, as on a real core.
  if (size > 0xFFF8 - sizeof(EFI_HOB_GENERIC_HEADER)) return EFI_OUT_OF_RESOURCES;
  void* hob = nullptr;
  // Even an empty request gets a block of its own, so the pointer handed
  // out never points at the HOB that follows.
  const uint32_t data = size == 0 ? 1 : size;
  // The size is at most 0xFFF0 here, so with the 8-byte header the sum is at most 0xFFF8 and the
  // cast loses nothing. A request for 5 bytes asks for 13 and becomes a 16-byte HOB.
  const EFI_STATUS status =
      DoCreateHob(EFI_HOB_TYPE_MEMORY_POOL, static_cast<uint16_t>(data + sizeof(EFI_HOB_GENERIC_HEADER)), &hob);
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  *buffer = static_cast<uint8_t*>(hob) + sizeof(EFI_HOB_GENERIC_HEADER);
  return EFI_SUCCESS;
}

// Returns the list in order, with the handoff HOB first and the end-of-list header included as the
// last element.
std::vector<const EFI_HOB_GENERIC_HEADER*> PeiCore::Hobs() const {
  std::vector<const EFI_HOB_GENERIC_HEADER*> result;
  const uint8_t* at = hobs_;
  for (;;) {
    const auto* h = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(at);
    result.push_back(h);
    // A length of 0, left by a module that damaged a header, would keep the walk on the same spot
    // for ever.
    if (h->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || h->HobLength == 0) break;
    at += h->HobLength;
  }
  return result;
}

// The pointers lead to the start of each HOB, header and GUID included, not to the data after
// them. They stay valid when HOBs are added, since the space is allocated once and does not move.
std::vector<uint8_t*> PeiCore::GuidHobs(const EFI_GUID& name) const {
  std::vector<uint8_t*> result;
  for (const EFI_HOB_GENERIC_HEADER* h : Hobs()) {
    if (h->HobType != EFI_HOB_TYPE_GUID_EXTENSION) continue;
    const auto* g = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(h);
    if (SameGuid(g->Name, name)) result.push_back(reinterpret_cast<uint8_t*>(const_cast<EFI_HOB_GENERIC_HEADER*>(h)));
  }
  return result;
}

bool PeiCore::InHobArea(const void* address, size_t size) const {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  const uintptr_t base = reinterpret_cast<uintptr_t>(hobs_);
  // The full range must lie within the HOBs made so far; the end-of-list header and the free space
  // do not count. With hobEnd_ at 80, 8 bytes at offset 72 are inside and 9 are not.
  return a >= base && a + size <= base + hobEnd_;
}

// ---- Variables ----------------------------------------------------------

void PeiCore::SetVariable(Variable variable) {
  for (Variable& v : variables_) {
    // Name and GUID together identify a variable, so the same name under another GUID is a
    // separate entry.
    if (v.name == variable.name && SameGuid(v.guid, variable.guid)) {
      v = std::move(variable);
      return;
    }
  }
  variables_.push_back(std::move(variable));
}

// Until this is called, LocatePpi does not find the variable service. The installation itself is
// not logged, though callbacks waiting for the PPI do run.
void PeiCore::InstallVariablePpi() {
  InstallOwnedPpi(kReadOnlyVariable2PpiGuid, &variablePpi_->ppi);
}

EFI_STATUS PeiCore::DoGetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size,
                                  VOID* data) {
  if (name == nullptr || guid == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  const std::u16string wanted(name);
  for (const Variable& v : variables_) {
    if (v.name != wanted || !SameGuid(v.guid, *guid)) continue;
    // This is also how a caller asks for the size: with *size 0 and a 12-byte variable it gets 12
    // back and EFI_BUFFER_TOO_SMALL. The check comes before the one for null data, so such a query
    // may pass no buffer; attributes are not written.
    if (*size < v.data.size()) {
      *size = static_cast<UINTN>(v.data.size());
      return EFI_BUFFER_TOO_SMALL;
    }
    // An empty variable needs no buffer and succeeds with null data.
    if (data == nullptr && !v.data.empty()) return EFI_INVALID_PARAMETER;
    if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
    *size = static_cast<UINTN>(v.data.size());
    if (attributes) *attributes = v.attributes;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// ---- Services-table thunks: what the module code calls ------------------

template <class Work, class Outputs>
EFI_STATUS PeiCore::Serve(Service service, ServiceCall call, Work work, Outputs outputs) {
  // The thunk fills in the arguments and detail; the service, the time and, if the thunk gave
  // none, the name are added here.
  call.service = service;
  if (call.name.empty()) call.name = ToString(service);
  call.timePs = machine_.NowPs();
  const std::optional<FaultPlan::Injected> injected = faults_.Next(service);
  // Logged before the work, so the calls a notification makes come after it.
  const size_t slot = log_.Add(std::move(call));
  EFI_STATUS status;
  // An error, or any status with an output value, replaces the work. A warning or success without
  // a value falls through to the real work.
  if (injected && (EFI_ERROR(injected->status) || injected->writes)) {
    status = injected->status;  // an injected error or a made-up answer does none of the work
    if (injected->writes) {
      outputs(*injected->writes);
      log_.At(slot).wroteOutputs = injected->writes;
    }
  } else {
    status = work(log_.At(slot));
    // A real failure is kept and not hidden by the injected warning.
    if (injected && !EFI_ERROR(status)) status = injected->status;  // a warning after the work
  }
  // The entry is looked up by number again because the work may run callbacks whose calls add to
  // the log, and a reference held since before could have gone stale. Nested calls are therefore
  // complete before this result is filled in.
  log_.At(slot).result = status;
  // Set whenever a rule matched, even if the work then failed by itself and its own status was
  // returned.
  log_.At(slot).injected = injected.has_value();
  return status;
}

EFI_STATUS EFIAPI PeiCore::ThunkInstallPpi(const EFI_PEI_SERVICES** s, const EFI_PEI_PPI_DESCRIPTOR* list) {
  ServiceCall call;
  call.args = {U32(list)};
  // These null checks serve only the log text; InstallPpi itself rejects a null list or GUID. For
  // a list of several entries the first GUID alone is shown.
  if (list && list->Guid) call.detail = "guid " + GuidToString(*list->Guid);
  return From(s).Serve(Service::InstallPpi, std::move(call), [&](ServiceCall&) { return From(s).InstallPpi(list); });
}

EFI_STATUS EFIAPI PeiCore::ThunkReInstallPpi(const EFI_PEI_SERVICES** s, const EFI_PEI_PPI_DESCRIPTOR* oldPpi,
                                             const EFI_PEI_PPI_DESCRIPTOR* newPpi) {
  ServiceCall call;
  call.args = {U32(oldPpi), U32(newPpi)};
  if (newPpi && newPpi->Guid) call.detail = "guid " + GuidToString(*newPpi->Guid);
  return From(s).Serve(Service::ReInstallPpi, std::move(call),
                       [&](ServiceCall&) { return From(s).ReInstallPpi(oldPpi, newPpi); });
}

EFI_STATUS EFIAPI PeiCore::ThunkLocatePpi(const EFI_PEI_SERVICES** s, const EFI_GUID* guid, UINTN instance,
                                          EFI_PEI_PPI_DESCRIPTOR** descriptor, VOID** ppi) {
  ServiceCall call;
  call.args = {U32(guid), instance, U32(descriptor), U32(ppi)};
  if (guid) call.detail = "guid " + GuidToString(*guid);
  // Services with outputs pass two functions: the first does the work, the second stores an
  // injected value and skips outputs that are null.
  return From(s).Serve(
      Service::LocatePpi, std::move(call),
      [&](ServiceCall&) {
        // A module must pass ppi, although LocatePpi itself accepts null there for callers inside
        // the core.
        if (guid == nullptr || ppi == nullptr) return EFI_INVALID_PARAMETER;
        return From(s).LocatePpi(*guid, instance, descriptor, ppi);
      },
      [&](uint32_t value) {
        // Both outputs receive the same injected value.
        if (descriptor) *descriptor = PointerOf<EFI_PEI_PPI_DESCRIPTOR>(value);
        if (ppi) *ppi = PointerOf<VOID>(value);
      });
}

EFI_STATUS EFIAPI PeiCore::ThunkNotifyPpi(const EFI_PEI_SERVICES** s, const EFI_PEI_NOTIFY_DESCRIPTOR* list) {
  ServiceCall call;
  call.args = {U32(list)};
  if (list && list->Guid) call.detail = "guid " + GuidToString(*list->Guid);
  return From(s).Serve(Service::NotifyPpi, std::move(call), [&](ServiceCall&) { return From(s).NotifyPpi(list); });
}

EFI_STATUS EFIAPI PeiCore::ThunkGetBootMode(const EFI_PEI_SERVICES** s, EFI_BOOT_MODE* mode) {
  ServiceCall call;
  call.args = {U32(mode)};
  return From(s).Serve(
      Service::GetBootMode, std::move(call),
      [&](ServiceCall& logged) {
        if (mode == nullptr) return EFI_INVALID_PARAMETER;
        *mode = From(s).bootMode_;
        char text[24];
        std::snprintf(text, sizeof text, "mode 0x%02X", *mode);
        // The mode is known only after the work, so the detail is added to the entry already
        // logged. An injected answer leaves it empty.
        logged.detail = text;
        return EFI_SUCCESS;
      },
      [&](uint32_t value) {
        if (mode) *mode = value;
      });
}

EFI_STATUS EFIAPI PeiCore::ThunkSetBootMode(const EFI_PEI_SERVICES** s, EFI_BOOT_MODE mode) {
  ServiceCall call;
  call.args = {mode};
  return From(s).Serve(Service::SetBootMode, std::move(call), [&](ServiceCall&) {
    // Runs as the work, so an injected error leaves the old boot mode in force.
    From(s).bootMode_ = mode;
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI PeiCore::ThunkGetHobList(const EFI_PEI_SERVICES** s, VOID** list) {
  ServiceCall call;
  call.args = {U32(list)};
  return From(s).Serve(
      Service::GetHobList, std::move(call),
      [&](ServiceCall&) {
        // On success the module gets the start of the live list, which is the handoff HOB, and not
        // a copy.
        if (list == nullptr) return EFI_INVALID_PARAMETER;
        *list = From(s).hobs_;
        return EFI_SUCCESS;
      },
      [&](uint32_t value) {
        if (list) *list = PointerOf<VOID>(value);
      });
}

EFI_STATUS EFIAPI PeiCore::ThunkCreateHob(const EFI_PEI_SERVICES** s, UINT16 type, UINT16 length, VOID** hob) {
  ServiceCall call;
  call.args = {type, length, U32(hob)};
  // Shows the length as requested, before it is rounded up to a multiple of 8.
  call.detail = "type " + std::to_string(type) + " length " + std::to_string(length);
  return From(s).Serve(
      Service::CreateHob, std::move(call),
      [&](ServiceCall&) {
        if (hob == nullptr) return EFI_INVALID_PARAMETER;
        return From(s).DoCreateHob(type, length, hob);
      },
      [&](uint32_t value) {
        if (hob) *hob = PointerOf<VOID>(value);
      });
}

EFI_STATUS EFIAPI PeiCore::ThunkAllocatePool(const EFI_PEI_SERVICES** s, UINTN size, VOID** buffer) {
  ServiceCall call;
  call.args = {size, U32(buffer)};
  call.detail = "size " + std::to_string(size);
  return From(s).Serve(
      Service::AllocatePool, std::move(call),
      [&](ServiceCall&) {
        if (buffer == nullptr) return EFI_INVALID_PARAMETER;
        return From(s).DoAllocatePool(size, buffer);
      },
      [&](uint32_t value) {
        if (buffer) *buffer = PointerOf<VOID>(value);
      });
}

EFI_STATUS EFIAPI PeiCore::ThunkGetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* self, const CHAR16* name,
                                            const EFI_GUID* guid, UINT32* attributes, UINTN* size, VOID* data) {
  PeiCore& core = *reinterpret_cast<const VariablePpiBlock*>(self)->core;
  ServiceCall call;
  call.args = {U32(self), U32(name), U32(guid), U32(attributes), U32(size), U32(data)};
  // The size is logged as the caller passed it in, before the service writes the real one over it.
  call.detail = "\"" + Utf8(name) + "\"" + (guid ? " " + GuidToString(*guid) : "") +
                (size ? " size " + std::to_string(*size) : "");
  return core.Serve(
      Service::GetVariable, std::move(call),
      [&](ServiceCall&) { return core.DoGetVariable(name, guid, attributes, size, data); },
      [&](uint32_t value) {
        // The data first, as far as the size the caller passed in.
        if (data && size) {
          auto* bytes = static_cast<uint8_t*>(data);
          // Repeats the four bytes of the value, lowest first: 0x11223344 into 6 bytes gives 44 33
          // 22 11 44 33.
          for (UINTN i = 0; i < *size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * (i % 4)));
        }
        // Must follow the loop: with the injected value already in *size, the fill could run past
        // the caller's buffer.
        if (size) *size = value;
        if (attributes) *attributes = value;
      });
}

EFI_STATUS EFIAPI PeiCore::ThunkNextVariableName(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* self, UINTN*, CHAR16*,
                                                 EFI_GUID*) {
  PeiCore& core = *reinterpret_cast<const VariablePpiBlock*>(self)->core;
  // Handled like the unused table entries: logged and refused here, outside Serve and the fault
  // plan.
  ServiceCall call{Service::Unused, "NextVariableName", {U32(self)}, EFI_UNSUPPORTED, false, core.machine_.NowPs(), "must not be used", std::nullopt};
  core.log_.Add(std::move(call));
  return EFI_UNSUPPORTED;
}

}  // namespace sim
