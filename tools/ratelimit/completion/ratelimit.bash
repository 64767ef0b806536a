# SPDX-License-Identifier: MIT
# bash completion for ratelimit: its options, a unit after the number of a
# span, files, and a command after --.
# The units that make NUMBER a span of whole microseconds from LEAST to MOST.
_ratelimit_units() {
	awk -v n="$1" -v least="$2" -v most="$3" 'BEGIN {
		split("us 1 ms 1000 s 1000000 min 60000000 h 3600000000 d 86400000000 w 604800000000", u, " ")
		for (i = 1; i < 14; i += 2) {
			v = n * u[i + 1]
			if (v >= least && v <= most && v == int(v)) print u[i]
		}
	}'
}

_ratelimit()
{
	local cur prev
	cur=${COMP_WORDS[COMP_CWORD]}
	prev=${COMP_WORDS[COMP_CWORD-1]}
	local long="--per-second= --interval= --key= --field-separator= --key-regex=
		--key-groups= --key-json= --key-template --limit= --max-keys= --exempt= --exempt-json= --ignore-case --time-field= --time-json=
		--time-regex= --time-format= --wait --max-wait= --redis= --redis-prefix= --redis-timeout=
		--redis-fallback= --output= --inline-reports --quiet --summary --help
		--version"

	# After --, a command and its arguments.
	local i
	for ((i = 1; i < COMP_CWORD; i++)); do
		if [[ ${COMP_WORDS[i]} == -- ]]; then
			# shellcheck disable=SC2207
			if ((i + 1 == COMP_CWORD)); then
				COMPREPLY=($(compgen -c -- "$cur" | sort -u))
			else
				compopt -o filenames 2>/dev/null
				COMPREPLY=($(compgen -f -- "$cur"))
			fi
			return
		fi
	done

	# The value of an option, after it or after its '='.
	local option=$prev value=$cur prefix=
	if [[ $cur == --*=* ]]; then
		option=${cur%%=*}
		value=${cur#*=}
		prefix=$option=
	elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
		option=${COMP_WORDS[COMP_CWORD-2]}
	fi
	# A number takes a unit: 250 -> 250us 250ms 250s 250min 250h 250d 250w;
	# so does the span of -n N/SPAN, which is 1ms to 100d.  Only the units
	# that make a valid span are offered: whole microseconds, in range.
	local span= least=0 most=9223372036854775807
	case $option in
	-i | --interval | --max-wait | --redis-timeout)
		span=$value
		;;
	-n | --per-second)
		[[ $value == */* ]] && span=$value
		least=1000 most=8640000000000
		;;
	esac
	case $option in
	-i | --interval | -n | --per-second | --max-wait | --redis-timeout)
		COMPREPLY=()
		if [[ ${span#*/} =~ ^[0-9]+(\.[0-9]*)?$ ]]; then
			local unit
			for unit in $(_ratelimit_units "${span#*/}" $least $most); do
				COMPREPLY+=("$prefix$span$unit")
			done
		fi
		return
		;;
	-k | --key | -t | --field-separator | --key-regex | --key-groups | --key-json | --limit | --max-keys | --exempt | --exempt-json | \
		--time-field | --time-json | --time-regex | --redis | --redis-prefix)
		COMPREPLY=()
		return
		;;
	--redis-fallback)
		# shellcheck disable=SC2207
		COMPREPLY=($(compgen -P "$prefix" -W "local pass hold" -- "$value"))
		return
		;;
	--time-format)
		# shellcheck disable=SC2207
		COMPREPLY=($(compgen -P "$prefix" -W "auto rfc3339 syslog clf unix unix-ms unix-us unix-ns" -- "$value"))
		return
		;;
	esac

	if [[ $cur == -* ]]; then
		# shellcheck disable=SC2207
		COMPREPLY=($(compgen -W "$long" -- "$cur"))
		[[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
		return
	fi
	compopt -o filenames 2>/dev/null
	# shellcheck disable=SC2207
	COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _ratelimit ratelimit
