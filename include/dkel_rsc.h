/*
 * dkel_rsc.h: what a platform's code reads and writes of DKelInitPei and
 * RscRouterPei, for C (C99 or later) and C++ (C++98 or later).
 *
 * It declares only this system's own types and GUIDs, all with a DKEL_
 * prefix: the two PEIMs' FFS file names, the configuration record behind
 * DKelConfigPpi, the HOBs the
 * modules leave for later phases, the policy block, the "Setup" offsets,
 * the CMOS flag and the GPIO pad encoding. The standard PI interfaces the
 * modules use or publish (the PEI services, the read-only variable PPI, the
 * status-code and report-status-code handler PPIs, the debug records) are
 * the platform's own PI headers' business and are not repeated here.
 *
 * Include it after the platform's PI headers, or on its own:
 *
 *   - EFI_GUID and EFI_STATUS. When DKEL_EFI_TYPES_FROM_PLATFORM is 1,
 *     DKEL_GUID is the platform's EFI_GUID and DKEL_STATUS its EFI_STATUS,
 *     so that the GUIDs below go straight to LocatePpi and the like. It
 *     becomes 1 by itself when EFI_SUCCESS is defined as a macro, as the
 *     PI and UEFI headers define their status codes; define it to 1 or 0
 *     before the include to decide yourself.
 *   - Otherwise (included alone) DKEL_GUID is a 16-byte struct of the same
 *     layout and DKEL_STATUS an unsigned integer of pointer width (UINTN),
 *     and the header defines no EFI_ name, so a PI header included later
 *     does not clash with it either.
 *
 * GUIDs are initialiser macros, so the header defines no storage:
 *   static const DKEL_GUID ConfigPpi = DKEL_CONFIG_PPI_GUID;
 *
 * Every record is packed and little-endian, with its size and offsets
 * checked at compile time. The values here are checked against the
 * modules' own definitions by tests/integration_header.
 */
#ifndef DKEL_RSC_H
#define DKEL_RSC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Layout checks at file scope: static_assert in C++11 and later,
   _Static_assert in C11, and in C99 _Static_assert as the GNU extension gcc
   and clang offer; elsewhere (C++98 and C++03 among them) a negative array
   size. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define DKEL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define DKEL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#elif !defined(__cplusplus) && defined(__GNUC__)
#define DKEL_STATIC_ASSERT(cond, msg) __extension__ _Static_assert(cond, msg)
#else
#define DKEL_STATIC_ASSERT_JOIN2(a, b) a##b
#define DKEL_STATIC_ASSERT_JOIN(a, b) DKEL_STATIC_ASSERT_JOIN2(a, b)
#define DKEL_STATIC_ASSERT(cond, msg) \
  typedef char DKEL_STATIC_ASSERT_JOIN(dkel_layout_check_, __LINE__)[(cond) ? 1 : -1]
#endif

/* ---- EFI_GUID and EFI_STATUS: the platform's, or stand-ins ---- */

#ifndef DKEL_EFI_TYPES_FROM_PLATFORM
#ifdef EFI_SUCCESS
#define DKEL_EFI_TYPES_FROM_PLATFORM 1
#else
#define DKEL_EFI_TYPES_FROM_PLATFORM 0
#endif
#endif

#if DKEL_EFI_TYPES_FROM_PLATFORM
typedef EFI_GUID DKEL_GUID;
typedef EFI_STATUS DKEL_STATUS;
#else
typedef struct {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} DKEL_GUID;
typedef uintptr_t DKEL_STATUS;
#endif
DKEL_STATIC_ASSERT(sizeof(DKEL_GUID) == 16, "a GUID is 16 bytes");
DKEL_STATIC_ASSERT(sizeof(DKEL_STATUS) == sizeof(void*), "EFI_STATUS is UINTN");

/* ---- GUIDs ---- */

/* DKelConfigPpi: its interface pointer is the address of the DKEL_CONFIG
   record (no functions). Installed at DKelInitPei's entry. */
#define DKEL_CONFIG_PPI_GUID \
  {0xD7E7E1E6, 0xCBEC, 0x4F5F, {0xAE, 0xD3, 0xFD, 0xC0, 0xA8, 0xB0, 0x7E, 0x25}}
/* DKelConfigHob: the record as it was at end of PEI, for later phases. */
#define DKEL_CONFIG_HOB_GUID \
  {0x74A81EAA, 0x033C, 0x4783, {0xBE, 0x2B, 0x84, 0x85, 0x74, 0xA6, 0x97, 0xB7}}
/* TscFrequencyHob: the time-stamp counter's rate; made by DKelInitPei, or
   by an earlier module that knows the rate (then DKelInitPei uses it). */
