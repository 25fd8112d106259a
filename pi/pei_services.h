// The PEI Services table, PPI and notification descriptors (PI, IA-32).
#pragma once

#include "pi/hob.h"
#include "pi/uefi_types.h"

// Gives the binary layout through which a PEIM and the PEI Foundation call each other. A PEIM
// receives the address of a pointer to the services table and hands that same address back as the
// first argument of each service. It publishes interfaces with InstallPpi, finds others' with
// LocatePpi, and asks through NotifyPpi to be called when one appears. The structures are declared
// ahead because the function types name them before their definitions.
struct EFI_PEI_SERVICES;
struct EFI_PEI_PPI_DESCRIPTOR;
struct EFI_PEI_NOTIFY_DESCRIPTOR;

constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES = 0x00000060;
// Set on the last descriptor of an array, since no count is passed: without it the Foundation
// would read on past the end. A list of one PPI has the flags 0x80000010.
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

// Ppi is the interface whose installation caused the call. PeiServices lacks the const that the
// services' own parameter has, so a callback needs a cast to pass it on.
typedef EFI_STATUS(EFIAPI* EFI_PEIM_NOTIFY_ENTRY_POINT)(EFI_PEI_SERVICES** PeiServices,
                                                       EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                                       VOID* Ppi);

typedef EFI_STATUS(EFIAPI* EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle,
                                                 const EFI_PEI_SERVICES** PeiServices);

// The Foundation keeps the address of the descriptor rather than a copy, so it must outlive the
// installing function and cannot sit on the stack.
struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  VOID* Ppi;
};
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12, "PPI descriptor is 12 bytes");

// Same shape as a PPI descriptor, with a function in the third field; Flags tells the two apart.
// It must stay in place just as long.
struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12, "notify descriptor is 12 bytes");

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "table header is 24 bytes");

// "PEI SERV"
constexpr UINT64 PEI_SERVICES_SIGNATURE = 0x5652455320494550ull;

typedef EFI_STATUS(EFIAPI* EFI_PEI_INSTALL_PPI)(const EFI_PEI_SERVICES** PeiServices,
                                               const EFI_PEI_PPI_DESCRIPTOR* PpiList);
// OldPpi identifies the installed descriptor to replace, and notifications for the new GUID run
// again.
typedef EFI_STATUS(EFIAPI* EFI_PEI_REINSTALL_PPI)(const EFI_PEI_SERVICES** PeiServices,
                                                 const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                                                 const EFI_PEI_PPI_DESCRIPTOR* NewPpi);
// Instance counts from 0 among the PPIs that share a GUID, so a caller can visit them in turn
// until EFI_NOT_FOUND. PpiDescriptor is optional.
typedef EFI_STATUS(EFIAPI* EFI_PEI_LOCATE_PPI)(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid,
                                              UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor,
                                              VOID** Ppi);
// A PPI installed before this call triggers the notification as well, so the callback may run
// early.
typedef EFI_STATUS(EFIAPI* EFI_PEI_NOTIFY_PPI)(const EFI_PEI_SERVICES** PeiServices,
                                              const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
typedef EFI_STATUS(EFIAPI* EFI_PEI_GET_BOOT_MODE)(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE* BootMode);
typedef EFI_STATUS(EFIAPI* EFI_PEI_SET_BOOT_MODE)(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE BootMode);
typedef EFI_STATUS(EFIAPI* EFI_PEI_GET_HOB_LIST)(const EFI_PEI_SERVICES** PeiServices, VOID** HobList);
// Length includes the HOB header. The service fills in that header only: for a GUID HOB the caller
// writes Name and the data itself.
typedef EFI_STATUS(EFIAPI* EFI_PEI_CREATE_HOB)(const EFI_PEI_SERVICES** PeiServices, UINT16 Type, UINT16 Length,
                                              VOID** Hob);
typedef EFI_STATUS(EFIAPI* EFI_PEI_ALLOCATE_POOL)(const EFI_PEI_SERVICES** PeiServices, UINTN Size, VOID** Buffer);
// A service that neither module calls; the table keeps its slot so that
// every used service sits at its specified position.
typedef EFI_STATUS(EFIAPI* EFI_PEI_UNUSED_SERVICE)(const EFI_PEI_SERVICES** PeiServices);

// Calls go by position, so members must not be reordered or removed. With 4-byte pointers, member
// n (from 0) lies at 24 + 4 * n: CreateHob is member 7, at 52, and AllocatePool member 13, at 76.
struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  EFI_PEI_UNUSED_SERVICE FfsFindNextVolume;
  EFI_PEI_UNUSED_SERVICE FfsFindNextFile;
  EFI_PEI_UNUSED_SERVICE FfsFindSectionData;
  EFI_PEI_UNUSED_SERVICE InstallPeiMemory;
  EFI_PEI_UNUSED_SERVICE AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  EFI_PEI_UNUSED_SERVICE CopyMem;
  EFI_PEI_UNUSED_SERVICE SetMem;
  EFI_PEI_UNUSED_SERVICE ReportStatusCode;
  EFI_PEI_UNUSED_SERVICE ResetSystem;
  // These two slots hold pointers to interfaces, not services, but take the same 4 bytes.
  VOID* CpuIo;
  VOID* PciCfg;
  EFI_PEI_UNUSED_SERVICE FfsFindFileByName;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo;
  EFI_PEI_UNUSED_SERVICE FfsGetVolumeInfo;
  EFI_PEI_UNUSED_SERVICE RegisterForShadow;
  EFI_PEI_UNUSED_SERVICE FindSectionData3;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo2;
  EFI_PEI_UNUSED_SERVICE ResetSystem2;
  EFI_PEI_UNUSED_SERVICE FreePages;
};
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 24, "InstallPpi follows the table header");
static_assert(offsetof(EFI_PEI_SERVICES, LocatePpi) == 32, "LocatePpi position");
static_assert(offsetof(EFI_PEI_SERVICES, GetHobList) == 48, "GetHobList position");
static_assert(offsetof(EFI_PEI_SERVICES, CreateHob) == 52, "CreateHob position");
static_assert(offsetof(EFI_PEI_SERVICES, AllocatePool) == 76, "AllocatePool position");
static_assert(offsetof(EFI_PEI_SERVICES, CpuIo) == 96, "CpuIo position");
static_assert(sizeof(EFI_PEI_SERVICES) == 136, "28 members after the header");

// The end-of-PEI PPI: its installation marks the end of the PEI phase.
inline constexpr EFI_GUID kEndOfPeiPhasePpiGuid = {
    0x605EA650, 0xC65C, 0x42E1, {0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6}};
