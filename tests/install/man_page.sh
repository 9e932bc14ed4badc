# The manual page formats without a warning and documents every option and
# every exit status with the very message the built binary prints.
source "$(dirname "$0")/common.sh" "$@"
need groff man python3

# Checks that the page $1 formats without a warning, on narrow and wide terminals as
# readers have them, and sets $text to it rendered wide, so that no tag line wraps, in the
# C locale for plain ASCII dashes.
render_page()
{
    local page=$1 out width
    [[ -f $page ]] || fail "no manual page at $page"
    out=$(groff -ww -man -z "$page" 2>&1) || fail "groff failed on $page: $out"
    [[ -z $out ]] || fail "groff -ww warns on $page:"$'\n'"$out"
    for width in 60 80 132; do
        out=$(MANWIDTH=$width man --warnings -l "$page" 2>&1 >/dev/null) ||
            fail "man -l $page failed at width $width: $out"
        [[ -z $out ]] || fail "man --warnings on $page at width $width:"$'\n'"$out"
    done
    text=$(LC_ALL=C MANWIDTH=250 man -l "$page" 2>/dev/null) ||
        fail "man -l could not render $page"
}

render_page "$src/doc/vesp.1"
[[ $text != *$'\b'* ]] || fail "rendered page still holds overstrike sequences"

# Prints the body of one section of the rendered page.
section()
{
    awk -v name="$1" '$0 == name { inside = 1; next }
                      /^[A-Z]/ { inside = 0 }
                      inside' <<<"$text"
}

for name in NAME SYNOPSIS DESCRIPTION OPTIONS PRIORITY 'WIRE FORMAT' \
    DEFAULTS TLS 'REPEAT MODE' 'EXIT STATUS' DIAGNOSTICS EXAMPLES 'SEE ALSO'; do
    [[ -n $(section "$name") ]] || fail "section $name is missing or empty"
done
[[ $(section NAME) == *"vesp - send syslog messages over UDP, TCP, TLS, RELP or a local socket"* ]] ||
    fail "NAME line is not 'vesp - ...': $(section NAME)"

# Every option has its own tag line in OPTIONS.
options=$(section OPTIONS)
for option in '-?' -c -d -h -u -p -l -f -L -F -r -t -w -m; do
    found=no
    while IFS= read -r line; do
        line=${line#"${line%%[! ]*}"}
        if [[ $line == "$option" || $line == "$option "* ]]; then
            found=yes
            break
        fi
    done <<<"$options"
    [[ $found == yes ]] || fail "option $option has no entry in OPTIONS"
done

# code|message|arguments that make the built binary fail with that code
# (100 is produced below, against a port that refuses connections).
cases='10|Invalid UDP port value|-u 0 -m x
20|Invalid hostname|
30|Invalid level number|-l 8 -m x
40|Invalid facility number|-f 24 -m x
50|Invalid level name|-L Informational -m x
60|Invalid facility name|-F Local8 -m x
70|Invalid priority number|-p 192 -m x
80|Invalid RFC header process name|-r has\x20space -m x
90|Invalid message text|-m
100|Error opening socket|
110|Error writing to socket|
130|Invalid record count|--count 0 -m x
131|Invalid rate|--rate 0 -m x
132|Invalid duration|--duration 1s -m x
133|Invalid statistics format|--stats-format xml -m x
134|Error reading input|--input /nonexistent/vesp-input
135|Input lines refused|
136|Conflicting record options|-w --count 2 -m x
140|Error loading the TLS library|
141|Invalid TLS certificate or key file|
142|TLS key does not match the certificate|
143|Error in TLS handshake|
144|Error verifying the TLS peer|
145|Invalid TLS options|--no-verify -m x
150|RELP library not available|
151|RELP session refused by the receiver|
152|No RELP acknowledgement in time|
153|Record refused by the receiver|
154|Invalid RELP window|--relp --relp-window 0 -m x
155|RELP protocol error|
156|RELP session closed by the receiver|'
status_text=$(section 'EXIT STATUS')
vesp=$build/vesp
[[ -x $vesp ]] || fail "no built binary at $vesp"
while IFS='|' read -r code message arguments; do
    grep -Eq "^ +$code +$message\$" <<<"$status_text" ||
        fail "EXIT STATUS lacks '$code' with the message '$message'"
    [[ -n $arguments ]] || continue
    read -ra argv <<<"$arguments"
    for i in "${!argv[@]}"; do argv[i]=$(printf '%b' "${argv[i]}"); done
    err=$("$vesp" "${argv[@]}" 2>&1 >/dev/null </dev/null)
    rc=$?
    [[ $rc == "$code" && $err == "Error: $message." ]] ||
        fail "vesp $arguments gave status $rc and '$err'," \
            "the page says $code and 'Error: $message.'"
done <<<"$cases"

# A bound socket that never listens refuses every connection to its port.
err=$(python3 - "$vesp" <<'PY' 2>&1
import socket, subprocess, sys
with socket.socket() as closed:
    closed.bind(("127.0.0.1", 0))
    port = closed.getsockname()[1]
    run = subprocess.run([sys.argv[1], "-t", "-u", str(port), "-m", "x"],
                         stdin=subprocess.DEVNULL, capture_output=True,
                         timeout=20, start_new_session=True)
sys.stderr.write(run.stderr.decode())
sys.exit(run.returncode)
PY
)
rc=$?
[[ $rc == 100 && $err == "Error: Error opening socket." ]] ||
    fail "refused TCP connection gave status $rc and '$err'"

[[ $(section DIAGNOSTICS) == *"Connect() failed: error number"* &&
    $(section DIAGNOSTICS) == *"Attempted server address, port port."* &&
    $(section DIAGNOSTICS) == *"gethostbyname error number occurred."* ]] ||
    fail "DIAGNOSTICS lacks one of the three diagnostic lines"
[[ $(section 'SEE ALSO') == *"logger(1), rsyslogd(8), syslog(3)"* ]] ||
    fail "SEE ALSO is not 'logger(1), rsyslogd(8), syslog(3)'"

# The page of vesp-check: no warning, every option of its --help with its own tag
# line, and every exit status of its --help, in the same words.
render_page "$src/doc/vesp-check.1"
[[ $(section NAME) == *"vesp-check - check what arrived"* ]] ||
    fail "NAME line of vesp-check.1 is: $(section NAME)"
check=$build/vesp-check
help=$("$check" --help) || fail "vesp-check --help failed"
options=$(section OPTIONS)
for option in $(grep -oE -- '^ +(-[a-zA-Z], )?--[a-z-]+' <<<"$help" | grep -oE -- '--[a-z-]+'); do
    grep -Eq -- "^ +(-[a-zA-Z], )?$option( |\$)" <<<"$options" ||
        fail "vesp-check option $option has no entry in OPTIONS"
done
status_text=$(section 'EXIT STATUS')
while read -r code words; do
    [[ $code =~ ^[0-9]+$ ]] || continue
    first=${words%%:*}
    grep -Eiq "^ +$code +${first%% *}" <<<"$status_text" ||
        fail "EXIT STATUS of vesp-check.1 lacks $code ($words)"
done < <(sed -n '/^Exit status:/,$p' <<<"$help")

echo "man page: no warnings, all options and exit statuses documented"
