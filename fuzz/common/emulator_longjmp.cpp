// Linked into the fuzz targets that run the image engine: the emulator's
// longjmp without AddressSanitizer's stack check.
//
// The emulated processor leaves its translated code by longjmp at every
// PAUSE (it gives other processors a turn) and at every call from an image
// into the host, so a busy wait leaves it once a pass. AddressSanitizer
// takes every longjmp of the process for one that may skip instrumented
// frames, and before jumping it clears the poison of the stack in between,
// asking the kernel each time where the signal stack lies: a system call
// per pass, most of a differential input's time. The emulator's jumps skip
// only its own frames and its translated code, none of them instrumented
// (the engine's hooks have returned before the emulator jumps), so nothing
// is poisoned there and the check is left out for them.
//
// The sanitizer runtime's __longjmp_chk is a weak alias of its interceptor;
// this definition takes its place and calls the C library's.
#include <dlfcn.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace {

using LongJump = void (*)(std::jmp_buf, int);

LongJump LibraryLongJump() {
  static const LongJump real = [] {
    auto* found = reinterpret_cast<LongJump>(dlsym(RTLD_NEXT, "__longjmp_chk"));
    if (found == nullptr) {
      std::fprintf(stderr, "emulator_longjmp: the C library's __longjmp_chk is missing\n");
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
