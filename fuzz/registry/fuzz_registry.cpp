// The status-code handler registry under arbitrary sequences of Register,
// Unregister and reports, some made from inside callbacks, with CreateHob
// and GetHobList failing at chosen calls and registry HOBs left in the HOB
// list before the router starts.
//
// A small model of the registry written here (HOBs of a count and 64
// slots, in HOB-list order) predicts every status, every callback call of
// every report in order, and the registry HOBs' counts and slots after
// each operation; the module runs on the simulated PEI Foundation.
//
// Input layout (fuzz/registry/corpus holds examples):
//   0        CreateHob faults: bits 1-0 how many (then 2 bytes each: call
//            number 1-8, bit 0 of the second: a warning instead of an error)
//   next     GetHobList faults: bits 1-0 how many (1 byte each: call 1-32)
//   next     HOBs already in the list: bits 1-0 how many, then per HOB a
//            kind byte (0 registry, 1 registry name on a HOB of another
//            type, 2 registry name on a short GUID HOB), a count byte
//            (0-64) and one byte per slot below the count (bit 7 clear:
//            free; else callback (byte & 0x7F) % 150); slots at and above
//            the count hold addresses of callbacks too, never in use
//   16 bytes actions of callbacks, taken in turn by every callback call:
//            bits 2-0: 0-3 nothing, 4 register, 5 unregister, 6 unregister
//            itself, 7 report; bits 7-3: the callback acted upon (0-31)
//   rest     operations, 2 bytes each: kind (0-1 register, 2-3
//            unregister, 4 register null, 5 unregister null, 6-7 report)
//            and the callback ((byte) % 150)
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "fuzz/common/fuzz_input.h"
#include "fuzz/common/heap_check.h"
#include "sim/machine.h"
#include "sim/pei_core.h"
#include "status_router/router_entry.h"

namespace {

constexpr const char* kTarget = "fuzz_registry";
constexpr unsigned kCallbacks = 150;
constexpr unsigned kSlots = 64;
constexpr uint16_t kRegistryLength = 284;
constexpr size_t kMaxOperations = 300;
constexpr unsigned kMaxNestedReports = 4;
constexpr unsigned kMaxDepth = 3;
constexpr EFI_STATUS_CODE_TYPE kCodeType = 0x00000001;  // a progress code

constexpr EFI_GUID kRegistryName = {0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}};

// ---- One report's calls, as seen and as predicted ------------------------

struct Call {
  unsigned callback;
  uint32_t report;  // serial number of the report, passed as its Value
  bool operator==(const Call&) const = default;
};

struct Action {
  uint8_t what;  // bits 2-0 of the action byte
  unsigned target;  // callback acted upon
};

// Shared by both sides: the actions table, consumed in call order.
std::array<Action, 16> gActions{};

// ---- The model -----------------------------------------------------------

class Model {
 public:
  struct Hob {
    uint32_t count = 0;
    std::array<int, kSlots> slots{};  // callback index, -1 free
  };

  std::vector<Hob> hobs;
  std::set<unsigned> failingCreateHob;  // call numbers that fail
  std::set<unsigned> failingGetHobList;
  unsigned createHobCalls = 0;
  unsigned getHobListCalls = 0;
  std::vector<Call> calls;

  bool CreateHob() { return failingCreateHob.count(++createHobCalls) == 0; }
  bool GetHobList() { return failingGetHobList.count(++getHobListCalls) == 0; }

  EFI_STATUS Register(std::optional<unsigned> callback) {
    if (!callback) return EFI_INVALID_PARAMETER;
    if (!GetHobList()) return EFI_OUT_OF_RESOURCES;  // no list: nothing can be ruled out
    // A duplicate anywhere below a count refuses, before anything else.
    for (const Hob& h : hobs) {
      for (uint32_t i = 0; i < h.count; ++i) {
        if (h.slots[i] == static_cast<int>(*callback)) return EFI_ALREADY_STARTED;
      }
    }
    // The first HOB with room: a growing HOB offers its next index, a full
    // one its lowest free slot.
    for (Hob& h : hobs) {
      if (h.count < kSlots) {
        h.slots[h.count++] = static_cast<int>(*callback);
        return EFI_SUCCESS;
      }
      for (uint32_t i = 0; i < kSlots; ++i) {
        if (h.slots[i] < 0) {
          h.slots[i] = static_cast<int>(*callback);
          return EFI_SUCCESS;
        }
      }
    }
    if (!CreateHob()) return EFI_OUT_OF_RESOURCES;
    Hob fresh;
    fresh.count = 1;
    fresh.slots[0] = static_cast<int>(*callback);
    hobs.push_back(fresh);
    return EFI_SUCCESS;
  }

