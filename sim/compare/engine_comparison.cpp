#include "sim/compare/engine_comparison.h"

#include <pthread.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "controller_init/config.h"
#include "sim/hot_path.h"
#include "sim/program/segments.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PEI_COMPARISON_UNDER_ASAN 1
#include <sanitizer/asan_interface.h>
#endif
#endif

namespace engines {

namespace {

// Shown on each side of a difference.
constexpr size_t kNeighbours = 2;

// The host thread's stack, where the native build's frames lie.
// Bytes of mapped memory at an address that need not be an object's: a
// word of the HOB list that falls into the program's constants or an image
// may be a GUID's address or data that only looks like one, and then the
// bytes read run from inside one constant into whatever follows it. The
// whole segment or image is mapped, so the read is safe; in the sanitizer
// build it is left unchecked, as the padding between two constants is
// poisoned there.
SIM_UNCHECKED void CopyMapped(uint8_t* out, uint32_t from, size_t size) {
  const auto* bytes = reinterpret_cast<const volatile uint8_t*>(static_cast<uintptr_t>(from));
  for (size_t k = 0; k < size; ++k) out[k] = bytes[k];
}

// The host thread's stack, where the native build's frames lie.
std::pair<uint32_t, uint32_t> HostStack() {
  pthread_attr_t attr;
  void* base = nullptr;
  size_t size = 0;
  // If the attributes cannot be read, base and size stay zero and the range is empty: no value
  // then counts as host stack.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
  }
  const uint32_t begin = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base));
  return {begin, begin + static_cast<uint32_t>(size)};
}

#ifdef PEI_COMPARISON_UNDER_ASAN
// The shadow byte of an application address (a read the sanitizer must not
// check itself: shadow memory has no shadow).
__attribute__((no_sanitize("address"))) uint8_t ShadowOf(uint32_t value) {
  size_t scale = 0, offset = 0;
  __asan_get_shadow_mapping(&scale, &offset);
  return *reinterpret_cast<const volatile uint8_t*>((static_cast<uintptr_t>(value) >> scale) + offset);
}

// The mapping of this process that holds an address, from /proc/self/maps.
std::pair<uint32_t, uint32_t> MappingOf(uint32_t address) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long begin = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &begin, &end) != 2) continue;
    if (address >= begin && address < end) return {static_cast<uint32_t>(begin), static_cast<uint32_t>(end)};
  }
  return {0, 0};
}
#endif

// Under AddressSanitizer with detect_stack_use_after_return, the native
// build's locals live in fake frames, in a mapping of their own outside the
// thread's stack. A frame in use is found by the runtime; one that has
// returned is poisoned with the stack-use-after-return shadow value.
bool InFakeStack(uint32_t value) {
#ifdef PEI_COMPARISON_UNDER_ASAN
  void* fake = __asan_get_current_fake_stack();
  if (fake == nullptr) return false;
  static void* known = nullptr;
  static std::pair<uint32_t, uint32_t> mapping;
  // The maps file is read again only when the runtime hands out a different fake stack.
  if (fake != known) {
    known = fake;
    mapping = MappingOf(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fake)));
  }
  if (value < mapping.first || value >= mapping.second) return false;
  void* address = reinterpret_cast<void*>(static_cast<uintptr_t>(value));
  void *frameBegin = nullptr, *frameEnd = nullptr;
  if (__asan_addr_is_in_fake_stack(fake, address, &frameBegin, &frameEnd) != nullptr) return true;
  // The kernel may merge the fake stack's mapping with the shadow memory
  // next to it; shadow memory has no shadow of its own.
  size_t scale = 0, offset = 0;
  __asan_get_shadow_mapping(&scale, &offset);
  // The unsigned subtraction lets one comparison test both ends, as a value below offset wraps to
  // a huge number. With scale 3 the shadow takes 2^32 / 8 = 0x20000000 bytes from offset on; a
  // value in it is turned down before ShadowOf would look for its shadow.
  if (value - offset < (uint64_t{1} << 32 >> scale)) return false;
  constexpr uint8_t kStackAfterReturn = 0xF5;
  return ShadowOf(value) == kStackAfterReturn;
#else
  (void)value;
  return false;
#endif
}

std::string Hex(uint64_t v, int digits = 8) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, v);
  return text;
}

std::string Describe(const sim::Access& a) {
  char text[200];
  std::snprintf(text, sizeof text, "%-5s width %2u address %s value %s count %" PRIu64 " pauses %" PRIu64
                " first %" PRIu64 " ps last %" PRIu64 " ps%s",
                sim::ToString(a.kind), a.width, Hex(a.address).c_str(), Hex(a.value, 1).c_str(), a.count, a.pauses,
                a.firstPs, a.lastPs, a.claimed ? "" : " unclaimed");
  return text;
}

