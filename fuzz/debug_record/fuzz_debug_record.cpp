// Debug-record conversion through ReportStatusCode, on arbitrary records.
//
// Every input the conversion reads sits at the very end of its own heap
// block, sized to what the conversion may legitimately read: the record's
// first 32 bytes (36 when Size is 16 or more, so that ArgListOverride
// exists), the format up to and including its NUL, and each argument list
// up to 104 bytes (the 96 bytes the record holds, plus an 8-byte value
// that would not fit). AddressSanitizer catches any read beyond.
//
// Each input is converted twice:
// - by ConvertDebugRecord into a buffer followed by a canary, which shows
//   that nothing lands past the 280 bytes and, on failure, that no
//   argument value was stored past offset 120;
// - by ReportStatusCode with two registered callbacks, which see the
//   converted record (or the record itself, or null) exactly when the
//   conversion succeeds.
// The expected outcome comes from a reference scan of the format written
// here, independent of the module's.
//
// Input layout (fuzz/debug_record/corpus holds examples):
//   0      data kind: bits 1-0: 0, 1 var-arg record, 2 record of another
//          type, 3 no record; bit 2 null format; bit 3 null ArgList;
//          bit 4 null ArgListOverride; bits 6-5 misalignment of the record
//   1      bits 1-0 misalignment of the argument lists; bits 7-4 with
//          byte 2: which Type byte differs for "another type"
//   2      xor applied to that Type byte (0 reads as 1)
//   3-4    Size      5-6 HeaderSize      7-10 ErrorLevel
//   11     format length n (the format ends at its first NUL)
//   12...  n format bytes, then up to 104 ArgList bytes, then up to 104
//          ArgListOverride bytes (missing bytes follow a pattern)
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/common/fuzz_input.h"
#include "fuzz/common/heap_check.h"
#include "sim/machine.h"
#include "sim/pei_core.h"
#include "status_router/debug_record.h"
#include "status_router/report_status_code.h"
#include "status_router/router_entry.h"

