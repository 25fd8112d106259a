// The chipset's GPIO communities: ports 0x6A to 0x6E of the private
// register window, each its own 64 KiB range at 0xFD000000 | (port << 16).
//
// Each port holds the groups that the chipset's layout (the group table of
// its series) places on it. Every dword of a port is storage, reset to 0,
// with three kinds of register given behaviour:
// - pad ownership registers (4 bits per pad, owner in the low 2; 0 is the
//   host) are fixed by the board: host writes are ignored;
// - pad-configuration and pad-output lock registers read through the
//   window but change only by a sideband message to the port;
// - a pad's configuration dword keeps bit 0 (the output level) while the
//   pad's output lock bit is set, and bits 31-1 while its configuration
//   lock bit is set.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <map>
#include <vector>

#include "chipset/gpio_group.h"
#include "sim/devices/sideband.h"
#include "sim/machine.h"

// controller_init/chipset_series_facts.h
struct ChipsetSeriesFacts;

namespace sim {

inline constexpr uint8_t kGpioFirstPort = 0x6A;
inline constexpr uint8_t kGpioLastPort = 0x6E;
inline constexpr uint32_t kGpioPortWindowSize = 0x10000;

// How the board leaves one pad before the boot; pad is a GpioPad id
// (series id, group index, pad number).
struct GpioPadSetting {
  uint32_t pad = 0;
  uint8_t owner = 0;  // 0: the host owns the pad
  bool configLocked = false;
  bool outputLocked = false;
  std::optional<uint32_t> config = std::nullopt;  // the configuration dword; 0 when unset
};

struct GpioConfig {
  // The series whose group table the chipset follows (kChipsetSeries1, 2);
  // nullopt: that of the LPC bridge's device ID.
  std::optional<uint8_t> layoutSeries = std::nullopt;
  // config.gpio.pads = {{.pad = 0x030C0025, .outputLocked = true}};
  std::vector<GpioPadSetting> pads{};
};

class GpioCommunity;

class Gpio {
 public:
  Gpio(Machine& machine, const ChipsetSeriesFacts& layout);
  Gpio(const Gpio&) = delete;
  Gpio& operator=(const Gpio&) = delete;

  // The series whose group table, row count and pad series id it follows.
  const ChipsetSeriesFacts& Layout() const { return *layout_; }
  // Set-up and checks by pad id (no trace, no time). An id that the layout
  // does not hold throws std::invalid_argument.
  void Apply(const GpioPadSetting& setting);
  void SetOwner(uint32_t pad, uint8_t owner);
  void SetConfigLock(uint32_t pad, bool locked);
  void SetOutputLock(uint32_t pad, bool locked);
  void SetPadConfig(uint32_t pad, uint32_t value);
  uint8_t Owner(uint32_t pad) const;
  bool ConfigLocked(uint32_t pad) const;
  bool OutputLocked(uint32_t pad) const;
  uint32_t PadConfig(uint32_t pad) const;
  // Raw storage of a port.
  uint32_t Peek(uint8_t port, uint16_t offset) const;
  void Poke(uint8_t port, uint16_t offset, uint32_t value);

  // The community of a port, or null for a port without GPIO groups.
  GpioCommunity* Port(uint8_t port);

 private:
  struct PadPlace {
    GpioCommunity* community;
    const GpioGroupDescriptor* row;
    uint32_t number;
  };
  PadPlace Place(uint32_t pad) const;

  const ChipsetSeriesFacts* layout_;
  const GpioGroupDescriptor* rows_;
  uint32_t rowCount_;
  std::array<GpioCommunity*, kGpioLastPort - kGpioFirstPort + 1> communities_{};
};

// One port's registers.
class GpioCommunity : public MmioDevice, public SidebandTarget {
 public:
  // seriesId: the pad series id of the layout, for the pad ids in events.
  GpioCommunity(const Machine& machine, uint8_t port, const GpioGroupDescriptor* rows, uint32_t rowCount,
                uint32_t seriesId);

  uint32_t Read(uint32_t address, unsigned width) override;
  void Write(uint32_t address, unsigned width, uint32_t value) override;
  // A sideband write reaches every register, the locks included.
  void SidebandWrite(uint32_t offset, uint32_t value) override;

  uint32_t Peek(uint16_t offset) const;
  void Poke(uint16_t offset, uint32_t value) { Reg(offset) = value; }
  uint8_t port() const { return port_; }

 private:
  enum class Role : uint8_t { Plain, Ownership, Lock, PadConfig };
  struct Dword {
    Role role = Role::Plain;
    uint16_t configLock = 0;  // for a pad configuration dword: its lock registers
    uint16_t outputLock = 0;
    uint8_t bit = 0;  // the pad's bit in them
    // The group row and the pad number: of the pad (PadConfig), of the
    // register's first pad (Ownership, Lock).
    uint8_t row = 0;
    uint16_t pad = 0;
    bool outputLockRegister = false;  // Lock: the output lock, not the configuration lock
  };
  void WriteDword(uint16_t offset, uint32_t value);
  // The dword at a byte offset of the window (bits 1-0 ignored).
  uint32_t& Reg(uint32_t offset);
  uint32_t PadId(uint32_t row, uint32_t number) const { return seriesId_ << 24 | row << 16 | number; }
  void ReportOwnership(uint32_t address, const Dword& d, uint32_t value) const;
  void ReportLocks(const Dword& d, uint32_t before, uint32_t after) const;

  const Machine& machine_;
  const GpioGroupDescriptor* rows_;
  uint32_t seriesId_;
  uint8_t port_;
  // Registers up to the end of the last group's pad configuration, where
  // the table rows put every register with a role, are held densely; the
  // rest of the 64 KiB window, which only a stray access reaches, sparsely
  // (a board is built for every boot, so its set-up must stay small).
  std::vector<uint32_t> regs_;
  std::vector<Dword> roles_;  // as many as regs_
  std::map<uint32_t, uint32_t> farRegs_;  // by dword index
};

Gpio& AddGpio(Machine& machine, const GpioConfig& config, const ChipsetSeriesFacts& fromChipset);

}  // namespace sim
