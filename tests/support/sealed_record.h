/* SPDX-License-Identifier: MIT */
// A record alone on a page that can be sealed read-only: a check that
// writes to a sealed record faults instead of passing unnoticed.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

template <typename T>
class SealedRecord {
public:
	SealedRecord()
	{
		void *page = mmap(nullptr, page_size(), PROT_READ | PROT_WRITE,
		                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (page == MAP_FAILED)
			std::abort();
		record_ = new (page) T{};
	}
	~SealedRecord() { munmap(record_, page_size()); }
	SealedRecord(const SealedRecord &) = delete;
	SealedRecord &operator=(const SealedRecord &) = delete;

	T *get() { return record_; }

	void seal() { protect(PROT_READ); }
	void unseal() { protect(PROT_READ | PROT_WRITE); }

private:
	static size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
	void protect(int prot)
	{
		if (mprotect(record_, page_size(), prot) != 0)
			std::abort();
	}

	T *record_;
};
