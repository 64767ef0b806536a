# SPDX-License-Identifier: MIT
# 32-bit x86: little-endian, 64-bit fields 4-byte aligned (the record is 12
# bytes), 64-bit arithmetic in pairs of registers.
set(KERN_RATE_TARGET_KIND qemu)
set(KERN_RATE_TARGET_SUMMARY "32-bit x86")
set(KERN_RATE_TARGET_PROCESSOR i686)
set(KERN_RATE_TRIPLE i686-linux-gnu)
set(KERN_RATE_QEMU qemu-i386)
set(KERN_RATE_TARGET_PACKAGES g++-i686-linux-gnu qemu-user)

# Debian's compiler builds position-independent code by default, which on
# i386 defines __x86.get_pc_thunk.bx and refers to _GLOBAL_OFFSET_TABLE_;
# i386 kernels build without it, and so does the module here.  The test
# programs are then linked position-dependent, to take the module as it is.
set(KERN_RATE_TARGET_FLAGS -fno-pic -fno-pie)
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
set(CMAKE_EXE_LINKER_FLAGS_INIT -no-pie)
set(KERN_RATE_TARGET_SYMBOLS "")

# qemu-i386 7.2 never finishes a cmpxchg8b once a second thread exists, so
# the tests that race threads run natively instead: an x86-64 kernel runs
# i386 programs, through the cross C library's own loader.
set(KERN_RATE_THREADS_EMULATOR
  /usr/${KERN_RATE_TRIPLE}/lib/ld-linux.so.2 --library-path /usr/${KERN_RATE_TRIPLE}/lib)
