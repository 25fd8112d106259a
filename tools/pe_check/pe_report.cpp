/*
 * Formats the facts of a parsed image as text: a summary line, a line of sizes that depends on
 * whether the image is PE32 or TE, and a table with one row per section. It judges nothing and
 * only reads the image.
 */
#include "pe_report.h"

#include <iomanip>
#include <sstream>

namespace pe_check {
namespace {

std::string Flags(const Section& section) {
  std::string flags;
  flags += section.readable() ? 'R' : '-';
  flags += section.writable() ? 'W' : '-';
  flags += section.executable() ? 'X' : '-';
  return flags;
}

}  // namespace

std::string DescribeImage(const PeImage& image, std::string_view label) {
  std::ostringstream text;
  text << label << ": " << FormatName(image.format) << ", machine " << Hex(image.machine) << ", subsystem "
       << image.subsystem << ", entry " << Hex(image.entry_point) << ", base " << Hex(image.image_base) << "\n";
  if (image.format == ImageFormat::kTe) {
    // With 440 stripped bytes and 3 sections, the headers take 40 + 120 = 160 bytes and RVA 0 lies
    // 400 bytes before the TE header.
    text << "  " << image.file_size << " bytes in the file; TE header and section table "
         << kTeHeaderSize + 40 * image.sections.size() << " bytes, in place of " << image.stripped_size
         << " stripped header bytes; RVA 0 lies " << image.stripped_size - kTeHeaderSize
         << " bytes before the TE header\n";
  } else {
    text << "  " << image.file_size << " bytes in the file, " << image.size_of_image << " in memory; headers "
         << Hex(image.size_of_headers) << "; alignment " << image.section_alignment << " in memory, "
         << image.file_alignment << " in the file\n";
  }
  // std::setw holds for the next item only, while std::left and std::right stay set, so both are
  // given anew for each column that needs them. The widths here must match those of the rows
  // below.
  text << "  " << std::left << std::setw(9) << "section" << std::right << std::setw(10) << "RVA" << std::setw(12)
       << "virtual" << std::setw(12) << "raw" << "  flags\n";
  for (const Section& section : image.sections) {
    text << "  " << std::left << std::setw(9) << section.name << std::right << std::setw(10)
         << Hex(section.virtual_address) << std::setw(12) << Hex(section.virtual_size) << std::setw(12)
         << Hex(section.raw_size) << "  " << Flags(section) << " (" << Hex(section.characteristics) << ")\n";
  }
  return text.str();
}

}  // namespace pe_check
