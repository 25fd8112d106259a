// Fixed-width integer names of the harness (freestanding: no library).
#pragma once

typedef unsigned char UINT8;
typedef signed char INT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef int INT32;
// The 32-bit System V ABI aligns long long to only 4 bytes inside structures, so without the
// attribute later fields of shared structures could sit at different offsets.
typedef unsigned long long UINT64 __attribute__((aligned(8)));
typedef long long INT64 __attribute__((aligned(8)));

static_assert(sizeof(void*) == 4, "the harness runs in 32-bit protected mode");
static_assert(sizeof(UINT64) == 8 && alignof(UINT64) == 8, "64-bit fields are 8-aligned as on IA-32 firmware");

#define NORETURN __attribute__((noreturn))
