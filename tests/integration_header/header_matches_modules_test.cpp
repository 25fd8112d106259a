// include/dkel_rsc.h states the modules' own definitions: every record's
// size and offsets, every GUID and every constant equal the modules' (checked
// when this file compiles), and its GPIO pad macro builds the pads the
// modules' decoders take apart. The header is included here as a platform's
// code would include it after its PI headers: the modules' pi/ types play
// those, and DKEL_GUID must then be their EFI_GUID.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "chipset/gpio_group.h"
#include "chipset/gpio_pad.h"
#include "controller_init/config.h"
#include "controller_init/entry.h"
#include "controller_init/policy_block.h"
#include "controller_init/root_port.h"
#include "controller_init/setup_layout.h"
#include "controller_init/mailbox.h"
#include "platform/cmos.h"
#include "platform/time_base.h"
#include "status_router/registry.h"
#include "tools/rom_builder/module_file_names.h"

// The modules' EFI_SUCCESS is a constant, not a macro: say it.
#define DKEL_EFI_TYPES_FROM_PLATFORM 1
#include "include/dkel_rsc.h"

namespace {

// std::is_same_v accepts nothing but the identical type: a struct of the same layout under another
// name fails here, because a pointer to it would still need a cast at a PEI service's call.
static_assert(std::is_same_v<DKEL_GUID, EFI_GUID>, "after PI headers DKEL_GUID is their EFI_GUID");
static_assert(std::is_same_v<DKEL_STATUS, EFI_STATUS>, "after PI headers DKEL_STATUS is their EFI_STATUS");

// Compares member by member and is constexpr, so the result can stand in a static_assert; memcmp
// could not be used there. The loop leaves at the first differing byte of Data4, and the three
// number fields are compared last.
constexpr bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) {
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3;
}
// Each macro is used as an initialiser, the way after_platform.c uses it. The typed constants can
// then be bound to SameGuid's reference parameters and read while compiling.
constexpr EFI_GUID kHeaderConfigPpi = DKEL_CONFIG_PPI_GUID;
constexpr EFI_GUID kHeaderConfigHob = DKEL_CONFIG_HOB_GUID;
constexpr EFI_GUID kHeaderTscHob = DKEL_TSC_FREQUENCY_HOB_GUID;
constexpr EFI_GUID kHeaderTrigger = DKEL_TRIGGER_PPI_GUID;
constexpr EFI_GUID kHeaderPolicyPpi = DKEL_POLICY_PPI_GUID;
constexpr EFI_GUID kHeaderPolicyBlock = DKEL_POLICY_BLOCK_GUID;
constexpr EFI_GUID kHeaderSetup = DKEL_SETUP_VARIABLE_GUID;
constexpr EFI_GUID kHeaderRegistry = DKEL_RSC_HANDLER_REGISTRY_HOB_GUID;
// The header's constant stands on the left and the modules' on the right. These asserts carry no
// message, so the two names in the failing expression tell which GUID has drifted.
static_assert(SameGuid(kHeaderConfigPpi, kDKelConfigPpiGuid));
static_assert(SameGuid(kHeaderConfigHob, kDKelConfigHobGuid));
static_assert(SameGuid(kHeaderTscHob, kTscFrequencyHobGuid));
static_assert(SameGuid(kHeaderTrigger, kTriggerPpiGuid));
static_assert(SameGuid(kHeaderPolicyPpi, kPolicyPpiGuid));
static_assert(SameGuid(kHeaderPolicyBlock, kDKelPolicyBlockGuid));
static_assert(SameGuid(kHeaderSetup, kSetupVariableGuid));
static_assert(SameGuid(kHeaderRegistry, kRscHandlerRegistryGuid));

