#pragma once

// Every kernlib source is compiled with KERNLIB_ISA naming its build: sse2 and
// avx2 for the two kernel sets (each kernel source is compiled once for each),
// frame for the code that exists once. Code between KERNLIB_ISA_BEGIN and
// KERNLIB_ISA_END lands in namespace kernlib::<build>, so an inline function
// or template compiled with AVX2 enabled can never be folded by the linker
// into the SSE2 set's copy.
#if !defined(KERNLIB_ISA)
#error "kernlib sources are compiled with -DKERNLIB_ISA=sse2, avx2 or frame"
#endif

#define KERNLIB_ISA_BEGIN \
  namespace kernlib {     \
  namespace KERNLIB_ISA {
#define KERNLIB_ISA_END \
  }                     \
  }

#define KERNLIB_CONCAT_IMPL(a, b) a##b
#define KERNLIB_CONCAT(a, b) KERNLIB_CONCAT_IMPL(a, b)

// Test suite name of one build: KERNLIB_SUITE(ReturnOne) is ReturnOne_sse2 or
// ReturnOne_avx2.
#define KERNLIB_SUITE(name) KERNLIB_CONCAT(KERNLIB_CONCAT(name, _), KERNLIB_ISA)

// Written after a kernel's definition, inside KERNLIB_ISA_BEGIN/END: hands the
// kernel's address to its set's dispatch table (KernelSet.<build>.gen.cpp).
#define KERNLIB_KERNEL_ENTRY(name)          \
  ::kernlib::KernelEntry EntryOf_##name() { \
    return reinterpret_cast<::kernlib::KernelEntry>(&name); \
  }
