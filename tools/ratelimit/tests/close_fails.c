/* SPDX-License-Identifier: MIT */
/* Preloaded by a test: close() of standard output fails with EIO after
 * closing it, as on a file system that reports a write's error only when
 * the file is closed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

int close(int fd)
{
	int (*real_close)(int);
	*(void **)&real_close = dlsym(RTLD_NEXT, "close");
	const int result = real_close(fd);
	if (fd != STDOUT_FILENO || result != 0)
		return result;
	errno = EIO;
	return -1;
}
