/* SPDX-License-Identifier: MIT */
// A file descriptor whose contents a test reads back afterwards, and a
// file a program reads as its standard input.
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

// An input file, rewound, for a program's standard input.
class Input {
public:
	explicit Input(const std::string &bytes)
	{
		if (pwrite(file_.fd(), bytes.data(), bytes.size(), 0) !=
		    static_cast<ssize_t>(bytes.size()))
			std::abort();
	}
	int fd() const { return file_.fd(); }
	off_t offset() const { return lseek(file_.fd(), 0, SEEK_CUR); }

private:
	CapturedFd file_;
};
