// SPDX-License-Identifier: MIT
#include "line_filter.h"

#include "newline_scanner.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace ratelimit {

namespace {

constexpr int64_t kMicros = 1000000;

int64_t micros(oxelns_timeval t) { return t.tv_sec * kMicros + t.tv_usec; }

oxelns_timeval from_micros(int64_t us)
{
	return {us / kMicros, static_cast<int32_t>(us % kMicros)};
}

const char *lines(uint64_t n) { return n == 1 ? "line" : "lines"; }

}  // namespace

std::string printable_key(std::string_view key)
{
	static const char kHex[] = "0123456789abcdef";
	const size_t kShown = 64;
	std::string text;
	for (size_t i = 0; i < key.size() && i < kShown; ++i) {
		const unsigned char c = static_cast<unsigned char>(key[i]);
		if (c >= 0x20 && c < 0x7f && c != '\\') {
			text += static_cast<char>(c);
		} else {
			text += "\\x";
			text += kHex[c >> 4];
			text += kHex[c & 15];
		}
	}
	if (key.size() > kShown)
		text += "...";
	return text;
}

LineFilter::LineFilter(const Config &config, Output &out, Output &err)
    : config_(config), out_(out), err_(err), table_(config.max_keys, config.keep_records),
      lifetime_(config.mode == Mode::per_second ? kMicros : micros(config.interval))
{
}

void LineFilter::message(const std::string &text)
{
	// Passed lines first, so that both streams read in order.
	if (!out_.failed() && !out_.flush())
		output_error();
	// On a terminal shared with the output, a line cut short ends first.
	const bool newline = config_.output_is_errors && out_.inside_line();
	std::string line = (newline ? "\n" : "") + text;
	err_.write(line.data(), line.size());
	if (config_.output_is_errors)
		out_.mark_line_ended();
}

void LineFilter::output_error()
{
	if (error_reported_)
		return;
	error_reported_ = true;
	message(std::string("ratelimit: write error: ") + std::strerror(out_.error()) + "\n");
}

// Once the output has failed, counts go only into the summary.
void LineFilter::report(Index index)
{
	Record &r = record(index);
	const uint64_t held = r.held;
	r.held = 0;
	if (held == 0 || config_.quiet || out_.failed())
		return;
	char count[64];
	std::snprintf(count, sizeof count, "ratelimit: %llu %s suppressed",
	              static_cast<unsigned long long>(held), lines(held));
	std::string text = count;
	if (index == table_.overflow())
		text += " beyond " + std::to_string(table_.max_keys()) + " keys";
	else if (index != kUnkeyed)
		text += " for " + printable_key(table_.key(index));
	message(text + "\n");
}

// When a record can no longer change a decision: its window's end, or its
// interval's end; saturated rather than past the end of time.
int64_t LineFilter::expiry(const Record &r) const
{
	const int64_t stamp = micros(r.stamp);
	return lifetime_ > INT64_MAX - stamp ? INT64_MAX : stamp + lifetime_;
}

// One check for a keyed or exemptible line on its record.
bool LineFilter::admit(Index index)
{
	++account_.read;
	Record &r = record(index);
	bool passes, moved;
	if (config_.mode == Mode::per_second) {
		passes = oxelns_ppsratecheck(&r.stamp, &r.counter, config_.maxpps) != 0;
		moved = r.counter == 1;  // this line opened a window
	} else {
		passes = oxelns_ratecheck(&r.stamp, &config_.interval) != 0;
		moved = passes;
	}
	if (moved) {
		report(index);
		if (index != kUnkeyed)
			table_.schedule(index, expiry(r));
	}
	if (passes) {
		++account_.passed;
	} else {
		++account_.suppressed;
		if (r.held++ == 0 && index != kUnkeyed)
			table_.pending(index);
	}
	return passes;
}

