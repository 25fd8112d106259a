/*
 * Walks the HOB list of the PEI core and describes each HOB by its offset, type, length, a title
 * and, where the layout is known, named fields. DecodeHobs chooses by type, and for GUID HOBs by
 * GUID together with a minimum length, before a decoder reads at fixed offsets. The decoders rely
 * on that check and do not repeat it. HobField::Text later turns a field into one line.
 */
#include "tools/pei-sim/result/hob_decode.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "controller_init/config.h"
#include "platform/time_base.h"
#include "status_router/registry.h"
#include "tools/pei-sim/scenario.h"
#include "tools/pei-sim/symbols.h"

namespace peisim {

namespace {

// Copies instead of casting the pointer, since the offset need not be aligned for T. The caller
// makes sure that the bytes lie within the HOB.
template <class T>
T At(const uint8_t* hob, size_t offset) {
  T value;
  std::memcpy(&value, hob + offset, sizeof value);
  return value;
}

// Digits of 0 prints the value in decimal; any other number is the least count of hex digits.
HobField Field(std::string name, uint64_t value, int digits, std::string note = {}) {
  return HobField{std::move(name), value, digits, std::move(note)};
}

// The record fields the module copies into DKelConfigHob: record offset n
// lies at HOB offset 24 + n.
struct RecordField {
  const char* name;
  size_t offset;
  size_t width;
};
// Controller entry i starts at kEntry + i * kEntrySize within the record.
constexpr size_t kEntry = offsetof(DKelConfig, Controller);
constexpr size_t kEntrySize = sizeof(DKelControllerConfig);
constexpr RecordField kGlobalFields[] = {
    {"BootOnMode", offsetof(DKelConfig, BootOnMode), 1},
    {"UsbOnEnable", offsetof(DKelConfig, UsbOnEnable), 1},
    {"ForcePowerEnable", offsetof(DKelConfig, ForcePowerEnable), 1},
    {"ForcePowerDelayMs", offsetof(DKelConfig, ForcePowerDelayMs), 2},
    {"OpaqueByte5", offsetof(DKelConfig, OpaqueByte5), 1},
    {"OpaqueByte6", offsetof(DKelConfig, OpaqueByte6), 1},
    {"SxExitOption", offsetof(DKelConfig, SxExitOption), 1},
};
// Offsets here count from the start of one controller entry, not of the record. The width must
// match the field's size, as nothing else checks it.
constexpr RecordField kEntryFields[] = {
    {"Enabled", offsetof(DKelControllerConfig, Enabled), 1},
    {"RootPortType", offsetof(DKelControllerConfig, RootPortType), 1},
    {"RootPortNumber", offsetof(DKelControllerConfig, RootPortNumber), 1},
    {"ForcePowerPad", offsetof(DKelControllerConfig, ForcePowerPad), 4},
    {"ForcePowerLevel", offsetof(DKelControllerConfig, ForcePowerLevel), 1},
    {"OpaqueDword11", offsetof(DKelControllerConfig, OpaqueDword11), 4},
    {"OpaqueDword15", offsetof(DKelControllerConfig, OpaqueDword15), 4},
    {"OpaqueByte19", offsetof(DKelControllerConfig, OpaqueByte19), 1},
    {"OpaqueDword23", offsetof(DKelControllerConfig, OpaqueDword23), 4},
    {"OpaqueByte27", offsetof(DKelControllerConfig, OpaqueByte27), 1},
};

// The copy fills only the low `width` bytes, so the value must start at 0, and width may be at
// most 8. On a little-endian host the bytes 2C 01 read with width 2 give 0x012C, or 300.
uint64_t Read(const uint8_t* data, size_t offset, size_t width) {
  uint64_t value = 0;
  std::memcpy(&value, data + offset, width);
  return value;
}

void DecodeConfigHob(const uint8_t* hob, DecodedHob& d) {
  d.title = "DKelConfigHob {" + sim::GuidToString(kDKelConfigHobGuid) + "}";
  // The record follows the GUID HOB header: 8 bytes of generic header and 16 of GUID.
  const uint8_t* record = hob + sizeof(EFI_HOB_GUID_TYPE);
  for (const RecordField& f : kGlobalFields) {
    d.fields.push_back(Field(f.name, Read(record, f.offset, f.width), f.width == 1 ? 0 : 0));
  }
  for (size_t i = 0; i < 2; ++i) {
    for (const RecordField& f : kEntryFields) {
      const std::string name = "[" + std::to_string(i) + "]." + f.name;
      // True for every four-byte field, the opaque dwords included: they print as eight hex digits
      // and the narrower ones in decimal.
      const bool pad = f.width == 4;
      d.fields.push_back(Field(name, Read(record, kEntry + i * kEntrySize + f.offset, f.width), pad ? 8 : 0));
    }
  }
}

// The count lies at offset 24 and the four-byte slots follow from 28. The loop uses d.length, so
// the caller must set it first.
void DecodeRegistry(const uint8_t* hob, DecodedHob& d) {
  d.title = "RscHandlerRegistry {" + sim::GuidToString(kRscHandlerRegistryGuid) + "}";
  const auto count = At<uint32_t>(hob, 24);
  d.fields.push_back(Field("Count", count, 0));
  // Count comes from the HOB itself, so the slots read are also bounded by the registry's size and
  // the HOB's length. With a length of 40, slot 2 ends at 28 + 12 = 40 and is read; slot 3 would
  // end at 44 and is not.
  for (uint32_t i = 0; i < count && i < kRegistrySlots && 28 + 4 * (i + 1) <= d.length; ++i) {
    const auto slot = At<uint32_t>(hob, 28 + 4 * i);
    const std::string name(SymbolTable::OfThisProgram().NameOf(slot));
    d.fields.push_back(Field("Callbacks[" + std::to_string(i) + "]", slot, 8, slot == 0 ? "(free)" : name));
  }
}

}  // namespace

// Names are padded to 22 columns so that the values line up. The note is appended outside the
// buffer, so its length is not limited by it.
std::string HobField::Text() const {
  char text[120];
  if (hexDigits == 0) {
    std::snprintf(text, sizeof text, "%-22s %" PRIu64, name.c_str(), value);
  } else {
    std::snprintf(text, sizeof text, "%-22s 0x%0*" PRIX64, name.c_str(), hexDigits, value);
  }
  return note.empty() ? std::string(text) : std::string(text) + "  " + note;
}

std::vector<DecodedHob> DecodeHobs(const sim::PeiCore& core) {
  std::vector<DecodedHob> out;
  const uint8_t* start = core.HobListStart();
  for (const EFI_HOB_GENERIC_HEADER* h : core.Hobs()) {
    const auto* hob = reinterpret_cast<const uint8_t*>(h);
    DecodedHob d;
    // Offsets count from the start of the list, which keeps them independent of where the list
    // lies in memory.
    d.offset = static_cast<uint32_t>(hob - start);
    d.type = h->HobType;
    d.length = h->HobLength;
    switch (h->HobType) {
      // After the 8-byte generic header come two 32-bit values and then five 64-bit addresses.
      // Eight digits is a minimum width: an address above 4 GB prints in full.
      case EFI_HOB_TYPE_HANDOFF: {
        d.title = "handoff (PHIT)";
        d.fields.push_back(Field("Version", At<uint32_t>(hob, 8), 8));
        d.fields.push_back(Field("BootMode", At<uint32_t>(hob, 12), 2, BootModeToString(At<uint32_t>(hob, 12))));
        d.fields.push_back(Field("EfiMemoryTop", At<uint64_t>(hob, 16), 8));
        d.fields.push_back(Field("EfiMemoryBottom", At<uint64_t>(hob, 24), 8));
        d.fields.push_back(Field("EfiFreeMemoryTop", At<uint64_t>(hob, 32), 8));
        d.fields.push_back(Field("EfiFreeMemoryBottom", At<uint64_t>(hob, 40), 8));
        d.fields.push_back(Field("EfiEndOfHobList", At<uint64_t>(hob, 48), 8));
        break;
      }
      case EFI_HOB_TYPE_END_OF_HOB_LIST:
        d.title = "end of HOB list";
        break;
      case EFI_HOB_TYPE_MEMORY_POOL:
        d.title = "memory pool (AllocatePool)";
        break;
      case EFI_HOB_TYPE_GUID_EXTENSION: {
        EFI_GUID name;
        std::memcpy(&name, hob + 8, sizeof name);
        // Each known GUID also needs its least length: 32 for the frequency (24 of header plus 8),
        // 28 for the registry (24 plus its count). A shorter HOB falls through to the generic
        // title instead of being read past its end.
        if (sim::SameGuid(name, kDKelConfigHobGuid) && h->HobLength >= kDKelConfigHobLength) {
          DecodeConfigHob(hob, d);
        } else if (sim::SameGuid(name, kTscFrequencyHobGuid) && h->HobLength >= 32) {
          d.title = "TscFrequencyHob {" + sim::GuidToString(kTscFrequencyHobGuid) + "}";
          d.fields.push_back(Field("frequency (Hz)", At<uint64_t>(hob, 24), 0));
        } else if (sim::SameGuid(name, kRscHandlerRegistryGuid) && h->HobLength >= 28) {
          DecodeRegistry(hob, d);
        } else {
          d.title = "GUID HOB {" + sim::GuidToString(name) + "}";
        }
        break;
      }
      // Other types are still listed, by number and without fields, so no HOB of the list is
      // skipped.
      default: {
        char text[40];
        std::snprintf(text, sizeof text, "HOB type 0x%04X", h->HobType);
        d.title = text;
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace peisim
