/* SPDX-License-Identifier: MIT */
/* The kernel's timekeeping, as far as the rate checks need it. */
#ifndef _SYS_TIMEVAR_H_
#define	_SYS_TIMEVAR_H_

#include <sys/cdefs.h>
#include <sys/time.h>

__BEGIN_DECLS
/* Fills both fields of *tv with the uptime, normalised.  Cheap; coarse. */
void	getmicrouptime(struct timeval *tv) __kernel_symbol(getmicrouptime);
__END_DECLS

#endif /* !_SYS_TIMEVAR_H_ */
