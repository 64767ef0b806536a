# SPDX-License-Identifier: MIT
# bash completion for ratelimit: its options, a unit after the number of a
# span, and files.
_ratelimit()
{
	local cur prev
	cur=${COMP_WORDS[COMP_CWORD]}
	prev=${COMP_WORDS[COMP_CWORD-1]}
	local long="--per-second= --interval= --key= --field-separator= --key-regex=
		--key-groups= --key-json= --max-keys= --exempt= --ignore-case --quiet --summary --help
		--version"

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
	# so does the span of -n N/SPAN.
	local span=
	case $option in
	-i | --interval)
		span=$value
		;;
	-n | --per-second)
		[[ $value == */* ]] && span=$value
		;;
	esac
	case $option in
	-i | --interval | -n | --per-second)
		COMPREPLY=()
		if [[ ${span#*/} =~ ^[0-9]+(\.[0-9]*)?$ ]]; then
			local unit
			for unit in us ms s min h d w; do
				COMPREPLY+=("$prefix$span$unit")
			done
		fi
		return
		;;
	-k | --key | -t | --field-separator | --key-regex | --key-groups | --key-json | --max-keys | --exempt)
		COMPREPLY=()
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
