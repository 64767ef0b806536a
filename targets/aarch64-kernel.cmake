# SPDX-License-Identifier: MIT
# AArch64, compiled as its kernels compile the module, with clang as the
# cross compiler: the module is freestanding, so no target libc is needed.
set(KERN_RATE_TARGET_KIND kernel)
set(KERN_RATE_TARGET_SUMMARY "AArch64 kernel flags")
set(KERN_RATE_TARGET_PROCESSOR aarch64)
set(KERN_RATE_CLANG_TARGET aarch64-linux-gnu)
set(KERN_RATE_TARGET_PACKAGES clang llvm)
# GNU objdump on this host cannot disassemble AArch64.
set(CMAKE_OBJDUMP llvm-objdump)

# The AAPCS64 has no red zone, so there is no flag for it.
set(KERN_RATE_TARGET_FLAGS
  -mcmodel=small          # the kernel image within 4 GiB, as arm64 links it
  -fno-pic                # at a fixed address: no GOT
  -mgeneral-regs-only     # the kernel does not save FP/SIMD state for itself
  -fno-omit-frame-pointer) # frame-pointer unwinding and stack traces

set(KERN_RATE_TARGET_SYMBOLS "")

# FP/SIMD registers (v, q, d, s, h, b), FP instructions and the FP control
# and status registers.
set(KERN_RATE_TARGET_FORBIDDEN_INSTRUCTIONS
  "(^|[^a-z0-9_])[vqdshb][0-9]+([^0-9]|$)|^(f[a-z0-9]*|movi|dup|ins|umov|smov|ld[1-4]|st[1-4])([[:space:]]|$)|fpcr|fpsr")
set(KERN_RATE_TARGET_CHECK_IBT OFF)
