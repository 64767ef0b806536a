// SPDX-License-Identifier: MIT
#include "line_filter.h"

#include "check_clock.h"
#include "key_template.h"
#include "newline_scanner.h"
#include "time_units.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <map>

namespace ratelimit {

namespace {

// After this many lines without a time, and none with one, the source or
// the format is taken to be wrong, and a message says so.
constexpr uint64_t kLinesBeforeNoTime = 1000;
// A line's time this far past the real time at the start is likely wrong.
constexpr int64_t kFarAhead = 86400 * kMicrosPerSecond;

// A time in a member of a line keyed by members: read in the key's walk.
const MemberPath *time_with_key(const Config &config)
{
	if (config.event_time == nullptr || config.key.kind != KeySpec::Kind::json ||
	    config.event_time->source.kind != KeySpec::Kind::json)
		return nullptr;
	return &config.event_time->source.members.front();
}

}  // namespace

LineFilter::LineFilter(const Config &config, Output &out, Reporter &reporter,
                       KeyTable::Retention retention, Checks checks)
    : config_(config), out_(out), reporter_(reporter), checks_(checks),
      keys_(config.key, time_with_key(config)), limits_(limits_of(config)),
      classed_(!config.key_classes.empty()), clock_limit_(&limits_.front()),
      lifetime_(config.mode == Mode::per_second ? kMicrosPerSecond : to_micros(config.interval)),
      needs_records_(false), table_(config.max_keys, lifetimes(), classifier(), retention),
      scale_(limits_.front().scale)
{
	account_.waits = config.wait;
	// Shared limits decide each line, which no shortcut may skip.
	if (config.shared != nullptr) {
		checks_ = Checks::one_per_line;
		account_.shared = true;
		account_.fallback =
		    config.shared_fallback == SharedFallback::pass   ? "passing every line"
		    : config.shared_fallback == SharedFallback::hold ? "holding every line"
		                                                     : "the local limit";
		classify_ = classifier();
	}
	for (const KeyTable::Lifetime &lifetime : lifetimes())
		needs_records_ = needs_records_ || lifetime.check_micros != 0;
	for (const JsonExemption &exemption : config.exempt_json)
		exempt_members_.push_back(
		    std::make_unique<JsonKeys>(std::vector<MemberPath>{exemption.member}));
	if (config.event_time != nullptr) {
		if (time_with_key(config) == nullptr)
			time_text_.emplace(config.event_time->source);
		times_.emplace(config.event_time->format, config.event_time->now_micros);
		account_.event_time = true;
		// The lines' times go to the checks one offset later, at which every
		// class's checks read at least one second: a reading of zero is the
		// module's "never", and a clamp at one second would make the
		// windows opened before it end a span late.  Windows are measured
		// from their opening, so a constant offset changes none of them.
		for (const Limit &limit : limits_)
			event_offset_ =
			    std::max(event_offset_, limit.scale.to_real(kMicrosPerSecond));
		advance(event_offset_);
	}
}

// The default limit, then each class's; the checks' readings come with
// the first tick.
std::vector<LineFilter::Limit> LineFilter::limits_of(const Config &config)
{
	const bool windows = config.mode == Mode::per_second;
	std::vector<Limit> limits = {
	    {config.maxpps, config.interval, windows ? config.window : WindowScale(), 0}};
	for (const KeyClass &c : config.key_classes)
		limits.push_back({c.maxpps, c.interval, windows ? c.window : WindowScale(), 0});
	return limits;
}

// A record can change no decision once its window (one second of its
// class's clock) or its interval is over.
std::vector<KeyTable::Lifetime> LineFilter::lifetimes() const
{
	std::vector<KeyTable::Lifetime> all;
	for (const Limit &limit : limits_)
		all.push_back({config_.mode == Mode::per_second ? kMicrosPerSecond
		                                                : to_micros(limit.interval),
		               limit.scale});
	return all;
}

// A new key's class: the first whose pattern it matches, else the default.
KeyTable::Classify LineFilter::classifier() const
{
	if (config_.key_classes.empty())
		return nullptr;
	return [classes = config_.key_classes](std::string_view key) {
		for (size_t i = 0; i < classes.size(); ++i)
			if (classes[i].pattern->matches(key.data(), key.size(), false))
				return static_cast<unsigned>(i + 1);
		return 0u;
	};
}

// A line's time moves the checks' clock on, never back: a line stamped
// earlier than one before it, and a line without a time, are decided at
// the last reading.
void LineFilter::take_time(std::string_view text)
{
	const std::optional<int64_t> time = times_->read(text);
	if (!time) {
		// A source or a format that reads nothing is said early, once.
		if (++account_.untimed == kLinesBeforeNoTime && !account_.timed && !said_no_time_) {
			said_no_time_ = true;
			reporter_.no_time_read(kLinesBeforeNoTime, true, config_.event_time->option,
			                       config_.event_time->format_name);
		}
		return;
	}
	if (!account_.timed) {
		account_.timed = true;
		account_.first_time = *time;
	}
	if (*time > event_now_) {
		// One line stamped far ahead holds every later line: said once.
		const int64_t started = config_.event_time->now_micros;
		if (!said_far_ahead_ && started > 0 && *time - started > kFarAhead) {
			said_far_ahead_ = true;
			reporter_.time_far_ahead(*time);
		}
		event_now_ = *time;
		advance(event_now_ > INT64_MAX - event_offset_ ? INT64_MAX
		                                               : event_now_ + event_offset_);
	}
	account_.last_time = event_now_;
}

// Reported unless quiet: after a write error too, on standard error, since
// every line held must be counted in a report.
uint64_t LineFilter::take_held(Record &r)
{
	const uint64_t held = r.held;
	r.held = 0;
	return config_.quiet ? 0 : held;
}

void LineFilter::report_unkeyed()
{
	if (const uint64_t held = take_held(unkeyed_))
		reporter_.suppressed(held);
}

void LineFilter::report_key(Index index)
{
	Record &r = table_.record(index);
	// Every line held counts here, reported or not.
	if (config_.top_keys && r.held > 0 && index != table_.overflow())
		top_keys_.add(table_.identity(index), table_.key(index), r.held);
	const uint64_t held = take_held(r);
	if (held == 0)
		return;
	if (index == table_.overflow())
		reporter_.suppressed_beyond(held, table_.max_keys());
	else
		reporter_.suppressed_for(held, table_.key(index));
}

// When a record can no longer change a decision: its window's end, or its
// interval's end; saturated rather than past the end of time.
int64_t LineFilter::expiry(const Record &r) const
{
	const int64_t stamp = to_micros(r.stamp);
	return lifetime_ > INT64_MAX - stamp ? INT64_MAX : stamp + lifetime_;
}

// The one check of a line on its record.  When the record's stamp moves (a
// window opens, or a line passes an interval), opened() runs first: the
// count held back before it is final.
template <Mode kMode, class Opened>
inline bool LineFilter::admit(Record &r, const Limit &limit, Opened opened)
{
	++account_.read;
	bool passes, moved;
	if constexpr (kMode == Mode::per_second) {
		passes = oxelns_ppsratecheck(&r.stamp, &r.counter, limit.maxpps) != 0;
		moved = r.counter == 1;
	} else {
		passes = oxelns_ratecheck(&r.stamp, &limit.interval) != 0;
		moved = passes;
	}
	if (moved)
		opened();
	// A shared limit's decision overrides the local one, which still keeps
	// the windows this process reports on.
	if (decision_ >= 0)
		passes = decision_ == 1;
	if (passes) {
		++account_.passed;
	} else {
		++account_.suppressed;
		++r.held;
	}
	return passes;
}

// Lines held without a call.  The record's counter stays where the check
// left it: past the limit its value changes no decision, and the next
// window starts it afresh.
void LineFilter::hold(Record &r, uint64_t lines)
{
	account_.read += lines;
	account_.suppressed += lines;
	r.held += lines;
}

// Unkeyed lines the reading passes without a call, as the calls would.
void LineFilter::pass_now(uint64_t lines)
{
	passes_now_ -= lines;
	account_.read += lines;
	account_.passed += lines;
	if (config_.mode == Mode::per_second)
		unkeyed_.counter = static_cast<int>(
		    std::min<uint64_t>(INT_MAX, static_cast<uint64_t>(unkeyed_.counter) + lines));
}

// The check of an unkeyed line.  Once it has held a line at a reading, no
// later line at that reading can open a window or end an interval: those
// are held without a call.  Once it has passed one, the module's contract
// says what the next calls at that reading would do: none opens a window,
// each raises the window's count by one (up to INT_MAX) and passes while
// the count is below the allowance, or always under no limit or an
// interval of zero; so that many pass without a call, and the count moves
// as the calls would move it.  (A stamp of zero means "never", so at a
// reading of zero every call opens a window.)
template <Mode kMode>
bool LineFilter::admit_unkeyed()
{
	if (held_now_) {
		hold(unkeyed_, 1);
		return false;
	}
	if (passes_now_ > 0) {
		pass_now(1);
		return true;
	}
	const Limit &limit = limits_.front();
	const bool passes = admit<kMode>(unkeyed_, limit, [this] { report_unkeyed(); });
	if (!passes && waits_for_turn(unkeyed_, scale_.to_real(expiry(unkeyed_))))
		return false;
	const bool extend = checks_ == Checks::extend_held && check_reading_ != 0;
	held_now_ = !passes && extend;
	if (passes && extend) {
		if constexpr (kMode == Mode::per_second)
			passes_now_ = limit.maxpps < 0
			                  ? UINT64_MAX
			                  : static_cast<uint64_t>(limit.maxpps - unkeyed_.counter);
		else
			passes_now_ = limit.interval.tv_sec == 0 && limit.interval.tv_usec == 0
			                  ? UINT64_MAX
			                  : 0;
	}
	return passes;
}

// Under --wait, a line its limit holds waits for the reading at which the
// check passes it (`turn`, the record's expiry), unless that is further
// off than --max-wait: then it is suppressed.  A line that waits is not yet
// read: the check is called again at its turn.
bool LineFilter::waits_for_turn(Record &r, int64_t turn)
{
	// Once the output has failed, no line waits to be lost.
	if (!config_.wait || out_.failed() ||
	    (config_.max_wait >= 0 && turn - now_ > config_.max_wait))
		return false;
	--account_.read;
	--account_.suppressed;
	--r.held;
	waiting_ = true;
	turn_ = turn;
	return true;
}

// A line matches --exempt anywhere in its head, or --exempt-json in its
// member: a line that is all of its head, not JSON cut short, and has it.
bool LineFilter::exempt(const char *head, size_t size, size_t line_size, bool cut, size_t readable)
{
	if (config_.exempt != nullptr && config_.exempt->matches(head, size, cut, readable))
		return true;
	if (cut)
		return false;
	for (size_t i = 0; i < exempt_members_.size(); ++i) {
		const std::string_view value = exempt_members_[i]->find(head, line_size);
		if (exempt_members_[i]->found_all() &&
		    config_.exempt_json[i].pattern->matches(value.data(), value.size(), false))
			return true;
	}
	return false;
}

// A line whose head is known: exempt, or one check on its key's record.
// False while the key needs more of the line.
template <Mode kMode>
bool LineFilter::decide(const char *head, size_t size, bool whole, bool cut)
{
	// An exemption looks at the whole head; a key of fields may be known sooner.
	if (exemptible() && !whole)
		return false;
	const bool unkeyed = !keyed();
	// The head is all of the line, but a CR that ends it, when whole and
	// not cut.
	const size_t line_size = whole && !cut ? without_final_cr(head, size) : size;
	std::string_view time_text;
	if (time_text_) {
		const std::optional<std::string_view> found =
		    time_text_->find(head, line_size, whole, cut);
		if (!found)
			return false;
		time_text = *found;
	}
	std::string_view key;
	if (config_.key.kind == KeySpec::Kind::none && config_.key_template) {
		// The whole line is the key.
		if (!whole)
			return false;
		key = std::string_view(head, line_size);
	} else if (!unkeyed) {
		const std::optional<std::string_view> found =
		    keys_.find(head, line_size, whole, cut);
		if (!found)
			return false;
		key = *found;
		if (times_ && !time_text_)
			time_text = keys_.extra_member().value_or(std::string_view());
	}
	if (config_.key_template) {
		key_template(key, &templated_);
		key = templated_;
	}
	// Once the line is known to be decided now: its time first, whose
	// reports come before it.
	if (times_)
		take_time(time_text);
	if (exemptible() && exempt(head, size, line_size, cut)) {
		++account_.read;
		++account_.passed;
		line_passes_ = true;
		return true;
	}
	if (config_.shared != nullptr)
		decision_ = shared_decision(head, key);
	// A record that expires at its own reading, under an interval of zero,
	// can change no decision (every line passes): no key needs one.
	if (unkeyed || !needs_records_)
		line_passes_ = admit_unkeyed<kMode>();
	else
		line_passes_ = admit_key<kMode>(key, [] {});
	decision_ = -1;
	return !waiting_;
}

// The check of a line on its key's record, made when the key is new.
// before_report() runs before anything is reported, so that lines passed
// before it can go out first.
template <Mode kMode, class BeforeReport>
inline bool LineFilter::admit_key(std::string_view key, BeforeReport before_report)
{
	return admit_key<kMode>(key, table_.hashed(key), before_report);
}

template <Mode kMode, class BeforeReport>
inline bool LineFilter::admit_key(std::string_view key, const KeyTable::Hashed &hashed,
                                  BeforeReport before_report)
{
	const std::optional<Index> found = table_.find_or_add(key, hashed);
	const Index index = found ? *found : table_.overflow();
	if (!found && !overflow_noticed_) {
		overflow_noticed_ = true;
		before_report();
		reporter_.cap_reached(table_.max_keys(), config_.shared != nullptr);
	}
	Record &r = table_.record(index);
	// The checks read the clock on the scale of the record's class.
	if (classed_ && &limits_[r.limit_class] != clock_limit_) {
		clock_limit_ = &limits_[r.limit_class];
		set_check_clock(timeval_of_micros(clock_limit_->reading));
	}
	const bool passes = admit<kMode>(r, *clock_limit_, [&] {
		if (r.held > 0)
			before_report();
		report_key(index);
		table_.schedule(index);
	});
	if (!passes && waits_for_turn(r, table_.expiry(index)))
		return false;
	if (!passes && r.held == 1)
		table_.pending(index);
	// A class under an interval of zero passes every line: as under -i 0,
	// its keys keep no record, which would change nothing but the cap.
	if constexpr (kMode == Mode::interval)
		if (classed_ && clock_limit_->interval.tv_sec == 0 &&
		    clock_limit_->interval.tv_usec == 0)
			table_.release(index);
	return passes;
}

// Whole lines, from `line`, which starts a line not yet decided, to the
// last newline of the block: each line exempt, or its key found and
// checked, in one pass, and lines that pass one after another written as
// one piece.  Returns where the lines it leaves begin: a line longer than
// the head, or the block's unfinished last line.  Keys of one range of
// fields, which point into their lines, go in batches: every key of a
// batch found and hashed, their places in a large index fetched, and then
// each line decided in order, so that the hashes and the misses overlap
// instead of waiting one for another.  Other keys, which the finder may
// piece together in its own room, are decided as they are found.
template <Mode kMode, bool kOneRange>
const char *LineFilter::feed_whole_lines(const char *line, const char *end)
{
	struct Line {
		const char *line;
		bool exempt;
		std::string_view key;
		KeyTable::Hashed hashed;
	};
	constexpr size_t kBatch = 16;
	Line batch[kBatch];
	// kOneRange: keys of one range of fields, on records, none exempt.
	constexpr size_t batch_size = kOneRange ? kBatch : 1;
	const bool on_records = kOneRange || (keyed() && needs_records_);
	const bool exempting = !kOneRange && exemptible();
	const bool prefetching = on_records && table_.large();
	const char *run = nullptr;
	uint64_t run_length = 0;
	NewlineScanner newlines(line, static_cast<size_t>(end - line));
	for (bool more = true; more;) {
		size_t batched = 0;
		const char *after = line;  // where the batch's last line ends
		while (batched < batch_size) {
			const char *newline = newlines.next();
			const size_t size =
			    static_cast<size_t>((newline != nullptr ? newline : end) - after);
			if (newline == nullptr || size > kLineHead) {
				more = false;
				break;
			}
			Line &l = batch[batched++];
			l.line = after;
			const size_t line_size = without_final_cr(after, size);
			l.exempt = exempting && exempt(after, size, line_size, false,
			                               static_cast<size_t>(end - after));
			if (on_records && !l.exempt) {
				l.key = kOneRange
				            ? keys_.find_one_range(after, line_size,
				                                   static_cast<size_t>(end - after))
				            : *keys_.find(after, line_size, true, false);
				l.hashed = table_.hashed(l.key);
			}
			after = newline + 1;
		}
		if (prefetching)
			for (size_t i = 0; i < batched; ++i)
				if (!batch[i].exempt)
					table_.prefetch(batch[i].hashed);
		for (size_t i = 0; i < batched; ++i) {
			line = batch[i].line;
			bool queued = true;
			const auto queue_run = [&] {
				if (run != nullptr)
					queued = out_.queue(run, line, run_length);
				run = nullptr;
				run_length = 0;
			};
			bool passes;
			if (batch[i].exempt) {
				++account_.read;
				++account_.passed;
				passes = true;
			} else if (on_records) {
				passes = admit_key<kMode>(batch[i].key, batch[i].hashed, queue_run);
			} else {
				if (unkeyed_.held > 0)
					queue_run();  // what passed before goes out before its report
				passes = admit_unkeyed<kMode>();
			}
			if (passes) {
				if (run == nullptr)
					run = line;
				++run_length;
			} else {
				queue_run();
			}
			if (!queued)
				return end;
		}
		line = after;
	}
	if (run != nullptr && !out_.queue(run, line, run_length))
		return end;
	return line;
}

bool LineFilter::decide_last(const char *head, size_t size)
{
	if (config_.mode == Mode::per_second)
		return decide<Mode::per_second>(head, size, true, false);
	return decide<Mode::interval>(head, size, true, false);
}

size_t LineFilter::feed(const char *data, size_t size)
{
	// After a write error lines are still decided and counted, their bytes
	// lost; an output abandoned at a stop ends the reading.
	if (out_.abandoned())
		return size;
	waiting_ = false;
	size_t taken = size;
	// One loop per mode keeps the choice out of the per-line path.  Under
	// --wait, every line takes the general one, where a line can wait.
	const bool per_second = config_.mode == Mode::per_second;
	if (config_.shared != nullptr)
		plan_block(data, size);
	if (keyed() || exemptible() || times_ || config_.wait || config_.shared != nullptr) {
		taken = per_second ? feed_keyed<Mode::per_second>(data, size)
		                   : feed_keyed<Mode::interval>(data, size);
	} else if (per_second) {
		feed_unkeyed<Mode::per_second>(data, size);
	} else {
		feed_unkeyed<Mode::interval>(data, size);
	}
	reporter_.flush_output();
	queued_head_.clear();
	block_ = nullptr;
	planned_.clear();
	return taken;
}

// Under shared limits, a line's key, as decide() finds it: none for a line
// that is exempt, or not yet decided from this much of it.
std::optional<std::string_view> LineFilter::shared_key(const char *head, size_t size, bool whole,
                                                       bool cut)
{
	if (exemptible() && !whole)
		return std::nullopt;
	const size_t line_size = whole && !cut ? without_final_cr(head, size) : size;
	std::string_view key;
	if (config_.key.kind == KeySpec::Kind::none && config_.key_template) {
		if (!whole)
			return std::nullopt;
		key = std::string_view(head, line_size);
	} else if (keyed()) {
		const std::optional<std::string_view> found =
		    keys_.find(head, line_size, whole, cut);
		if (!found)
			return std::nullopt;
		key = *found;
	}
	if (config_.key_template) {
		key_template(key, &templated_);
		key = templated_;
	}
	if (exemptible() && exempt(head, size, line_size, cut))
		return std::nullopt;
	return key;
}

// A key's limit, as the shared limits take it: its class's.
SharedLimits::Ask LineFilter::ask_of(std::string_view key) const
{
	const Limit &limit = limits_[keyed() && classify_ ? classify_(key) : 0];
	SharedLimits::Ask ask;
	ask.key = std::string(key);
	ask.interval = config_.mode == Mode::interval;
	ask.limit = ask.interval ? to_micros(limit.interval) : limit.maxpps;
	ask.span = limit.scale.span;
	return ask;
}

// The lines this block decides, as feed_keyed() decides them: each key's
// count asked for in one round trip, and each line's decision, a key's
// first lines passing as many as the limit lets through.  A line begun in
// an earlier block and decided in this one is the first (its head null).
void LineFilter::plan_block(const char *data, size_t size)
{
	block_ = data;
	block_size_ = size;
	block_fell_back_ = block_asked_ = false;
	planned_.clear();
	plan_at_ = 0;
	std::vector<SharedLimits::Ask> asks;
	std::map<std::string, size_t, std::less<>> ask_of_key;  // no hash for hostile keys to flood
	std::vector<size_t> line_asks;
	const auto plan = [&](const char *head, size_t head_size, bool whole, bool cut,
	                      const char *at) {
		const std::optional<std::string_view> key = shared_key(head, head_size, whole, cut);
		if (!key)
			return;
		auto found = ask_of_key.find(*key);
		if (found == ask_of_key.end()) {
			found = ask_of_key.emplace(std::string(*key), asks.size()).first;
			asks.push_back(ask_of(*key));
		}
		++asks[found->second].count;
		planned_.push_back({at, -1});
		line_asks.push_back(found->second);
	};
	const char *p = data;
	const char *const end = data + size;
	const auto next_newline = [&] {
		return static_cast<const char *>(
		    std::memchr(p, '\n', static_cast<size_t>(end - p)));
	};
	if (decided_ || !head_.empty()) {
		const char *newline = next_newline();
		if (!decided_) {
			// The head as feed_keyed() completes it.
			const size_t body =
			    static_cast<size_t>((newline != nullptr ? newline : end) - p);
			const size_t take = std::min(body, kLineHead + 1 - head_.size());
			const std::string head = head_ + std::string(p, take);
			const bool cut = head.size() > kLineHead;
			plan(head.data(), cut ? kLineHead : head.size(),
			     (newline != nullptr && take == body) || cut, cut, nullptr);
		}
		p = newline != nullptr ? newline + 1 : end;
	}
	while (p < end) {
		const char *newline = next_newline();
		const size_t available =
		    static_cast<size_t>((newline != nullptr ? newline : end) - p);
		const bool cut = available > kLineHead;
		plan(p, cut ? kLineHead : available, newline != nullptr || cut, cut, p);
		p = newline != nullptr ? newline + 1 : end;
	}
	if (asks.empty())
		return;
	++account_.shared_blocks;
	block_asked_ = true;
	std::vector<long> passed;
	if (config_.shared->decide(asks, &passed))
		reached();
	else
		fall_back();
	std::vector<long> left = passed;
	for (size_t i = 0; i < planned_.size(); ++i) {
		const size_t ask = line_asks[i];
		planned_[i].decision = passed[ask] < 0   ? fallback_decision()
		                       : left[ask]-- > 0 ? 1
		                                         : 0;
	}
}

// Some shared limits could not be reached: their lines, and the rest of
// the block, go by the fallback.
void LineFilter::fall_back()
{
	block_fell_back_ = true;
	++account_.fell_back;
	if (!shared_unreachable_)
		reporter_.shared_unreachable(config_.shared->why());
	shared_unreachable_ = true;
}

// A line's decision under shared limits: the block's, for a line it
// planned; else one of its own (the last line, decided at the end); or the
// fallback's, once the limits could not be reached in this block.
int LineFilter::shared_decision(const char *head, std::string_view key)
{
	const std::less<const char *> before;
	if (block_ != nullptr && !before(head, block_) && before(head, block_ + block_size_)) {
		if (plan_at_ != planned_.size() && planned_[plan_at_].head == head)
			return planned_[plan_at_++].decision;
	} else if (plan_at_ == 0 && !planned_.empty() && planned_.front().head == nullptr) {
		return planned_[plan_at_++].decision;  // the line begun before
	}
	if (block_fell_back_)
		return fallback_decision();
	if (!block_asked_)
		++account_.shared_blocks;
	block_asked_ = true;
	SharedLimits::Ask ask = ask_of(key);
	ask.count = 1;
	std::vector<long> passed;
	if (!config_.shared->decide({ask}, &passed)) {
		fall_back();
		return fallback_decision();
	}
	reached();
	return passed.front() > 0 ? 1 : 0;
}

int LineFilter::fallback_decision() const
{
	switch (config_.shared_fallback) {
	case SharedFallback::pass:
		return 1;
	case SharedFallback::hold:
		return 0;
	case SharedFallback::local:
		break;
	}
	return -1;
}

// Reached again after falling back: said once.
void LineFilter::reached()
{
	if (shared_unreachable_)
		reporter_.shared_reachable();
	shared_unreachable_ = false;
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
			// Passing at this reading, with room for the rest of the block:
			// it passes too, counted in one pass.
			if (passes_now_ > 0) {
				const char *rest = newline + 1;
				const size_t left = static_cast<size_t>(end - rest);
				const bool open_line = left > 0 && end[-1] != '\n';
				const uint64_t whole = count_newlines(rest, left);
				if (whole + open_line <= passes_now_) {
					pass_now(whole + open_line);
					at_line_start_ = !open_line;
					line_passes_ = true;
					out_.queue(run, end, run_lines + whole);
					return;
				}
			}
		} else {
			if (run != nullptr && !out_.queue(run, line, run_lines))
				return;
			run = nullptr;
			run_lines = 0;
			// Held at this reading, the rest of the block is held too:
			// counted in one pass rather than a line at a time.
			if (held_now_) {
				const char *rest = newline + 1;
				const size_t left = static_cast<size_t>(end - rest);
				const bool open_line = left > 0 && end[-1] != '\n';
				hold(unkeyed_, count_newlines(rest, left) + open_line);
				at_line_start_ = !open_line;
				line_passes_ = false;
				return;
			}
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

template <Mode kMode>
size_t LineFilter::feed_keyed(const char *data, size_t size)
{
	const char *p = data;
	const char *const end = data + size;
	// Whole lines take the one-pass loop, unless their time, a template or
	// a wait makes each line's decision a matter of its own.
	const bool whole_lines =
	    checks_ == Checks::extend_held && !times_ && !config_.key_template && !config_.wait;
	const bool one_range = config_.key.kind == KeySpec::Kind::fields &&
	                       config_.key.fields.size() == 1 && needs_records_ && !exemptible();
	while (p < end && !out_.abandoned()) {
		if (whole_lines && !decided_ && head_.empty()) {
			p = one_range ? feed_whole_lines<kMode, true>(p, end)
			              : feed_whole_lines<kMode, false>(p, end);
			if (p == end || out_.abandoned())
				return size;
		}
		const char *newline =
		    static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
		const char *line_end = newline != nullptr ? newline + 1 : end;
		const char *body_end = newline != nullptr ? newline : end;
		if (!decided_) {
			if (head_.empty()) {
				// The whole head lies in this block, and the byte after it
				// when the line goes on: decided in place.
				const size_t available = static_cast<size_t>(body_end - p);
				const bool cut = available > kLineHead;
				const size_t head = cut ? kLineHead : available;
				if (!decide<kMode>(p, head, newline != nullptr || cut, cut)) {
					// A line that waits is taken again at its turn, whole.
					if (waiting_)
						return static_cast<size_t>(p - data);
					head_.assign(p, end);  // all of it, for the next block
					return size;
				}
				decided_ = true;  // its bytes go out below, from the block
			} else {
				// Up to the head, and one byte more to tell a cut head.
				const size_t room = kLineHead + 1 - head_.size();
				const size_t take = static_cast<size_t>(body_end - p) < room
				                        ? static_cast<size_t>(body_end - p)
				                        : room;
				head_.append(p, take);
				p += take;
				const bool cut = head_.size() > kLineHead;
				const bool whole = (newline != nullptr && p == body_end) || cut;
				if (!decide<kMode>(head_.data(), cut ? kLineHead : head_.size(),
				                   whole, cut)) {
					// A line that waits keeps its head, for its turn.
					if (waiting_)
						return static_cast<size_t>(p - data);
					continue;  // p == end: the next block says more
				}
				// The head stays where it is until the output is flushed.
				queued_head_.swap(head_);
				head_.clear();
				decided_ = true;
				if (line_passes_ &&
				    !out_.queue(queued_head_.data(),
				                queued_head_.data() + queued_head_.size(), 0))
					return size;
			}
		}
		if (line_passes_ && !out_.queue(p, line_end, newline != nullptr ? 1 : 0))
			return size;
		p = line_end;
		if (newline != nullptr)
			decided_ = false;
	}
	return size;
}

// Stamps are the checks' readings, each on its class's scale; the key
// table's expiries, deadlines and turns are the tool's.
void LineFilter::tick(oxelns_timeval now)
{
	if (!times_)
		advance(to_micros(now));
}

void LineFilter::advance(int64_t micros)
{
	now_ = micros;
	for (Limit &limit : limits_)
		limit.reading = limit.scale.to_check(micros);
	const int64_t check = limits_.front().reading;
	set_check_clock(timeval_of_micros(check));
	clock_limit_ = &limits_.front();
	check_reading_ = check;
	held_now_ = false;
	passes_now_ = 0;
	if (!keyed()) {
		if (unkeyed_.held > 0 && check >= expiry(unkeyed_))
			report_unkeyed();
		return;
	}
	// The table's expiries are the tool's readings.
	table_.expire(micros, [this](Index index) { report_key(index); });
}

bool LineFilter::next_deadline(oxelns_timeval *when)
{
	if (times_)
		return false;
	int64_t at;
	if (!keyed()) {
		if (unkeyed_.held == 0)
			return false;
		at = scale_.to_real(expiry(unkeyed_));
	} else if (!table_.next_pending(&at)) {
		return false;
	}
	*when = timeval_of_micros(at);
	return true;
}

bool LineFilter::waiting(oxelns_timeval *turn) const
{
	if (waiting_)
		*turn = timeval_of_micros(turn_);
	return waiting_;
}

bool LineFilter::settle_last_line()
{
	if (decided_ || head_.empty() || out_.abandoned())
		return true;
	waiting_ = false;
	decide_last(head_.data(), head_.size());
	if (waiting_)
		return false;
	if (line_passes_)
		out_.queue(head_.data(), head_.data() + head_.size(), 1);
	decided_ = true;
	reporter_.flush_output();
	return true;
}

// The line that waits starts the rest, or its head is held over; every
// line after it in the rest is read too.
void LineFilter::abandon(const char *rest, size_t size)
{
	const char *newline = static_cast<const char *>(std::memchr(rest, '\n', size));
	uint64_t lines = 1;
	if (newline != nullptr) {
		const size_t after = static_cast<size_t>(rest + size - (newline + 1));
		lines += count_newlines(newline + 1, after) +
		         (after > 0 && rest[size - 1] != '\n' ? 1 : 0);
	}
	account_.read += lines;
	account_.unpassed += lines;
	waiting_ = false;
	decided_ = true;
	head_.clear();
}

void LineFilter::finish(bool cut_short)
{
	// A last line without a newline whose head was still undecided.
	if (!decided_ && !head_.empty() && cut_short) {
		++account_.read;
		++account_.suppressed;
		++account_.cut;
		decided_ = true;
	} else if (!decided_ && !head_.empty() && !out_.abandoned()) {
		block_fell_back_ = block_asked_ = false;
		decide_last(head_.data(), head_.size());
		if (line_passes_)
			out_.queue(head_.data(), head_.data() + head_.size(), 1);
		decided_ = true;
	}
	reporter_.flush_output();
	head_.clear();
	if (!keyed())
		report_unkeyed();
	else
		table_.drain([this](Index index) { report_key(index); });
	if (times_ && !account_.timed && account_.untimed > 0 && !said_no_time_)
		reporter_.no_time_read(account_.untimed, false, config_.event_time->option,
		                       config_.event_time->format_name);
}

}  // namespace ratelimit
