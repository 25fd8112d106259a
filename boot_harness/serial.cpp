#include "serial.h"

#include "x86.h"

namespace serial {
namespace {

constexpr UINT16 kBase = 0x3F8;
constexpr UINT16 kData = kBase + 0;             // transmit holding / divisor low
constexpr UINT16 kInterruptEnable = kBase + 1;  // divisor high while DLAB is set
constexpr UINT16 kFifoControl = kBase + 2;
constexpr UINT16 kLineControl = kBase + 3;
constexpr UINT16 kModemControl = kBase + 4;
constexpr UINT16 kLineStatus = kBase + 5;

constexpr UINT8 kDivisorLatch = 0x80;     // LCR: the next two registers are the divisor
constexpr UINT8 kEightNoneOne = 0x03;     // LCR: 8 data bits, no parity, 1 stop bit
constexpr UINT8 kFifoEnableClear = 0xC7;  // FCR: enable and clear both FIFOs
constexpr UINT8 kDtrRts = 0x03;           // MCR: data terminal ready, request to send
constexpr UINT8 kTransmitEmpty = 0x20;    // LSR: the holding register takes a byte
constexpr UINT16 kDivisor115200 = 1;
// Bound on the wait for the transmitter: a missing port must not hang the run.
constexpr UINT32 kTransmitPolls = 100000;

}  // namespace

void Init() {
  x86::Out8(kInterruptEnable, 0);
  x86::Out8(kLineControl, kDivisorLatch);
  x86::Out8(kData, kDivisor115200 & 0xFF);
  x86::Out8(kInterruptEnable, kDivisor115200 >> 8);
  x86::Out8(kLineControl, kEightNoneOne);
  x86::Out8(kFifoControl, kFifoEnableClear);
  x86::Out8(kModemControl, kDtrRts);
}

void Write(char c) {
  for (UINT32 poll = 0; poll < kTransmitPolls; ++poll) {
    if (x86::In8(kLineStatus) & kTransmitEmpty) break;
  }
  x86::Out8(kData, static_cast<UINT8>(c));
}

void Write(const char* text) {
  while (*text) Write(*text++);
}

}  // namespace serial
