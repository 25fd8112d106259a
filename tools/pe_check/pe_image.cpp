/*
 * Reads image files and parses PE32 and TE headers into one common PeImage. ParseImage picks the
 * parser by the first two bytes; both parsers fill the header fields first and then hand over to
 * ReadSections, which depends on the format, the stripped size and the table offset already being
 * set. Header and section table reads go through ByteReader, so a truncated or inconsistent file
 * ends in a PeFormatError that says what was missing. ReadFileBytes stands apart and reports its
 * own failures as FileReadError.
 */
#include "pe_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string_view>

namespace pe_check {

// The uppercase flag affects the digits but not the literal prefix, so 255 gives 0xFF.
std::string Hex(std::uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::uppercase << value;
  return text.str();
}

namespace {

// Little-endian reads at absolute file offsets, each bounds-checked in
// 64-bit arithmetic so that no offset plus length can wrap.
class ByteReader {
 public:
  // Only a view is kept, so the bytes must outlive the reader and the spans it returns.
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t size() const { return bytes_.size(); }

  void Require(std::uint64_t offset, std::uint64_t length, std::string_view what) const {
    // The offset is tested first so that the subtraction cannot go below zero. With 100 bytes,
    // offset 98 and length 4, only 2 bytes remain and it throws. Length 0 at the very end passes.
    if (offset > bytes_.size() || length > bytes_.size() - offset) {
      throw PeFormatError(std::string(what) + " needs " + std::to_string(length) + " bytes at offset " +
                          Hex(offset) + ", but the file has " + std::to_string(bytes_.size()) + " bytes");
    }
  }

  std::uint16_t U16(std::uint64_t offset, std::string_view what) const {
    Require(offset, 2, what);
    return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
  }

  std::uint32_t U32(std::uint64_t offset, std::string_view what) const {
    Require(offset, 4, what);
    std::uint32_t value = 0;
    // Starts at the highest byte, since the file is little-endian: 50 45 00 00 gives 0x00004550.
    for (int index = 3; index >= 0; --index) {
      value = (value << 8) | bytes_[offset + static_cast<std::uint64_t>(index)];
    }
    return value;
  }

