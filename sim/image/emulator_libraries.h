// The emulated processor (Unicorn) and the instruction decoder (Capstone),
// loaded when the first image engine starts instead of when the program
// starts.
//
// Together they are some 27 MB of shared library with over a hundred
// thousand relocations; linked into the program, the dynamic loader
// placed and relocated them at every start of pei-sim and of every test
// program, about 4 ms each time, also for runs on the native engine that
// never emulate an instruction. The engine reaches their functions through
// these tables, filled once per process and never changed.
#pragma once

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

namespace sim {

struct UnicornFunctions {
  decltype(&::uc_open) open;
  decltype(&::uc_close) close;
  decltype(&::uc_strerror) strerror;
  decltype(&::uc_reg_read) reg_read;
  decltype(&::uc_reg_write) reg_write;
  decltype(&::uc_reg_read_batch) reg_read_batch;
  decltype(&::uc_reg_write_batch) reg_write_batch;
  decltype(&::uc_mem_map_ptr) mem_map_ptr;
  decltype(&::uc_mem_unmap) mem_unmap;
  decltype(&::uc_mem_write) mem_write;
  decltype(&::uc_mmio_map) mmio_map;
  decltype(&::uc_hook_add) hook_add;
  decltype(&::uc_emu_start) emu_start;
  decltype(&::uc_emu_stop) emu_stop;
  decltype(&::uc_context_alloc) context_alloc;
  decltype(&::uc_context_save) context_save;
  decltype(&::uc_context_restore) context_restore;
  decltype(&::uc_context_free) context_free;
  decltype(&::uc_ctl) ctl;
};

struct CapstoneFunctions {
  decltype(&::cs_open) open;
  decltype(&::cs_close) close;
  decltype(&::cs_disasm) disasm;
  decltype(&::cs_free) free;
};

// The libraries' functions, loaded on the first call. Throws
// ImageEngineError naming the library when it cannot be loaded or lacks a
// function.
const UnicornFunctions& Unicorn();
const CapstoneFunctions& Capstone();

}  // namespace sim
