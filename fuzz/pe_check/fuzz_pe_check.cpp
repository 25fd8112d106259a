// The image checker (tools/pe_check) on arbitrary files, PE32 and TE.
//
// The parser promises a PeFormatError that names what did not fit, never
// another exception and never a read outside the file (AddressSanitizer
// watches the file, which sits at the very end of its own heap block). An
// image it accepts must describe the file: its sections' raw data inside
// it, as many sections as the header counts, the format its first bytes
// say. The rules never throw, name only rules of the documented set, and
// agree with the fields they judge where a rule is a plain comparison
// (machine, subsystem, no sections, stripped relocations, writable data
// when no limit is asked). The TE images the ROM builder makes are held
// against their PE32 images by fuzz_rom_builder.
//
// Input layout (fuzz/pe_check/corpus holds the shipped images):
//   0      bits 1-0: the writable limit (none, 0, 4, or the next 4 bytes);
//          bit 2: the next byte is the TE section alignment's log2 (0-16)
//   ...    the file
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz/common/fuzz_input.h"
#include "fuzz/common/heap_check.h"
#include "pe_image.h"
#include "pe_report.h"
#include "pe_rules.h"

namespace {

constexpr const char* kTarget = "fuzz_pe_check";

const std::set<std::string> kRules = {"machine", "subsystem", "imports", "relocations", "layout",
                                      "zero-fill", "crt", "writable", "sections", "entry"};

uint32_t Load16(std::span<const uint8_t> b, size_t at) { return at + 2 <= b.size() ? b[at] | b[at + 1] << 8 : 0; }
uint32_t Load32(std::span<const uint8_t> b, size_t at) {
  return at + 4 <= b.size() ? Load16(b, at) | Load16(b, at + 2) << 16 : 0;
}

// What the header says the number of sections is, read here.
uint32_t SectionCountInHeader(std::span<const uint8_t> file, pe_check::ImageFormat format) {
  if (format == pe_check::ImageFormat::kTe) return file[pe_check::kTeNumberOfSections];
  return Load16(file, uint64_t{Load32(file, 0x3C)} + 6);
}

bool Has(const std::vector<pe_check::Finding>& findings, const std::string& rule) {
  for (const pe_check::Finding& f : findings) {
    if (f.rule == rule) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::HeapCheck heap(kTarget);
  fuzz::Input in(data, size);
  const uint8_t flags = in.U8();
  pe_check::CheckOptions options;
  switch (flags & 3) {
    case 0: break;
    case 1: options.max_writable_bytes = 0; break;
    case 2: options.max_writable_bytes = 4; break;
    default: options.max_writable_bytes = in.U32(); break;
  }
  if (flags & 4) options.te_section_alignment = 1u << (in.U8() % 17);
  const std::span<const uint8_t> given = in.Rest();
  // The file at the end of a block of its own size.
  const auto block = std::make_unique<uint8_t[]>(given.size());
  if (!given.empty()) std::memcpy(block.get(), given.data(), given.size());
  const std::span<const uint8_t> file(block.get(), given.size());

  pe_check::PeImage image;
  try {
    image = pe_check::ParseImage(file);
  } catch (const pe_check::PeFormatError& e) {
    if (std::string(e.what()).empty()) fuzz::Broken(kTarget, "a format error without a message");
    return 0;
  } catch (const std::exception& e) {
    fuzz::Broken(kTarget, std::string("the parser threw something other than a format error: ") + e.what());
  }

  const bool te = file.size() >= 2 && Load16(file, 0) == pe_check::kTeSignature;
  if ((image.format == pe_check::ImageFormat::kTe) != te) fuzz::Broken(kTarget, "the format differs from the signature");
  if (image.file_size != file.size()) fuzz::Broken(kTarget, "file_size is not the file's size");
  if (image.sections.size() != SectionCountInHeader(file, image.format)) {
    fuzz::Broken(kTarget, fuzz::Text("%zu sections parsed, the header counts %u", image.sections.size(),
                                     SectionCountInHeader(file, image.format)));
  }
  for (const pe_check::Section& s : image.sections) {
    if (s.raw_size != 0 && image.FileOffset(s) + s.raw_size > file.size()) {
      fuzz::Broken(kTarget, "section " + s.name + " has raw data beyond the end of the file");
    }
    for (char c : s.name) {
      if (c < 0x20 || c > 0x7E) fuzz::Broken(kTarget, "a section name with an unprintable character");
    }
  }

  std::vector<pe_check::Finding> findings;
  try {
    findings = pe_check::CheckImage(image, options);
    if (pe_check::DescribeImage(image, "fuzzed").empty()) fuzz::Broken(kTarget, "an empty description");
  } catch (const std::exception& e) {
    fuzz::Broken(kTarget, std::string("the rules threw: ") + e.what());
  }
  for (const pe_check::Finding& f : findings) {
    if (!kRules.contains(f.rule)) fuzz::Broken(kTarget, "a finding of an unknown rule: " + f.rule);
    if (f.message.empty()) fuzz::Broken(kTarget, "a finding without a message: " + f.rule);
  }
  // The rules that are plain comparisons of one field.
  if (Has(findings, "machine") != (image.machine != pe_check::kMachineI386)) {
    fuzz::Broken(kTarget, fuzz::Text("machine 0x%X judged the other way", image.machine));
  }
  if (!te && Has(findings, "subsystem") != (image.subsystem != pe_check::kSubsystemEfiBootServiceDriver)) {
    fuzz::Broken(kTarget, fuzz::Text("subsystem %u judged the other way", image.subsystem));
  }
  if (Has(findings, "sections") != image.sections.empty()) fuzz::Broken(kTarget, "no sections judged the other way");
  if (!te && (image.file_characteristics & pe_check::kFileRelocsStripped) != 0 && !Has(findings, "relocations")) {
    fuzz::Broken(kTarget, "relocations stripped but not found");
  }
  if (!options.max_writable_bytes && Has(findings, "writable")) {
    fuzz::Broken(kTarget, "writable sections judged with no limit asked");
  }

  return 0;
}
