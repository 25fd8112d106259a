// The PI and UEFI layouts the harness's own PEI Foundation serves, written
// for the harness alone from the public PI specification (IA-32 binding).
// They are kept apart from the modules' pi/ headers on purpose: a
// misreading in one then shows against the other on the real processor.
#pragma once

#include "types.h"

namespace pi {

constexpr UINT32 kErrorBit = 0x80000000u;
constexpr UINT32 kSuccess = 0;
constexpr UINT32 kInvalidParameter = kErrorBit | 2;
constexpr UINT32 kUnsupported = kErrorBit | 3;
constexpr UINT32 kBufferTooSmall = kErrorBit | 5;
constexpr UINT32 kOutOfResources = kErrorBit | 9;
constexpr UINT32 kNotFound = kErrorBit | 14;
constexpr UINT32 kAlreadyStarted = kErrorBit | 20;

constexpr bool IsError(UINT32 status) { return (status & kErrorBit) != 0; }

struct Guid {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(Guid) == 16);

bool SameGuid(const Guid* a, const Guid* b);

// PPI and notification descriptors: flags, GUID pointer, then the
// interface or the notification function; 12 bytes each.
constexpr UINT32 kPpiFlagPpi = 0x00000010;
constexpr UINT32 kPpiFlagNotifyCallback = 0x00000020;
constexpr UINT32 kPpiFlagNotifyDispatch = 0x00000040;
constexpr UINT32 kPpiFlagTerminateList = 0x80000000;

struct PeiServices;
struct NotifyDescriptor;

typedef UINT32 (*NotifyFunction)(const PeiServices** services, const NotifyDescriptor* notify, void* ppi);

struct PpiDescriptor {
  UINT32 Flags;
  const Guid* Name;
  void* Ppi;
};
static_assert(sizeof(PpiDescriptor) == 12);

struct NotifyDescriptor {
  UINT32 Flags;
  const Guid* Name;
  NotifyFunction Notify;
};
static_assert(sizeof(NotifyDescriptor) == 12);

// A generic service slot the modules must not call; the table still has
// one at every position so that the used ones sit where PI puts them.
typedef UINT32 (*AnyService)();

// The PEI Services table: the 24-byte table header, then one 4-byte slot
// per service in PI order. CpuIo and PciCfg point to PPIs, not functions.
// CreateHob's two 16-bit arguments each occupy a 4-byte stack slot whose
// upper half the IA-32 firmware convention leaves undefined (a caller built
// for it need not extend the value), so the table takes whole slots and
// the service uses their low halves.
struct PeiServices {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 Crc32;
  UINT32 Reserved;
  UINT32 (*InstallPpi)(const PeiServices**, const PpiDescriptor*);
  UINT32 (*ReInstallPpi)(const PeiServices**, const PpiDescriptor*, const PpiDescriptor*);
  UINT32 (*LocatePpi)(const PeiServices**, const Guid*, UINT32, PpiDescriptor**, void**);
  UINT32 (*NotifyPpi)(const PeiServices**, const NotifyDescriptor*);
  UINT32 (*GetBootMode)(const PeiServices**, UINT32*);
  UINT32 (*SetBootMode)(const PeiServices**, UINT32);
  UINT32 (*GetHobList)(const PeiServices**, void**);
  UINT32 (*CreateHob)(const PeiServices**, UINT32 type_slot, UINT32 length_slot, void**);
  AnyService FfsFindNextVolume;
  AnyService FfsFindNextFile;
  AnyService FfsFindSectionData;
  AnyService InstallPeiMemory;
  AnyService AllocatePages;
  UINT32 (*AllocatePool)(const PeiServices**, UINT32, void**);
  AnyService CopyMem;
  AnyService SetMem;
  AnyService ReportStatusCode;
  AnyService ResetSystem;
  void* CpuIo;
  void* PciCfg;
  AnyService FfsFindFileByName;
  AnyService FfsGetFileInfo;
  AnyService FfsGetVolumeInfo;
  AnyService RegisterForShadow;
  AnyService FindSectionData3;
  AnyService FfsGetFileInfo2;
  AnyService ResetSystem2;
  AnyService FreePages;
};
static_assert(__builtin_offsetof(PeiServices, InstallPpi) == 24);
static_assert(__builtin_offsetof(PeiServices, AllocatePool) == 76);
static_assert(__builtin_offsetof(PeiServices, CpuIo) == 96);
static_assert(__builtin_offsetof(PeiServices, FreePages) == 132);
static_assert(sizeof(PeiServices) == 136);

constexpr UINT64 kPeiServicesSignature = 0x5652455320494550ull;  // "PEI SERV"
constexpr UINT32 kPeiServicesRevision = (1u << 16) | 70;         // PI 1.70
constexpr UINT32 kUnusedServiceCount = 17;

typedef UINT32 (*PeimEntry)(const void* file_handle, const PeiServices** services);

// HOBs: type, length (a multiple of 8), reserved; GUID HOBs carry their
// name at 8 and data from 24.
constexpr UINT16 kHobHandoff = 0x0001;
constexpr UINT16 kHobMemoryAllocation = 0x0002;
constexpr UINT16 kHobGuidExtension = 0x0004;
constexpr UINT16 kHobMemoryPool = 0x0007;
constexpr UINT16 kHobEndOfList = 0xFFFF;

struct HobHeader {
  UINT16 Type;
  UINT16 Length;
  UINT32 Reserved;
};
static_assert(sizeof(HobHeader) == 8);

struct GuidHob {
  HobHeader Header;
  Guid Name;
};
static_assert(sizeof(GuidHob) == 24);

struct HandoffHob {
  HobHeader Header;
  UINT32 Version;
  UINT32 BootMode;
  UINT64 MemoryTop;
  UINT64 MemoryBottom;
  UINT64 FreeMemoryTop;
  UINT64 FreeMemoryBottom;
  UINT64 EndOfHobList;
};
static_assert(sizeof(HandoffHob) == 56);
static_assert(__builtin_offsetof(HandoffHob, MemoryTop) == 16);
constexpr UINT32 kHandoffVersion = 9;

// Status codes: the 20-byte data header (HeaderSize, Size, Type).
constexpr UINT32 kStatusCodeDebug = 0x00000003;  // EFI_DEBUG_CODE

struct StatusCodeData {
  UINT16 HeaderSize;
  UINT16 Size;
  Guid Type;
};
static_assert(sizeof(StatusCodeData) == 20);

typedef UINT32 (*ReportStatusCodeFunction)(const PeiServices** services, UINT32 type, UINT32 value, UINT32 instance,
                                           const Guid* caller, const StatusCodeData* data);
typedef ReportStatusCodeFunction RscCallback;

struct StatusCodePpi {
  ReportStatusCodeFunction ReportStatusCode;
};

struct RscHandlerPpi {
  UINT32 (*Register)(RscCallback callback);
  UINT32 (*Unregister)(RscCallback callback);
};

struct ReadOnlyVariablePpi {
  UINT32 (*GetVariable)
  (const ReadOnlyVariablePpi* self, const UINT16* name, const Guid* vendor, UINT32* attributes, UINT32* data_size,
   void* data);
  UINT32 (*NextVariableName)(const ReadOnlyVariablePpi* self, UINT32* name_size, UINT16* name, Guid* vendor);
};

// Boot modes.
constexpr UINT32 kBootWithFullConfiguration = 0x00;
constexpr UINT32 kBootOnS4Resume = 0x05;
constexpr UINT32 kBootOnS3Resume = 0x11;

}  // namespace pi
