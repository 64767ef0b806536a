# SPDX-License-Identifier: MIT
# 32-bit RISC-V (RV32IMAC, ILP32): little-endian, 64-bit fields 8-byte
# aligned.
set(KERN_RATE_TARGET_KIND object)
set(KERN_RATE_TARGET_SUMMARY "32-bit RISC-V")
set(KERN_RATE_TARGET_PROCESSOR riscv32)
set(KERN_RATE_CLANG_TARGET riscv32-unknown-linux-gnu)
set(KERN_RATE_TARGET_PACKAGES clang)
# The integer ISA alone, medany code model and no PIC, as RISC-V kernels build.
set(KERN_RATE_TARGET_FLAGS -march=rv32imac -mabi=ilp32 -mcmodel=medany -fno-pic)
set(KERN_RATE_TARGET_SYMBOLS "")
