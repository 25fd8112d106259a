// A board with only the PEI Foundation model and RscRouterPei entered as
// the PEI Foundation dispatches it: the native build's, or, built with
// PEI_ROUTER_ON_IMAGES, the shipped image on the image engine (every call
// into the router goes through CallModule, which runs it where it lies). Callbacks are registered through the
// located handler PPI and codes reported through the located status-code
// PPI; every callback call is recorded with its arguments and, for a debug
// record, a copy of the record as the callback saw it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "pi/status_code.h"
#include "sim/code_runner.h"
#include "sim/platform.h"
#if PEI_ROUTER_ON_IMAGES
#include <memory>

#include "sim/image/image_engine.h"
#endif
#include "status_router/router_entry.h"
#include "tests/status_router/var_arg_record.h"

namespace router {

inline uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Facts of the registry HOB as other phases read it, written out here.
inline constexpr EFI_GUID kRegistryName = {
    0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}};
constexpr size_t kRegistryRequest = 284;
constexpr size_t kCountOffset = 24;
constexpr size_t kSlotsOffset = 28;
constexpr uint32_t kSlots = 64;
// The byte the model fills new HOB memory with.
constexpr uint8_t kFill = 0xA5;
constexpr uint32_t kFillWord = 0xA5A5A5A5;

inline constexpr EFI_GUID kDebugType = {
    0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};

