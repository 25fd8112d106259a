/*
 * Walks the HOB list from the handoff HOB to the end marker and either prints it or searches it by
 * GUID. The list start comes from the GetHobList service, so these calls also appear in a service
 * trace. PrintAll picks a decoder by GUID for the three kinds it knows, and the decoders read
 * packed fields at fixed offsets.
 */
#include "hob_report.h"

#include "format.h"
#include "foundation.h"
#include "guids.h"

namespace hob_report {
namespace {

const pi::HobHeader* First() {
  // The status is not needed: if the service fails, list stays null and the loops below end at
  // once.
  void* list = nullptr;
  foundation::Table().GetHobList(foundation::Services(), &list);
  return static_cast<const pi::HobHeader*>(list);
}

const pi::HobHeader* Next(const pi::HobHeader* hob) {
  // Length covers the header and the body, so adding it lands on the next HOB. A zero length would
  // make the walk stand still.
  return reinterpret_cast<const pi::HobHeader*>(reinterpret_cast<const UINT8*>(hob) + hob->Length);
}

UINT32 Field(const UINT8* data, UINT32 offset, UINT32 width) {
  UINT32 value = 0;
  // Copying allows fields at odd offsets, such as the two-byte delay at offset 3. width may be at
  // most 4, and a shorter field leaves the upper bytes zero.
  __builtin_memcpy(&value, data + offset, width);
  return value;
}

void PrintConfigHob(const UINT8* hob) {
  const UINT8* d = hob + sizeof(pi::GuidHob);
  fmt::Print(
      "    BootOnMode %u UsbOnEnable %u ForcePowerEnable %u ForcePowerDelayMs %u OpaqueByte5 0x%02X "
      "OpaqueByte6 0x%02X SxExitOption %u\n",
      d[0], d[1], d[2], Field(d, 3, 2), d[5], d[6], d[7]);
  for (UINT32 i = 0; i < 2; ++i) {
    // Two 44-byte controller records follow 12 bytes of general settings: they start at 12 and 56
    // and end at 100. The offsets below are relative to the record, and d itself begins after the
    // GUID header.
    const UINT8* c = d + 12 + 44 * i;
    fmt::Print(
        "    Controller[%u]: Enabled %u RootPortType %u RootPortNumber %u ForcePowerPad 0x%08X "
        "ForcePowerLevel %u Opaque 0x%08X 0x%08X 0x%02X 0x%08X 0x%02X\n",
        i, c[0], c[1], c[2], Field(c, 3, 4), c[7], Field(c, 11, 4), Field(c, 15, 4), c[19], Field(c, 23, 4), c[27]);
  }
}

void PrintRegistryHob(const UINT8* hob) {
  const UINT32 count = Field(hob, 24, 4);
  fmt::Print("    Count %u", count);
  // Slots are four bytes each from offset 28, so slot 2 is at 36. The bound of 64 keeps the
  // printout finite when Count holds a bad value.
  for (UINT32 i = 0; i < count && i < 64; ++i) fmt::Print(" slot %u 0x%08X", i, Field(hob, 28 + 4 * i, 4));
  fmt::Print("\n");
}

}  // namespace

void PrintAll() {
  for (const pi::HobHeader* hob = First(); hob && hob->Type != pi::kHobEndOfList; hob = Next(hob)) {
    const UINT8* bytes = reinterpret_cast<const UINT8*>(hob);
    switch (hob->Type) {
      case pi::kHobHandoff:
        fmt::Print("  HOB 0x%08X handoff, length %u, boot mode 0x%02X\n", bytes, hob->Length,
                   reinterpret_cast<const pi::HandoffHob*>(hob)->BootMode);
        break;
      case pi::kHobMemoryPool:
        fmt::Print("  HOB 0x%08X memory pool, length %u\n", bytes, hob->Length);
        break;
      case pi::kHobGuidExtension: {
        const pi::GuidHob* guid = reinterpret_cast<const pi::GuidHob*>(hob);
        const char* name = "";
        if (pi::SameGuid(&guid->Name, &guids::kTscFrequencyHob)) name = " TscFrequencyHob";
        if (pi::SameGuid(&guid->Name, &guids::kDKelConfigHob)) name = " DKelConfigHob";
        if (pi::SameGuid(&guid->Name, &guids::kRscHandlerRegistry)) name = " RscHandlerRegistry";
        fmt::Print("  HOB 0x%08X GUID {%g}%a, length %u\n", bytes, &guid->Name, name, hob->Length);
        if (pi::SameGuid(&guid->Name, &guids::kTscFrequencyHob)) {
          UINT64 hz;
          __builtin_memcpy(&hz, bytes + sizeof(pi::GuidHob), 8);
          fmt::Print("    frequency %lu Hz\n", hz);
        } else if (pi::SameGuid(&guid->Name, &guids::kDKelConfigHob)) {
          PrintConfigHob(bytes);
        } else if (pi::SameGuid(&guid->Name, &guids::kRscHandlerRegistry)) {
          PrintRegistryHob(bytes);
        }
        break;
      }
      default:
        fmt::Print("  HOB 0x%08X type 0x%04X, length %u\n", bytes, hob->Type, hob->Length);
        break;
    }
  }
}

const pi::GuidHob* Find(const pi::Guid& name) {
  for (const pi::HobHeader* hob = First(); hob && hob->Type != pi::kHobEndOfList; hob = Next(hob)) {
    if (hob->Type != pi::kHobGuidExtension) continue;
    const pi::GuidHob* guid = reinterpret_cast<const pi::GuidHob*>(hob);
    if (pi::SameGuid(&guid->Name, &name)) return guid;
  }
  return nullptr;
}

UINT32 Count(const pi::Guid& name) {
  UINT32 count = 0;
  for (const pi::HobHeader* hob = First(); hob && hob->Type != pi::kHobEndOfList; hob = Next(hob)) {
    // The type is tested first because only a GUID HOB has a name behind its header; other types
    // would be compared on unrelated bytes.
    if (hob->Type == pi::kHobGuidExtension && pi::SameGuid(&reinterpret_cast<const pi::GuidHob*>(hob)->Name, &name)) {
      ++count;
    }
  }
  return count;
}

}  // namespace hob_report
