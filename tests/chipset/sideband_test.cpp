// One sideband message: the opcode and bridge checks, the register
// sequence, the waits and the response, and its effect on the addressed port.
#include "chipset/sideband.h"
#include "platform/hw_access.h"
#include "tests/chipset/chipset_board.h"

namespace chip {
namespace {

// No response code in these tests has this value, so finding it afterwards means that the response
// was not written.
constexpr uint8_t kUntouched = 0xAA;

// Takes the data by value and passes the address of its own copy. The default opcode 0x13 is the
// one that writes the register.
EFI_STATUS Send(uint8_t port, uint32_t data, uint64_t offset, uint8_t* response, int32_t opcode = 0x13) {
  return SidebandMessage(port, &data, offset, response, opcode);
}

TEST(Sideband, RefusedOpcodesTouchNothing) {
  Board b;
  for (int32_t opcode : {2, 3, 8, 0x12, 0x14, 0x113, INT32_MAX}) {
    SCOPED_TRACE(opcode);
    uint8_t response = kUntouched;
    EXPECT_EQ(Send(0x6E, 4, 0x88, &response, opcode), EFI_INVALID_PARAMETER);
    EXPECT_EQ(response, kUntouched);
  }
  EXPECT_TRUE(b.Lines().empty());
}

TEST(Sideband, GpioLockUpdateRegisterSequence) {
  Board b;
  uint8_t response = kUntouched;
  EXPECT_EQ(Send(0x6E, 0x00000004, 0x88, &response), EFI_SUCCESS);
  EXPECT_EQ(response, 0);
  // Written out in full instead of with Message(), so it also checks the sequence that helper
  // gives the other tests. Address and data must be in place before bit 0 of the status word is
  // set (0x1300 to 0x1301), which starts the message; the last read finds that bit clear again.
  EXPECT_EQ(b.Lines(), (std::vector<std::string>{
                           R16(kSbVendor, kSbVendorId),
                           R16(kSbStatus, 0x0000),
                           W32(kSbAddress, 0x6E000088),
                           W32(kSbExtended, 0x00000000),
                           R16(kSbStatus, 0x0000),
                           W16(kSbStatus, 0x1300),
                           W16(kSbRouting, 0xF000),
                           W32(kSbData, 0x00000004),
                           R16(kSbStatus, 0x1300),
                           W16(kSbStatus, 0x1301),
                           R16(kSbStatus, 0x1300),
                       }));
}

TEST(Sideband, OffsetSplitsIntoMessageAndExtendedAddress) {
  // The port goes to bits 31-24 and the low 16 offset bits to bits 15-0 of the address; the rest
  // goes to the extended register. 0x12345 splits into 0x2345 and 1, while 0xFFFF is the largest
  // offset with an extended part of 0.
  const struct {
    uint8_t port;
    uint64_t offset;
    uint32_t address;
    uint32_t extended;
  } cases[] = {
      {0x6D, 0x12345, 0x6D002345, 0x00000001},
      {0x6A, 0xFFFF, 0x6A00FFFF, 0x00000000},
      {0xC2, 0x0000123456789ABCull, 0xC2009ABC, 0x12345678},  // bits 47-16 of the offset
  };
  for (const auto& c : cases) {
    Board b;
    uint8_t response = kUntouched;
    EXPECT_EQ(Send(c.port, 0, c.offset, &response), EFI_SUCCESS);
    EXPECT_EQ(b.trace().WritesTo(kSbAddress).at(0).value, c.address);
    EXPECT_EQ(b.trace().WritesTo(kSbExtended).at(0).value, c.extended);
  }
}

// Bits 6-0 go back as read (here bits 6, 5, 4 and an earlier response in
// bits 2-1), bit 7 is cleared and the opcode replaces bits 15-8.
TEST(Sideband, StatusWordKeepsItsLowSevenBits) {
  sim::PlatformConfig config;
  // 0xABF4 & 0x7F = 0x74, and with the opcode 0x1374; setting bit 0 gives 0x1375. Bit 0 is clear
  // at the start, so the bridge counts as idle.
  config.sideband.initialStatus = 0xABF4;
  Board b(config);
  uint8_t response = kUntouched;
  EXPECT_EQ(Send(0x6E, 4, 0x88, &response), EFI_SUCCESS);
  const auto statusWrites = b.trace().WritesTo(kSbStatus);
  ASSERT_EQ(statusWrites.size(), 2u);
  EXPECT_EQ(statusWrites[0].value, 0x1374u);
  EXPECT_EQ(statusWrites[1].value, 0x1375u);
  EXPECT_EQ(response, 0);
}

TEST(Sideband, NonZeroResponseIsADeviceError) {
  for (uint8_t code : {1, 2, 3}) {
    sim::PlatformConfig config;
    config.sideband.reply.response = code;
    Board b(config);
    uint8_t response = kUntouched;
    EXPECT_EQ(Send(0x6E, 4, 0x88, &response), EFI_DEVICE_ERROR);
    // The response is stored even though the call fails, so the caller can see the code. It comes
    // from bits 2-1 of the final status: code 3 reads as 0x1306.
    EXPECT_EQ(response, code);
    EXPECT_EQ(b.Lines().back(), R16(kSbStatus, static_cast<uint16_t>(0x1300 | (code << 1))));
  }
}

TEST(Sideband, AbsentBridgeIsADeviceErrorBeforeAnyWrite) {
  sim::PlatformConfig config;
  config.sideband.vendorId = std::nullopt;
  Board b(config);
  uint8_t response = kUntouched;
  EXPECT_EQ(Send(0x6E, 4, 0x88, &response), EFI_DEVICE_ERROR);
  EXPECT_EQ(response, kUntouched);
  // A vendor ID of 0xFFFF ends the call after a single read, before the status word is polled.
  EXPECT_EQ(b.Lines(), std::vector<std::string>{R16(kSbVendor, 0xFFFF)});
}

TEST(Sideband, WaitsForIdleAndForCompletion) {
  sim::PlatformConfig config;
  config.sideband.busyReadsAtStart = 5;
  config.sideband.reply.busyReads = 7;
  Board b(config);
  uint8_t response = kUntouched;
  EXPECT_EQ(Send(0x6E, 4, 0x88, &response), EFI_SUCCESS);
  const auto lines = b.Lines();
  // A message without waiting takes 11 lines. The trace joins identical reads, so each of the two
  // waits adds one line whatever its length: 5 busy reads before the start, 7 before completion.
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[1], R16(kSbStatus, 0x0001, 5));
  EXPECT_EQ(lines[2], R16(kSbStatus, 0x0000));
  EXPECT_EQ(lines[11], R16(kSbStatus, 0x1301, 7));
  EXPECT_EQ(lines[12], R16(kSbStatus, 0x1300));
}

// The accepted opcodes travel in bits 15-8; only 0x13 writes the register.
TEST(Sideband, AcceptedOpcodesAreCarriedInTheStatusWord) {
  for (int32_t opcode : {0, 1, 4, 5, 6, 7, 0x13}) {
    SCOPED_TRACE(opcode);
    Board b;
    uint8_t response = kUntouched;
    EXPECT_EQ(Send(0x6A, 0x12345678, 0x0040, &response, opcode), EFI_SUCCESS);
    ASSERT_EQ(b.p.sideband->Messages().size(), 1u);
    const sim::SidebandMessageRecord& m = b.p.sideband->Messages()[0];
    EXPECT_EQ(m.opcode, opcode);
    EXPECT_EQ(m.port, 0x6A);
    EXPECT_EQ(m.offset, 0x0040u);
    EXPECT_EQ(m.data, 0x12345678u);
    EXPECT_EQ(m.routing, 0xF000);
    // The bridge records a message for each accepted opcode, but the port register stays 0 unless
    // the opcode is 0x13.
    EXPECT_EQ(b.p.gpio.Peek(0x6A, 0x0040), opcode == 0x13 ? 0x12345678u : 0u);
  }
}

// Every value up to 1 is accepted, negative ones too. They have no place in
// the eight opcode bits, so the message goes out as the lock-register write
// (0x13), which the bridge carries out.
TEST(Sideband, NegativeOpcodesAreSentAsTheLockRegisterWrite) {
  for (int32_t opcode : {-1, -0x13, INT32_MIN}) {
    SCOPED_TRACE(opcode);
    Board b;
    uint8_t response = kUntouched;
    EXPECT_EQ(Send(0x6A, 0x12345678, 0x0040, &response, opcode), EFI_SUCCESS);
    EXPECT_EQ(response, 0);
    ASSERT_EQ(b.p.sideband->Messages().size(), 1u);
    EXPECT_EQ(b.p.sideband->Messages()[0].opcode, 0x13);
    EXPECT_EQ(b.p.gpio.Peek(0x6A, 0x0040), 0x12345678u);
  }
}

// A lock register ignores writes through the private window; a message
// changes it, and the window then reads the new value.
TEST(Sideband, LockRegisterChangesOnlyByMessage) {
  Board b;
  const uint32_t outputLock = Pcr(0x6E, 0x008C);
  b.p.gpio.Poke(0x6E, 0x008C, 0x000000FF);
  HwMemWrite32(outputLock, 0);
  EXPECT_EQ(HwMemRead32(outputLock), 0x000000FFu);
  uint8_t response = kUntouched;
  // The message replaces the whole register, 0xFF to 0x0F. Callers that mean to change one bit
  // must therefore read the register first and send the other bits back.
  EXPECT_EQ(Send(0x6E, 0x0000000F, 0x008C, &response), EFI_SUCCESS);
  EXPECT_EQ(HwMemRead32(outputLock), 0x0000000Fu);
}

TEST(Sideband, FailedMessageLeavesTheRegister) {
  sim::PlatformConfig config;
  config.sideband.reply.response = 1;
  Board b(config);
  b.p.gpio.Poke(0x6E, 0x008C, 0x000000FF);
  uint8_t response = kUntouched;
  EXPECT_EQ(Send(0x6E, 0, 0x008C, &response), EFI_DEVICE_ERROR);
  // Data 0 was sent, so an applied message would have left 0 here. A caller that gets this error
  // must take the old lock bits as still in force.
  EXPECT_EQ(b.p.gpio.Peek(0x6E, 0x008C), 0x000000FFu);
}

}  // namespace
}  // namespace chip