// A line whose head is known: exempt, or one check on its key's record.
// False while the key needs more of the line.
bool LineFilter::decide(const char *head, size_t size, bool whole)
{
	// An exemption looks at the whole head; a key of fields may be known sooner.
	if (config_.exempt != nullptr && !whole)
		return false;
	std::string_view key;
	if (!find_key(config_.key, head, size, whole, &key, &key_))
		return false;
	if (config_.exempt != nullptr && matches(*config_.exempt, head, size)) {
		++account_.read;
		++account_.passed;
		line_passes_ = true;
		return true;
	}
	Index index = kUnkeyed;
	if (config_.key.kind != KeySpec::Kind::none) {
		index = table_.find_or_add(key);
		if (index == KeyTable::kFull) {
			index = table_.overflow();
			if (!overflow_noticed_) {
				overflow_noticed_ = true;
				message("ratelimit: more than " + std::to_string(table_.max_keys()) +
				        " keys at once; the rest share one limit\n");
			}
		}
	}
	line_passes_ = admit(index);
	return true;
}

// One check for the unkeyed line that starts now; a count that has just
// become final is reported before the line itself goes out.
template <Mode kMode>
inline bool LineFilter::admit_unkeyed()
{
	++account_.read;
	bool passes, count_final;
	if (kMode == Mode::per_second) {
		passes = oxelns_ppsratecheck(&unkeyed_.stamp, &unkeyed_.counter, config_.maxpps) != 0;
		count_final = unkeyed_.counter == 1;
	} else {
		passes = oxelns_ratecheck(&unkeyed_.stamp, &config_.interval) != 0;
		count_final = passes;
	}
	if (count_final && unkeyed_.held > 0)
		report(kUnkeyed);
	if (passes) {
		++account_.passed;
	} else {
		++account_.suppressed;
		++unkeyed_.held;
	}
	return passes;
}

void LineFilter::feed(const char *data, size_t size)
{
	if (out_.failed())
		return;
	if (config_.key.kind != KeySpec::Kind::none || config_.exempt != nullptr)
		feed_keyed(data, size);
	else if (config_.mode == Mode::per_second)
		feed_unkeyed<Mode::per_second>(data, size);  // one loop per mode keeps the
	else                                          // choice out of the per-line path
		feed_unkeyed<Mode::interval>(data, size);
	if (!out_.flush())
		output_error();
	queued_head_.clear();
}

template <Mode kMode>
void LineFilter::feed_unkeyed(const char *data, size_t size)
{
	const char *const end = data + size;
	const char *line = data;
	// Lines that pass one after another go out as one piece, the run.
	const char *run = nullptr;
	uint64_t run_lines = 0;
	// A line begun in an earlier block was decided there.
	bool decided = !at_line_start_;
	bool passes = line_passes_;
	NewlineScanner newlines(data, size);
	for (const char *newline; (newline = newlines.next()) != nullptr;) {
		if (!decided)
			passes = admit_unkeyed<kMode>();
		if (passes) {
			if (run == nullptr)
				run = line;
			++run_lines;
		} else if (run != nullptr) {
			if (!out_.queue(run, line, run_lines))
				return;
			run = nullptr;
			run_lines = 0;
		}
		line = newline + 1;
		decided = false;
	}
	// A line still open at the end of the block is decided as it begins.
	if (line < end) {
		if (!decided)
			passes = admit_unkeyed<kMode>();
		if (passes && run == nullptr)
			run = line;
		else if (!passes && run != nullptr) {
			if (!out_.queue(run, line, run_lines))
				return;
			run = nullptr;
		}
		decided = true;
	}
	if (run != nullptr && !out_.queue(run, end, run_lines))
		return;
	at_line_start_ = !decided;
	line_passes_ = passes;
}

