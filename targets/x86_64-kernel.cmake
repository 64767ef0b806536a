# SPDX-License-Identifier: MIT
# x86-64, compiled as its kernels compile the module, by the host's g++.
set(KERN_RATE_TARGET_KIND kernel)
set(KERN_RATE_TARGET_SUMMARY "x86-64 kernel flags")
set(KERN_RATE_TARGET_PROCESSOR x86_64)
set(KERN_RATE_TARGET_PACKAGES g++ binutils)

set(KERN_RATE_TARGET_FLAGS
  -mno-red-zone           # an interrupt pushes onto the stack below %rsp
  -mcmodel=kernel         # linked in the top 2 GiB of the address space
  -fno-pic -fno-pie       # at a fixed address: no GOT, no PLT
  -mgeneral-regs-only     # the kernel does not save FPU or vector state for itself
  -fcf-protection=branch  # IBT: endbr64 at each entry point, and the property note
  -fno-omit-frame-pointer # frame-pointer unwinding and stack traces
  -mindirect-branch=thunk-extern -mfunction-return=thunk-extern) # retpolines

# What the flags above add to the archive's symbols; the kernel defines them.
set(KERN_RATE_TARGET_SYMBOLS
  # -mfunction-return=thunk-extern: each return jumps to the kernel's thunk.
  "U __x86_return_thunk")

# Instructions a kernel object must not hold: vector, MMX, x87 and AVX-512
# mask registers, and the instructions that touch their state unnamed.
set(KERN_RATE_TARGET_FORBIDDEN_INSTRUCTIONS
  "%[xyz]mm[0-9]|%mm[0-7]|%st|%k[0-7]|^(f[a-z0-9]*|emms|vzero[a-z]*|[a-z]*mxcsr|x?save[a-z0-9]*|x?rstor[a-z0-9]*)([[:space:]]|$)")
set(KERN_RATE_TARGET_CHECK_IBT ON)
