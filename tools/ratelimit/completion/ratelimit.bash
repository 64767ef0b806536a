# SPDX-License-Identifier: MIT
# bash completion for ratelimit: its options, a unit after the number of a
# span, and files.
_ratelimit()
{
	local cur prev
	cur=${COMP_WORDS[COMP_CWORD]}
	prev=${COMP_WORDS[COMP_CWORD-1]}
	local long="--per-second= --interval= --key= --field-separator= --key-regex=
		--max-keys= --exempt= --quiet --summary --help --version"

	# The value of an option, after it or after its '='.
	local option=$prev value=$cur prefix=
	if [[ $cur == --*=* ]]; then
		option=${cur%%=*}
		value=${cur#*=}
		prefix=$option=
	elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
		option=${COMP_WORDS[COMP_CWORD-2]}
	fi
	case $option in
	-i | --interval)
		# A number takes a unit: 250 -> 250us 250ms 250s 250m 250min 250h 250d.
		if [[ $value =~ ^[0-9]+(\.[0-9]*)?$ ]]; then
			local unit
			COMPREPLY=()
			for unit in us ms s m min h d; do
				COMPREPLY+=("$prefix$value$unit")
			done
		else
			COMPREPLY=()
		fi
		return
		;;
	-n | --per-second | -k | --key | -t | --field-separator | --key-regex | --max-keys | --exempt)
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
