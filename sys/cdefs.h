/*
 * Compiler and linkage glue shared by every kernel header.  The headers
 * compile as C and as C++, freestanding, with no system header behind them.
 */
#ifndef _SYS_CDEFS_H_
#define	_SYS_CDEFS_H_

#ifdef __cplusplus
#define	__BEGIN_DECLS		extern "C" {
#define	__END_DECLS		}
#define	__static_assert(e, m)	static_assert(e, m)
#else
#define	__BEGIN_DECLS
#define	__END_DECLS
#define	__static_assert(e, m)	_Static_assert(e, m)
#endif

/* Expanded in place at every optimisation level, so no copy is ever emitted. */
#define	__always_inline		inline __attribute__((__always_inline__))

#define	__kstring(x)		#x
#define	__kxstring(x)		__kstring(x)

/*
 * Every global symbol of the kernel, defined or referenced, carries this
 * prefix at link level; sources use the bare name.  __kernel_symbol(name)
 * goes after a declaration and gives it the prefixed assembler name.
 */
#define	__KERNEL_LINK_PREFIX	oxelns_
#define	__kernel_symbol(name)						\
	__asm__(__kxstring(__USER_LABEL_PREFIX__)			\
	    __kxstring(__KERNEL_LINK_PREFIX) #name)

#endif /* !_SYS_CDEFS_H_ */