void LineFilter::feed_keyed(const char *data, size_t size)
{
	const char *p = data;
	const char *const end = data + size;
	while (p < end && !out_.failed()) {
		const char *newline = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
		const char *line_end = newline != nullptr ? newline + 1 : end;
		const char *body_end = newline != nullptr ? newline : end;
		if (!decided_) {
			if (head_.empty()) {
				// The whole head lies in this block: decided in place.
				const size_t available = static_cast<size_t>(body_end - p);
				const size_t head = available < kLineHead ? available : kLineHead;
				if (!decide(p, head, newline != nullptr || available >= kLineHead)) {
					head_.assign(p, end);  // all of it, for the next block
					return;
				}
				decided_ = true;  // its bytes go out below, from the block
			} else {
				const size_t room = kLineHead - head_.size();
				const size_t take = static_cast<size_t>(body_end - p) < room
				                        ? static_cast<size_t>(body_end - p)
				                        : room;
				head_.append(p, take);
				p += take;
				const bool whole = (newline != nullptr && p == body_end) || head_.size() == kLineHead;
				if (!decide(head_.data(), head_.size(), whole))
					continue;  // p == end: the next block says more
				// The head stays where it is until the output is flushed.
				queued_head_.swap(head_);
				head_.clear();
				decided_ = true;
				if (line_passes_ &&
				    !out_.queue(queued_head_.data(), queued_head_.data() + queued_head_.size(), 0))
					return;
			}
		}
		if (line_passes_ && !out_.queue(p, line_end, newline != nullptr ? 1 : 0))
			return;
		p = line_end;
		if (newline != nullptr)
			decided_ = false;
	}
}

void LineFilter::tick(oxelns_timeval now)
{
	if (config_.key.kind == KeySpec::Kind::none) {
		if (unkeyed_.held > 0 && micros(now) >= expiry(unkeyed_))
			report(kUnkeyed);
		return;
	}
	table_.expire(micros(now), [this](Index index) { report(index); });
}

bool LineFilter::next_deadline(oxelns_timeval *when)
{
	int64_t at;
	if (config_.key.kind == KeySpec::Kind::none) {
		if (unkeyed_.held == 0)
			return false;
		at = expiry(unkeyed_);
	} else if (!table_.next_pending(&at)) {
		return false;
	}
	*when = from_micros(at);
	return true;
}

void LineFilter::finish()
{
	// A last line without a newline whose head was still undecided.
	if (!decided_ && !head_.empty() && !out_.failed()) {
		decide(head_.data(), head_.size(), true);
		if (line_passes_)
			out_.queue(head_.data(), head_.data() + head_.size(), 1);
		decided_ = true;
	}
	if (!out_.flush())
		output_error();
	head_.clear();
	if (config_.key.kind == KeySpec::Kind::none)
		report(kUnkeyed);
	else
		table_.drain([this](Index index) { report(index); });
}

void LineFilter::write_summary()
{
	char text[256];
	char written[96] = "";
	if (out_.failed())
		std::snprintf(written, sizeof written, " (%llu written before the write error)",
		              static_cast<unsigned long long>(out_.lines_written()));
	std::snprintf(text, sizeof text, "ratelimit: %llu %s read, %llu passed%s, %llu suppressed\n",
	              static_cast<unsigned long long>(account_.read), lines(account_.read),
	              static_cast<unsigned long long>(account_.passed), written,
	              static_cast<unsigned long long>(account_.suppressed));
	message(text);
}

ReadStatus pump(LineFilter &filter, Io &io, int in_fd, char *buffer, size_t size)
{
	oxelns_timeval now = io.refresh_clock();
	for (;;) {
		if (io.stop_signal() != 0)
			return ReadStatus::stopped;
		if (filter.output_failed())
			return ReadStatus::write_error;
		// Wait for input, or until the earliest pending count is final: the
		// time left, from the last reading, rounded up to milliseconds.
		int timeout = -1;
		oxelns_timeval deadline;
		if (filter.next_deadline(&deadline)) {
			const int64_t left = micros(deadline) - micros(now);
			timeout = left <= 0 ? 0 : left / 1000 >= INT_MAX ? INT_MAX : static_cast<int>((left + 999) / 1000);
		}
		pollfd ready = {in_fd, POLLIN, 0};
		const int events = io.wait(&ready, 1, timeout);
		if (events < 0) {
			if (errno == EINTR)
				continue;
			return ReadStatus::read_error;
		}
		if (events == 0) {
			now = io.refresh_clock();
			filter.tick(now);
			continue;
		}
		const ssize_t n = io.read(in_fd, buffer, size);
		if (n == 0)
			return ReadStatus::ok;
		if (n < 0) {
			if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
				continue;
			return ReadStatus::read_error;
		}
		// One reading for every line of the block: they arrived together.
		now = io.refresh_clock();
		filter.tick(now);
		filter.feed(buffer, static_cast<size_t>(n));
	}
}

}  // namespace ratelimit
