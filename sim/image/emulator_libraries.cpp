#include "sim/image/emulator_libraries.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/image/image_engine.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PEI_EMULATOR_UNDER_ASAN 1
#endif
#endif

#ifdef PEI_EMULATOR_UNDER_ASAN
// In the sanitizer build: the emulator's longjmp without AddressSanitizer's
// stack check.
//
// The emulated processor leaves its translated code by longjmp at every
// PAUSE (it gives other processors a turn) and at every call from an image
// into the host, so a busy wait that the emulator runs (wait_loops.h: one
// the engine does not run on the host) leaves it once a pass. AddressSanitizer
// takes every longjmp of the process for one that may skip instrumented
// frames, and before jumping it clears the poison of the stack in between,
// asking the kernel each time where the signal stack lies: a system call
// per pass, a third of an image boot's time. The emulator's jumps skip
// only its own frames and its translated code, none of them instrumented
// (the engine's hooks have returned before the emulator jumps), so nothing
// is poisoned there and the check is left out for them.
//
// The sanitizer runtime's __longjmp_chk is a weak alias of its interceptor;
// this definition takes its place and calls the C library's.
namespace {

// A function of the C library, past the sanitizer runtime's interceptors
// (which take some of the C library's own names too).
template <class Function>
Function CLibrary(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    std::fprintf(stderr, "image engine: the C library's %s is missing\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(found);
}

using LongJump = void (*)(std::jmp_buf, int);

LongJump LibraryLongJump() {
  static const LongJump real = CLibrary<LongJump>("__longjmp_chk");
  return real;
}

}  // namespace

extern "C" [[noreturn]] void __longjmp_chk(std::jmp_buf env, int value) {
  LibraryLongJump()(env, value);
  __builtin_unreachable();
}

// In the sanitizer build: the emulator's heap is the C library's.
//
// Unicorn 2.0.1 checks every store of the emulated processor for
// translated code it may overwrite, and each check builds and drops a
// small tree on the heap: some ten thousand blocks a boot. Under
// AddressSanitizer's allocator (redzones, poisoning, a stack trace per
// block, the quarantine) they cost a third of an image boot. The emulator
// is not instrumented, so the sanitizer checks none of its accesses to
// them anyway: its allocation functions are pointed at the C library's
// own, in its global offset table, right after it is loaded. Every block
// it allocates it frees itself (its contexts included), and the functions
// that allocate inside the C library (strdup, vasprintf) are replaced too,
// so that no block crosses between the two heaps.
namespace {

// The C library's allocator (its __libc_ names: the sanitizer runtime
// takes malloc and the others).
struct CHeap {
  void* (*malloc)(size_t) = CLibrary<void* (*)(size_t)>("__libc_malloc");
  void* (*calloc)(size_t, size_t) = CLibrary<void* (*)(size_t, size_t)>("__libc_calloc");
  void* (*realloc)(void*, size_t) = CLibrary<void* (*)(void*, size_t)>("__libc_realloc");
  void* (*memalign)(size_t, size_t) = CLibrary<void* (*)(size_t, size_t)>("__libc_memalign");
  void (*free)(void*) = CLibrary<void (*)(void*)>("__libc_free");
};
const CHeap& Heap() {
  static const CHeap heap;
  return heap;
}

void* HeapMalloc(size_t size) { return Heap().malloc(size); }
void* HeapCalloc(size_t count, size_t size) { return Heap().calloc(count, size); }
void* HeapRealloc(void* block, size_t size) { return Heap().realloc(block, size); }
void HeapFree(void* block) { Heap().free(block); }

int HeapPosixMemalign(void** block, size_t alignment, size_t size) {
  *block = Heap().memalign(alignment, size);
  return *block == nullptr ? ENOMEM : 0;
}

char* HeapStrdup(const char* text) {
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(Heap().malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

int HeapVasprintfChk(char** out, int, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  *out = n < 0 ? nullptr : static_cast<char*>(Heap().malloc(static_cast<size_t>(n) + 1));
  const int written = *out == nullptr ? -1 : std::vsnprintf(*out, static_cast<size_t>(n) + 1, format, again);
  va_end(again);
  return written;
}

struct HeapFunction {
  const char* name;
  void* replacement;
};
const HeapFunction kHeapFunctions[] = {
    {"malloc", reinterpret_cast<void*>(HeapMalloc)},
    {"calloc", reinterpret_cast<void*>(HeapCalloc)},
    {"realloc", reinterpret_cast<void*>(HeapRealloc)},
    {"free", reinterpret_cast<void*>(HeapFree)},
    {"posix_memalign", reinterpret_cast<void*>(HeapPosixMemalign)},
    {"strdup", reinterpret_cast<void*>(HeapStrdup)},
    {"__vasprintf_chk", reinterpret_cast<void*>(HeapVasprintfChk)},
};

// Points the library's imports of the heap functions above at the C
// library's. Its offset table is read-only once loaded (BIND_NOW, RELRO):
// each entry's page is made writable for the store and read-only again.
void UseTheCLibraryHeap(void* handle, const char* path) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    std::fprintf(stderr, "image engine: %s: cannot find its link map\n", path);
    std::abort();
  }
  const Elf32_Sym* symbols = nullptr;
  const char* names = nullptr;
  const Elf32_Rel* tables[2] = {nullptr, nullptr};
  size_t sizes[2] = {0, 0};
  for (const Elf32_Dyn* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB: symbols = reinterpret_cast<const Elf32_Sym*>(d->d_un.d_ptr); break;
      case DT_STRTAB: names = reinterpret_cast<const char*>(d->d_un.d_ptr); break;
      case DT_JMPREL: tables[0] = reinterpret_cast<const Elf32_Rel*>(d->d_un.d_ptr); break;
      case DT_PLTRELSZ: sizes[0] = d->d_un.d_val; break;
      case DT_REL: tables[1] = reinterpret_cast<const Elf32_Rel*>(d->d_un.d_ptr); break;
      case DT_RELSZ: sizes[1] = d->d_un.d_val; break;
      default: break;
    }
  }
  if (symbols == nullptr || names == nullptr) {
    std::fprintf(stderr, "image engine: %s: no dynamic symbols\n", path);
    std::abort();
  }
  Heap();  // resolved before any slot points at it
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (int t = 0; t < 2; ++t) {
    for (size_t i = 0; tables[t] != nullptr && i < sizes[t] / sizeof(Elf32_Rel); ++i) {
      const Elf32_Rel& r = tables[t][i];
      const unsigned type = ELF32_R_TYPE(r.r_info);
      if (type != R_386_JMP_SLOT && type != R_386_GLOB_DAT) continue;
      const char* name = names + symbols[ELF32_R_SYM(r.r_info)].st_name;
      for (const HeapFunction& f : kHeapFunctions) {
        if (std::strcmp(name, f.name) != 0) continue;
        auto* slot = reinterpret_cast<void**>(map->l_addr + r.r_offset);
        void* const start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(slot) & ~(page - 1));
        if (mprotect(start, page, PROT_READ | PROT_WRITE) != 0) {
          std::fprintf(stderr, "image engine: %s: its offset table cannot be written: %s\n", path, std::strerror(errno));
          std::abort();
        }
        *slot = f.replacement;
        mprotect(start, page, PROT_READ);
      }
    }
  }
}

}  // namespace
#endif