namespace {

constexpr const char* kTarget = "fuzz_debug_record";

constexpr size_t kRecordShort = 32;  // HeaderSize .. ArgList
constexpr size_t kRecordLong = 36;  // .. ArgListOverride
constexpr size_t kArgumentListBytes = 104;
constexpr size_t kBufferBytes = 280;
constexpr size_t kCanaryBytes = 64;
constexpr size_t kArgumentsAt = 24;
constexpr size_t kArgumentsEnd = 120;
constexpr size_t kFormatAt = 120;
constexpr size_t kFormatKept = 155;
constexpr uint8_t kFill = 0xC5;

constexpr EFI_GUID kVarArgType = {0x4210019B, 0x9F17, 0x468C, {0xBF, 0xE3, 0x53, 0x04, 0x73, 0xEE, 0xE4, 0x3C}};
constexpr EFI_GUID kDebugType = {0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};

// ---- Reference scan -----------------------------------------------------

// What a character inside a directive does.
enum class Role : uint8_t { Conversion, Skip, Long, Star };

// Bytes a conversion character takes: its plain and its long width.
struct Width {
  uint8_t plain = 0;
  uint8_t wide = 0;
};

constexpr std::array<Role, 256> MakeRoles() {
  std::array<Role, 256> roles{};
  for (Role& r : roles) r = Role::Conversion;
  for (char c : std::string_view(" +-.0123456789")) roles[static_cast<uint8_t>(c)] = Role::Skip;
  roles['l'] = roles['L'] = Role::Long;
  roles['*'] = Role::Star;
  return roles;
}
constexpr std::array<Width, 256> MakeWidths() {
  std::array<Width, 256> widths{};
  for (char c : std::string_view("duxXp")) widths[static_cast<uint8_t>(c)] = {4, 8};
  for (char c : std::string_view("sSacgtr")) widths[static_cast<uint8_t>(c)] = {4, 4};
  return widths;
}
constexpr std::array<Role, 256> kRoles = MakeRoles();
constexpr std::array<Width, 256> kWidths = MakeWidths();

struct Expected {
  bool fits = true;  // every value fits the 96 bytes
  uint32_t bytes = 0;  // bytes of values taken (when it fits)
};

// The values the kept part of a format takes, directive by directive.
Expected ReferenceScan(std::string_view kept) {
  Expected e;
  auto take = [&](uint32_t width) {
    if (e.bytes + width > kArgumentsEnd - kArgumentsAt) {
      e.fits = false;
      return false;
    }
    e.bytes += width;
    return true;
  };
  size_t i = 0;
  while (i < kept.size()) {
    if (kept[i++] != '%') continue;
    bool wide = false;
    while (i < kept.size()) {
      const uint8_t c = static_cast<uint8_t>(kept[i++]);
      const Role role = kRoles[c];
      if (role == Role::Skip) continue;
      if (role == Role::Long) {
        wide = true;
        continue;
      }
      if (role == Role::Star) {
        if (!take(4)) return e;
        continue;
      }
      const uint32_t width = wide ? kWidths[c].wide : kWidths[c].plain;
      if (width != 0 && !take(width)) return e;
      break;
    }
  }
  return e;
}

// ---- The environment: a PEI Foundation with the router and two callbacks --

struct SeenCall {
  const EFI_PEI_SERVICES** services;
  EFI_STATUS_CODE_TYPE type;
  EFI_STATUS_CODE_VALUE value;
  UINT32 instance;
  const EFI_GUID* callerId;
  const EFI_STATUS_CODE_DATA* data;
  std::vector<uint8_t> record;  // the converted record's bytes, up to its Size
  int callback;
};
std::vector<SeenCall>* gSeen = nullptr;

void Seen(int callback, const EFI_PEI_SERVICES** s, EFI_STATUS_CODE_TYPE t, EFI_STATUS_CODE_VALUE v, UINT32 i,
          const EFI_GUID* id, const EFI_STATUS_CODE_DATA* d, bool converted) {
  SeenCall call{s, t, v, i, id, d, {}, callback};
  if (converted && d != nullptr) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(d);
    call.record.assign(bytes, bytes + d->Size);
  }
  gSeen->push_back(std::move(call));
}

bool gExpectConverted = false;

