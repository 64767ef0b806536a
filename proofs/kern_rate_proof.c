/* SPDX-License-Identifier: MIT */
/*
 * Contracts of the time operations and the rate checks, for Frama-C's WP.
 * The kernel sources carry no proof syntax: this file states what each
 * function means, then includes the module, which parses as C.  The clock is modelled by two ghost
 * globals: the uptime it reports, and how many times it has been read.
 */
#include <sys/time.h>

/*@ ghost struct timeval uptime; */
/*@ ghost unsigned long long clock_reads; */

/*@
  axiomatic Time {
    predicate normalised(struct timeval t) =
      0 <= t.tv_usec < 1000000;

    predicate iszero(struct timeval t) =
      t.tv_sec == 0 && t.tv_usec == 0;

    // As a count of microseconds, for values in range.
    logic integer micros(struct timeval t) =
      t.tv_sec * 1000000 + t.tv_usec;

    // A difference of two 64-bit (32-bit) values, brought into range as
    // two's complement arithmetic does.
    logic integer wrap64(integer x) =
      x > 0x7fffffffffffffff ? x - 0x10000000000000000 :
      x < -0x8000000000000000 ? x + 0x10000000000000000 : x;
    logic integer wrap32(integer x) =
      x > 0x7fffffff ? x - 0x100000000 :
      x < -0x80000000 ? x + 0x100000000 : x;

    // The difference a - b field by field: microseconds subtracted in 32
    // bits, one borrow from the seconds when that is negative, the seconds
    // in 64 bits.
    logic integer usec_diff(struct timeval a, struct timeval b) =
      wrap32(a.tv_usec - b.tv_usec);
    logic integer borrow(struct timeval a, struct timeval b) =
      usec_diff(a, b) < 0 ? 1 : 0;
    logic integer sub_usec(struct timeval a, struct timeval b) =
      usec_diff(a, b) + 1000000 * borrow(a, b);
    logic integer sub_sec(struct timeval a, struct timeval b) =
      wrap64(wrap64(a.tv_sec - b.tv_sec) - borrow(a, b));

    // a >= b, signed, seconds first, with no normalisation.
    predicate ge(integer a_sec, integer a_usec, struct timeval b) =
      a_sec > b.tv_sec || (a_sec == b.tv_sec && a_usec >= b.tv_usec);
  }
*/

/*@
  requires \valid(tv);
  requires clock_reads < 18446744073709551615;
  assigns *tv, clock_reads;
  ensures *tv == uptime;
  ensures normalised(*tv);
  ensures clock_reads == \old(clock_reads) + 1;
*/
void getmicrouptime(struct timeval *tv);

/*
 * The machine's own subtraction, assumed rather than proved: the compilers
 * convert an unsigned value to a signed type modulo 2^n, as GCC and Clang
 * document and C++20 requires.
 */
/*@
  assigns \nothing;
  ensures \result == wrap64(a - b);
*/
static int64_t __sub_wrap64(int64_t a, int64_t b);

/*@
  assigns \nothing;
  ensures \result == wrap32(a - b);
*/
static int32_t __sub_wrap32(int32_t a, int32_t b);

/*@
  assigns \nothing;
  ensures \result.tv_sec == sub_sec(a, b);
  ensures \result.tv_usec == sub_usec(a, b);
  behavior in_range:
    assumes normalised(a) && normalised(b);
    assumes -0x7fffffffffffffff <= a.tv_sec - b.tv_sec <= 0x7fffffffffffffff;
    ensures normalised(\result);
    ensures micros(\result) == micros(a) - micros(b);
*/
static struct timeval timevalsub(struct timeval a, struct timeval b);

/*@
  assigns \nothing;
  ensures \result == 0 || \result == 1;
  ensures \result == 1 <==> ge(a.tv_sec, a.tv_usec, b);
  behavior normalised:
    assumes normalised(a) && normalised(b);
    ensures \result == 1 <==> micros(a) >= micros(b);
*/
static int timevalge(struct timeval a, struct timeval b);

/*@
  assigns \nothing;
  ensures \result == 0 || \result == 1;
  ensures \result == 1 <==> iszero(a);
*/
static int timevaliszero(struct timeval a);

/*@
  requires \valid(lasttime);
  requires \valid_read(tv);
  requires \separated(lasttime, tv);
  assigns *lasttime;
  ensures *lasttime == \old(*tv);
*/
static void stamp(struct timeval *lasttime, const struct timeval *tv);

/*@
  requires \valid(lasttime);
  requires \valid_read(mininterval);
  requires \separated(lasttime, mininterval);
  requires normalised(uptime);
  requires clock_reads < 18446744073709551615;
  assigns *lasttime, clock_reads;
  ensures clock_reads == \old(clock_reads) + 1;
  behavior passes:
    assumes iszero(*lasttime) ||
      ge(sub_sec(uptime, *lasttime), sub_usec(uptime, *lasttime), *mininterval);
    ensures \result == 1;
    ensures *lasttime == \old(uptime);
  behavior holds:
    assumes !iszero(*lasttime) &&
      !ge(sub_sec(uptime, *lasttime), sub_usec(uptime, *lasttime), *mininterval);
    ensures \result == 0;
    ensures *lasttime == \old(*lasttime);
  complete behaviors;
  disjoint behaviors;
*/
int ratecheck(struct timeval *lasttime, const struct timeval *mininterval);

/*@
  requires \valid(lasttime);
  requires \valid(curpps);
  requires \separated(lasttime, curpps);
  requires normalised(uptime);
  requires clock_reads < 18446744073709551615;
  assigns *lasttime, *curpps, clock_reads;
  ensures clock_reads == \old(clock_reads) + 1;
  ensures \result == 0 || \result == 1;
  behavior new_window:
    assumes iszero(*lasttime) || sub_sec(uptime, *lasttime) >= 1;
    ensures *lasttime == \old(uptime);
    ensures *curpps == 1;
    ensures \result == 1 <==> maxpps != 0;
  behavior same_window:
    assumes !iszero(*lasttime) && sub_sec(uptime, *lasttime) < 1;
    ensures *lasttime == \old(*lasttime);
    ensures *curpps == (\old(*curpps) == 2147483647 ? 2147483647 : \old(*curpps) + 1);
    ensures \result == 1 <==> (maxpps < 0 || \old(*curpps) < maxpps);
  complete behaviors;
  disjoint behaviors;
*/
int ppsratecheck(struct timeval *lasttime, int *curpps, int maxpps);

#include "../kern/kern_rate.cpp"