namespace sim {

namespace {

// A library opened for the rest of the process: its functions stay in use
// by every engine that follows, so it is never closed.
class Library {
 public:
  explicit Library(const char* path) : path_(path), handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw ImageEngineError(std::string("image engine: cannot load ") + path + ": " + dlerror());
  }

  void* Handle() const { return handle_; }

  template <class Function>
  void Resolve(Function& function, const char* name) const {
    void* address = dlsym(handle_, name);
    if (address == nullptr) throw ImageEngineError(std::string("image engine: ") + path_ + " has no " + name);
    function = reinterpret_cast<Function>(address);
  }

 private:
  const char* path_;
  void* handle_;
};

}  // namespace

const UnicornFunctions& Unicorn() {
  static const UnicornFunctions functions = [] {
    const Library library(PEI_UNICORN_LIBRARY_PATH);
#ifdef PEI_EMULATOR_UNDER_ASAN
    UseTheCLibraryHeap(library.Handle(), PEI_UNICORN_LIBRARY_PATH);
#endif
    UnicornFunctions f{};
    library.Resolve(f.open, "uc_open");
    library.Resolve(f.close, "uc_close");
    library.Resolve(f.strerror, "uc_strerror");
    library.Resolve(f.reg_read, "uc_reg_read");
    library.Resolve(f.reg_write, "uc_reg_write");
    library.Resolve(f.reg_read_batch, "uc_reg_read_batch");
    library.Resolve(f.reg_write_batch, "uc_reg_write_batch");
    library.Resolve(f.mem_map_ptr, "uc_mem_map_ptr");
    library.Resolve(f.mem_unmap, "uc_mem_unmap");
    library.Resolve(f.mem_write, "uc_mem_write");
    library.Resolve(f.mmio_map, "uc_mmio_map");
    library.Resolve(f.hook_add, "uc_hook_add");
    library.Resolve(f.emu_start, "uc_emu_start");
    library.Resolve(f.emu_stop, "uc_emu_stop");
    library.Resolve(f.context_alloc, "uc_context_alloc");
    library.Resolve(f.context_save, "uc_context_save");
    library.Resolve(f.context_restore, "uc_context_restore");
    library.Resolve(f.context_free, "uc_context_free");
    library.Resolve(f.ctl, "uc_ctl");
    return f;
  }();
  return functions;
}

const CapstoneFunctions& Capstone() {
  static const CapstoneFunctions functions = [] {
    const Library library(PEI_CAPSTONE_LIBRARY_PATH);
    CapstoneFunctions f{};
    library.Resolve(f.open, "cs_open");
    library.Resolve(f.close, "cs_close");
    library.Resolve(f.disasm, "cs_disasm");
    library.Resolve(f.free, "cs_free");
    return f;
  }();
  return functions;
}

}  // namespace sim
