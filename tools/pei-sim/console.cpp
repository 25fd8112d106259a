#include "tools/pei-sim/console.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/machine.h"
#include "sim/pei_core.h"
#include "tools/pei-sim/scenario.h"

namespace peisim {

namespace {

ConsoleCapture* gCapture = nullptr;

constexpr size_t kArgumentsOffset = 24;
constexpr size_t kArgumentsSize = 96;
constexpr size_t kFormatOffset = 120;
constexpr size_t kFormatArea = 156;
constexpr size_t kMaxStringArgument = 256;

std::string AsciiAt(uint32_t address) {
  if (address == 0) return "(null)";
  const auto* p = reinterpret_cast<const char*>(static_cast<uintptr_t>(address));
  return std::string(p, strnlen(p, kMaxStringArgument));
}

std::string Utf16At(uint32_t address) {
  if (address == 0) return "(null)";
  const auto* p = reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(address));
  std::string out;
  for (size_t i = 0; i < kMaxStringArgument && p[i] != 0; ++i) out += p[i] < 0x80 ? static_cast<char>(p[i]) : '?';
  return out;
}

// Reads the packed argument values in the order the format consumes them.
class Arguments {
 public:
  explicit Arguments(const uint8_t* base) : base_(base) {}
  uint64_t Take(size_t width) {
    uint64_t value = 0;
    if (at_ + width <= kArgumentsSize) std::memcpy(&value, base_ + at_, width);
    at_ += width;
    return value;
  }

 private:
  const uint8_t* base_;
  size_t at_ = 0;
};

}  // namespace

std::string FormatDebugRecord(const EFI_STATUS_CODE_DATA& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  const char* format = reinterpret_cast<const char*>(bytes + kFormatOffset);
  const size_t length = strnlen(format, kFormatArea);
  Arguments args(bytes + kArgumentsOffset);
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    // %[flags][width][.precision][l|L]conversion, '*' taking a value.
    std::string spec = "%";
    bool isLong = false;
    size_t j = i + 1;
    for (; j < length; ++j) {
      const char c = format[j];
      if (c == ' ' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
        spec += c;
      } else if (c == 'l' || c == 'L') {
        isLong = true;
      } else if (c == '*') {
        spec += std::to_string(static_cast<int32_t>(args.Take(4)));
      } else {
        break;
      }
    }
    if (j >= length) break;  // the format ends inside a directive
    const char conversion = format[j];
    i = j;
    char text[320];
    switch (conversion) {
      case 'd': {
        const int64_t v = isLong ? static_cast<int64_t>(args.Take(8)) : static_cast<int32_t>(args.Take(4));
        std::snprintf(text, sizeof text, (spec + PRId64).c_str(), v);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        const uint64_t v = args.Take(isLong ? 8 : 4);
        const char* length64 = conversion == 'u' ? PRIu64 : conversion == 'x' ? PRIx64 : PRIX64;
        std::snprintf(text, sizeof text, (spec + length64).c_str(), v);
        break;
      }
      case 'p': {
        const uint64_t v = args.Take(isLong ? 8 : 4);
        std::snprintf(text, sizeof text, "0x%08" PRIX64, v);
        break;
      }
      case 'a':
        std::snprintf(text, sizeof text, (spec + "s").c_str(), AsciiAt(static_cast<uint32_t>(args.Take(4))).c_str());
        break;
      case 's':
      case 'S':
        std::snprintf(text, sizeof text, (spec + "s").c_str(), Utf16At(static_cast<uint32_t>(args.Take(4))).c_str());
        break;
      case 'c':
        std::snprintf(text, sizeof text, "%c", static_cast<char>(args.Take(4)));
        break;
      case 'g': {
        const uint32_t address = static_cast<uint32_t>(args.Take(4));
        EFI_GUID guid{};
        if (address != 0) std::memcpy(&guid, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof guid);
        std::snprintf(text, sizeof text, "%s", address ? sim::GuidToString(guid).c_str() : "(null)");
        break;
      }
      case 'r':
        std::snprintf(text, sizeof text, "%s", StatusToString(static_cast<uint32_t>(args.Take(4))).c_str());
        break;
      case 't':
        args.Take(4);
        std::snprintf(text, sizeof text, "<time>");
        break;
      case '%':
        std::snprintf(text, sizeof text, "%%");
        break;
      default:
        // Takes nothing, as the router's conversion takes nothing for it.
        std::snprintf(text, sizeof text, "%%%c", conversion);
        break;
    }
    out += text;
  }
  return out;
}

ConsoleCapture::ConsoleCapture() {
  if (gCapture != nullptr) {
    std::fprintf(stderr, "pei-sim: two console captures at once\n");
    std::abort();
  }
  gCapture = this;
}

ConsoleCapture::~ConsoleCapture() { gCapture = nullptr; }

extern "C" EFI_STATUS EFIAPI PeiSimConsole(const EFI_PEI_SERVICES** PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                           EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                           const EFI_STATUS_CODE_DATA* Data) {
  if (gCapture == nullptr) return EFI_SUCCESS;
  ConsoleLine line;
  const sim::Machine* machine = sim::Machine::CurrentOrNull();
  line.ps = machine ? machine->NowPs() : 0;
  line.codeType = CodeType;
  line.value = Value;
  line.instance = Instance;
  if (Data != nullptr && sim::SameGuid(Data->Type, kStatusCodeDataTypeDebugGuid)) {
    line.debug = true;
    std::memcpy(&line.errorLevel, reinterpret_cast<const uint8_t*>(Data) + 20, 4);
    line.text = FormatDebugRecord(*Data);
  } else {
    char text[160];
    std::snprintf(text, sizeof text, "status code type 0x%08" PRIX32 " value 0x%08" PRIX32 " instance %" PRIu32 "%s%s",
                  CodeType, Value, Instance, Data ? " data " : "",
                  Data ? sim::GuidToString(Data->Type).c_str() : "");
    line.text = text;
  }
  gCapture->Add(std::move(line));
  return EFI_SUCCESS;
}

}  // namespace peisim