// Times count too: equal accesses at different picoseconds are a difference, so both engines have
// to spend the same simulated time between accesses.
bool Same(const sim::Access& a, const sim::Access& b) {
  return a.kind == b.kind && a.width == b.width && a.address == b.address && a.value == b.value &&
         a.count == b.count && a.pauses == b.pauses && a.firstPs == b.firstPs && a.lastPs == b.lastPs &&
         a.claimed == b.claimed;
}

std::string Describe(const EngineRun& run, const sim::ServiceCall& c) {
  std::string text = c.name + "(";
  for (size_t i = 0; i < c.args.size(); ++i) {
    if (i != 0) text += ", ";
    text += Hex(c.args[i]);
    const Region r = RegionOf(run, c.args[i]);
    if (r != Region::Value) text += std::string(" [") + ToString(r) + "]";
  }
  text += ") = " + Hex(c.result) + (c.injected ? " injected" : "") + " at " + std::to_string(c.timePs) + " ps";
  if (!c.detail.empty()) text += "  " + c.detail;
  return text;
}

// Whether a word of the native run and the word at the same place in the
// image run say the same. `pointed` gives the bytes behind a constant
// pointer, when it must be compared by them.
bool SameWord(const EngineRun& native, uint32_t n, const EngineRun& image, uint32_t i, bool compareBytes) {
  const Region rn = RegionOf(native, n), ri = RegionOf(image, i);
  switch (rn) {
    case Region::Value:
    case Region::RamData: return rn == ri && n == i;
    case Region::Stack: return ri == Region::Stack;
    case Region::Program: {
      if (ri == Region::Program) return n == i;  // the harness' constants, the same in both programs
      if (ri != Region::Image) return false;
      const sim::program::Segment* s = sim::program::SegmentOf(n);
      if (!compareBytes || s == nullptr || s->executable) return true;  // module code: by region only
      const auto theirs = image.pointed.find(i);
      if (theirs == image.pointed.end()) return false;
      const auto ours = native.pointed.find(n);
      return ours != native.pointed.end() && ours->second == theirs->second;
    }
    case Region::Image: return false;  // the native run has no images
  }
  return false;
}

// Lines [at - kNeighbours, at + kNeighbours] of a list, the one at `at` marked.
template <class T>
std::string Around(const std::vector<T>& list, size_t at, const std::function<std::string(const T&)>& describe) {
  std::string text;
  // The clamp keeps the unsigned subtraction from wrapping: at 1 shows entries 0 to 3, at 10 shows
  // entries 8 to 12.
  const size_t from = at > kNeighbours ? at - kNeighbours : 0;
  for (size_t k = from; k <= at + kNeighbours && k < list.size(); ++k) {
    text += (k == at ? "  > " : "    ") + std::to_string(k) + ": " + describe(list[k]) + "\n";
  }
  // Reached for the shorter list when the other has more entries: its last entries are shown, then
  // this mark.
  if (at >= list.size()) text += "  > " + std::to_string(at) + ": (none: the list ends here)\n";
  return text;
}

std::string CompareTraces(const EngineRun& native, const EngineRun& image) {
  const size_t n = std::max(native.trace.size(), image.trace.size());
  for (size_t k = 0; k < n; ++k) {
    if (k < native.trace.size() && k < image.trace.size() && Same(native.trace[k], image.trace[k])) continue;
    // Declared as std::function because Around deduces T from this parameter too, which a bare
    // lambda would not allow.
    const std::function<std::string(const sim::Access&)> describe = [](const sim::Access& a) { return Describe(a); };
    return "trace entry " + std::to_string(k) + " differs (" + std::to_string(native.trace.size()) + " entries native, " +
           std::to_string(image.trace.size()) + " image)\n native:\n" + Around(native.trace, k, describe) +
           " image:\n" + Around(image.trace, k, describe);
  }
  return {};
}

