/* SPDX-License-Identifier: MIT */
/*
 * Compiler and linkage glue shared by every kernel header.  The headers
 * compile as C and as C++, freestanding, with no system header behind them.
 * A kernel or libc may have defined the common names already; each is
 * defined here only when it is not.
 */
#ifndef _SYS_CDEFS_H_
#define	_SYS_CDEFS_H_

#ifdef __cplusplus
#ifndef __BEGIN_DECLS
#define	__BEGIN_DECLS		extern "C" {
#endif
#ifndef __END_DECLS
#define	__END_DECLS		}
#endif
#ifndef __static_assert
#define	__static_assert(e, m)	static_assert(e, m)
#endif
/* A conversion that C++ consumers' -Wold-style-cast lets through. */
#ifndef __kcast
#define	__kcast(type, value)	(static_cast<type>(value))
#endif
#else
#ifndef __BEGIN_DECLS
#define	__BEGIN_DECLS
#endif
#ifndef __END_DECLS
#define	__END_DECLS
#endif
#ifndef __static_assert
#define	__static_assert(e, m)	_Static_assert(e, m)
#endif
#ifndef __kcast
#define	__kcast(type, value)	((type)(value))
#endif
#endif

/* Expanded in place at every optimisation level, so no copy is ever emitted. */
#ifndef __always_inline
#define	__always_inline		inline __attribute__((__always_inline__))
#endif

#ifndef __kstring
#define	__kstring(x)		#x
#endif
#ifndef __kxstring
#define	__kxstring(x)		__kstring(x)
#endif

/*
 * Every global symbol of the kernel, defined or referenced, carries this
 * prefix at link level; sources use the bare name.  __kernel_symbol(name)
 * goes after a declaration and gives it the prefixed assembler name.
 */
#ifndef __KERNEL_LINK_PREFIX
#define	__KERNEL_LINK_PREFIX	oxelns_
#endif
#ifndef __kernel_symbol
#define	__kernel_symbol(name)						\
	__asm__(__kxstring(__USER_LABEL_PREFIX__)			\
	    __kxstring(__KERNEL_LINK_PREFIX) #name)
#endif

#endif /* !_SYS_CDEFS_H_ */