#define DKEL_TSC_FREQUENCY_HOB_GUID \
  {0xDBA6A7E3, 0xBB57, 0x4BE7, {0x8A, 0xF8, 0xD5, 0x78, 0xDB, 0x7E, 0x56, 0x87}}
/* TriggerPpi: a platform module installs it when "Setup" is to be applied. */
#define DKEL_TRIGGER_PPI_GUID \
  {0x970F9C60, 0x8547, 0x49D7, {0xA4, 0x0B, 0x1E, 0xC4, 0xBC, 0x4E, 0xE8, 0x9B}}
/* The policy PPI a platform module publishes: its interface pointer is the
   address of the policy table (layout below). */
#define DKEL_POLICY_PPI_GUID \
  {0xAEBFFA01, 0x7EDC, 0x49FF, {0x8D, 0x88, 0xCB, 0x84, 0x8C, 0x5E, 0x86, 0x70}}
/* DKelPolicyBlock: the block of the policy table DKelInitPei reads. */
#define DKEL_POLICY_BLOCK_GUID \
  {0x93826157, 0xDC85, 0x4E34, {0xAE, 0xD9, 0x6E, 0xA1, 0x0D, 0xF9, 0xE3, 0xA7}}
/* Vendor GUID of the "Setup" variable (name L"Setup", UTF-16). */
#define DKEL_SETUP_VARIABLE_GUID \
  {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}}
/* RscHandlerRegistry: the GUID HOBs holding RscRouterPei's callbacks. */
#define DKEL_RSC_HANDLER_REGISTRY_HOB_GUID \
  {0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}}

/* The FFS file names of the two PEIMs: fixed, the same in every release. */
#define DKEL_INIT_PEI_FILE_GUID \
  {0x8ACA3C95, 0x5B51, 0x4433, {0xBD, 0xF3, 0xB9, 0x1A, 0x20, 0xEA, 0x94, 0x5F}}
#define DKEL_RSC_ROUTER_PEI_FILE_GUID \
  {0xD40D2480, 0x5279, 0x499A, {0xB3, 0xE9, 0x4B, 0xE0, 0xA2, 0xF1, 0x9E, 0x36}}

#pragma pack(push, 1)

/* ---- The configuration record (DKelConfigPpi) ---- */

/* Root-port types of a controller entry. */
#define DKEL_ROOT_PORT_TYPE_CHIPSET 1
#define DKEL_ROOT_PORT_TYPE_PROCESSOR 2
/* Enabled: exactly 1 has the controller initialised. */
#define DKEL_CONTROLLER_ENABLED 1
/* ForcePowerLevel: 0 or 1 is driven; this and above leave the pad alone. */
#define DKEL_FORCE_POWER_LEVEL_NONE 2
/* BootOnMode values. */
#define DKEL_BOOT_ON_MODE_OFF 0
#define DKEL_BOOT_ON_MODE_1 1
#define DKEL_BOOT_ON_MODE_2 2

/* One controller entry; fields marked board are the platform's to write. */
typedef struct {
  uint8_t Enabled;          /* from "Setup" */
  uint8_t RootPortType;     /* board: DKEL_ROOT_PORT_TYPE_* */
  uint8_t RootPortNumber;   /* board: 1-based within its type */
  uint32_t ForcePowerPad;   /* board: a GPIO pad (DKEL_GPIO_PAD) */
  uint8_t ForcePowerLevel;  /* board */
  uint8_t Reserved8[3];
  uint32_t OpaqueDword11;   /* board: carried into the HOB only */
  uint32_t OpaqueDword15;   /* board: carried into the HOB only */
  uint8_t OpaqueByte19;     /* board: carried into the HOB only */
  uint8_t Reserved20[3];
  uint32_t OpaqueDword23;   /* board: carried into the HOB only */
  uint8_t OpaqueByte27;     /* board: carried into the HOB only */
  uint8_t Reserved28[3];
  uint32_t TogglePad;       /* board: pad pulsed at end of PEI; 0 none; not in the HOB */
  uint8_t Reserved35[9];
} DKEL_CONTROLLER_CONFIG;

typedef struct {
  uint8_t BootOnMode;          /* from "Setup": DKEL_BOOT_ON_MODE_* */
  uint8_t UsbOnEnable;         /* from "Setup" */
  uint8_t ForcePowerEnable;    /* from "Setup" */
  uint16_t ForcePowerDelayMs;  /* from "Setup" */
  uint8_t OpaqueByte5;         /* board: carried into the HOB only */
  uint8_t OpaqueByte6;         /* board: carried into the HOB only */
  uint8_t SxExitOption;        /* from "Setup" */
  uint8_t Reserved8[4];
  DKEL_CONTROLLER_CONFIG Controller[2];
} DKEL_CONFIG;

