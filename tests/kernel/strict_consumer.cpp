// SPDX-License-Identifier: MIT
// The same kernel-side code, as a C++ consumer compiles it.
#include "strict_consumer.c"
