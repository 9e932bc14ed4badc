# The bash completion offers the options, the facility and level names in
# any case, numbers, host names, and nothing for free text.
source "$(dirname "$0")/common.sh" "$@"
need bash

loader=/usr/share/bash-completion/bash_completion
[[ -f $loader ]] || fail "bash-completion is not installed ($loader missing)"
script=$src/completion/vesp
[[ -f $script ]] || fail "no completion script at $script"

# Known hosts for bash-completion's helper, and a hosts file for the plain
# fallback, so that host completion has names of our own to find.
mkdir -p "$tmp/home/.ssh"
echo "vesp-known-host ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHZlc3A=" \
    >"$tmp/home/.ssh/known_hosts"
echo "127.0.0.1 vesp-listed-host" >"$tmp/hosts"

# The words of the command line, last one under the cursor, then the sorted
# completions that are expected; "_" stands for an empty word.
cases='vesp -|-? -F -L -c -d -f -h -l -m -p -r -t -u -w --help --version --ipv4 --ipv6 --socket --rfc5424 --procid --msgid --sd --framing --count --rate --duration --input --sequence --stats --stats-format --stats-file --stats-interval --metrics --metrics-linger --tls --ca-file --cert --key --server-name --no-verify --relp --relp-window --mark --run-id --segment --size --seed --proxy-protocol --proxy-source --replay --speed --connections --idle-connections --reconnect
vesp --f|--framing
vesp --framing _|lf none octet
vesp -t --framing o|octet
vesp --r|--rate --reconnect --relp --relp-window --replay --rfc5424 --run-id
vesp --m|--mark --metrics --metrics-linger --msgid
vesp --mark --run-id _|
vesp -h ::1 --re|--reconnect --relp --relp-window --replay
vesp -m hello --s|--sd --seed --segment --sequence --server-name --size --socket --speed --stats --stats-file --stats-format --stats-interval
vesp --speed _|max
vesp --size _|
vesp --proxy-p|--proxy-protocol
vesp --proxy-protocol _|v1 v2
vesp --proxy-source _|
vesp -F loc|Local0 Local1 Local2 Local3 Local4 Local5 Local6 Local7
vesp -F LOC|Local0 Local1 Local2 Local3 Local4 Local5 Local6 Local7
vesp -F se|Security
vesp -F sys|Syslog System0 System1 System2 System3 System4 System5
vesp -F k|Kern Kernel
vesp -F _|Auth Clock Cron Daemon FTP Kern Kernel Local0 Local1 Local2 Local3 Local4 Local5 Local6 Local7 Logalert Logaudit Lpr Mail NTP News Security Syslog System0 System1 System2 System3 System4 System5 UUCP User
vesp -F local8|
vesp -L e|Emerg Emergency Err Error
vesp -L E|Emerg Emergency Err Error
vesp -L iNf|Info Information
vesp -L _|Alert Crit Critical Debug Emerg Emergency Err Error Info Information Notice Warn Warning
vesp -t -L w|Warn Warning
vesp -l _|0 1 2 3 4 5 6 7
vesp -f 2|2 20 21 22 23
vesp -f _|0 1 10 11 12 13 14 15 16 17 18 19 2 20 21 22 23 3 4 5 6 7 8 9
vesp -h vesp-|vesp-known-host vesp-listed-host
vesp -H vesp-k|vesp-known-host
vesp -m _|
vesp -M x|
vesp -u _|
vesp -p _|
vesp -r _|
vesp -l -|
vesp --st|--stats --stats-file --stats-format --stats-interval
vesp --stats-format _|json text
vesp --stats-format j|json
vesp --count _|
vesp --rate _|
vesp --n|--no-verify
vesp --c|--ca-file --cert --connections --count
vesp --tls --server-name vesp-k|vesp-known-host'

