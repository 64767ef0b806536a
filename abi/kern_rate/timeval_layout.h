/* SPDX-License-Identifier: MIT */
/*
 * The layout of the time record that kernel code and host code share.  The
 * kernel's struct timeval and the host's struct oxelns_timeval must match,
 * yet neither side may include the other's headers, so each checks its own
 * record against this one expectation, which every ABI the module targets
 * guarantees: the fields in order, each at its natural alignment, and the
 * size a whole number of the alignment of the 64-bit seconds.  That field is
 * 8-byte aligned on most ABIs and 4-byte aligned on i386, so the record is
 * 16 or 12 bytes.  Nothing here but macros, valid in C and in C++.
 */
#ifndef KERN_RATE_TIMEVAL_LAYOUT_H
#define KERN_RATE_TIMEVAL_LAYOUT_H

/* C's form is the offset of a member after a char, as not every C tool has _Alignof. */
#ifdef __cplusplus
#define KERN_RATE_ALIGNOF(type) alignof(type)
#else
#define KERN_RATE_ALIGNOF(type) __builtin_offsetof(struct { char __c; type __t; }, __t)
#endif

/* The size of { sec_type; usec_type; } with the seconds' alignment. */
#define KERN_RATE_TIMEVAL_SIZE(sec_type, usec_type)				\
	((sizeof(sec_type) + sizeof(usec_type) + KERN_RATE_ALIGNOF(sec_type) - 1) / \
	    KERN_RATE_ALIGNOF(sec_type) * KERN_RATE_ALIGNOF(sec_type))

/* True when record, of fields tv_sec and tv_usec, is laid out as expected. */
#define KERN_RATE_TIMEVAL_LAYOUT_HOLDS(record, sec_type, usec_type)		\
	(__builtin_offsetof(record, tv_sec) == 0 &&				\
	    __builtin_offsetof(record, tv_usec) == sizeof(sec_type) &&		\
	    sizeof(record) == KERN_RATE_TIMEVAL_SIZE(sec_type, usec_type) &&	\
	    KERN_RATE_ALIGNOF(record) == KERN_RATE_ALIGNOF(sec_type))

#endif /* !KERN_RATE_TIMEVAL_LAYOUT_H */