EFI_STATUS EFIAPI First(const EFI_PEI_SERVICES** s, EFI_STATUS_CODE_TYPE t, EFI_STATUS_CODE_VALUE v, UINT32 i,
                        const EFI_GUID* id, const EFI_STATUS_CODE_DATA* d) {
  Seen(1, s, t, v, i, id, d, gExpectConverted);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Second(const EFI_PEI_SERVICES** s, EFI_STATUS_CODE_TYPE t, EFI_STATUS_CODE_VALUE v, UINT32 i,
                         const EFI_GUID* id, const EFI_STATUS_CODE_DATA* d) {
  Seen(2, s, t, v, i, id, d, gExpectConverted);
  return EFI_DEVICE_ERROR;  // not used by the router
}

// Made once and kept for the whole run (a PEI Foundation and the router's
// entry per input would cost more than the conversion itself), so every
// input starts by putting back what the last one changed: the machine's
// trace (each ReportStatusCode reads the IDT base, one entry per call),
// the call log and the callbacks seen; and ends by checking that RAM and
// HOB space are as the set-up left them.
struct Environment {
  sim::Machine machine;
  sim::PeiCore core{machine};
  std::vector<SeenCall> seen;
  uint32_t ramUsed = 0;
  uint32_t hobSpaceFree = 0;
  Environment() {
    core.RunPeim(RscRouterPeiEntry);
    auto* handler = static_cast<EFI_PEI_RSC_HANDLER_PPI*>(core.FindPpi(kRscHandlerPpiGuid));
    if (handler == nullptr || handler->Register(First) != EFI_SUCCESS || handler->Register(Second) != EFI_SUCCESS) {
      fuzz::Broken(kTarget, "set-up: the router did not take two callbacks");
    }
    gSeen = &seen;
    ramUsed = machine.ram().Used();
    hobSpaceFree = core.HobSpaceFree();
  }
  void Reset() {
    seen.clear();
    core.log().Clear();
    machine.trace().Clear();
  }
  void CheckCarried() const {
    if (machine.ram().Used() != ramUsed || core.HobSpaceFree() != hobSpaceFree) {
      fuzz::Broken(kTarget, fuzz::Text("an input took RAM or HOB space: %u bytes of RAM used (%u after set-up), %u "
                                       "bytes of HOB space free (%u)",
                                       machine.ram().Used(), ramUsed, core.HobSpaceFree(), hobSpaceFree));
    }
  }
};

// Checks, whichever way an input ends, that it left the environment's RAM
// and HOB space as they were.
struct CarriedCheck {
  const Environment& env;
  ~CarriedCheck() { env.CheckCarried(); }
};

Environment& Env() {
  static Environment* env = new Environment;  // lives for the whole run
  return *env;
}

// A heap block of exactly `bytes`, holding `content` at its end after
// `misalign` leading bytes; the block is the allocation ASan watches.
struct Block {
  std::unique_ptr<uint8_t[]> storage;
  uint8_t* at = nullptr;
  Block(std::span<const uint8_t> content, size_t misalign) {
    storage = std::make_unique<uint8_t[]>(misalign + content.size());
    std::memset(storage.get(), 0xEE, misalign);
    at = storage.get() + misalign;
    if (!content.empty()) std::memcpy(at, content.data(), content.size());
  }
};

std::string Describe(uint16_t size, std::string_view format, bool formatNull, bool argNull, bool overrideNull) {
  return fuzz::Text("Size %u, format \"%s\"%s%s%s", size, std::string(format).c_str(), formatNull ? " (null)" : "",
                    argNull ? ", ArgList null" : "", overrideNull ? ", ArgListOverride null" : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::HeapCheck heap(kTarget);
  Environment& env = Env();
  env.Reset();
  const CarriedCheck carried{env};
  fuzz::Input in(data, size);

  const uint8_t kind = in.U8();
  const uint8_t dataKind = kind & 3;
  const bool formatNull = (kind & 4) != 0;
  const bool argNull = (kind & 8) != 0;
  const bool overrideNull = (kind & 16) != 0;
  const size_t recordMisalign = (kind >> 5) & 3;
  const uint8_t layout = in.U8();
  const size_t argMisalign = layout & 3;
  const size_t typeByte = layout >> 4;
  uint8_t typeXor = in.U8();
  if (typeXor == 0) typeXor = 1;
  const uint16_t recordSize = in.U16();
  const uint16_t headerSize = in.U16();
  const uint32_t errorLevel = in.U32();
  const size_t formatLength = in.U8();
  const std::span<const uint8_t> formatBytes = in.Bytes(formatLength);

  // The format ends at its first NUL; its block holds exactly that much.
  std::string format(reinterpret_cast<const char*>(formatBytes.data()), formatBytes.size());
  format = format.substr(0, format.find('\0'));
  const std::vector<uint8_t> formatImage(format.c_str(), format.c_str() + format.size() + 1);

  std::array<std::array<uint8_t, kArgumentListBytes>, 2> lists{};
  for (size_t list = 0; list < 2; ++list) {
    const std::span<const uint8_t> given = in.Bytes(kArgumentListBytes);
    for (size_t b = 0; b < kArgumentListBytes; ++b) {
      lists[list][b] = b < given.size() ? given[b] : static_cast<uint8_t>((list == 0 ? 0x40 : 0xC0) + b);
    }
  }

  const Block formatBlock(formatImage, 0);
  const Block argBlock(lists[0], argMisalign);
  const Block overrideBlock(lists[1], argMisalign);
  const CHAR8* formatPtr = formatNull ? nullptr : reinterpret_cast<const CHAR8*>(formatBlock.at);
  const UINT8* argPtr = argNull ? nullptr : argBlock.at;
  const UINT8* overridePtr = overrideNull ? nullptr : overrideBlock.at;

  // The record, as the reporting module lays it out.
  std::array<uint8_t, kRecordLong> image{};
  auto put = [&](size_t at, const void* value, size_t n) { std::memcpy(&image[at], value, n); };
  put(0, &headerSize, 2);
  put(2, &recordSize, 2);
  EFI_GUID type = kVarArgType;
  if (dataKind == 2) reinterpret_cast<uint8_t*>(&type)[typeByte] ^= typeXor;
  put(4, &type, 16);
  put(20, &errorLevel, 4);
  put(24, &formatPtr, 4);
  put(28, &argPtr, 4);
  put(32, &overridePtr, 4);
  const bool isVarArg = dataKind <= 1;
  const size_t recordBytes = !isVarArg ? sizeof(EFI_STATUS_CODE_DATA)
                             : recordSize >= kOverridePresentSize ? kRecordLong
                                                                  : kRecordShort;
  const Block recordBlock(std::span<const uint8_t>(image.data(), recordBytes), recordMisalign);
  const auto* record = dataKind == 3 ? nullptr : reinterpret_cast<const EFI_STATUS_CODE_DATA*>(recordBlock.at);

  // What the conversion must do, by the reference scan.
  const std::string kept = format.substr(0, kFormatKept);
  const Expected ref = ReferenceScan(kept);
  const bool overrideRead = recordSize >= kOverridePresentSize && !overrideNull;
  const UINT8* source = overrideRead ? overridePtr : argPtr;
  const std::array<uint8_t, kArgumentListBytes>& sourceBytes = overrideRead ? lists[1] : lists[0];
  const bool converts = !formatNull && ref.fits && (ref.bytes == 0 || source != nullptr);
  const std::string what = Describe(recordSize, format, formatNull, argNull, overrideNull);

  // The reference image of a converted record, up to its Size.
  std::vector<uint8_t> want(std::min<size_t>(format.size() + 125, kBufferBytes), 0);
  if (converts) {
    const uint16_t header = 20, sizeField = static_cast<uint16_t>(want.size());
    std::memcpy(&want[0], &header, 2);
    std::memcpy(&want[2], &sizeField, 2);
    std::memcpy(&want[4], &kDebugType, 16);
    std::memcpy(&want[20], &errorLevel, 4);
    std::memcpy(&want[kArgumentsAt], sourceBytes.data(), ref.bytes);
    std::memcpy(&want[kFormatAt], kept.data(), kept.size());
    want[kFormatAt + kept.size()] = 0;
  }
  // Bytes of the record that the conversion defines: the header, the values
  // taken, the kept format and its NUL.
  auto defined = [&](size_t at) {
    return at < kArgumentsAt || (at >= kArgumentsAt && at < kArgumentsAt + ref.bytes) ||
           (at >= kFormatAt && at <= kFormatAt + kept.size());
  };

  // 1. ConvertDebugRecord into a buffer with a canary after it.
  if (isVarArg) {
    struct alignas(4) Guarded {
      uint8_t buffer[kBufferBytes];
      uint8_t canary[kCanaryBytes];
    } guarded;
    std::memset(&guarded, kFill, sizeof guarded);
    const EFI_STATUS_CODE_DATA* slot = record;
    const EFI_STATUS status = ConvertDebugRecord(record, reinterpret_cast<DebugInfoRecord*>(guarded.buffer), &slot);
    for (size_t i = 0; i < kCanaryBytes; ++i) {
      if (guarded.canary[i] != kFill) fuzz::Broken(kTarget, "written past the 280-byte buffer: " + what);
    }
    if (converts) {
      if (status != EFI_SUCCESS) fuzz::Broken(kTarget, fuzz::Text("status 0x%X, expected success: ", status) + what);
      if (slot != reinterpret_cast<const EFI_STATUS_CODE_DATA*>(guarded.buffer)) {
        fuzz::Broken(kTarget, "the data slot does not point at the buffer: " + what);
      }
      for (size_t i = 0; i < want.size(); ++i) {
        if (defined(i) && guarded.buffer[i] != want[i]) {
          fuzz::Broken(kTarget, fuzz::Text("converted byte %zu is 0x%02X, expected 0x%02X: ", i, guarded.buffer[i],
                                           want[i]) + what);
        }
      }
    } else {
      if (status != EFI_INVALID_PARAMETER) {
        fuzz::Broken(kTarget, fuzz::Text("status 0x%X, expected EFI_INVALID_PARAMETER: ", status) + what);
      }
      if (slot != record) fuzz::Broken(kTarget, "a failed conversion changed the data slot: " + what);
      // Past offset 120 lies only the format's copy, never a value.
      for (size_t i = kFormatAt; i < kBufferBytes; ++i) {
        const size_t k = i - kFormatAt;
        const bool copy = !formatNull && k <= kept.size() && guarded.buffer[i] == (k < kept.size() ? static_cast<uint8_t>(kept[k]) : 0);
        if (guarded.buffer[i] != kFill && !copy) {
          fuzz::Broken(kTarget, fuzz::Text("failed conversion wrote byte %zu: ", i) + what);
        }
      }
    }
  }

  // 2. ReportStatusCode with the two registered callbacks.
  gExpectConverted = isVarArg && converts;
  const EFI_GUID caller = {errorLevel, headerSize, recordSize, {1, 2, 3, 4, 5, 6, 7, 8}};
  const EFI_STATUS_CODE_TYPE codeType = errorLevel ^ 0x80000002u;
  const EFI_STATUS_CODE_VALUE codeValue = errorLevel + 7;
  const UINT32 instance = recordSize;
  const EFI_STATUS status = ReportStatusCode(env.core.Services(), codeType, codeValue, instance,
                                             layout & 0x8 ? nullptr : &caller, record);
  if (isVarArg && !converts) {
    if (status != EFI_INVALID_PARAMETER || !env.seen.empty()) {
      fuzz::Broken(kTarget, fuzz::Text("dropped code: status 0x%X and %zu callbacks: ", status, env.seen.size()) +
                                what);
    }
    return 0;
  }
  if (status != EFI_SUCCESS) fuzz::Broken(kTarget, fuzz::Text("status 0x%X, expected success: ", status) + what);
  if (env.seen.size() != 2 || env.seen[0].callback != 1 || env.seen[1].callback != 2) {
    fuzz::Broken(kTarget, fuzz::Text("%zu callback calls, expected the two in order: ", env.seen.size()) + what);
  }
  for (const SeenCall& call : env.seen) {
    if (call.services != env.core.Services() || call.type != codeType || call.value != codeValue ||
        call.instance != instance || call.callerId != (layout & 0x8 ? nullptr : &caller)) {
      fuzz::Broken(kTarget, "a callback got arguments other than those reported: " + what);
    }
    if (!isVarArg) {
      if (call.data != record) fuzz::Broken(kTarget, "a record of another type was not passed unchanged: " + what);
      continue;
    }
    if (call.data == record || call.data == nullptr || call.data != env.seen[0].data) {
      fuzz::Broken(kTarget, "callbacks did not all get the converted record: " + what);
    }
    if (call.record.size() != want.size()) {
      fuzz::Broken(kTarget, fuzz::Text("converted Size %zu, expected %zu: ", call.record.size(), want.size()) + what);
    }
    for (size_t i = 0; i < want.size(); ++i) {
      if (defined(i) && call.record[i] != want[i]) {
        fuzz::Broken(kTarget, fuzz::Text("callback saw byte %zu as 0x%02X, expected 0x%02X: ", i, call.record[i],
                                         want[i]) + what);
      }
    }
  }
  return 0;
}
