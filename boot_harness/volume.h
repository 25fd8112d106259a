// The harness's reader of the firmware volume in the ROM: it finds the
// volume that ends at 4 GiB, checks its header, walks its files (checking
// their checksums and state) and finds their sections.
#pragma once

#include "pi.h"
#include "types.h"

namespace volume {

// File types and section types the harness uses.
constexpr UINT8 kFileTypeSecurityCore = 0x03;
constexpr UINT8 kFileTypePeim = 0x06;
constexpr UINT8 kFileTypePad = 0xF0;
constexpr UINT8 kSectionPe32 = 0x10;
constexpr UINT8 kSectionTe = 0x12;
constexpr UINT8 kSectionUserInterface = 0x15;
constexpr UINT8 kSectionPeiDepex = 0x1B;

struct Volume {
  UINT32 base = 0;
  UINT32 length = 0;
  UINT32 files = 0;  // address of the first file
  UINT8 erased = 0xFF;
};

struct File {
  UINT32 address = 0;  // of the header: the file handle a PEIM receives
  UINT32 size = 0;     // header included
  UINT8 type = 0;
  const pi::Guid* name = nullptr;
};

// Finds and checks the volume; on failure prints why and returns false.
bool FindVolume(Volume* volume);

class FileWalker {
 public:
  explicit FileWalker(const Volume& volume) : volume_(volume), next_(volume.files) {}
  // The next file; false at the end of the volume or at a damaged file
  // (then failed() is true and the reason has been printed).
  bool Next(File* file);
  bool failed() const { return failed_; }

 private:
  const Volume& volume_;
  UINT32 next_;
  bool failed_ = false;
};

// The first section of `type` in the file: its data and size (without the
// section header). False when the file has none.
bool FindSection(const File& file, UINT8 type, UINT32* data, UINT32* size);

// The file's user-interface name as ASCII, or "" when it has none.
void FileName(const File& file, char* name, UINT32 capacity);

}  // namespace volume
