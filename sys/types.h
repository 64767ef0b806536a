/* SPDX-License-Identifier: MIT */
/* Kernel scalar types, taken from the compiler so no system header is needed. */
#ifndef _SYS_TYPES_H_
#define	_SYS_TYPES_H_

#include <sys/cdefs.h>

typedef	__INT32_TYPE__		int32_t;
typedef	__INT64_TYPE__		int64_t;
typedef	__UINT32_TYPE__		uint32_t;
typedef	__UINT64_TYPE__		uint64_t;

typedef	int64_t			time_t;		/* whole seconds */
typedef	int32_t			suseconds_t;	/* microseconds */

__static_assert(sizeof(time_t) == 8, "time_t is 64 bits");
__static_assert(sizeof(suseconds_t) == 4, "suseconds_t is 32 bits");

#endif /* !_SYS_TYPES_H_ */
