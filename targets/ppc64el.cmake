# SPDX-License-Identifier: MIT
# 64-bit PowerPC, little-endian, ELFv2 ABI.
set(KERN_RATE_TARGET_KIND qemu)
set(KERN_RATE_TARGET_SUMMARY "64-bit PowerPC, little-endian")
set(KERN_RATE_TARGET_PROCESSOR ppc64le)
set(KERN_RATE_TRIPLE powerpc64le-linux-gnu)
set(KERN_RATE_QEMU qemu-ppc64le)
set(KERN_RATE_TARGET_PACKAGES g++-powerpc64le-linux-gnu qemu-user)
set(KERN_RATE_TARGET_FLAGS "")
set(KERN_RATE_TARGET_SYMBOLS
  # ELFv2: each function's global entry point computes its TOC pointer from
  # .TOC., which the linker defines; no option takes it away, and kernels
  # link it too.
  "U .TOC.")