std::string CompareCalls(const EngineRun& native, const EngineRun& image) {
  const size_t n = std::max(native.calls.size(), image.calls.size());
  for (size_t k = 0; k < n; ++k) {
    std::string why;
    if (k >= native.calls.size() || k >= image.calls.size()) {
      why = "one log ends";
    } else {
      const sim::ServiceCall& a = native.calls[k];
      const sim::ServiceCall& b = image.calls[k];
      // The chain stops at the first property that differs, and the report names only that one.
      // Argument counts are compared before the loop, so b.args[i] exists for each i.
      if (a.service != b.service || a.name != b.name) {
        why = "service";
      } else if (a.result != b.result) {
        why = "result";
      } else if (a.injected != b.injected) {
        why = "injected";
      } else if (a.timePs != b.timePs) {
        why = "time";
      } else if (a.detail != b.detail) {
        why = "detail";
      } else if (a.args.size() != b.args.size()) {
        why = "argument count";
      } else {
        for (size_t i = 0; i < a.args.size() && why.empty(); ++i) {
          // Bytes behind pointers are not compared here, because Capture collects them only for
          // words of the HOB list; a program constant facing an image address passes by region.
          // The report numbers arguments from 1.
          if (!SameWord(native, a.args[i], image, b.args[i], false)) why = "argument " + std::to_string(i + 1);
        }
      }
    }
    if (why.empty()) continue;
    const std::function<std::string(const sim::ServiceCall&)> describeNative = [&](const sim::ServiceCall& c) {
      return Describe(native, c);
    };
    const std::function<std::string(const sim::ServiceCall&)> describeImage = [&](const sim::ServiceCall& c) {
      return Describe(image, c);
    };
    return "service call " + std::to_string(k) + " differs in its " + why + " (" + std::to_string(native.calls.size()) +
           " calls native, " + std::to_string(image.calls.size()) + " image)\n native:\n" +
           Around(native.calls, k, describeNative) + " image:\n" + Around(image.calls, k, describeImage);
  }
  return {};
}

// The HOB holding byte `at` of a list: its offset, type and length.
std::string HobAt(const std::vector<uint8_t>& hobs, size_t at) {
  size_t start = 0;
  // A header takes 8 bytes, with the type at 0 and the length at 2. After a first HOB of 56 bytes,
  // byte 60 is reported as byte 4 of the HOB at +0x0038.
  while (start + 8 <= hobs.size()) {
    uint16_t type, length;
    std::memcpy(&type, &hobs[start], 2);
    std::memcpy(&length, &hobs[start + 2], 2);
    // A zero length would leave start where it is and loop forever.
    if (length == 0) break;
    if (at < start + length) {
      return "HOB at +" + Hex(start, 4) + " (type " + Hex(type, 4) + ", " + std::to_string(length) + " bytes), its byte " +
             std::to_string(at - start);
    }
    start += length;
  }
  return "past the HOBs";
}

std::string Bytes(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  std::string text;
  for (size_t k = from; k < from + count && k < bytes.size(); ++k) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X ", bytes[k]);
    text += b;
  }
  return text;
}

uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t w = 0;
  // The offset must lie below the size, or the subtraction wraps. When fewer than four bytes are
  // left, the rest of the word stays zero.
  std::memcpy(&w, &bytes[at], std::min<size_t>(4, bytes.size() - at));
  return w;
}

std::string CompareHobs(const EngineRun& native, const EngineRun& image) {
  if (native.hobStart != image.hobStart) {
    return "the HOB lists start at " + Hex(native.hobStart) + " native, " + Hex(image.hobStart) + " image";
  }
  if (native.hobs.size() != image.hobs.size()) {
    return "the HOB lists hold " + std::to_string(native.hobs.size()) + " bytes native, " +
           std::to_string(image.hobs.size()) + " image";
  }
  for (size_t k = 0; k < native.hobs.size(); k += 4) {
    if (std::memcmp(&native.hobs[k], &image.hobs[k], std::min<size_t>(4, native.hobs.size() - k)) == 0) continue;
    const uint32_t n = WordAt(native.hobs, k), i = WordAt(image.hobs, k);
    // The bytes already differ here, so only two cases pass: both words point into a stack, or the
    // native one points into the program and the other into an image.
    if (SameWord(native, n, image, i, true)) continue;
    const size_t from = k >= 8 ? k - 8 : 0;
    return "the HOB lists differ at byte " + std::to_string(k) + ", " + HobAt(native.hobs, k) + ": " + Hex(n) + " [" +
           ToString(RegionOf(native, n)) + "] native, " + Hex(i) + " [" + ToString(RegionOf(image, i)) +
           "] image\n native bytes from " + std::to_string(from) + ": " + Bytes(native.hobs, from, 20) +
           "\n image bytes from  " + std::to_string(from) + ": " + Bytes(image.hobs, from, 20);
  }
  return {};
}

std::string CompareRecords(const EngineRun& native, const EngineRun& image) {
  if (native.recordAddress != image.recordAddress) {
    return "the record lies at " + Hex(native.recordAddress) + " native, " + Hex(image.recordAddress) +
           " image (0: not published)";
  }
  // Byte for byte, with no region rule: a pointer in the record would have to be the same number
  // in both runs.
  for (size_t k = 0; k < native.record.size(); ++k) {
    if (native.record[k] == image.record[k]) continue;
    return "record byte " + std::to_string(k) + " is " + Hex(native.record[k], 2) + " native, " +
           Hex(image.record[k], 2) + " image";
  }
  return {};
}

}  // namespace

