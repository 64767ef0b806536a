-- SPDX-License-Identifier: MIT
-- Decides, for each limit named, COUNT calls at one reading, with the rules
-- of the rate checks, and returns how many of each pass: the first ones.
--   KEYS[i]  limit i's record
--   ARGV[1]  "" for the server's clock; for tests only, a reading (us)
--   then, for each limit, four arguments:
--            'w', allowance, span (us), COUNT: a window of any span
--            'i', interval (us), 0, COUNT: the least time between passes
-- Readings are microseconds, below 2^53 so that Lua's numbers hold them
-- exactly.  The record of a window is "END CALLS", END being the first
-- reading at which the window is over; an interval's is the reading of the
-- last pass.  A record that can no longer change a decision expires, on the
-- server's clock, and is then as no record.  So is a record that is not
-- of its kind (a stray value, another kind's record, another type): it
-- is that key's alone, replaced, and never fails the call's other keys.
local now, on_server_clock = tonumber(ARGV[1]), ARGV[1] == ''
if on_server_clock then
	local time = redis.call('TIME')
	now = tonumber(time[1]) * 1000000 + tonumber(time[2])
end
local floor, min = math.floor, math.min
local INT_MAX = 2147483647

-- Keeps key's record until the reading `until_reading`, or drops it when
-- that is not after now.  Given readings may go back, so their records stay.
local function keep(key, value, until_reading)
	if not on_server_clock then
		redis.call('SET', key, value)
	elseif until_reading <= now then
		redis.call('DEL', key)
	else
		redis.call('SET', key, value, 'PX', floor((until_reading - now + 999) / 1000) + 1)
	end
end

-- The key's value as a string, or nil: none, or not a string.
local function value_of(key)
	local value = redis.pcall('GET', key)
	if type(value) == 'string' then
		return value
	end
	return nil
end

local function interval(key, limit, count)
	local last = tonumber(string.match(value_of(key) or '', '^%d+$') or '0')
	if last ~= 0 and now - last < limit then
		return 0
	end
	keep(key, string.format('%.0f', now), now + limit)
	-- Passed: later calls at this reading pass only on a stamp of zero or
	-- an interval of zero.
	if now == 0 or limit <= 0 then
		return count
	end
	return 1
end

-- A window: the checks read a clock on which one second is one span,
-- rounded down, and a window is over once they read a second later.
local function window(key, limit, span, count)
	local window_end, calls = string.match(value_of(key) or '', '^(%d+) (%d+)$')
	window_end, calls = tonumber(window_end or '0'), tonumber(calls or '0')
	-- No record reads as a window that ended at 0: readings are not negative.
	if now >= window_end then
		-- (now * 10^6) mod span, in steps that stay exact.
		local rest = now % span
		rest = (rest * 1000) % span
		rest = (rest * 1000) % span
		window_end = now - floor(rest / 1000000) + span
		calls = 0
		-- A window whose start the checks read as 0, or whose stamp for the
		-- one-second check would be 0, counts as none: each call opens one.
		if now * 1000000 < span or window_end == 1000000 then
			redis.call('DEL', key)
			if limit ~= 0 then return count end
			return 0
		end
	end
	local passed = 0
	if limit < 0 then
		passed = count
	elseif calls < limit then
		passed = min(count, limit - calls)
	end
	keep(key, string.format('%.0f %d', window_end, min(calls + count, INT_MAX)), window_end)
	return passed
end

local passed = {}
for i = 1, #KEYS do
	local at = 2 + (i - 1) * 4
	local kind, limit, span, count = ARGV[at], tonumber(ARGV[at + 1]), tonumber(ARGV[at + 2]), tonumber(ARGV[at + 3])
	if kind == 'i' then
		passed[i] = interval(KEYS[i], limit, count)
	else
		passed[i] = window(KEYS[i], limit, span, count)
	end
end
return passed
