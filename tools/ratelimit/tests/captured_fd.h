/* SPDX-License-Identifier: MIT */
// A file descriptor whose contents a test reads back afterwards.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class CapturedFd {
public:
	CapturedFd() : fd_(memfd_create("captured", MFD_CLOEXEC))
	{
		if (fd_ < 0)
			std::abort();
	}
	~CapturedFd() { close(fd_); }
	CapturedFd(const CapturedFd &) = delete;
	CapturedFd &operator=(const CapturedFd &) = delete;

	int fd() const { return fd_; }

	std::string contents() const
	{
		std::string text;
		char block[65536];
		ssize_t n;
		for (off_t at = 0; (n = pread(fd_, block, sizeof block, at)) > 0; at += n)
			text.append(block, static_cast<size_t>(n));
		return text;
	}

private:
	int fd_;
};
