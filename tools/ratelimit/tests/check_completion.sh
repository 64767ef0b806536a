#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the bash completion of ratelimit on a few words and checks what it
# offers, then that it offers every long option that --help lists; checks
# the zsh completion's syntax and options too.
#   check_completion.sh RATELIMIT BASH_COMPLETION ZSH_COMPLETION WORK_DIR
set -eu
absolute() { (cd "$(dirname "$1")" && printf '%s/%s\n' "$(pwd)" "$(basename "$1")"); }
ratelimit=$(absolute "$1") bash_completion=$(absolute "$2") zsh_completion=$(absolute "$3")
work=$4
LC_ALL=C
export LC_ALL

# What the completion offers for the words given, the last being completed.
offers() {
	bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _ratelimit
		printf "%s\n" "${COMPREPLY[@]}"' completion "$bash_completion" "$@" | sort
}
fail=0
expect() {
	words=$1 expected=$2
	# shellcheck disable=SC2086
	got=$(offers $words | tr '\n' ' ' | sed 's/ $//')
	if [ "$got" != "$expected" ]; then
		echo "check_completion.sh: for '$words' expected '$expected', got '$got'" >&2
		fail=1
	fi
}

rm -rf "$work"
mkdir -p "$work"
cd "$work"
touch app.log app.log.1 other
expect "ratelimit --ke" "--key-groups= --key-json= --key-regex= --key-template --key="
expect "ratelimit --q" "--quiet"
expect "ratelimit -i 250" "250d 250h 250min 250ms 250s 250us 250w"
expect "ratelimit --interval=1.5" "--interval=1.5d --interval=1.5h --interval=1.5min --interval=1.5ms --interval=1.5s --interval=1.5w"
expect "ratelimit --interval = 2" "2d 2h 2min 2ms 2s 2us 2w"
expect "ratelimit -n 10000/30" "10000/30d 10000/30h 10000/30min 10000/30ms 10000/30s"
expect "ratelimit --per-second=5/1" "--per-second=5/1d --per-second=5/1h --per-second=5/1min --per-second=5/1ms --per-second=5/1s --per-second=5/1w"
expect "ratelimit -n 5/250" "5/250h 5/250min 5/250ms 5/250s"
expect "ratelimit -n 5/0.5" "5/0.5d 5/0.5h 5/0.5min 5/0.5s 5/0.5w"
expect "ratelimit -n 20" ""
expect "ratelimit -n 20 app" "app.log app.log.1"
expect "ratelimit -n" ""
expect "ratelimit --exempt ERR" ""
expect "ratelimit --inl" "--inline-reports"
expect "ratelimit -n 5 -- ech" "echo"
expect "ratelimit -n 5 -- sh app" "app.log app.log.1"

# Every long option of --help, offered after "--".
offered=$(offers ratelimit --)
for option in $("$ratelimit" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
	if ! printf '%s\n' "$offered" | grep -qx -- "$option=\{0,1\}"; then
		echo "check_completion.sh: bash does not offer $option" >&2
		fail=1
	fi
	if ! grep -q -- "$option" "$zsh_completion"; then
		echo "check_completion.sh: zsh does not offer $option" >&2
		fail=1
	fi
done
zsh -n "$zsh_completion" || fail=1
[ $fail -eq 0 ] && echo "completion: ok"
exit $fail