DKEL_STATIC_ASSERT(sizeof(DKEL_CONTROLLER_CONFIG) == 44, "a controller entry is 44 bytes");
DKEL_STATIC_ASSERT(offsetof(DKEL_CONTROLLER_CONFIG, ForcePowerPad) == 3, "entry layout");
DKEL_STATIC_ASSERT(offsetof(DKEL_CONTROLLER_CONFIG, ForcePowerLevel) == 7, "entry layout");
DKEL_STATIC_ASSERT(offsetof(DKEL_CONTROLLER_CONFIG, OpaqueDword11) == 11, "entry layout");
DKEL_STATIC_ASSERT(offsetof(DKEL_CONTROLLER_CONFIG, OpaqueDword15) == 15, "entry layout");
DKEL_STATIC_ASSERT(offsetof(DKEL_CONTROLLER_CONFIG, OpaqueByte19) == 19, "entry layout");
DKEL_STATIC_ASSERT(offsetof(DKEL_CONTROLLER_CONFIG, OpaqueDword23) == 23, "entry layout");
DKEL_STATIC_ASSERT(offsetof(DKEL_CONTROLLER_CONFIG, OpaqueByte27) == 27, "entry layout");
DKEL_STATIC_ASSERT(offsetof(DKEL_CONTROLLER_CONFIG, TogglePad) == 31, "entry layout");
DKEL_STATIC_ASSERT(sizeof(DKEL_CONFIG) == 100, "the record is 100 bytes");
DKEL_STATIC_ASSERT(offsetof(DKEL_CONFIG, ForcePowerDelayMs) == 3, "record layout");
DKEL_STATIC_ASSERT(offsetof(DKEL_CONFIG, SxExitOption) == 7, "record layout");
DKEL_STATIC_ASSERT(offsetof(DKEL_CONFIG, Controller) == 12, "controller 0 at offset 12");

/* ---- HOBs ---- */

/* The header of every GUID-extension HOB (type 4). */
typedef struct {
  uint16_t HobType;
  uint16_t HobLength;
  uint32_t Reserved;
  DKEL_GUID Name;
} DKEL_GUID_HOB_HEADER;
DKEL_STATIC_ASSERT(sizeof(DKEL_GUID_HOB_HEADER) == 24, "a GUID HOB's data starts at offset 24");

/* DKelConfigHob: the header, then the record's image. Built at end of PEI
   on every boot mode but S3 resume. Only the bytes the guide lists are
   written (TogglePad and the reserved bytes are not): do not rely on the
   others. The module asks CreateHob for this size, 124 bytes; the PEI
   Foundation rounds HobLength up to a multiple of 8, so it reads 128. */
typedef struct {
  DKEL_GUID_HOB_HEADER Header;
  DKEL_CONFIG Config;
} DKEL_CONFIG_HOB;
#define DKEL_CONFIG_HOB_LENGTH 124
DKEL_STATIC_ASSERT(sizeof(DKEL_CONFIG_HOB) == DKEL_CONFIG_HOB_LENGTH, "the configuration HOB is 124 bytes");

/* TscFrequencyHob: ticks per second of the time-stamp counter. */
typedef struct {
  DKEL_GUID_HOB_HEADER Header;
  uint64_t TicksPerSecond;
} DKEL_TSC_FREQUENCY_HOB;
DKEL_STATIC_ASSERT(sizeof(DKEL_TSC_FREQUENCY_HOB) == 32, "the frequency HOB is 32 bytes");
DKEL_STATIC_ASSERT(offsetof(DKEL_TSC_FREQUENCY_HOB, TicksPerSecond) == 24, "frequency at offset 24");

/* RscHandlerRegistry: Count slots in use (a high-water mark), each a
   32-bit callback address, 0 for a free slot. All such HOBs in list order
   form one registry. */
#define DKEL_RSC_HANDLER_REGISTRY_SLOTS 64
typedef struct {
  DKEL_GUID_HOB_HEADER Header;
  uint32_t Count;
  uint32_t Callbacks[DKEL_RSC_HANDLER_REGISTRY_SLOTS];
} DKEL_RSC_HANDLER_REGISTRY_HOB;
DKEL_STATIC_ASSERT(sizeof(DKEL_RSC_HANDLER_REGISTRY_HOB) == 284, "a registry HOB is 284 bytes");
DKEL_STATIC_ASSERT(offsetof(DKEL_RSC_HANDLER_REGISTRY_HOB, Callbacks) == 28, "slot 0 at offset 28");

/* ---- The policy table (the policy PPI's interface) ---- */

