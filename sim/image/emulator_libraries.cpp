#include "sim/image/emulator_libraries.h"

#include <dlfcn.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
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
// into the host, so a busy wait leaves it once a pass. AddressSanitizer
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

using LongJump = void (*)(std::jmp_buf, int);

LongJump LibraryLongJump() {
  static const LongJump real = [] {
    auto* found = reinterpret_cast<LongJump>(dlsym(RTLD_NEXT, "__longjmp_chk"));
    if (found == nullptr) {
      std::fprintf(stderr, "image engine: the C library's __longjmp_chk is missing\n");
      std::abort();
    }
    return found;
  }();
  return real;
}

}  // namespace

extern "C" [[noreturn]] void __longjmp_chk(std::jmp_buf env, int value) {
  LibraryLongJump()(env, value);
  __builtin_unreachable();
}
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
