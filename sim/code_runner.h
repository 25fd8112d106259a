// Calls from the harness into module code: entry points, notification
// callbacks and the functions of PPIs a module publishes.
//
// Module code is either the host's own (the native build, linked into the
// simulator) or the shipped images running on an emulated processor. A call
// through a pointer that module code handed out goes through CallModule,
// which runs it on the processor that owns the address: there an image's
// function is no host function, and calling it directly would jump into
// data. Arguments and results are 32-bit words, as on IA-32.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "pi/uefi_types.h"
#include "sim/machine.h"

namespace sim {

class CodeRunner {
 public:
  virtual ~CodeRunner() = default;
  // Whether the address lies in module code this processor runs.
  virtual bool Runs(uint32_t address) const = 0;
  // Calls the cdecl function at `function` with the arguments and returns
  // EDX:EAX.
  virtual uint64_t Call(uint32_t function, std::span<const uint32_t> args) = 0;
};

namespace detail {
template <class T>
uint32_t Word(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
  } else if constexpr (std::is_null_pointer_v<T>) {
    return 0;
  } else {
    static_assert(sizeof(T) <= 4, "arguments of module calls are 32-bit words");
    return static_cast<uint32_t>(value);
  }
}
}  // namespace detail

// fn(args...) on the processor that runs fn.
template <class R, class... P>
R CallModule(Machine& machine, R(EFIAPI* fn)(P...), std::type_identity_t<P>... args) {
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fn));
  if (CodeRunner* runner = machine.runner(); runner != nullptr && runner->Runs(address)) {
    const uint32_t words[] = {detail::Word(args)..., 0};
    const uint64_t result = runner->Call(address, std::span<const uint32_t>(words, sizeof...(P)));
    if constexpr (std::is_void_v<R>) {
      return;
    } else if constexpr (std::is_pointer_v<R>) {
      return reinterpret_cast<R>(static_cast<uintptr_t>(static_cast<uint32_t>(result)));
    } else {
      return static_cast<R>(result);
    }
  }
  return fn(args...);
}

}  // namespace sim
