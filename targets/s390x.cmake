# SPDX-License-Identifier: MIT
# 64-bit IBM Z: big-endian, LP64.
set(KERN_RATE_TARGET_KIND qemu)
set(KERN_RATE_TARGET_SUMMARY "64-bit IBM Z, big-endian")
set(KERN_RATE_TARGET_PROCESSOR s390x)
set(KERN_RATE_TRIPLE s390x-linux-gnu)
set(KERN_RATE_QEMU qemu-s390x)
set(KERN_RATE_TARGET_PACKAGES g++-s390x-linux-gnu qemu-user)
set(KERN_RATE_TARGET_FLAGS "")
set(KERN_RATE_TARGET_SYMBOLS "")