/* The table's header: DKelInitPei reads only TotalLength and BlockCount;
   the other bytes are the publisher's. Blocks follow the header, each
   right after the previous one. */
typedef struct {
  uint8_t Publisher0[2];
  uint16_t TotalLength; /* of the whole table, header included */
  uint8_t Publisher4[26];
  uint16_t BlockCount;
  uint8_t Publisher32[4];
} DKEL_POLICY_TABLE_HEADER;
DKEL_STATIC_ASSERT(offsetof(DKEL_POLICY_TABLE_HEADER, TotalLength) == 2, "total length at offset 2");
DKEL_STATIC_ASSERT(offsetof(DKEL_POLICY_TABLE_HEADER, BlockCount) == 30, "block count at offset 30");
DKEL_STATIC_ASSERT(sizeof(DKEL_POLICY_TABLE_HEADER) == 36, "the first block at offset 36");

/* Every block's header. */
typedef struct {
  uint8_t Publisher0[2];
  uint16_t Length; /* of the block, this header included */
  uint8_t Publisher4[4];
  DKEL_GUID Guid;
} DKEL_POLICY_BLOCK_HEADER;
DKEL_STATIC_ASSERT(offsetof(DKEL_POLICY_BLOCK_HEADER, Length) == 2, "block length at offset 2");
DKEL_STATIC_ASSERT(offsetof(DKEL_POLICY_BLOCK_HEADER, Guid) == 8, "block GUID at offset 8");
DKEL_STATIC_ASSERT(sizeof(DKEL_POLICY_BLOCK_HEADER) == 24, "a block header is 24 bytes");

/* DKelPolicyBlock (GUID DKEL_POLICY_BLOCK_GUID): a non-zero value in the
   bits of DKEL_POLICY_PULSE_ON_S4_RESUME_MASK pulses the toggle pads on S4
   resume too. The block, and the table, must reach past this byte. */
typedef struct {
  DKEL_POLICY_BLOCK_HEADER Header;
  uint8_t Publisher24[8];
  uint8_t PulseOnS4Resume;
} DKEL_POLICY_BLOCK;
#define DKEL_POLICY_PULSE_ON_S4_RESUME_MASK 0x0F
DKEL_STATIC_ASSERT(offsetof(DKEL_POLICY_BLOCK, PulseOnS4Resume) == 32, "PulseOnS4Resume at offset 32");

#pragma pack(pop)

/* ---- The "Setup" variable ---- */

/* At most this many bytes are read; a larger variable is refused and the
   record keeps what it had. Bytes past a shorter variable read as 0. */
#define DKEL_SETUP_MAX_SIZE 1682
/* Byte offsets of the settings the module reads. */
#define DKEL_SETUP_ROOT_PORT_OVERRIDE 1204   /* non-zero: the selectors apply */
#define DKEL_SETUP_USB_ON_ENABLE 1208
#define DKEL_SETUP_BOOT_ON_MODE 1209
#define DKEL_SETUP_FORCE_POWER_ENABLE 1211
#define DKEL_SETUP_FORCE_POWER_DELAY_MS 1212 /* 16 bits, little-endian */
#define DKEL_SETUP_SX_EXIT_OPTION 1214
#define DKEL_SETUP_CONTROLLER_ENABLED(i) (1220 + (i))
#define DKEL_SETUP_ROOT_PORT_SELECTOR(i) (1222 + (i))
/* A selector of this value (with the override set) places controller i at
   processor root port 1. */
#define DKEL_SETUP_SELECTOR_PROCESSOR_ROOT_PORT 2

/* ---- The CMOS flag byte: whatever marks a controller for the resume
   paths sets it; the modules only read it. ---- */

#define DKEL_CMOS_INDEX_PORT 0x70
#define DKEL_CMOS_DATA_PORT 0x71
#define DKEL_CMOS_FLAG_INDEX 0x58
#define DKEL_CMOS_FLAG_CONTROLLER(i) (1u << (i))

/* ---- GPIO pads as the record holds them ---- */

/* Series id 3 for series-1 and unrecognised chipsets, 4 for series 2. */
#define DKEL_GPIO_SERIES_ID_SERIES_1 3
#define DKEL_GPIO_SERIES_ID_SERIES_2 4
/* Bits 31-24 the series id, 23-16 the group index, 15-0 the pad number. */
#define DKEL_GPIO_PAD(series_id, group, number) \
  ((uint32_t)(((uint32_t)(series_id) << 24) | (((uint32_t)(group) & 0xFFu) << 16) | ((uint32_t)(number) & 0xFFFFu)))

#ifdef __cplusplus
}
#endif

#endif /* DKEL_RSC_H */