  EFI_STATUS Unregister(std::optional<unsigned> callback) {
    if (!callback) return EFI_INVALID_PARAMETER;
    if (!GetHobList()) return EFI_NOT_FOUND;
    for (Hob& h : hobs) {
      for (uint32_t i = 0; i < h.count; ++i) {
        if (h.slots[i] == static_cast<int>(*callback)) {
          h.slots[i] = -1;
          return EFI_SUCCESS;
        }
      }
    }
    return EFI_NOT_FOUND;
  }

  // Every slot is read when its turn comes: the HOB count and each HOB's
  // count are looked at afresh after every call.
  void Report(uint32_t serial, unsigned depth, unsigned& callNumber, unsigned& nested, uint32_t& nextSerial) {
    if (!GetHobList()) return;
    for (size_t h = 0; h < hobs.size(); ++h) {
      for (uint32_t i = 0; i < hobs[h].count; ++i) {
        const int callback = hobs[h].slots[i];
        if (callback < 0) continue;
        calls.push_back({static_cast<unsigned>(callback), serial});
        const Action a = gActions[callNumber++ % gActions.size()];
        Act(a, static_cast<unsigned>(callback), depth, callNumber, nested, nextSerial);
      }
    }
  }

  void Act(const Action& a, unsigned self, unsigned depth, unsigned& callNumber, unsigned& nested,
           uint32_t& nextSerial) {
    switch (a.what) {
      case 4: Register(a.target); break;
      case 5: Unregister(a.target); break;
      case 6: Unregister(self); break;
      case 7:
        if (depth < kMaxDepth && nested < kMaxNestedReports) {
          ++nested;
          Report(nextSerial++, depth + 1, callNumber, nested, nextSerial);
        }
        break;
      default: break;
    }
  }
};

// ---- The real side -------------------------------------------------------

struct Real {
  std::vector<Call> calls;
  const EFI_PEI_RSC_HANDLER_PPI* handler = nullptr;
  const EFI_PEI_PROGRESS_CODE_PPI* statusCode = nullptr;
  const EFI_PEI_SERVICES** services = nullptr;
  unsigned callNumber = 0;
  unsigned nested = 0;
  uint32_t nextSerial = 0;
  std::vector<unsigned> depthStack;  // depth of the report being dispatched
};
Real* gReal = nullptr;

EFI_PEI_RSC_HANDLER_CALLBACK CallbackAt(unsigned index);

void Invoked(unsigned self, EFI_STATUS_CODE_VALUE value) {
  Real& r = *gReal;
  r.calls.push_back({self, value});
  const Action a = gActions[r.callNumber++ % gActions.size()];
  const unsigned depth = r.depthStack.back();
  switch (a.what) {
    case 4: r.handler->Register(CallbackAt(a.target)); break;
    case 5: r.handler->Unregister(CallbackAt(a.target)); break;
    case 6: r.handler->Unregister(CallbackAt(self)); break;
    case 7:
      if (depth < kMaxDepth && r.nested < kMaxNestedReports) {
        ++r.nested;
        r.depthStack.push_back(depth + 1);
        r.statusCode->ReportStatusCode(r.services, kCodeType, r.nextSerial++, 0, nullptr,
                                       nullptr);
        r.depthStack.pop_back();
      }
      break;
    default: break;
  }
}

template <unsigned K>
EFI_STATUS EFIAPI Callback(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE value, UINT32,
                           const EFI_GUID*, const EFI_STATUS_CODE_DATA*) {
  Invoked(K, value);
  return K % 3 == 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;  // results are not used
}

template <unsigned... K>
constexpr std::array<EFI_PEI_RSC_HANDLER_CALLBACK, sizeof...(K)> MakeCallbacks(std::integer_sequence<unsigned, K...>) {
  return {Callback<K>...};
}
constexpr std::array<EFI_PEI_RSC_HANDLER_CALLBACK, kCallbacks> kCallbackTable =
    MakeCallbacks(std::make_integer_sequence<unsigned, kCallbacks>{});

