// SPDX-License-Identifier: MIT
// A signed 128-bit integer for the model on targets whose compiler has no
// __int128 (32-bit ones): two's complement in two 64-bit halves, with just
// the operations the model uses.  Division truncates toward zero, as C++'s.
#pragma once

#include <cstdint>

namespace model {

class Int128 {
public:
	constexpr Int128(int64_t v = 0)  // NOLINT: converts as the built-in does
	    : hi_(v < 0 ? ~uint64_t{0} : 0), lo_(static_cast<uint64_t>(v))
	{
	}

	friend Int128 operator+(Int128 a, Int128 b)
	{
		const uint64_t lo = a.lo_ + b.lo_;
		return Int128(a.hi_ + b.hi_ + (lo < a.lo_ ? 1 : 0), lo);
	}
	friend Int128 operator-(Int128 a) { return Int128(~a.hi_, ~a.lo_) + Int128(1); }
	friend Int128 operator-(Int128 a, Int128 b) { return a + -b; }
	friend Int128 operator*(Int128 a, Int128 b)
	{
		// The low 128 bits of the product: lo*lo in full, the cross terms' low halves.
		const uint64_t a0 = a.lo_ & 0xffffffffu, a1 = a.lo_ >> 32;
		const uint64_t b0 = b.lo_ & 0xffffffffu, b1 = b.lo_ >> 32;
		const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
		const uint64_t middle = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
		const uint64_t lo = (middle << 32) | (p00 & 0xffffffffu);
		const uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32) +
		                    a.hi_ * b.lo_ + a.lo_ * b.hi_;
		return Int128(hi, lo);
	}
	// The divisor must be positive and fit in 63 bits.
	friend Int128 operator/(Int128 a, Int128 d)
	{
		Int128 q, r;
		divide(a, static_cast<int64_t>(d), &q, &r);
		return q;
	}
	friend Int128 operator%(Int128 a, Int128 d)
	{
		Int128 q, r;
		divide(a, static_cast<int64_t>(d), &q, &r);
		return r;
	}
	Int128 &operator+=(Int128 b) { return *this = *this + b; }
	Int128 &operator-=(Int128 b) { return *this = *this - b; }

	friend bool operator<(Int128 a, Int128 b)
	{
		const int64_t ha = static_cast<int64_t>(a.hi_), hb = static_cast<int64_t>(b.hi_);
		return ha != hb ? ha < hb : a.lo_ < b.lo_;
	}
	friend bool operator>(Int128 a, Int128 b) { return b < a; }
	friend bool operator>=(Int128 a, Int128 b) { return !(a < b); }
	friend bool operator==(Int128 a, Int128 b) { return a.hi_ == b.hi_ && a.lo_ == b.lo_; }

	// The low bits, as a cast of the built-in type gives them.
	explicit operator uint64_t() const { return lo_; }
	explicit operator int64_t() const { return static_cast<int64_t>(lo_); }
	explicit operator uint32_t() const { return static_cast<uint32_t>(lo_); }
	explicit operator int32_t() const
	{
		return static_cast<int32_t>(static_cast<uint32_t>(lo_));
	}

private:
	constexpr Int128(uint64_t hi, uint64_t lo) : hi_(hi), lo_(lo) {}

	bool negative() const { return (hi_ >> 63) != 0; }

	// Quotient and remainder for a positive divisor, bit by bit on the magnitude.
	static void divide(Int128 a, int64_t divisor, Int128 *quotient, Int128 *remainder)
	{
		const bool negative = a.negative();
		Int128 n = negative ? -a : a;
		const uint64_t d = static_cast<uint64_t>(divisor);
		uint64_t rem = 0;
		Int128 q(uint64_t{0}, uint64_t{0});
		for (int bit = 127; bit >= 0; --bit) {
			const uint64_t word = bit >= 64 ? n.hi_ : n.lo_;
			// rem < d < 2^63, so doubling it cannot overflow.
			rem = (rem << 1) | ((word >> (bit & 63)) & 1);
			if (rem >= d) {
				rem -= d;
				if (bit >= 64)
					q.hi_ |= uint64_t{1} << (bit - 64);
				else
					q.lo_ |= uint64_t{1} << bit;
			}
		}
		const Int128 r(static_cast<int64_t>(rem));
		*quotient = negative ? -q : q;
		*remainder = negative ? -r : r;
	}

	uint64_t hi_;
	uint64_t lo_;
};

}  // namespace model