// The FFS file names, against the ROM builder's.
constexpr rom_builder::Guid FileName(const EFI_GUID& g) {
  // The fields go over as numbers and single bytes, not as raw memory. That leaves the byte order
  // of the result to rom_builder::Guid, and keeps the conversion a constant expression, in which a
  // reinterpret_cast is not allowed.
  return rom_builder::Guid::From(g.Data1, g.Data2, g.Data3,
                                 {g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                                  g.Data4[6], g.Data4[7]});
}
constexpr EFI_GUID kHeaderDKelInitPeiFile = DKEL_INIT_PEI_FILE_GUID;
constexpr EFI_GUID kHeaderRscRouterPeiFile = DKEL_RSC_ROUTER_PEI_FILE_GUID;
static_assert(FileName(kHeaderDKelInitPeiFile).bytes == rom_builder::kDKelInitPeiFileName.bytes);
static_assert(FileName(kHeaderRscRouterPeiFile).bytes == rom_builder::kRscRouterPeiFileName.bytes);

// The record, field by field: same offset and width.
#define SAME_FIELD(C, Cpp, field)                                        \
  static_assert(offsetof(C, field) == offsetof(Cpp, field), #field);     \
  static_assert(sizeof(C::field) == sizeof(Cpp::field), #field " width")
// Equal total size closes the gap the field checks leave: a member added at the end of one struct
// would move no offset. SAME_FIELD needs both of its asserts, since a field can start at the right
// place and still be narrower, with padding behind it.
static_assert(sizeof(DKEL_CONTROLLER_CONFIG) == sizeof(DKelControllerConfig));
SAME_FIELD(DKEL_CONTROLLER_CONFIG, DKelControllerConfig, Enabled);
SAME_FIELD(DKEL_CONTROLLER_CONFIG, DKelControllerConfig, RootPortType);
SAME_FIELD(DKEL_CONTROLLER_CONFIG, DKelControllerConfig, RootPortNumber);
SAME_FIELD(DKEL_CONTROLLER_CONFIG, DKelControllerConfig, ForcePowerPad);
SAME_FIELD(DKEL_CONTROLLER_CONFIG, DKelControllerConfig, ForcePowerLevel);
// Reserved ranges are compared like the named fields. Their width holds every later field in
// place, so resizing one is a layout change.
SAME_FIELD(DKEL_CONTROLLER_CONFIG, DKelControllerConfig, Reserved8);
SAME_FIELD(DKEL_CONTROLLER_CONFIG, DKelControllerConfig, OpaqueDword11);
SAME_FIELD(DKEL_CONTROLLER_CONFIG, DKelControllerConfig, OpaqueDword15);
SAME_FIELD(DKEL_CONTROLLER_CONFIG, DKelControllerConfig, OpaqueByte19);
SAME_FIELD(DKEL_CONTROLLER_CONFIG, DKelControllerConfig, Reserved20);
SAME_FIELD(DKEL_CONTROLLER_CONFIG, DKelControllerConfig, OpaqueDword23);
SAME_FIELD(DKEL_CONTROLLER_CONFIG, DKelControllerConfig, OpaqueByte27);
SAME_FIELD(DKEL_CONTROLLER_CONFIG, DKelControllerConfig, Reserved28);
// alone.c looks for the first controller's pad number at byte 12 + 31 of the whole record, which
// puts this field at offset 31 of the controller's part. That is not a multiple of four, so the
// layout depends on both structs being packed.
SAME_FIELD(DKEL_CONTROLLER_CONFIG, DKelControllerConfig, TogglePad);
SAME_FIELD(DKEL_CONTROLLER_CONFIG, DKelControllerConfig, Reserved35);
static_assert(sizeof(DKEL_CONFIG) == sizeof(DKelConfig));
SAME_FIELD(DKEL_CONFIG, DKelConfig, BootOnMode);
SAME_FIELD(DKEL_CONFIG, DKelConfig, UsbOnEnable);
SAME_FIELD(DKEL_CONFIG, DKelConfig, ForcePowerEnable);
SAME_FIELD(DKEL_CONFIG, DKelConfig, ForcePowerDelayMs);
SAME_FIELD(DKEL_CONFIG, DKelConfig, OpaqueByte5);
SAME_FIELD(DKEL_CONFIG, DKelConfig, OpaqueByte6);
SAME_FIELD(DKEL_CONFIG, DKelConfig, SxExitOption);
SAME_FIELD(DKEL_CONFIG, DKelConfig, Reserved8);
// The width of an array member covers all its elements. As the element sizes were found equal
// above, this also proves that both sides have the same number of controllers.
SAME_FIELD(DKEL_CONFIG, DKelConfig, Controller);

// The HOBs.
static_assert(sizeof(DKEL_GUID_HOB_HEADER) == sizeof(EFI_HOB_GUID_TYPE));
static_assert(offsetof(DKEL_GUID_HOB_HEADER, Name) == offsetof(EFI_HOB_GUID_TYPE, Name));
static_assert(DKEL_CONFIG_HOB_LENGTH == kDKelConfigHobLength);
// The record must follow the GUID HOB header directly. Padding between them would shift every
// field for a reader that steps over the header by its size.
static_assert(offsetof(DKEL_CONFIG_HOB, Config) == sizeof(EFI_HOB_GUID_TYPE));
static_assert(sizeof(DKEL_TSC_FREQUENCY_HOB) == sizeof(TscFrequencyHob));
// With a HOB header of 8 bytes and a GUID of 16, the frequency lies at offset 24, and its 8 bytes
// end the HOB at 32. The mailbox tests' Board writes its HOB with these same numbers.
static_assert(offsetof(DKEL_TSC_FREQUENCY_HOB, TicksPerSecond) == offsetof(TscFrequencyHob, TicksPerSecond));
static_assert(sizeof(DKEL_RSC_HANDLER_REGISTRY_HOB) == kRegistryHobLength);
static_assert(DKEL_RSC_HANDLER_REGISTRY_SLOTS == kRegistrySlots);
// The modules keep Count and Callbacks inside a nested Data member, while the header's struct has
// them at its top level. Both offsets are taken from the start of the HOB, so the different
// nesting does not matter.
static_assert(offsetof(DKEL_RSC_HANDLER_REGISTRY_HOB, Count) == offsetof(RscHandlerRegistry, Data.Count));
static_assert(offsetof(DKEL_RSC_HANDLER_REGISTRY_HOB, Callbacks) == offsetof(RscHandlerRegistry, Data.Callbacks));

// The policy table.
static_assert(offsetof(DKEL_POLICY_TABLE_HEADER, TotalLength) == kPolicyTableLengthOffset);
// The modules' side of the policy table is a set of byte offsets, not a struct. The header's
// structs are therefore measured against those numbers, and padding slipped in by the compiler
// would show up as a failure.
static_assert(offsetof(DKEL_POLICY_TABLE_HEADER, BlockCount) == kPolicyTableCountOffset);
// The size of the table header is compared with the offset of the first block: blocks begin right
// behind the header, with no gap.
static_assert(sizeof(DKEL_POLICY_TABLE_HEADER) == kPolicyTableFirstBlock);
static_assert(offsetof(DKEL_POLICY_BLOCK_HEADER, Length) == kPolicyBlockLengthOffset);
static_assert(offsetof(DKEL_POLICY_BLOCK_HEADER, Guid) == kPolicyBlockGuidOffset);
static_assert(sizeof(DKEL_POLICY_BLOCK_HEADER) == kPolicyBlockHeaderLength);
static_assert(offsetof(DKEL_POLICY_BLOCK, PulseOnS4Resume) == kPolicyPulseOnS4ResumeOffset);
static_assert(DKEL_POLICY_PULSE_ON_S4_RESUME_MASK == kPolicyPulseOnS4ResumeMask);

// "Setup".
static_assert(DKEL_SETUP_MAX_SIZE == kSetupReadSize);
static_assert(DKEL_SETUP_ROOT_PORT_OVERRIDE == kSetupRootPortOverride);
static_assert(DKEL_SETUP_USB_ON_ENABLE == kSetupUsbOnEnable);
static_assert(DKEL_SETUP_BOOT_ON_MODE == kSetupBootOnMode);
static_assert(DKEL_SETUP_FORCE_POWER_ENABLE == kSetupForcePowerEnable);
static_assert(DKEL_SETUP_FORCE_POWER_DELAY_MS == kSetupForcePowerDelayMs);
static_assert(DKEL_SETUP_SX_EXIT_OPTION == kSetupSxExitOption);
static_assert(DKEL_SETUP_CONTROLLER_ENABLED(0) == kSetupControllerEnabled);
// Index 0 alone would also pass for a macro that ignored its argument or used a wider step. Index
// 1 fixes the step at one byte per controller, here and for the root port selector.
static_assert(DKEL_SETUP_CONTROLLER_ENABLED(1) == kSetupControllerEnabled + 1);
static_assert(DKEL_SETUP_ROOT_PORT_SELECTOR(0) == kSetupRootPortSelector);
static_assert(DKEL_SETUP_ROOT_PORT_SELECTOR(1) == kSetupRootPortSelector + 1);
static_assert(DKEL_SETUP_SELECTOR_PROCESSOR_ROOT_PORT == kSelectorProcessorRootPort);

// The record's values, the CMOS flag and the pad series ids.
static_assert(DKEL_ROOT_PORT_TYPE_CHIPSET == kRootPortTypeChipset);
static_assert(DKEL_ROOT_PORT_TYPE_PROCESSOR == kRootPortTypeProcessor);
static_assert(DKEL_BOOT_ON_MODE_OFF == kBootOnModeOff);
static_assert(DKEL_BOOT_ON_MODE_1 == kBootOnMode1);
static_assert(DKEL_BOOT_ON_MODE_2 == kBootOnMode2);
static_assert(DKEL_CMOS_INDEX_PORT == kCmosIndexPort);
static_assert(DKEL_CMOS_DATA_PORT == kCmosDataPort);
static_assert(DKEL_CMOS_FLAG_INDEX == kCmosFlagIndex);
// The two sides number the same ids under different names: SERIES_1 goes with Table1 and SERIES_2
// with Table2. Keep the pairs in this order when adding one.
static_assert(DKEL_GPIO_SERIES_ID_SERIES_1 == kGpioSeriesIdTable1);
static_assert(DKEL_GPIO_SERIES_ID_SERIES_2 == kGpioSeriesIdTable2);

// The pad macro against the modules' own decoders, over the extremes of
// each field.
TEST(IntegrationHeader, PadMacroBuildsWhatTheModulesDecode) {
  struct Case {
    uint32_t series, group, number;
  };
  // {3, 0xFF, 0xFFFF} fills group and number, so a bit spilling upwards would disturb the small
  // series id. {0xFF, 0x7F, 0x8000} fills the series instead and sets the top bit of the number.
  // In {4, 1, 0x0A} the group lands in the third byte, where alone.c looks for it, making the low
  // 24 bits 0x01000A.
  const Case cases[] = {{3, 0, 0}, {4, 1, 0x0A}, {3, 0xFF, 0xFFFF}, {0xFF, 0x7F, 0x8000}};
  for (const Case& c : cases) {
    const GpioPad pad = DKEL_GPIO_PAD(c.series, c.group, c.number);
    // Each field is decoded and compared by itself, so a failure names the field that is wrong;
    // the whole pad is printed in hex beside it.
    EXPECT_EQ(GpioPadSeriesId(pad), c.series) << std::hex << pad;
    EXPECT_EQ(GpioPadGroupIndex(pad), c.group) << std::hex << pad;
    EXPECT_EQ(GpioPadNumber(pad), c.number) << std::hex << pad;
  }
}

}  // namespace
