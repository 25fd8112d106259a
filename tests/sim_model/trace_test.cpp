// The trace's storage and totals: entries kept in blocks read back in
// order across block boundaries, through the view and its iterator, and the
// running totals equal what a walk over the entries counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "sim/machine.h"
#include "sim/trace.h"

namespace {

// A device that answers a value that changes every third read.
class Counter : public sim::PortDevice {
 public:
  uint32_t In(uint16_t, unsigned) override { return reads_++ / 3; }
  void Out(uint16_t, unsigned, uint32_t) override {}

 private:
  uint32_t reads_ = 0;
};

struct Walked {
  uint64_t devices = 0;
  uint64_t primitives = 0;
  size_t spins = 0;
  size_t unclaimed = 0;
};

Walked Walk(const sim::Trace& trace) {
  Walked w;
  for (const sim::Access& a : trace.Entries()) {
    if (a.IsDevice()) {
      w.devices += a.count;
      w.unclaimed += a.claimed ? 0 : 1;
    } else if (a.kind == sim::AccessKind::Spin) {
      ++w.spins;
    } else {
      w.primitives += a.count;
    }
  }
  return w;
}

// What a calibration makes: a port read and a pause, over and over, so
// that no two entries merge; with unclaimed reads, SIDT and a spin mixed in.
void Calibrate(sim::Machine& m, int passes) {
  for (int i = 0; i < passes; ++i) {
    m.PortIn(0x1808, 32);
    m.Pause();
    if (i % 500 == 0) {
      m.PortIn(0x80, 8);  // no device there
      m.PortIn(0x80, 8);
      m.IdtBase();
      for (int k = 0; k < 5; ++k) m.TscRead();
    }
  }
}

TEST(TraceStorage, EntriesReadBackInOrderAcrossBlocks) {
  sim::Machine m;
  m.AddPorts<Counter>(0x1808, 4);
  Calibrate(m, 3000);
  const sim::Trace& trace = m.trace();
  const auto entries = trace.Entries();
  // 3000 passes of two entries; six times a pair of unclaimed reads (one
  // entry of two accesses), a SIDT and a spin of five TSC reads.
  ASSERT_EQ(entries.size(), 6000u + 6 * 3);
  EXPECT_EQ(trace.Size(), entries.size());

  // The same entries by index, by iterator, by random access and as a copy.
  const std::vector<sim::Access> copy = entries;
  ASSERT_EQ(copy.size(), entries.size());
  size_t i = 0;
  uint64_t lastPs = 0;
  for (const sim::Access& a : entries) {
    EXPECT_EQ(&a, &entries[i]);
    EXPECT_EQ(a.lastPs, copy[i].lastPs);
    EXPECT_GE(a.firstPs, lastPs) << "entry " << i;
    lastPs = a.lastPs;
    ++i;
  }
  EXPECT_EQ(i, entries.size());
  auto it = entries.begin() + 2047;
  EXPECT_EQ(&*it, &entries[2047]);
  ++it;  // into the third block
  EXPECT_EQ(&*it, &entries[2048]);
  --it;
  EXPECT_EQ(&*it, &entries[2047]);
  EXPECT_EQ(entries.end() - entries.begin(), static_cast<std::ptrdiff_t>(entries.size()));
  EXPECT_EQ(&entries.back(), &entries[entries.size() - 1]);
  EXPECT_THROW(static_cast<void>(entries.at(entries.size())), std::out_of_range);
  const auto found = std::find_if(entries.begin(), entries.end(), [](const sim::Access& a) { return !a.claimed; });
  ASSERT_NE(found, entries.end());
  EXPECT_EQ(found->count, 2u);
  EXPECT_EQ(trace.Find([](const sim::Access& a) { return !a.claimed; }), static_cast<size_t>(found - entries.begin()));
}

TEST(TraceStorage, TotalsEqualWhatAWalkCounts) {
  sim::Machine m;
  m.AddPorts<Counter>(0x1808, 4);
  Calibrate(m, 2500);
  m.IrqOff();
  m.IrqOn();
  m.ReadFlags();
  const sim::Trace& trace = m.trace();
  const Walked w = Walk(trace);
  EXPECT_EQ(trace.DeviceAccessCount(), w.devices);
  EXPECT_EQ(w.devices, 2500u + 5 * 2);
  EXPECT_EQ(trace.PrimitiveCount(), w.primitives);
  EXPECT_EQ(w.primitives, 5u + 3);
  EXPECT_EQ(trace.SpinEntryCount(), w.spins);
  EXPECT_EQ(trace.UnclaimedEntryCount(), w.unclaimed);
  EXPECT_EQ(w.unclaimed, 5u);
  EXPECT_EQ(trace.Unclaimed().size(), 5u);
}

TEST(TraceStorage, ClearForgetsEntriesAndTotalsAndRecordsAfresh) {
  sim::Machine m;
  m.AddPorts<Counter>(0x1808, 4);
  Calibrate(m, 1500);
  m.trace().Clear();
  EXPECT_TRUE(m.trace().Entries().empty());
  EXPECT_EQ(m.trace().DeviceAccessCount(), 0u);
  EXPECT_EQ(m.trace().SpinEntryCount(), 0u);
  EXPECT_EQ(m.trace().UnclaimedEntryCount(), 0u);
  EXPECT_TRUE(m.trace().Unclaimed().empty());
  // A pause right after the clear starts a spin entry of its own.
  m.Pause();
  m.PortIn(0x80, 8);
  ASSERT_EQ(m.trace().Size(), 2u);
  EXPECT_EQ(m.trace().Entries()[0].kind, sim::AccessKind::Spin);
  EXPECT_EQ(m.trace().Entries()[0].pauses, 1u);
  EXPECT_EQ(m.trace().Entries()[1].kind, sim::AccessKind::PortIn);
  EXPECT_EQ(Walk(m.trace()).devices, m.trace().DeviceAccessCount());
}

TEST(TraceStorage, RecordedEntriesMergeAsThePrimitivesDo) {
  // The same accesses through Record (as a harness records them) and
  // through the machine's primitives give the same entries.
  sim::Machine m;
  m.PortIn(0x80, 8);
  m.PortIn(0x80, 8);
  m.TscRead();
  m.Pause();
  m.TscRead();
  sim::Trace recorded;
  for (const sim::Access& a : m.trace().Entries()) {
    for (uint64_t k = 0; a.IsDevice() && k < a.count; ++k) {
      sim::Access one = a;
      one.count = 1;
      recorded.Record(one);
    }
    if (!a.IsDevice()) recorded.Record(a);
  }
  ASSERT_EQ(recorded.Size(), m.trace().Size());
  for (size_t i = 0; i < recorded.Size(); ++i) {
    EXPECT_EQ(recorded.At(i).Describe(), m.trace().At(i).Describe());
  }
  EXPECT_EQ(recorded.DeviceAccessCount(), m.trace().DeviceAccessCount());
  EXPECT_EQ(recorded.UnclaimedEntryCount(), 1u);
}

}  // namespace