inline uint32_t Word(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
inline void PutWord(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

// One call of a registered callback.
struct Call {
  int id;
  const EFI_PEI_SERVICES** services;
  uint32_t type;
  uint32_t value;
  uint32_t instance;
  const EFI_GUID* callerId;
  const EFI_STATUS_CODE_DATA* data;
  std::vector<uint8_t> record;  // the 280 bytes of a standard debug record, as seen during the call
};

// What the callbacks record, and what they do while they run. Reset by
// every fixture, so nothing carries from one test to the next.
struct Recorder {
  static inline std::vector<Call> calls;
  static inline std::function<void(int id)> during;  // runs inside the callback
  static inline EFI_STATUS result = EFI_SUCCESS;
  static void Reset() {
    calls.clear();
    during = nullptr;
    result = EFI_SUCCESS;
  }
};

template <int Id>
EFI_STATUS EFIAPI Callback(const EFI_PEI_SERVICES** services, EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                           UINT32 instance, const EFI_GUID* callerId, const EFI_STATUS_CODE_DATA* data) {
  Call call{Id, services, type, value, instance, callerId, data, {}};
  if (data != nullptr && sim::SameGuid(data->Type, kDebugType)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    call.record.assign(bytes, bytes + 280);
  }
  Recorder::calls.push_back(std::move(call));
  if (Recorder::during) Recorder::during(Id);
  return Recorder::result;
}

// Distinct callbacks: kCallbacks[i] records id i.
constexpr int kCallbackCount = 160;
template <size_t... I>
constexpr std::array<EFI_PEI_RSC_HANDLER_CALLBACK, sizeof...(I)> MakeCallbacks(std::index_sequence<I...>) {
  return {&Callback<static_cast<int>(I)>...};
}
inline constexpr auto kCallbacks = MakeCallbacks(std::make_index_sequence<kCallbackCount>{});
inline uint32_t Cb(int id) { return Address(reinterpret_cast<const void*>(kCallbacks[id])); }

class RouterTest : public ::testing::Test {
 protected:
  explicit RouterTest(sim::CoreConfig core = {}) : p(sim::PlatformConfig{{}, core}) {
    Recorder::Reset();
#if PEI_ROUTER_ON_IMAGES
    images_ = std::make_unique<sim::ImageEngine>(p.machine, sim::DefaultImageDir(), sim::ModuleData::Stick);
#endif
  }
  ~RouterTest() override { Recorder::Reset(); }

#if PEI_ROUTER_ON_IMAGES
  EFI_STATUS Enter() { return p.core.RunPeim(images_->RouterEntry()); }
#else
  EFI_STATUS Enter() { return p.core.RunPeim(RscRouterPeiEntry); }
#endif
  const EFI_PEI_RSC_HANDLER_PPI* Handler() {
    return static_cast<const EFI_PEI_RSC_HANDLER_PPI*>(p.core.FindPpi(kRscHandlerPpiGuid));
  }
  const EFI_PEI_PROGRESS_CODE_PPI* StatusCode() {
    return static_cast<const EFI_PEI_PROGRESS_CODE_PPI*>(p.core.FindPpi(kPeiStatusCodePpiGuid));
  }
  EFI_STATUS Register(int id) { return RegisterCallback(kCallbacks[id]); }
  EFI_STATUS Unregister(int id) { return UnregisterCallback(kCallbacks[id]); }
  EFI_STATUS RegisterCallback(EFI_PEI_RSC_HANDLER_CALLBACK callback) {
    return sim::CallModule(p.machine, Handler()->Register, callback);
  }
  EFI_STATUS UnregisterCallback(EFI_PEI_RSC_HANDLER_CALLBACK callback) {
    return sim::CallModule(p.machine, Handler()->Unregister, callback);
  }
  EFI_STATUS Report(const void* data, uint32_t type = 0x01, uint32_t value = 0x03051006, uint32_t instance = 0,
                    const EFI_GUID* callerId = nullptr) {
    return sim::CallModule(p.machine, StatusCode()->ReportStatusCode, p.core.Services(), type, value, instance, callerId,
                           static_cast<const EFI_STATUS_CODE_DATA*>(data));
  }
  std::vector<int> CalledIds() const {
    std::vector<int> ids;
    for (const Call& c : Recorder::calls) ids.push_back(c.id);
    return ids;
  }

  std::vector<uint8_t*> Registries() const { return p.core.GuidHobs(kRegistryName); }
  static uint32_t Count(const uint8_t* hob) { return Word(hob + kCountOffset); }
  static uint32_t Slot(const uint8_t* hob, uint32_t i) { return Word(hob + kSlotsOffset + 4 * i); }
  static void SetSlot(uint8_t* hob, uint32_t i, uint32_t v) { PutWord(hob + kSlotsOffset + 4 * i, v); }
  // Writes Count and the first slots of a registry HOB; the rest stay as they are.
  static void Fill(uint8_t* hob, uint32_t count, const std::vector<uint32_t>& slots) {
    PutWord(hob + kCountOffset, count);
    for (uint32_t i = 0; i < slots.size(); ++i) SetSlot(hob, i, slots[i]);
  }
  // A registry HOB made by the harness, as an earlier run would leave it.
  uint8_t* AddRegistry(uint32_t count, const std::vector<uint32_t>& slots, uint16_t type = EFI_HOB_TYPE_GUID_EXTENSION,
                       uint16_t length = kRegistryRequest) {
    uint8_t* hob = p.core.AppendHob(type, length);
    std::memcpy(hob + 8, &kRegistryName, sizeof kRegistryName);
    Fill(hob, count, slots);
    return hob;
  }
  // A full registry HOB: slot i holds callback first + i, except the free slots.
  uint8_t* AddFullRegistry(int first, const std::vector<uint32_t>& freeSlots = {}) {
    std::vector<uint32_t> slots;
    for (uint32_t i = 0; i < kSlots; ++i) slots.push_back(Cb(first + static_cast<int>(i)));
    for (uint32_t i : freeSlots) slots[i] = 0;
    return AddRegistry(kSlots, slots);
  }
  static std::vector<uint8_t> Bytes(const uint8_t* hob) { return {hob, hob + kRegistryRequest}; }

  sim::Platform p;
#if PEI_ROUTER_ON_IMAGES
  std::unique_ptr<sim::ImageEngine> images_;  // the router's image on the emulated processor
#endif
};

// The router entered; First() is the registry HOB its entry created.
class EnteredRouterTest : public RouterTest {
 protected:
  void SetUp() override { ASSERT_EQ(Enter(), EFI_SUCCESS); }
  uint8_t* First() { return Registries().at(0); }
};

}  // namespace router
