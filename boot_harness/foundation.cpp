/*
 * Serves the PEI services that modules call and runs the volume's PEIMs one after another. Init
 * fills the service table, starts the HOB list and loads an IDT whose base has the services
 * pointer just below it; it has to come before CreateHob and the boot-mode services, since those
 * dereference the handoff pointer. DispatchAll then takes each PEIM through dependency check,
 * load, snapshot and entry. Calls coming back through the table work on shared file-level state:
 * arrays of borrowed PPI and notification descriptors, a queue of postponed notifications, and the
 * handoff HOB with its end marker.
 */
#include "foundation.h"

#include "format.h"
#include "memory_map.h"
#include "platform.h"
#include "stack_meter.h"
#include "x86.h"

extern "C" char harness_vector_stubs[];

namespace foundation {
namespace {

// PPIs and notifications are never removed, so everything registered during the boot counts
// against these two capacities. A list that does not fit is refused whole with kOutOfResources.
constexpr UINT32 kMaxPpis = 64;
constexpr UINT32 kMaxNotifies = 32;
constexpr UINT32 kMaxPending = 16;
constexpr UINT8 kFreshMemory = 0xAF;  // new HOBs and pool are not cleared; this shows it

// IDT: 256 interrupt gates of 8 bytes; the PEI Services pointer sits in the
// four bytes below the first gate.
constexpr UINT32 kVectorCount = 256;
constexpr UINT32 kVectorStubSize = 16;
constexpr UINT16 kCodeSelector = 0x08;
constexpr UINT8 kInterruptGate32 = 0x8E;

struct Gate {
  UINT16 OffsetLow;
  UINT16 Selector;
  UINT8 Zero;
  UINT8 Type;
  UINT16 OffsetHigh;
};
static_assert(sizeof(Gate) == 8);

// The padding puts the pointer at offset 4 and the gates at offset 8, so the gates stay 8-byte
// aligned with no gap between them and the pointer. Anything inserted between the two would break
// the "IDT base minus 4" lookup.
struct alignas(8) IdtWithServices {
  UINT32 Padding;
  const pi::PeiServices** ServicesPointer;
  Gate Gates[kVectorCount];
};
static_assert(__builtin_offsetof(IdtWithServices, Gates) - __builtin_offsetof(IdtWithServices, ServicesPointer) == 4);

IdtWithServices g_idt;
pi::PeiServices g_table;
const pi::PeiServices* g_table_pointer;

// Holds the callers' descriptor pointers, not copies, so a descriptor and its GUID must stay in
// place after the call. Slots are in installation order, which is what LocatePpi's instance
// numbers count.
const pi::PpiDescriptor* g_ppis[kMaxPpis];
UINT32 g_ppi_count;
const pi::NotifyDescriptor* g_notifies[kMaxNotifies];
UINT32 g_notify_count;
struct Pending {
  const pi::NotifyDescriptor* notify;
  void* ppi;
};
Pending g_pending[kMaxPending];
UINT32 g_pending_count;

pi::HandoffHob* g_handoff;
// Points at the end-of-list marker, the same address as g_handoff->EndOfHobList; ServeCreateHob
// has to move both together.
pi::HobHeader* g_end;

Module g_modules[kMaxModules];
UINT32 g_module_count;
UINT32 g_next_load = memory_map::kImageLoadBase;
UINT32 g_next_snapshot = memory_map::kSnapshotBase;

UINT32 g_unused_calls;
const char* g_first_unused;
bool g_trace;

// With tracing on, every service call is printed with its result.
UINT32 Traced(const char* service, UINT32 status, UINT32 a = 0, UINT32 b = 0) {
  // The wrappers pass the service's status as an argument, so the service has finished before this
  // prints. Lines from calls nested in a notification callback therefore appear ahead of the line
  // of the call that caused them.
  if (g_trace)
    fmt::Print("  svc %a(0x%X, 0x%X) -> %r at PM timer 0x%06X\n", service, a, b, status, platform::PmTimer());
  return status;
}

// ---- notifications --------------------------------------------------------

void Notify(const pi::PpiDescriptor* ppi, UINT32 notify_limit) {
  // notify_limit is a count taken before the loop. A callback may register further notifications
  // while it runs, and ServeNotifyPpi already calls those for PPIs in the database; reading the
  // live count here would call them twice.
  for (UINT32 n = 0; n < notify_limit; ++n) {
    const pi::NotifyDescriptor* notify = g_notifies[n];
    if (!pi::SameGuid(notify->Name, ppi->Name)) continue;
    if (notify->Flags & pi::kPpiFlagNotifyCallback) {
      notify->Notify(Services(), notify, ppi->Ppi);
    } else if (g_pending_count < kMaxPending) {
      // Dispatch notifications run when the current PEIM has returned.
      g_pending[g_pending_count++] = {notify, ppi->Ppi};
    }
  }
}

void RunPendingDispatchNotifications() {
  // The count is read again on each pass, so a notification queued by one that is running here is
  // served in the same sweep. Slots are reused only after the sweep, so kMaxPending covers the
  // whole chain and not just the first batch.
  for (UINT32 i = 0; i < g_pending_count; ++i) {
    g_pending[i].notify->Notify(Services(), g_pending[i].notify, g_pending[i].ppi);
  }
  g_pending_count = 0;
}

// ---- services -------------------------------------------------------------

UINT32 ServeInstallPpi(const pi::PeiServices**, const pi::PpiDescriptor* list) {
  if (!list) return pi::kInvalidParameter;
  const UINT32 first = g_ppi_count;
  // Walks until a descriptor carries the terminate flag, which the last one must have. With 62
  // PPIs present, a list of three fills slots 62 and 63, meets the full table at the third entry
  // and puts the count back to 62, with nothing announced yet.
  for (const pi::PpiDescriptor* d = list;; ++d) {
    if ((d->Flags & pi::kPpiFlagPpi) == 0 || !d->Name) {
      g_ppi_count = first;  // a list with a bad entry installs nothing
      return pi::kInvalidParameter;
    }
    if (g_ppi_count == kMaxPpis) {
      g_ppi_count = first;
      return pi::kOutOfResources;
    }
    g_ppis[g_ppi_count++] = d;
    if (d->Flags & pi::kPpiFlagTerminateList) break;
  }
  // Notifications start once the full list is recorded, so a callback can locate any PPI of the
  // same list. The two fixed bounds leave whatever a callback adds to the nested call that added
  // it.
  const UINT32 last = g_ppi_count;
  const UINT32 notify_limit = g_notify_count;
  for (UINT32 i = first; i < last; ++i) Notify(g_ppis[i], notify_limit);
  return pi::kSuccess;
}

UINT32 ServeReInstallPpi(const pi::PeiServices**, const pi::PpiDescriptor* old_ppi, const pi::PpiDescriptor* new_ppi) {
  if (!old_ppi || !new_ppi || (new_ppi->Flags & pi::kPpiFlagPpi) == 0) return pi::kInvalidParameter;
  // The old PPI is matched by descriptor address, not by GUID. Its replacement takes over the same
  // slot, so the order of the database does not change.
  for (UINT32 i = 0; i < g_ppi_count; ++i) {
    if (g_ppis[i] != old_ppi) continue;
    g_ppis[i] = new_ppi;
    Notify(new_ppi, g_notify_count);
    return pi::kSuccess;
  }
  return pi::kNotFound;
}

UINT32 ServeLocatePpi(const pi::PeiServices**, const pi::Guid* name, UINT32 instance, pi::PpiDescriptor** descriptor,
                      void** ppi) {
  if (!name) return pi::kInvalidParameter;
  for (UINT32 i = 0; i < g_ppi_count; ++i) {
    if (!pi::SameGuid(g_ppis[i]->Name, name)) continue;
    // Counts down over the matches: for instance 1 the first match lowers it to 0 and the second
    // is returned. Either output may be null, which DependenciesHold uses to ask for mere
    // presence, and on kNotFound both are left untouched.
    if (instance-- != 0) continue;
    if (descriptor) *descriptor = const_cast<pi::PpiDescriptor*>(g_ppis[i]);
    if (ppi) *ppi = g_ppis[i]->Ppi;
    return pi::kSuccess;
  }
  return pi::kNotFound;
}

UINT32 ServeNotifyPpi(const pi::PeiServices**, const pi::NotifyDescriptor* list) {
  if (!list) return pi::kInvalidParameter;
  // Same all-or-nothing scheme as in ServeInstallPpi: a bad or surplus entry puts the count back
  // to this value before a callback has run.
  const UINT32 first = g_notify_count;
  for (const pi::NotifyDescriptor* d = list;; ++d) {
    if ((d->Flags & (pi::kPpiFlagNotifyCallback | pi::kPpiFlagNotifyDispatch)) == 0 || !d->Name || !d->Notify) {
      g_notify_count = first;
      return pi::kInvalidParameter;
    }
    if (g_notify_count == kMaxNotifies) {
      g_notify_count = first;
      return pi::kOutOfResources;
    }
    g_notifies[g_notify_count++] = d;
    if (d->Flags & pi::kPpiFlagTerminateList) break;
  }
  // A callback registered for a PPI that is already installed runs at once.
  const UINT32 last = g_notify_count;
  // Fixed before the loop because a callback may install a PPI. That install already notifies the
  // entries just registered, so a live bound would call them a second time for the same PPI.
  const UINT32 ppi_limit = g_ppi_count;
  for (UINT32 n = first; n < last; ++n) {
    const pi::NotifyDescriptor* notify = g_notifies[n];
    if ((notify->Flags & pi::kPpiFlagNotifyCallback) == 0) continue;
    for (UINT32 i = 0; i < ppi_limit; ++i) {
      if (pi::SameGuid(g_ppis[i]->Name, notify->Name)) notify->Notify(Services(), notify, g_ppis[i]->Ppi);
    }
  }
  return pi::kSuccess;
}

UINT32 ServeGetBootMode(const pi::PeiServices**, UINT32* mode) {
  if (!mode) return pi::kInvalidParameter;
  *mode = g_handoff->BootMode;
  return pi::kSuccess;
}

UINT32 SetBootMode(const pi::PeiServices**, UINT32 mode) {
  g_handoff->BootMode = mode;
  return pi::kSuccess;
}

UINT32 ServeGetHobList(const pi::PeiServices**, void** list) {
  if (!list) return pi::kInvalidParameter;
  *list = g_handoff;
  return pi::kSuccess;
}

UINT32 ServeCreateHob(const pi::PeiServices**, UINT32 type_slot, UINT32 length_slot, void** hob) {
  // Both values arrive in 32-bit argument slots but are 16-bit quantities; the casts discard the
  // upper halves.
  const UINT16 type = static_cast<UINT16>(type_slot);
  const UINT16 length = static_cast<UINT16>(length_slot);
  if (!hob || length < sizeof(pi::HobHeader)) return pi::kInvalidParameter;
  // HOB lengths are multiples of 8: 124 becomes (124 + 7) & ~7 = 128. Lengths from 0xFFF9 up would
  // round to 0x10000, which the 16-bit Length field cannot hold, so they are refused, as is a
  // request that leaves no room for the new end marker.
  const UINT32 rounded = (static_cast<UINT32>(length) + 7u) & ~7u;
  const UINT32 at = reinterpret_cast<UINT32>(g_end);
  if (rounded > 0xFFF8 || at + rounded + sizeof(pi::HobHeader) > static_cast<UINT32>(g_handoff->FreeMemoryTop)) {
    return pi::kOutOfResources;
  }
  // The new HOB starts where the end marker was and overwrites it. A fresh marker then goes behind
  // the HOB and the handoff fields follow it, so that a walk by Length from the handoff HOB ends
  // at a marker again.
  __builtin_memset(reinterpret_cast<void*>(at), kFreshMemory, rounded);
  pi::HobHeader* header = reinterpret_cast<pi::HobHeader*>(at);
  header->Type = type;
  header->Length = static_cast<UINT16>(rounded);
  header->Reserved = 0;
  g_end = reinterpret_cast<pi::HobHeader*>(at + rounded);
  *g_end = {pi::kHobEndOfList, sizeof(pi::HobHeader), 0};
  g_handoff->EndOfHobList = reinterpret_cast<UINT32>(g_end);
  g_handoff->FreeMemoryBottom = reinterpret_cast<UINT32>(g_end) + sizeof(pi::HobHeader);
  *hob = header;
  return pi::kSuccess;
}

UINT32 ServeAllocatePool(const pi::PeiServices** services, UINT32 size, void** buffer) {
  if (!buffer) return pi::kInvalidParameter;
  // Leaves room for the 8-byte header in a 16-bit length: 0xFFF0 + 8 = 0xFFF8, the largest HOB.
  // Without this test the cast below would cut a larger size and reserve too little.
  if (size > 0xFFF8 - sizeof(pi::HobHeader)) return pi::kOutOfResources;
  void* hob = nullptr;
  // A pool buffer is the body of a memory-pool HOB, so it appears in the HOB list and holds
  // kFreshMemory bytes until the caller writes to it.
  const UINT32 status =
      ServeCreateHob(services, pi::kHobMemoryPool, static_cast<UINT16>(size + sizeof(pi::HobHeader)), &hob);
  if (pi::IsError(status)) return status;
  *buffer = static_cast<UINT8*>(hob) + sizeof(pi::HobHeader);
  return pi::kSuccess;
}

UINT32 InstallPpi(const pi::PeiServices** s, const pi::PpiDescriptor* list) {
  return Traced("InstallPpi", ServeInstallPpi(s, list), reinterpret_cast<UINT32>(list), list ? list->Flags : 0);
}

UINT32 ReInstallPpi(const pi::PeiServices** s, const pi::PpiDescriptor* old_ppi, const pi::PpiDescriptor* new_ppi) {
  return Traced("ReInstallPpi", ServeReInstallPpi(s, old_ppi, new_ppi), reinterpret_cast<UINT32>(old_ppi),
                reinterpret_cast<UINT32>(new_ppi));
}

UINT32 LocatePpi(const pi::PeiServices** s, const pi::Guid* name, UINT32 instance, pi::PpiDescriptor** descriptor,
                 void** ppi) {
  return Traced("LocatePpi", ServeLocatePpi(s, name, instance, descriptor, ppi), name ? name->Data1 : 0, instance);
}

UINT32 NotifyPpi(const pi::PeiServices** s, const pi::NotifyDescriptor* list) {
  return Traced("NotifyPpi", ServeNotifyPpi(s, list), reinterpret_cast<UINT32>(list), list ? list->Flags : 0);
}

UINT32 GetBootMode(const pi::PeiServices** s, UINT32* mode) {
  return Traced("GetBootMode", ServeGetBootMode(s, mode), reinterpret_cast<UINT32>(mode), 0);
}

UINT32 GetHobList(const pi::PeiServices** s, void** list) {
  return Traced("GetHobList", ServeGetHobList(s, list), reinterpret_cast<UINT32>(list), 0);
}

UINT32 CreateHob(const pi::PeiServices** s, UINT32 type_slot, UINT32 length_slot, void** hob) {
  return Traced("CreateHob", ServeCreateHob(s, type_slot, length_slot, hob), type_slot, length_slot);
}

UINT32 AllocatePool(const pi::PeiServices** s, UINT32 size, void** buffer) {
  return Traced("AllocatePool", ServeAllocatePool(s, size, buffer), size, 0);
}

// The position of a name is the N of its Unused<N> stub, so this order and the assignments in
// BuildTable must change together; index 5, for example, is CopyMem in both.
constexpr const char* kUnusedNames[pi::kUnusedServiceCount] = {
    "FfsFindNextVolume", "FfsFindNextFile",  "FfsFindSectionData", "InstallPeiMemory", "AllocatePages",
    "CopyMem",           "SetMem",           "ReportStatusCode",   "ResetSystem",      "FfsFindFileByName",
    "FfsGetFileInfo",    "FfsGetVolumeInfo", "RegisterForShadow",  "FindSectionData3", "FfsGetFileInfo2",
    "ResetSystem2",      "FreePages"};

// One stub per service the modules must not use: it counts the call, keeps
// the name of the first one and answers EFI_UNSUPPORTED.
template <int N>
UINT32 Unused() {
  if (g_unused_calls++ == 0) g_first_unused = kUnusedNames[N];
  return pi::kUnsupported;
}

void BuildTable() {
  g_table = {};
  g_table.Signature = pi::kPeiServicesSignature;
  g_table.Revision = pi::kPeiServicesRevision;
  g_table.HeaderSize = sizeof(pi::PeiServices);
  g_table.InstallPpi = InstallPpi;
  g_table.ReInstallPpi = ReInstallPpi;
  g_table.LocatePpi = LocatePpi;
  g_table.NotifyPpi = NotifyPpi;
  g_table.GetBootMode = GetBootMode;
  g_table.SetBootMode = SetBootMode;
  g_table.GetHobList = GetHobList;
  g_table.CreateHob = CreateHob;
  g_table.FfsFindNextVolume = Unused<0>;
  g_table.FfsFindNextFile = Unused<1>;
  g_table.FfsFindSectionData = Unused<2>;
  g_table.InstallPeiMemory = Unused<3>;
  g_table.AllocatePages = Unused<4>;
  g_table.AllocatePool = AllocatePool;
  g_table.CopyMem = Unused<5>;
  g_table.SetMem = Unused<6>;
  g_table.ReportStatusCode = Unused<7>;
  g_table.ResetSystem = Unused<8>;
  // These two members are interface pointers rather than functions, so a counting stub does not
  // fit them; they stay null.
  g_table.CpuIo = nullptr;
  g_table.PciCfg = nullptr;
  g_table.FfsFindFileByName = Unused<9>;
  g_table.FfsGetFileInfo = Unused<10>;
  g_table.FfsGetVolumeInfo = Unused<11>;
  g_table.RegisterForShadow = Unused<12>;
  g_table.FindSectionData3 = Unused<13>;
  g_table.FfsGetFileInfo2 = Unused<14>;
  g_table.ResetSystem2 = Unused<15>;
  g_table.FreePages = Unused<16>;
  g_table_pointer = &g_table;
}

void BuildHobList(UINT32 boot_mode) {
  // The handoff HOB sits at the base of PEI memory because GetHobList hands out its address as the
  // start of the list. The end marker follows it directly, so the first HOB created begins right
  // behind the handoff HOB.
  g_handoff = reinterpret_cast<pi::HandoffHob*>(memory_map::kPeiMemoryBase);
  g_handoff->Header = {pi::kHobHandoff, sizeof(pi::HandoffHob), 0};
  g_handoff->Version = pi::kHandoffVersion;
  g_handoff->BootMode = boot_mode;
  g_handoff->MemoryBottom = memory_map::kPeiMemoryBase;
  g_handoff->MemoryTop = memory_map::kPeiMemoryBase + memory_map::kPeiMemorySize;
  g_handoff->FreeMemoryTop = g_handoff->MemoryTop;
  g_end = reinterpret_cast<pi::HobHeader*>(memory_map::kPeiMemoryBase + sizeof(pi::HandoffHob));
  *g_end = {pi::kHobEndOfList, sizeof(pi::HobHeader), 0};
  g_handoff->EndOfHobList = reinterpret_cast<UINT32>(g_end);
  g_handoff->FreeMemoryBottom = reinterpret_cast<UINT32>(g_end) + sizeof(pi::HobHeader);
}

void BuildIdt() {
  for (UINT32 v = 0; v < kVectorCount; ++v) {
    // Stubs lie at a fixed stride: vector 14 enters at harness_vector_stubs + 14 * 16, which is
    // 224 bytes in. A stub of another size would shift the ones after it away from their gates.
    // The gate stores the address as two 16-bit halves.
    const UINT32 stub = reinterpret_cast<UINT32>(harness_vector_stubs) + v * kVectorStubSize;
    g_idt.Gates[v] = {static_cast<UINT16>(stub), kCodeSelector, 0, kInterruptGate32, static_cast<UINT16>(stub >> 16)};
  }
  // Filled in before the IDT is loaded, so the pointer below the base is valid as soon as the base
  // is in use. The IDTR limit is the offset of the last byte, 256 * 8 - 1 = 2047.
  g_idt.ServicesPointer = &g_table_pointer;
  const x86::DescriptorRegister idtr = {sizeof(g_idt.Gates) - 1, reinterpret_cast<UINT32>(g_idt.Gates)};
  x86::LoadIdt(idtr);
}

// ---- dispatch -------------------------------------------------------------

// Dependency expressions: TRUE, FALSE, END and, on a small stack, PUSH of a
// PPI GUID with AND, OR and NOT. Anything else (BEFORE, AFTER, SOR) is not
// served by this foundation and keeps the module from running.
bool DependenciesHold(const volume::File& file) {
  UINT32 data = 0;
  UINT32 size = 0;
  if (!volume::FindSection(file, volume::kSectionPeiDepex, &data, &size)) return true;
  bool stack[8];
  // Operators follow their operands. PUSH A, PUSH B, AND, END with just A installed stacks true
  // and false, AND folds them into one false, and END answers false. END accepts exactly one
  // remaining value, so a malformed expression counts as not holding.
  UINT32 depth = 0;
  for (UINT32 at = data; at < data + size;) {
    const UINT8 op = *reinterpret_cast<const UINT8*>(at++);
    switch (op) {
      case 0x02:  // PUSH GUID
        // The opcode byte is already consumed, so all 16 GUID bytes must still fit before the end
        // of the section.
        if (depth == 8 || at + 16 > data + size) return false;
        stack[depth++] =
            !pi::IsError(LocatePpi(Services(), reinterpret_cast<const pi::Guid*>(at), 0, nullptr, nullptr));
        at += 16;
        break;
      case 0x03:  // AND
      case 0x04:  // OR
        if (depth < 2) return false;
        --depth;
        stack[depth - 1] = op == 0x03 ? (stack[depth - 1] && stack[depth]) : (stack[depth - 1] || stack[depth]);
        break;
      case 0x05:  // NOT
        if (depth < 1) return false;
        stack[depth - 1] = !stack[depth - 1];
        break;
      case 0x06:  // TRUE
      case 0x07:  // FALSE
        if (depth == 8) return false;
        stack[depth++] = op == 0x06;
        break;
      case 0x08:  // END
        return depth == 1 && stack[0];
      default:
        fmt::Print("dispatch: dependency opcode 0x%02X is not served\n", op);
        return false;
    }
  }
  // Reached when the section runs out without an END opcode.
  return false;
}

// A TE header carries no section alignment; a copy in RAM puts its RVA 0
// on a page, which satisfies any alignment an IA-32 image asks for.
constexpr UINT32 kTeLoadAlignment = 0x1000;

bool Load(Module& module, bool in_ram) {
  UINT32 data = 0;
  UINT32 size = 0;
  // An execute-in-place module is stored as a TE image; a PE32 section
  // serves as well.
  pe::Format format = pe::Format::kTe;
  if (!volume::FindSection(module.file, volume::kSectionTe, &data, &size)) {
    format = pe::Format::kPe32;
    if (!volume::FindSection(module.file, volume::kSectionPe32, &data, &size)) {
      fmt::Print("dispatch: %a has neither a TE nor a PE32 section\n", module.name);
      return false;
    }
  }
  pe::Image in_rom;
  if (!pe::Inspect(data, size, format, &in_rom)) return false;
  // base is where the image's place in the volume puts RVA 0, and image_base is the address its
  // absolute references were fixed for. They must agree to run without relocation; the test also
  // applies when a RAM copy is wanted.
  if (in_rom.image_base != in_rom.base) {
    fmt::Print("dispatch: %a has its RVA 0 at 0x%08X but was rebased for 0x%08X: it cannot run in place\n", module.name,
               in_rom.base, in_rom.image_base);
    return false;
  }
  module.image = in_rom;
  if (in_ram) {
    // The mask needs a power of two: with alignment 0x1000, a next address of 0x1234 gives base
    // 0x2000. base stands for RVA 0 while the stored bytes begin at first_rva, hence the sum in
    // the limit test.
    const UINT32 alignment = in_rom.section_alignment != 0 ? in_rom.section_alignment : kTeLoadAlignment;
    const UINT32 base = (g_next_load + alignment - 1) & ~(alignment - 1);
    if (base + in_rom.first_rva + in_rom.size > memory_map::kImageLoadLimit) return false;
    if (!pe::LoadInRam(in_rom, base, &module.image, &module.relocations)) return false;
    // Advances to the next page boundary, and only after a successful load, so a failed one claims
    // no space.
    g_next_load = (module.image.address + module.image.size + 0xFFF) & ~0xFFFu;
  }
  if (g_next_snapshot + module.image.size > memory_map::kSnapshotLimit) return false;
  // Copied after relocation and before the entry runs, so a later comparison shows what happened
  // since the module started and not the loader's own changes.
  module.snapshot = g_next_snapshot;
  __builtin_memcpy(reinterpret_cast<void*>(module.snapshot), reinterpret_cast<const void*>(module.image.address),
                   module.image.size);
  g_next_snapshot = (g_next_snapshot + module.image.size + 0xFFF) & ~0xFFFu;
  return true;
}

}  // namespace

const pi::PeiServices** Services() { return &g_table_pointer; }

void Init(UINT32 boot_mode) {
  BuildTable();
  BuildHobList(boot_mode);
  BuildIdt();
}

void SetTrace(bool on) { g_trace = on; }

UINT32 UnusedServiceCalls(const char** first) {
  *first = g_first_unused;
  return g_unused_calls;
}

UINT32 HobBytesUsed() {
  return reinterpret_cast<UINT32>(g_end) + sizeof(pi::HobHeader) - reinterpret_cast<UINT32>(g_handoff);
}

bool DispatchAll(const volume::Volume& volume, bool in_ram, void (*after)(const Module& module)) {
  volume::FileWalker walker(volume);
  volume::File file;
  while (walker.Next(&file)) {
    if (file.type != volume::kFileTypePeim) continue;
    if (g_module_count == kMaxModules) {
      fmt::Print("dispatch: more than %u PEIMs\n", kMaxModules);
      return false;
    }
    // The slot is counted only after Load succeeds, so Modules never reports one that was not
    // loaded. Until then a failing PEIM just leaves unused data in it.
    Module& module = g_modules[g_module_count];
    module.file = file;
    volume::FileName(file, module.name, sizeof(module.name));
    // There is no second pass over the volume: an unmet dependency ends the dispatch. A PEIM must
    // therefore come after those that install the PPIs it needs.
    if (!DependenciesHold(file)) {
      fmt::Print("dispatch: %a: its dependencies do not hold\n", module.name);
      return false;
    }
    if (!Load(module, in_ram)) return false;
    ++g_module_count;
    fmt::Print("dispatch: %a {%g} from %a: %a image 0x%08X, %u bytes, entry 0x%08X", module.name, file.name,
               in_ram ? "RAM" : "ROM", pe::FormatName(module.image.format), module.image.address, module.image.size,
               module.image.entry);
    if (in_ram) fmt::Print(", %u relocations applied", module.relocations);
    fmt::Print("\n");
    // Painting comes right before the entry and the scan right after it, so the depth excludes the
    // postponed notifications. An error status from the entry does not stop the loop; it is stored
    // for the callback to judge.
    const UINT32 top = stack_meter::Paint();
    module.entry_status =
        reinterpret_cast<pi::PeimEntry>(module.image.entry)(reinterpret_cast<const void*>(file.address), Services());
    module.stack_depth = stack_meter::DepthSince(top);
    // Runs before the callback, which thus sees the effects of the PEIM's dispatch notifications
    // too.
    RunPendingDispatchNotifications();
    fmt::Print("dispatch: %a returned %r\n", module.name, module.entry_status);
    after(module);
  }
  // The walk ends both at the last file and on damage; failed() tells the two apart.
  return !walker.failed();
}

const Module* Modules(UINT32* count) {
  *count = g_module_count;
  return g_modules;
}

}  // namespace foundation

namespace pi {

bool SameGuid(const Guid* a, const Guid* b) {
  // Copies the bytes instead of reading through the pointers because a GUID in a dependency
  // expression follows a one-byte opcode and may be unaligned. Neither pointer may be null.
  UINT32 x[4];
  UINT32 y[4];
  __builtin_memcpy(x, a, 16);
  __builtin_memcpy(y, b, 16);
  return x[0] == y[0] && x[1] == y[1] && x[2] == y[2] && x[3] == y[3];
}

}  // namespace pi
