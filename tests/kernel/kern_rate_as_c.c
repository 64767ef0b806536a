/* SPDX-License-Identifier: MIT */
/* The module's source must stay within the subset of C++ that is also C. */
#include "../../kern/kern_rate.cpp"