EFI_PEI_RSC_HANDLER_CALLBACK CallbackAt(unsigned index) { return kCallbackTable[index]; }

std::string Calls(const std::vector<Call>& calls) {
  std::string out;
  for (const Call& c : calls) out += fuzz::Text(" %u@%u", c.callback, c.report);
  return out;
}

// The registry HOBs of the real HOB list, in order, as the model sees them.
void CompareRegistry(sim::PeiCore& core, const Model& model, size_t operation) {
  std::vector<uint8_t*> registries;
  for (const EFI_HOB_GENERIC_HEADER* h : core.Hobs()) {
    if (h->HobType != EFI_HOB_TYPE_GUID_EXTENSION || h->HobLength < kRegistryLength) continue;
    auto* bytes = reinterpret_cast<uint8_t*>(const_cast<EFI_HOB_GENERIC_HEADER*>(h));
    if (std::memcmp(bytes + 8, &kRegistryName, 16) == 0) registries.push_back(bytes);
  }
  if (registries.size() != model.hobs.size()) {
    fuzz::Broken(kTarget, fuzz::Text("after operation %zu: %zu registry HOBs, the model has %zu", operation,
                                     registries.size(), model.hobs.size()));
  }
  for (size_t h = 0; h < registries.size(); ++h) {
    uint32_t count;
    std::memcpy(&count, registries[h] + 24, 4);
    if (count != model.hobs[h].count) {
      fuzz::Broken(kTarget, fuzz::Text("after operation %zu: HOB %zu has Count %u, the model %u", operation, h,
                                       count, model.hobs[h].count));
    }
    for (uint32_t i = 0; i < count; ++i) {
      EFI_PEI_RSC_HANDLER_CALLBACK slot;
      std::memcpy(&slot, registries[h] + 28 + 4 * i, 4);
      const int want = model.hobs[h].slots[i];
      if (slot != (want < 0 ? nullptr : CallbackAt(static_cast<unsigned>(want)))) {
        fuzz::Broken(kTarget, fuzz::Text("after operation %zu: HOB %zu slot %u differs from the model", operation,
                                         h, i));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::HeapCheck heap(kTarget);
  fuzz::Input in(data, size);
  Model model;

  sim::Machine machine;
  sim::PeiCore core(machine);

  // The first rule for a call number decides that call.
  const unsigned createFaults = in.U8() & 3;
  std::set<unsigned> ruled;
  for (unsigned f = 0; f < createFaults; ++f) {
    const unsigned nth = 1 + in.Below(8);
    const bool warning = in.Bit();
    core.faults().Fail(sim::Service::CreateHob, nth, warning ? EFI_STATUS{0x4} : EFI_OUT_OF_RESOURCES);
    if (!warning && ruled.insert(nth).second) model.failingCreateHob.insert(nth);
    ruled.insert(nth);
  }
  const unsigned listFaults = in.U8() & 3;
  for (unsigned f = 0; f < listFaults; ++f) {
    const unsigned nth = 1 + in.Below(32);
    core.faults().Fail(sim::Service::GetHobList, nth, EFI_DEVICE_ERROR);
    model.failingGetHobList.insert(nth);
  }

  // Registry HOBs (and look-alikes) from before the router started.
  const unsigned earlier = in.U8() & 3;
  for (unsigned e = 0; e < earlier; ++e) {
    const uint8_t kind = in.U8() % 3;
    const uint32_t count = in.Below(kSlots + 1);
    const uint16_t type = kind == 1 ? EFI_HOB_TYPE_RESOURCE_DESCRIPTOR : EFI_HOB_TYPE_GUID_EXTENSION;
    const uint16_t length = kind == 2 ? 96 : kRegistryLength;
    uint8_t* hob = core.AppendHob(type, length);
    if (hob == nullptr) fuzz::Broken(kTarget, "set-up: no room for an earlier HOB");
    std::memcpy(hob + 8, &kRegistryName, 16);
    Model::Hob h;
    h.count = count;
    const uint32_t room = (length - 28) / 4;
    for (uint32_t i = 0; i < room; ++i) {
      const uint8_t b = i < count ? in.U8() : static_cast<uint8_t>(0x80 | (i * 37));
      const bool used = (b & 0x80) != 0;
      const unsigned callback = (b & 0x7F) % kCallbacks;
      const EFI_PEI_RSC_HANDLER_CALLBACK value = used ? CallbackAt(callback) : nullptr;
      std::memcpy(hob + 28 + 4 * i, &value, 4);
      if (i < kSlots) h.slots[i] = used && i < count ? static_cast<int>(callback) : -1;
    }
    std::memcpy(hob + 24, &count, 4);
    if (kind == 0) model.hobs.push_back(h);
  }
  for (Action& a : gActions) {
    const uint8_t b = in.U8();
    a = {static_cast<uint8_t>(b & 7), static_cast<unsigned>(b >> 3) % kCallbacks};
  }

  // The router starts: its first registry HOB, unless CreateHob refuses.
  core.RunPeim(RscRouterPeiEntry);
  if (model.CreateHob()) model.hobs.push_back(Model::Hob{});

  Real real;
  gReal = &real;
  real.handler = static_cast<const EFI_PEI_RSC_HANDLER_PPI*>(core.FindPpi(kRscHandlerPpiGuid));
  real.statusCode = static_cast<const EFI_PEI_PROGRESS_CODE_PPI*>(core.FindPpi(kPeiStatusCodePpiGuid));
  real.services = core.Services();
  if (real.handler == nullptr || real.statusCode == nullptr) fuzz::Broken(kTarget, "set-up: PPIs not published");
  CompareRegistry(core, model, 0);

  for (size_t op = 1; op <= kMaxOperations && !in.Empty(); ++op) {
    const uint8_t kind = in.U8() % 8;
    const unsigned callback = in.U8() % kCallbacks;
    EFI_STATUS got = EFI_SUCCESS, want = EFI_SUCCESS;
    switch (kind) {
      case 0:
      case 1:
        got = real.handler->Register(CallbackAt(callback));
        want = model.Register(callback);
        break;
      case 2:
      case 3:
        got = real.handler->Unregister(CallbackAt(callback));
        want = model.Unregister(callback);
        break;
      case 4:
        got = real.handler->Register(nullptr);
        want = model.Register(std::nullopt);
        break;
      case 5:
        got = real.handler->Unregister(nullptr);
        want = model.Unregister(std::nullopt);
        break;
      default: {
        const uint32_t serial = real.nextSerial;
        real.nextSerial = serial + 1;
        real.callNumber = 0;
        real.nested = 0;
        real.calls.clear();
        real.depthStack = {0};
        got = real.statusCode->ReportStatusCode(real.services, kCodeType, serial, 0, nullptr,
                                                nullptr);
        unsigned callNumber = 0, nested = 0;
        uint32_t nextSerial = serial + 1;
        model.calls.clear();
        model.Report(serial, 0, callNumber, nested, nextSerial);
        if (real.calls != model.calls) {
          fuzz::Broken(kTarget, fuzz::Text("operation %zu: report %u called", op, serial) + Calls(real.calls) +
                                    "; the model expects" + Calls(model.calls));
        }
        if (nextSerial != real.nextSerial) fuzz::Broken(kTarget, "nested reports differ from the model");
        break;
      }
    }
    if (got != want) {
      fuzz::Broken(kTarget, fuzz::Text("operation %zu (kind %u, callback %u): status 0x%X, the model 0x%X", op, kind,
                                       callback, got, want));
    }
    // Callbacks registered and unregistered inside a report are checked by
    // the state comparison: statuses inside callbacks are not returned.
    CompareRegistry(core, model, op);
  }
  if (core.faults().Calls(sim::Service::CreateHob) != model.createHobCalls ||
      core.faults().Calls(sim::Service::GetHobList) != model.getHobListCalls) {
    fuzz::Broken(kTarget, fuzz::Text("service calls: CreateHob %u (model %u), GetHobList %u (model %u)",
                                     core.faults().Calls(sim::Service::CreateHob), model.createHobCalls,
                                     core.faults().Calls(sim::Service::GetHobList), model.getHobListCalls));
  }
  gReal = nullptr;
  return 0;
}
