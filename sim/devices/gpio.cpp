/*
 * Models the chipset's GPIO registers as plain storage in which some dwords follow pad rules. The
 * GpioCommunity constructor walks the group table and gives each register of a pad a role; Write
 * looks that role up to decide whether a host access is stored, trimmed or dropped. SidebandWrite
 * and Poke go straight to the storage and skip those rules. Gpio turns pad ids into a community, a
 * table row and a pad number, then does set-up and checks through Peek and Poke, which raise no
 * events. Host accesses and sideband writes raise events only while the machine is listening.
 */
#include "sim/devices/gpio.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "controller_init/chipset_series_facts.h"
#include "sim/devices/function_map.h"

namespace sim {

namespace {
constexpr uint32_t kDwords = kGpioPortWindowSize / 4;
constexpr uint32_t kOutputLevelBit = 0x00000001;
constexpr unsigned kOwnerFieldBits = 4;
constexpr uint32_t kOwnerMask = 3;
constexpr unsigned kPadsPerOwnershipRegister = 8;
constexpr unsigned kPadsPerLockRegister = 32;
constexpr unsigned kLockStride = 8;
constexpr unsigned kPadConfigStride = 16;

// Eight pads share one ownership dword, four bits each. Pad 13 lies in the second dword, 4 bytes
// past the row's offset, and OwnershipShift puts its field at bit 20.
uint16_t OwnershipOffset(const GpioGroupDescriptor& row, uint32_t pad) {
  return static_cast<uint16_t>(row.PadOwnershipOffset + 4 * (pad / kPadsPerOwnershipRegister));
}
unsigned OwnershipShift(uint32_t pad) { return kOwnerFieldBits * (pad % kPadsPerOwnershipRegister); }
// Lock registers of one kind lie 8 bytes apart although each is a dword. Pad 37 is bit 5 of the
// register 8 bytes past the row's offset.
uint16_t ConfigLockOffset(const GpioGroupDescriptor& row, uint32_t pad) {
  return static_cast<uint16_t>(row.PadConfigLockOffset + kLockStride * (pad / kPadsPerLockRegister));
}
uint16_t OutputLockOffset(const GpioGroupDescriptor& row, uint32_t pad) {
  return static_cast<uint16_t>(row.PadOutputLockOffset + kLockStride * (pad / kPadsPerLockRegister));
}
// Each pad takes 16 bytes, but only the first dword of them gets the PadConfig role and so obeys
// the locks.
uint16_t PadConfigOffset(const GpioGroupDescriptor& row, uint32_t pad) {
  return static_cast<uint16_t>(row.PadConfigOffset + kPadConfigStride * pad);
}
uint32_t LockBit(uint32_t pad) { return 1u << (pad % kPadsPerLockRegister); }

// Dwords of a port's window from its start to past every register that a
// row of the port places there.
uint32_t DenseDwords(uint8_t port, const GpioGroupDescriptor* rows, uint32_t rowCount) {
  uint32_t end = 0;
  for (uint32_t r = 0; r < rowCount; ++r) {
    const GpioGroupDescriptor& row = rows[r];
    // An empty row has to be skipped here, since PadCount - 1 would wrap around below.
    if (row.PortId != port || row.PadCount == 0) continue;
    const uint32_t last = row.PadCount - 1;
    // Each offset grows with the pad number, so the last pad bounds the whole row. A configuration
    // offset of 0x600 with 24 pads ends at 0x770, dword 476, which gives 477 dwords.
    for (uint32_t offset : {uint32_t{OwnershipOffset(row, last)}, uint32_t{ConfigLockOffset(row, last)},
                            uint32_t{OutputLockOffset(row, last)}, uint32_t{PadConfigOffset(row, last)}}) {
      end = std::max(end, offset / 4 + 1);
    }
  }
  return std::min(end, kDwords);
}

}  // namespace

// Keeps the pointer to the rows, so the table must outlive the community. regs_ has to be declared
// before roles_, whose size is taken from it.
GpioCommunity::GpioCommunity(const Machine& machine, uint8_t port, const GpioGroupDescriptor* rows,
                             uint32_t rowCount, uint32_t seriesId)
    : machine_(machine), rows_(rows), seriesId_(seriesId), port_(port), regs_(DenseDwords(port, rows, rowCount), 0),
      roles_(regs_.size()) {
  for (uint32_t r = 0; r < rowCount; ++r) {
    const GpioGroupDescriptor& row = rows[r];
    if (row.PortId != port) continue;
    for (uint32_t pad = 0; pad < row.PadCount; ++pad) {
      // The first pad of the register that holds this one: pad 13 gives 8 for ownership and 0 for
      // locks. All pads of a register therefore write the same entry. Row indexes are kept in 8
      // bits.
      const auto first = [&](unsigned perRegister) {
        return static_cast<uint16_t>(pad / perRegister * perRegister);
      };
      roles_[OwnershipOffset(row, pad) / 4] = Dword{Role::Ownership, 0, 0, 0, static_cast<uint8_t>(r),
                                                    first(kPadsPerOwnershipRegister), false};
      roles_[ConfigLockOffset(row, pad) / 4] =
          Dword{Role::Lock, 0, 0, 0, static_cast<uint8_t>(r), first(kPadsPerLockRegister), false};
      roles_[OutputLockOffset(row, pad) / 4] =
          Dword{Role::Lock, 0, 0, 0, static_cast<uint8_t>(r), first(kPadsPerLockRegister), true};
      // The entry records where the pad's two lock registers are, so that Write can test them
      // without going back to the table.
      Dword& config = roles_[PadConfigOffset(row, pad) / 4];
      config.role = Role::PadConfig;
      config.configLock = ConfigLockOffset(row, pad);
      config.outputLock = OutputLockOffset(row, pad);
      config.bit = static_cast<uint8_t>(pad % kPadsPerLockRegister);
      config.row = static_cast<uint8_t>(r);
      config.pad = static_cast<uint16_t>(pad);
    }
  }
}

void GpioCommunity::ReportOwnership(uint32_t address, const Dword& d, uint32_t value) const {
  const GpioGroupDescriptor& row = rows_[d.row];
  // A group's last register may be partly used: with 20 pads, the register that starts at pad 16
  // reports 4.
  const uint32_t pads = std::min<uint32_t>(kPadsPerOwnershipRegister, row.PadCount - d.pad);
  const_cast<Machine&>(machine_).Emit(PadOwnershipRead{address, value, PadId(d.row, d.pad), static_cast<uint8_t>(pads)});
}

// Raises one event per pad whose bit differs. Going from 0101 to 0110 reports pad 0 unlocked and
// pad 1 locked, and leaves pad 2 out. Bits past the group's last pad are stored but not reported.
void GpioCommunity::ReportLocks(const Dword& d, uint32_t before, uint32_t after) const {
  const uint32_t changed = before ^ after;
  const GpioGroupDescriptor& row = rows_[d.row];
  for (uint32_t k = 0; k < kPadsPerLockRegister && d.pad + k < row.PadCount; ++k) {
    if ((changed & (1u << k)) == 0) continue;
    const_cast<Machine&>(machine_).Emit(
        PadLockChanged{PadId(d.row, d.pad + k), d.outputLockRegister ? PadLockChanged::Lock::Output : PadLockChanged::Lock::Config,
                       (after & (1u << k)) != 0});
  }
}

// The first use of a far dword inserts it as 0. There is no range check, so callers must pass an
// offset inside the window: Write masks it, Poke takes 16 bits and SidebandWrite tests it.
uint32_t& GpioCommunity::Reg(uint32_t offset) {
  const uint32_t index = offset / 4;
  return index < regs_.size() ? regs_[index] : farRegs_[index];
}

uint32_t GpioCommunity::Peek(uint16_t offset) const {
  const uint32_t index = offset / 4u;
  if (index < regs_.size()) return regs_[index];
  // Looks the dword up without inserting it, which keeps the method const and the map free of
  // dwords that were only read.
  const auto far = farRegs_.find(index);
  return far == farRegs_.end() ? 0 : far->second;
}

uint32_t GpioCommunity::Read(uint32_t address, unsigned width) {
  const uint32_t offset = address & (kGpioPortWindowSize - 1);
  const uint32_t dword = Peek(static_cast<uint16_t>(offset));
  // The event carries the aligned address and the whole dword, whatever part of it was asked for.
  if (machine_.Listening() && offset / 4 < roles_.size() && roles_[offset / 4].role == Role::Ownership) {
    ReportOwnership(address & ~3u, roles_[offset / 4], dword);
  }
  // Moves the addressed byte to the bottom: at offset 2, bits 31-16 come down to 15-0. Bits above
  // the requested width are not cleared here.
  return dword >> (8 * (offset % 4));
}

void GpioCommunity::Write(uint32_t address, unsigned width, uint32_t value) {
  const uint32_t offset = address & (kGpioPortWindowSize - 1);
  // The library writes whole dwords; a narrower write merges into its dword.
  const unsigned shift = 8 * (offset % 4);
  // Width 32 is a case of its own because shifting a 32-bit value by 32 is undefined. A byte
  // written at offset 1 gives the mask 0x0000FF00, and the other three bytes keep their contents.
  const uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << shift;
  const uint16_t at = static_cast<uint16_t>(offset & ~3u);
  uint32_t& reg = Reg(at);
  const uint32_t merged = (reg & ~mask) | ((value << shift) & mask);
  if (at / 4u >= roles_.size()) {
    reg = merged;  // beyond every register with a role
    return;
  }
  const Dword& d = roles_[at / 4];
  switch (d.role) {
    case Role::Ownership:  // fixed by the board
    case Role::Lock:  // changed by sideband messages only
      return;
    case Role::PadConfig: {
      // Collects the bits that must survive. With 0x101 stored and 0x200 written, the output lock
      // alone gives 0x201, the configuration lock alone 0x100, and both together leave 0x101. The
      // lock registers can be indexed in regs_ directly because DenseDwords covers them.
      uint32_t keep = 0;
      if (regs_[d.outputLock / 4] & (1u << d.bit)) keep |= kOutputLevelBit;
      if (regs_[d.configLock / 4] & (1u << d.bit)) keep |= ~kOutputLevelBit;
      reg = (reg & keep) | (merged & ~keep);
      if (machine_.Listening()) {
        Machine& machine = const_cast<Machine&>(machine_);
        const uint32_t pad = PadId(d.row, d.pad);
        machine.Emit(PadConfigured{pad, merged, reg});
        // The lock kept bits the write would have changed: the hardware lost them.
        if (reg != merged) {
          // Bit 0 can differ only through the output lock, so it decides the reason. When both
          // locks dropped bits, the single event says OutputLocked.
          const bool level = ((reg ^ merged) & kOutputLevelBit) != 0;
          machine.Emit(WriteLost{pad, merged, reg, level ? WriteLost::Why::OutputLocked : WriteLost::Why::ConfigLocked});
        }
      }
      return;
    }
    case Role::Plain:
      reg = merged;
      return;
  }
}

void GpioCommunity::SidebandWrite(uint32_t offset, uint32_t value) {
  // Only the port's own 64 KiB answer.
  if (offset >= kGpioPortWindowSize) return;
  const uint32_t before = Reg(offset);
  Reg(offset) = value;
  const uint32_t index = offset / 4;
  // Roles matter only for the event here: the value replaces the whole dword, even a locked pad's
  // configuration.
  if (machine_.Listening() && index < roles_.size() && roles_[index].role == Role::Lock) {
    ReportLocks(roles_[index], before, value);
  }
}

Gpio::Gpio(Machine& machine, const ChipsetSeriesFacts& layout)
    : layout_(&layout),
      rows_(layout_->GpioTable),
      rowCount_(layout_->GpioGroupCount) {
  // Every port in the range gets a community. One that no table row names has no dense registers
  // and keeps all its dwords in farRegs_.
  for (unsigned port = kGpioFirstPort; port <= kGpioLastPort; ++port) {
    communities_[port - kGpioFirstPort] = &machine.AddMmio<GpioCommunity>(
        PrivatePortBase(static_cast<uint8_t>(port)), kGpioPortWindowSize, machine, static_cast<uint8_t>(port), rows_,
        rowCount_, uint32_t{layout_->GpioSeriesId});
  }
}

GpioCommunity* Gpio::Port(uint8_t port) {
  if (port < kGpioFirstPort || port > kGpioLastPort) return nullptr;
  return communities_[port - kGpioFirstPort];
}

// Splits the id into series, group and pad number: 0x030C0025 is series 3, group 12, pad 37. The
// group is tested before it indexes rows_, so the order of the conditions matters.
Gpio::PadPlace Gpio::Place(uint32_t pad) const {
  const uint32_t seriesId = pad >> 24;
  const uint32_t group = (pad >> 16) & 0xFF;
  const uint32_t number = pad & 0xFFFF;
  if (seriesId != layout_->GpioSeriesId || group >= rowCount_ || number >= rows_[group].PadCount) {
    char text[96];
    std::snprintf(text, sizeof text, "GPIO pad 0x%08X is not a pad of the series-%u layout", pad,
                  unsigned{layout_->Series});
    throw std::invalid_argument(text);
  }
  const GpioGroupDescriptor& row = rows_[group];
  return PadPlace{communities_[row.PortId - kGpioFirstPort], &row, number};
}

// The locks may be set before the configuration because SetPadConfig uses Poke, which ignores
// them. Without a config value the dword stays as it was.
void Gpio::Apply(const GpioPadSetting& setting) {
  SetOwner(setting.pad, setting.owner);
  SetConfigLock(setting.pad, setting.configLocked);
  SetOutputLock(setting.pad, setting.outputLocked);
  if (setting.config) SetPadConfig(setting.pad, *setting.config);
}

void Gpio::SetOwner(uint32_t pad, uint8_t owner) {
  const PadPlace p = Place(pad);
  const uint16_t at = OwnershipOffset(*p.row, p.number);
  const unsigned shift = OwnershipShift(p.number);
  // Replaces the low two bits of the pad's field and leaves its upper two bits and the
  // neighbouring pads alone. An owner of 5 is stored as 1.
  p.community->Poke(at, (p.community->Peek(at) & ~(kOwnerMask << shift)) | ((owner & kOwnerMask) << shift));
}

void Gpio::SetConfigLock(uint32_t pad, bool locked) {
  const PadPlace p = Place(pad);
  const uint16_t at = ConfigLockOffset(*p.row, p.number);
  const uint32_t bit = LockBit(p.number);
  p.community->Poke(at, locked ? (p.community->Peek(at) | bit) : (p.community->Peek(at) & ~bit));
}

void Gpio::SetOutputLock(uint32_t pad, bool locked) {
  const PadPlace p = Place(pad);
  const uint16_t at = OutputLockOffset(*p.row, p.number);
  const uint32_t bit = LockBit(p.number);
  p.community->Poke(at, locked ? (p.community->Peek(at) | bit) : (p.community->Peek(at) & ~bit));
}

void Gpio::SetPadConfig(uint32_t pad, uint32_t value) {
  const PadPlace p = Place(pad);
  p.community->Poke(PadConfigOffset(*p.row, p.number), value);
}

uint8_t Gpio::Owner(uint32_t pad) const {
  const PadPlace p = Place(pad);
  return static_cast<uint8_t>((p.community->Peek(OwnershipOffset(*p.row, p.number)) >> OwnershipShift(p.number)) &
                              kOwnerMask);
}

bool Gpio::ConfigLocked(uint32_t pad) const {
  const PadPlace p = Place(pad);
  return (p.community->Peek(ConfigLockOffset(*p.row, p.number)) & LockBit(p.number)) != 0;
}

bool Gpio::OutputLocked(uint32_t pad) const {
  const PadPlace p = Place(pad);
  return (p.community->Peek(OutputLockOffset(*p.row, p.number)) & LockBit(p.number)) != 0;
}

uint32_t Gpio::PadConfig(uint32_t pad) const {
  const PadPlace p = Place(pad);
  return p.community->Peek(PadConfigOffset(*p.row, p.number));
}

uint32_t Gpio::Peek(uint8_t port, uint16_t offset) const {
  // Port is not const, hence the cast; nothing is changed through it.
  const GpioCommunity* c = const_cast<Gpio*>(this)->Port(port);
  if (c == nullptr) throw std::invalid_argument("port " + std::to_string(port) + " holds no GPIO groups");
  return c->Peek(offset);
}

void Gpio::Poke(uint8_t port, uint16_t offset, uint32_t value) {
  GpioCommunity* c = Port(port);
  if (c == nullptr) throw std::invalid_argument("port " + std::to_string(port) + " holds no GPIO groups");
  c->Poke(offset, value);
}

Gpio& AddGpio(Machine& machine, const GpioConfig& config, const ChipsetSeriesFacts& fromChipset) {
  // Gpio keeps a pointer to the chosen facts, so they must outlive it.
  const ChipsetSeriesFacts& layout = config.layoutSeries ? ChipsetSeriesFactsOf(*config.layoutSeries) : fromChipset;
  Gpio& gpio = machine.Own<Gpio>(machine, layout);
  // Settings apply in order, so a later one for the same pad wins, except that one without a
  // config value keeps the earlier configuration. An unknown pad id throws out of this function.
  for (const GpioPadSetting& setting : config.pads) gpio.Apply(setting);
  return gpio;
}

}  // namespace sim