# Runs in a fresh bash, as an interactive user would have it: bash-completion
# first, then our script. Prints one line per case: the sorted completions.
results=$(
    cut -d'|' -f1 <<<"$cases" |
        HOME=$tmp/home HOSTFILE=$tmp/hosts bash --norc --noprofile -c '
            source "$1" || exit 1
            source "$2" || exit 1
            registered=$(complete -p vesp) || exit 1
            [[ $registered == "complete -F _vesp vesp" ]] || exit 2
            while read -ra COMP_WORDS; do
                [[ ${COMP_WORDS[-1]} == _ ]] && COMP_WORDS[-1]=
                COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
                COMP_LINE="${COMP_WORDS[*]}"
                COMP_POINT=${#COMP_LINE}
                COMPREPLY=()
                _vesp vesp "${COMP_WORDS[COMP_CWORD]}" \
                    "${COMP_WORDS[COMP_CWORD - 1]}"
                printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd" "
            done' vesp-completion "$loader" "$script"
)
rc=$?
((rc == 0)) || fail "sourcing the completion failed, or 'complete -p vesp' is wrong (status $rc)"

i=0
while IFS='|' read -r words expected; do
    i=$((i + 1))
    got=$(sed -n "${i}p" <<<"$results")
    expected=$(tr ' ' '\n' <<<"$expected" | LC_ALL=C sort | paste -sd' ')
    [[ $got == "$expected" ]] ||
        fail "'$words' completes to '$got', expected '$expected'"
done <<<"$cases"

# Without bash-completion the host names come from bash itself.
got=$(HOSTFILE=$tmp/hosts bash --norc --noprofile -c '
    source "$1" || exit 1
    COMP_WORDS=(vesp -h vesp-l) COMP_CWORD=2 COMPREPLY=()
    _vesp vesp vesp-l -h
    printf "%s\n" "${COMPREPLY[@]}"' vesp-completion "$script")
[[ $got == vesp-listed-host ]] ||
    fail "without bash-completion '-h vesp-l' completes to '$got'"

# File names after the TLS options that take a file, also in the --option=FILE form.
mkdir -p "$tmp/pki"
touch "$tmp/pki/ca.pem" "$tmp/pki/client.key"
for words in "--ca-file $tmp/pki/c" "--cert $tmp/pki/c" "--key $tmp/pki/c" \
    "--ca-file = $tmp/pki/c"; do
    got=$(bash --norc --noprofile -c '
        source "$1" || exit 1
        source "$2" || exit 1
        read -ra COMP_WORDS <<<"vesp --tls $3"
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        _vesp vesp "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd" "' \
        vesp-completion "$loader" "$script" "$words")
    [[ $got == "$tmp/pki/ca.pem $tmp/pki/client.key" ]] ||
        fail "'vesp --tls $words' completes to '$got', expected the two files"
done

# vesp-check: its options, the kinds of --listen, the report forms, and files.
check_script=$src/completion/vesp-check
[[ -f $check_script ]] || fail "no completion script at $check_script"
touch "$tmp/pki/sent.json"
check_cases="vesp-check --f|--follow --format
vesp-check --format _|json text
vesp-check -l u|udp: unix: unix-stream:
vesp-check --listen t|tcp: tls:
vesp-check --expect _|
vesp-check --sent $tmp/pki/s|$tmp/pki/sent.json
vesp-check --sent = $tmp/pki/s|$tmp/pki/sent.json
vesp-check -l tcp:0 --r|--ranges --receive-buffer --run-id
vesp-check $tmp/pki/s|$tmp/pki/sent.json"
while IFS='|' read -r words expected; do
    got=$(bash --norc --noprofile -c '
        source "$1" || exit 1
        source "$2" || exit 1
        registered=$(complete -p vesp-check) || exit 1
        [[ $registered == "complete -F _vesp_check vesp-check" ]] || exit 2
        read -ra COMP_WORDS <<<"$3"
        [[ ${COMP_WORDS[-1]} == _ ]] && COMP_WORDS[-1]=
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        _vesp_check vesp-check "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd" "' \
        vesp-completion "$loader" "$check_script" "$words") ||
        fail "sourcing the vesp-check completion failed for '$words'"
    expected=$(tr ' ' '\n' <<<"$expected" | LC_ALL=C sort | paste -sd' ')
    [[ $got == "$expected" ]] || fail "'$words' completes to '$got', expected '$expected'"
done <<<"$check_cases"

echo "completion: $i cases, the plain host fallback and the TLS file names as expected"
