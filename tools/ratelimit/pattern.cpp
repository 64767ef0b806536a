// SPDX-License-Identifier: MIT
#include "pattern.h"

namespace ratelimit {

std::unique_ptr<Pattern> Pattern::compile(const char *text, std::string *error)
{
	std::unique_ptr<Pattern> pattern(new Pattern);
	const int status = regcomp(&pattern->regex_, text, REG_EXTENDED);
	if (status == 0) {
		pattern->compiled_ = true;
		return pattern;
	}
	char reason[256];
	regerror(status, &pattern->regex_, reason, sizeof reason);
	*error = reason;
	return nullptr;
}

Pattern::~Pattern()
{
	if (compiled_)
		regfree(&regex_);
}

// regexec with REG_STARTEND over a copy that also ends in a NUL: some
// interposed regexec (a sanitizer's) reads the string to its NUL whatever
// the flags say.
int Pattern::match(const char *head, size_t size, size_t groups, regmatch_t *found) const
{
	static thread_local std::string copy;
	copy.assign(head, size);
	found[0].rm_so = 0;
	found[0].rm_eo = static_cast<regoff_t>(size);
	return regexec(&regex_, copy.c_str(), groups, found, REG_STARTEND);
}

bool Pattern::matches(const char *head, size_t size) const
{
	regmatch_t found;
	return match(head, size, 1, &found) == 0;
}

bool Pattern::find(const char *head, size_t size, std::string_view *text) const
{
	regmatch_t found[2];
	if (match(head, size, 2, found) != 0)
		return false;
	const regmatch_t &chosen = regex_.re_nsub > 0 && found[1].rm_so >= 0 ? found[1] : found[0];
	*text =
	    std::string_view(head + chosen.rm_so, static_cast<size_t>(chosen.rm_eo - chosen.rm_so));
	return true;
}

}  // namespace ratelimit