  std::span<const std::uint8_t> Bytes(std::uint64_t offset, std::uint64_t length, std::string_view what) const {
    Require(offset, length, what);
    return bytes_.subspan(offset, length);
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Layout of the structures, as offsets from each structure's start.
constexpr std::uint64_t kDosHeaderSize = 0x40;
constexpr std::uint64_t kDosNewHeaderOffset = 0x3C;  // e_lfanew
constexpr std::uint16_t kDosMagic = 0x5A4D;          // "MZ"
constexpr std::uint32_t kPeSignature = 0x00004550;   // "PE\0\0"
constexpr std::uint64_t kFileHeaderSize = 20;
// The data directories start at this offset, and an optional header shorter than this is refused.
constexpr std::uint64_t kOptionalFixedSize = 96;  // PE32 fields up to NumberOfRvaAndSizes
constexpr std::uint64_t kDataDirectorySize = 8;
constexpr std::uint64_t kSectionHeaderSize = 40;

// A name that fills all eight bytes has no terminating zero, so the end of the span also ends it.
// Other bytes outside printable ASCII are spelled out, so 0x1B becomes the four characters \x1B
// and cannot disturb a message.
std::string PrintableName(std::span<const std::uint8_t> raw) {
  std::string name;
  for (std::uint8_t byte : raw) {
    if (byte == 0) {
      break;
    }
    if (byte >= 0x20 && byte <= 0x7E) {
      name.push_back(static_cast<char>(byte));
    } else {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      name += "\\x";
      name.push_back(kDigits[byte >> 4]);
      name.push_back(kDigits[byte & 0xF]);
    }
  }
  return name;
}

// The section table at image.section_table_offset; each section's raw data
// must lie in the file (for a TE image also after the stripped headers).
void ReadSections(const ByteReader& file, std::uint64_t section_count, PeImage& image) {
  // The caller must have set section_table_offset, format and, for a TE image, stripped_size.
  const std::uint64_t table = image.section_table_offset;
  // Checking the whole table at once gives one clear error for a wrong count before any section is
  // stored. The product is 64-bit, and a table of no sections passes.
  file.Require(table, section_count * kSectionHeaderSize,
               "the section table (" + std::to_string(section_count) + " sections)");
  for (std::uint64_t index = 0; index < section_count; ++index) {
    const std::uint64_t entry = table + index * kSectionHeaderSize;
    Section section;
    section.name = PrintableName(file.Bytes(entry, 8, "a section name"));
    section.virtual_size = file.U32(entry + 8, "VirtualSize");
    section.virtual_address = file.U32(entry + 12, "VirtualAddress");
    section.raw_size = file.U32(entry + 16, "SizeOfRawData");
    section.raw_pointer = file.U32(entry + 20, "PointerToRawData");
    section.characteristics = file.U32(entry + 36, "Characteristics");
    // A section without raw data takes no bytes from the file, so its pointer is not judged.
    if (section.raw_size != 0) {
      // Section headers in a TE image keep the offsets of the PE32 they came from. A pointer below
      // stripped_size names bytes that are no longer there, so it is refused before FileOffset
      // translates it.
      if (image.format == ImageFormat::kTe && section.raw_pointer < image.stripped_size) {
        throw PeFormatError("the raw data of section " + section.name + " starts at PE32 offset " +
                            Hex(section.raw_pointer) + ", inside the " + std::to_string(image.stripped_size) +
                            " stripped header bytes");
      }
      file.Require(image.FileOffset(section), section.raw_size, "the raw data of section " + section.name);
    }
    image.sections.push_back(std::move(section));
  }
}

}  // namespace

PeImage ParsePeImage(std::span<const std::uint8_t> bytes) {
  const ByteReader file(bytes);
  PeImage image;
  image.file_size = file.size();

  file.Require(0, kDosHeaderSize, "the DOS header");
  const std::uint16_t dos_magic = file.U16(0, "the DOS signature");
  if (dos_magic != kDosMagic) {
    throw PeFormatError("no DOS signature \"MZ\" at offset 0 (found " + Hex(dos_magic) + ")");
  }
  // The offset is any 32-bit value from the file. Holding it in 64 bits keeps the sums below from
  // wrapping, and the next read refuses one that lies outside the file.
  const std::uint64_t pe_offset = file.U32(kDosNewHeaderOffset, "the PE header offset");
  const std::uint32_t signature = file.U32(pe_offset, "the PE signature");
  if (signature != kPeSignature) {
    throw PeFormatError("no PE signature \"PE\\0\\0\" at offset " + Hex(pe_offset) + " (found " + Hex(signature) +
                        ")");
  }

  const std::uint64_t header = pe_offset + 4;
  file.Require(header, kFileHeaderSize, "the COFF file header");
  image.machine = file.U16(header + 0, "Machine");
  const std::uint16_t section_count = file.U16(header + 2, "NumberOfSections");
  const std::uint16_t optional_size = file.U16(header + 16, "SizeOfOptionalHeader");
  image.file_characteristics = file.U16(header + 18, "Characteristics");

  const std::uint64_t optional = header + kFileHeaderSize;
  file.Require(optional, optional_size, "the optional header (SizeOfOptionalHeader " + std::to_string(optional_size) + ")");
  // The size is tested in two steps: here for the magic alone and further down for the fixed
  // fields. A short header of the wrong kind is thus reported by its magic.
  if (optional_size < 2) {
    throw PeFormatError("the optional header is " + std::to_string(optional_size) +
                        " bytes: too small to hold its magic; an image needs one");
  }
  const std::uint16_t magic = file.U16(optional, "the optional header magic");
  // PE32+ has wider fields, so the offsets used below would read the wrong values.
  if (magic == kOptionalMagicPe32Plus) {
    throw PeFormatError("the optional header is PE32+ (magic 0x20B, a 64-bit image); expected PE32 (0x10B)");
  }
  if (magic != kOptionalMagicPe32) {
    throw PeFormatError("the optional header magic is " + Hex(magic) + "; expected PE32 (0x10B)");
  }
  if (optional_size < kOptionalFixedSize) {
    throw PeFormatError("the optional header is " + std::to_string(optional_size) + " bytes; PE32 needs at least " +
                        std::to_string(kOptionalFixedSize) + " before its data directories");
  }
  image.entry_point = file.U32(optional + 16, "AddressOfEntryPoint");
  image.base_of_code = file.U32(optional + 20, "BaseOfCode");
  image.image_base = file.U32(optional + 28, "ImageBase");
  image.section_alignment = file.U32(optional + 32, "SectionAlignment");
  image.file_alignment = file.U32(optional + 36, "FileAlignment");
  image.size_of_image = file.U32(optional + 56, "SizeOfImage");
  image.size_of_headers = file.U32(optional + 60, "SizeOfHeaders");
  image.subsystem = file.U16(optional + 68, "Subsystem");
  const std::uint64_t directory_count = file.U32(optional + 92, "NumberOfRvaAndSizes");
  // The subtraction cannot wrap, since sizes under 96 were refused above. An optional header of
  // 224 bytes has room for (224 - 96) / 8 = 16 directories.
  const std::uint64_t directory_room = (optional_size - kOptionalFixedSize) / kDataDirectorySize;
  // The count is a free 32-bit value, so it is limited before the loop. Otherwise the directories
  // would run on into the section table.
  if (directory_count > directory_room) {
    throw PeFormatError("NumberOfRvaAndSizes is " + std::to_string(directory_count) +
                        ", but the optional header has room for " + std::to_string(directory_room) +
                        " data directories");
  }
  for (std::uint64_t index = 0; index < directory_count; ++index) {
    const std::uint64_t entry = optional + kOptionalFixedSize + index * kDataDirectorySize;
    image.directories.push_back({file.U32(entry, "a data directory"), file.U32(entry + 4, "a data directory")});
  }

  // The table follows the declared size of the optional header, not the last directory, so unused
  // space after the directories is skipped.
  const std::uint64_t table = optional + optional_size;
  image.section_table_offset = static_cast<std::uint32_t>(table);
  ReadSections(file, section_count, image);
  return image;
}

PeImage ParseTeImage(std::span<const std::uint8_t> bytes) {
  const ByteReader file(bytes);
  PeImage image;
  // ReadSections looks at the format, so it has to be set before that call. Alignments and the
  // image and header sizes are not set here, because a TE header does not hold them.
  image.format = ImageFormat::kTe;
  image.file_size = file.size();

  file.Require(0, kTeHeaderSize, "the TE header");
  const std::uint16_t signature = file.U16(0, "the TE signature");
  if (signature != kTeSignature) {
    throw PeFormatError("no TE signature \"VZ\" at offset 0 (found " + Hex(signature) + ")");
  }
  image.machine = file.U16(kTeMachine, "Machine");
  // The section count and the subsystem are single bytes in a TE header, where PE32 has 16-bit
  // fields.
  const std::uint8_t section_count = file.Bytes(kTeNumberOfSections, 1, "NumberOfSections")[0];
  image.subsystem = file.Bytes(kTeSubsystem, 1, "Subsystem")[0];
  image.stripped_size = file.U16(kTeStrippedSize, "StrippedSize");
  image.entry_point = file.U32(kTeEntryPoint, "AddressOfEntryPoint");
  image.base_of_code = file.U32(kTeBaseOfCode, "BaseOfCode");
  const std::uint32_t base_low = file.U32(kTeImageBase, "ImageBase");
  const std::uint32_t base_high = file.U32(kTeImageBase + 4, "ImageBase");
  // The field is 64 bits wide but the result keeps 32. A high half of 1 with a low half of 0 means
  // 0x100000000, which would otherwise be cut to 0.
  if (base_high != 0) {
    throw PeFormatError("ImageBase is " + Hex(std::uint64_t{base_high} << 32 | base_low) +
                        ", beyond 4 GiB; an IA-32 image lies below");
  }
  image.image_base = base_low;
  // The header took the place of the stripped bytes, so a smaller value would put the translated
  // file offsets out of step with the sections.
  if (image.stripped_size < kTeHeaderSize) {
    throw PeFormatError("StrippedSize is " + std::to_string(image.stripped_size) +
                        ", less than the 40-byte TE header that replaced the stripped bytes");
  }
  // A TE header holds just these two directories. They are stored at their PE32 indices so that
  // callers look them up the same way in both formats.
  image.directories.resize(kDirectoryDebug + 1);
  image.directories[kDirectoryBaseRelocation] = {file.U32(kTeRelocationDirectory, "the relocation directory"),
                                                 file.U32(kTeRelocationDirectory + 4, "the relocation directory")};
  image.directories[kDirectoryDebug] = {file.U32(kTeDebugDirectory, "the debug directory"),
                                        file.U32(kTeDebugDirectory + 4, "the debug directory")};
  image.section_table_offset = kTeHeaderSize;
  ReadSections(file, section_count, image);
  return image;
}

PeImage ParseImage(std::span<const std::uint8_t> bytes) {
  // Anything that does not start with "VZ", including an empty or one-byte file, goes to the PE32
  // parser, whose error then describes it.
  if (bytes.size() >= 2 && (bytes[0] | bytes[1] << 8) == kTeSignature) {
    return ParseTeImage(bytes);
  }
  return ParsePeImage(bytes);
}

const char* FormatName(ImageFormat format) { return format == ImageFormat::kTe ? "TE" : "PE32"; }

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::error_code error;
  // The overload with an error code does not throw. For a missing path it returns false, and the
  // open below then gives the reason.
  if (std::filesystem::is_directory(path, error)) {
    throw FileReadError(path.string() + ": is a directory, expected a file");
  }
  // A device or a pipe could block or never end; only regular files are
  // read. The type and size are those of what was opened, so a file that
  // is swapped after the check is still judged by what is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Without O_NONBLOCK, opening a pipe that has no writer would hang before its type could be
  // tested.
  if (fd < 0) {
    throw FileReadError(path.string() + ": cannot open: " + std::strerror(errno));
  }
  // Closes the descriptor on every way out from here on, including the throws below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    throw FileReadError(path.string() + ": cannot open: " + std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    throw FileReadError(path.string() + ": is not a regular file");
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // Tested before the buffer is allocated, so a huge file costs no memory.
  if (size > kMaxFileBytes) {
    throw FileReadError(path.string() + ": is " + std::to_string(size) +
                        " bytes, larger than any PEI module image or ROM can be (at most " +
                        std::to_string(kMaxFileBytes) + " bytes, 16 MiB)");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t done = 0;
  // One read may return fewer bytes than asked, so the loop continues from done. Bytes added to
  // the file after fstat are not read.
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileReadError(path.string() + ": read error: " + std::strerror(errno));
    if (got == 0) break;  // the file shrank while it was read
    done += static_cast<std::size_t>(got);
  }
  // Cuts off the zeros left at the end when the file turned out shorter than its reported size.
  bytes.resize(done);
  return bytes;
}

}  // namespace pe_check