const char* ToString(Region region) {
  switch (region) {
    case Region::Value: return "value";
    case Region::RamData: return "RAM";
    case Region::Stack: return "stack";
    case Region::Program: return "program";
    case Region::Image: return "image";
  }
  return "?";
}

Region RegionOf(const EngineRun& run, uint32_t value) {
  if (value >= run.ramBase && value < run.ramDataEnd) return Region::RamData;
  if (run.engine == sim::Engine::Image) {
    if (value >= run.stackBegin && value < run.stackEnd) return Region::Stack;
    for (const auto& [begin, end] : run.images) {
      if (value >= begin && value < end) return Region::Image;
    }
  } else {
    static const std::pair<uint32_t, uint32_t> stack = HostStack();
    if ((value >= stack.first && value < stack.second) || InFakeStack(value)) return Region::Stack;
  }
  if (sim::program::SegmentOf(value) != nullptr) return Region::Program;
  return Region::Value;
}

EngineRun Capture(sim::Boot& boot) {
  EngineRun run;
  run.engine = boot.images() != nullptr ? sim::Engine::Image : sim::Engine::Native;
  sim::Machine& machine = boot.machine();
  run.trace = machine.trace().Entries();
  run.calls = boot.core().log().All();
  run.entryStatus = boot.entryStatus();
  const sim::Ram& ram = machine.ram();
  run.ramBase = ram.Base();
  run.ramDataEnd = ram.ProcessorArea();
  if (sim::ImageEngine* images = boot.images()) {
    run.findings = images->Findings();
    run.stackBegin = ram.StackTop() - sim::ImageEngine::kStackBytes;
    run.stackEnd = ram.StackTop();
    for (const sim::LoadedImage* image : {&images->Router(), &images->Module()}) {
      run.images.emplace_back(image->base, image->base + image->size);
    }
  }

  // The HOB list up to and with its end-of-list HOB.
  const uint8_t* start = boot.core().HobListStart();
  run.hobStart = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(start));
  size_t length = 0;
  for (const EFI_HOB_GENERIC_HEADER* h : boot.core().Hobs()) {
    length = static_cast<size_t>(reinterpret_cast<const uint8_t*>(h) - start) + h->HobLength;
    if (h->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
  }
  run.hobs.assign(start, start + length);
  for (size_t k = 0; k + 4 <= run.hobs.size(); k += 4) {
    const uint32_t word = WordAt(run.hobs, k);
    const Region r = RegionOf(run, word);
    const sim::program::Segment* s = sim::program::SegmentOf(word);
    const bool constant = r == Region::Image || (r == Region::Program && !s->executable);
    if (!constant) continue;
    // Constants of an image lie inside it; of the program, in its segment.
    uint32_t end = s != nullptr ? s->end : 0;
    for (const auto& [begin, imageEnd] : run.images) {
      if (word >= begin && word < imageEnd) end = imageEnd;
    }
    std::array<uint8_t, 16> bytes{};
    CopyMapped(bytes.data(), word, std::min<size_t>(bytes.size(), end - word));
    run.pointed[word] = bytes;
  }

  if (const DKelConfig* record = boot.Record()) {
    run.recordAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
    static_assert(sizeof(DKelConfig) == 100);
    std::memcpy(run.record.data(), record, run.record.size());
  }
  return run;
}

// Returns an empty string when the runs agree. A stopped engine is reported first, since its logs
// may end early and would otherwise look like a trace difference. Findings come last, so they
// appear only when every comparison has passed.
std::string CompareEngines(const EngineRun& native, const EngineRun& image) {
  if (!image.engineError.empty()) return "the image engine stopped: " + image.engineError;
  if (!native.engineError.empty()) return "the native run stopped: " + native.engineError;
  if (std::string d = CompareTraces(native, image); !d.empty()) return d;
  if (std::string d = CompareCalls(native, image); !d.empty()) return d;
  if (native.entryStatus != image.entryStatus) {
    return "DKelInitPei's entry returned " + Hex(native.entryStatus) + " native, " + Hex(image.entryStatus) + " image";
  }
  if (std::string d = CompareHobs(native, image); !d.empty()) return d;
  if (std::string d = CompareRecords(native, image); !d.empty()) return d;
  if (!image.findings.empty()) {
    std::string text = "the image engine reports " + std::to_string(image.findings.size()) + " finding(s):";
    for (const std::string& f : image.findings) text += "\n  " + f;
    return text;
  }
  return {};
}

}  // namespace engines
