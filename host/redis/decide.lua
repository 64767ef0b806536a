-- SPDX-License-Identifier: MIT
-- Decides COUNT calls of one limit at one reading, with the rules of the
-- rate checks, and returns how many of them pass: the first ones.
--   KEYS[1]  the limit's record
--   ARGV     'w', allowance, span (us), COUNT: a window of any span
--            'i', interval (us), 0, COUNT: the least time between passes
--            then, for tests only, a reading (us) in place of the server's
-- Readings are microseconds, below 2^53 so that Lua's numbers hold them
-- exactly.  The record of a window is "END CALLS", END being the first
-- reading at which the window is over (0 for none open); an interval's is
-- the reading of the last pass.  A record that can no longer change a
-- decision expires, on the server's clock, and is then as no record.
local kind, limit, span, count = ARGV[1], tonumber(ARGV[2]), tonumber(ARGV[3]), tonumber(ARGV[4])
local now, on_server_clock = tonumber(ARGV[5]), ARGV[5] == nil
if on_server_clock then
	local time = redis.call('TIME')
	now = tonumber(time[1]) * 1000000 + tonumber(time[2])
end
local function floor(x) return math.floor(x) end
local record = redis.call('GET', KEYS[1])

-- Keeps the record until the reading `until_reading`, or drops it when that
-- is not after now.  Given readings may go back, so their records stay.
local function keep(value, until_reading)
	if not on_server_clock then
		redis.call('SET', KEYS[1], value)
	elseif until_reading <= now then
		redis.call('DEL', KEYS[1])
	else
		redis.call('SET', KEYS[1], value, 'PX', floor((until_reading - now + 999) / 1000) + 1)
	end
end

if kind == 'i' then
	local last = tonumber(record or '0')
	if last ~= 0 and now - last < limit then
		return 0
	end
	-- Passed: later calls at this reading pass only on a stamp of zero or
	-- an interval of zero.
	local passed = 1
	if now == 0 or limit <= 0 then passed = count end
	keep(string.format('%.0f', now), now + limit)
	return passed
end

-- A window: the checks read a clock on which one second is one span,
-- rounded down, and a window is over once they read a second later.
local INT_MAX = 2147483647
local window_end, calls = 0, 0
if record then
	local sep = string.find(record, ' ', 1, true)
	window_end, calls = tonumber(string.sub(record, 1, sep - 1)), tonumber(string.sub(record, sep + 1))
end
local passed = 0
if window_end == 0 or now >= window_end then
	-- (now * 10^6) mod span, in steps that stay exact.
	local rest = now % span
	rest = (rest * 1000) % span
	rest = (rest * 1000) % span
	window_end = now - floor(rest / 1000000) + span
	calls = 0
	-- A window whose start the checks read as 0, or whose stamp for the
	-- one-second check would be 0, counts as none: each call opens one.
	if now * 1000000 < span or window_end == 1000000 then
		if limit ~= 0 then passed = count end
		redis.call('DEL', KEYS[1])
		return passed
	end
end
if limit < 0 then
	passed = count
elseif calls < limit then
	passed = math.min(count, limit - calls)
end
calls = math.min(calls + count, INT_MAX)
keep(string.format('%.0f %d', window_end, calls), window_end)
return passed
