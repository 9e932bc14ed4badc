#!/bin/bash
# Runs the built vesp binary under valgrind on its main paths: the hints, a screen, a
# validation failure, a UDP, a TCP, a TLS, a RELP and a RELP-over-TLS send to loopback
# receivers started here, a TLS peer that fails verification, a record that a RELP
# receiver refuses, one whose
# receiver hangs up, twenty TLS and twenty RELP-over-TLS sessions at once, a RELP session
# lost with records unanswered that go again on the next, a host name found and one not
# found in a hosts file of its own, a refused connection, and marked records. Each run must end with its expected status and without any valgrind
# error.
#
# Usage: tests/valgrind.sh BUILD_DIR
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
binary=$(cd "$1" && pwd)/vesp
if [ ! -x "$binary" ]; then
    echo "valgrind.sh: no vesp binary in $1" >&2
    exit 2
fi

work=$(mktemp -d)
peers=()
cleanup() {
    for pid in "${peers[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# One loopback peer: "udp", "tcp" and "tls" receive one record into FILE, "relp" is a RELP
# receiver that acknowledges the records it writes to FILE, "relp-refuse" one that refuses
# them, "relp-tls" one that acknowledges over TLS, "relp-close" one that closes the
# connection instead of answering, "closed" holds a
# port bound without listening, so a connect to it is refused. Prints the port to PORT_FILE
# and ends by itself after 60 s at the latest.
cat >"$work/peer.py" <<'PY'
import re, socket, ssl, sys, time
kind, port_file, data_file = sys.argv[1], sys.argv[2], sys.argv[3]
stream = kind != "udp"
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM if stream else socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
if kind in ("tcp", "tls", "relp", "relp-refuse", "relp-close", "relp-tls"):
    s.listen(1)
elif kind in ("tls-many", "relp-tls-many", "relp-again"):
    s.listen(64)
s.settimeout(60)
with open(port_file + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
import os
os.rename(port_file + ".tmp", port_file)
def serve_relp(c, kind, separator=b""):
    # Frames are "TXNR COMMAND LENGTH[ DATA]\n"; each is answered at once.
    data = b""
    records = 0
    buffer = b""
    while kind != "relp-close" or not data:
        chunk = c.recv(65536)
        if not chunk:
            break
        buffer += chunk
        while True:
            frame = re.match(rb"(\d+) (\w+) (\d+)", buffer)
            if frame is None:
                break
            length = int(frame.group(3))
            start = frame.end() + (1 if length else 0)
            if len(buffer) < start + length + 1:
                break
            txnr, command = frame.group(1), frame.group(2)
            body = buffer[start:start + length]
            buffer = buffer[start + length + 1:]
            answer = b"200 OK"
            if command == b"open":
                answer += b"\nrelp_version=0\ncommands=syslog"
            elif command == b"syslog":
                data += body + separator
                records += 1
                if kind == "relp-cut" and records == 5:
                    c.close()
                    return data
                if kind == "relp-cut" and records == 4:
                    continue
                if kind == "relp-close":
                    break
                if kind == "relp-refuse":
                    answer = b"500 refused by the valgrind peer"
            elif command == b"close":
                answer = b""
            c.sendall(b"%s rsp %d %s\n" % (txnr, len(answer), answer))
    return data

def twenty_at_once(serve):
    # Twenty connections at once, each in a thread of its own, which returns what serve(c)
    # read; the records of all of them, sorted, one a line.
    import threading
    parts = []
    threads = []
    for _ in range(20):
        c, _ = s.accept()
        c.settimeout(60)
        t = threading.Thread(target=lambda c=c: parts.append(serve(c)))
        t.start()
        threads.append(t)
    for t in threads:
        t.join()
    return b"".join(sorted(r + b"\n" for part in parts for r in part.split(b"\n") if r))

data = b""
try:
    if kind == "udp":
        data = s.recv(65536)
    elif kind in ("tcp", "tls"):
        c, _ = s.accept()
        c.settimeout(60)
        if kind == "tls":
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(sys.argv[4], sys.argv[5])
            c = context.wrap_socket(c, server_side=True)
        while True:
            chunk = c.recv(65536)
            if not chunk:
                break
            data += chunk
    elif kind == "tls-many":
        # Twenty TLS connections at once, each read to its end.
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
        def serve(c):
            c = context.wrap_socket(c, server_side=True)
            got = b""
            while True:
                chunk = c.recv(65536)
                if not chunk:
                    break
                got += chunk
            return got
        data = twenty_at_once(serve)
    elif kind == "relp-again":
        # The first session answers three records and ends on the fifth; the second answers
        # all. What both read goes to FILE.
        for session in ("relp-cut", "relp"):
            c, _ = s.accept()
            c.settimeout(60)
            data += serve_relp(c, session)
    elif kind == "relp-tls-many":
        # Twenty RELP sessions over TLS at once.
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
        data = twenty_at_once(
            lambda c: serve_relp(context.wrap_socket(c, server_side=True), "relp", b"\n"))
    elif kind.startswith("relp"):
        c, _ = s.accept()
        c.settimeout(60)
        if kind == "relp-tls":
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(sys.argv[4], sys.argv[5])
            c = context.wrap_socket(c, server_side=True)
        data = serve_relp(c, kind)
    else:
        time.sleep(60)
except (socket.timeout, ssl.SSLError, ConnectionError):
    pass
with open(data_file, "wb") as f:
    f.write(data)
PY

# Starts a peer of KIND called NAME and sets `port` once it is bound.
start_peer() {
    local kind=$1 name=$2
    python3 "$work/peer.py" "$kind" "$work/$name.port" "$work/$name.data" \
        "$work/server.pem" "$work/server.key" </dev/null >/dev/null 2>&1 &
    peers+=($!)
    for _ in $(seq 100); do
        if [ -s "$work/$name.port" ]; then
            port=$(cat "$work/$name.port")
            return
        fi
        sleep 0.05
    done
    echo "valgrind.sh: the $kind peer did not start" >&2
    exit 1
}

# Waits up to 10 s for a peer to write what it received.
peer_data() {
    local name=$1
    for _ in $(seq 200); do
        if [ -e "$work/$name.data" ]; then
            cat "$work/$name.data"
            return
        fi
        sleep 0.05
    done
}

# Name lookups from a hosts file of our own alone, in a private mount namespace, so that
# none of them leaves the machine.
mkdir "$work/resolver"
printf 'hosts: files\n' >"$work/resolver/nsswitch.conf"
printf '127.0.0.1 localhost\n127.0.0.1 loopback.vesp.test\n' >"$work/resolver/hosts"
private_resolver=(unshare --mount --propagation private sh -c '
    mount --bind "$0/nsswitch.conf" /etc/nsswitch.conf &&
        mount --bind "$0/hosts" /etc/hosts && exec "$@"' "$work/resolver")

failures=0
runs=0
# check NAME EXPECTED_STATUS ARGS...: every run is under the private resolver.
check() {
    local name=$1 expected=$2
    shift 2
    local status=0
    runs=$((runs + 1))
    "${private_resolver[@]}" timeout 60 valgrind --error-exitcode=1 --leak-check=full \
        --num-callers=50 \
        --errors-for-leak-kinds=definite,indirect --log-file="$work/$name.valgrind" \
        "${program:-$binary}" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null ||
        status=$?
    if [ "$status" -ne "$expected" ]; then
        echo "FAIL $name: status $status, expected $expected" >&2
        cat "$work/$name.valgrind" "$work/$name.err" >&2
        failures=$((failures + 1))
    elif ! grep -q "ERROR SUMMARY: 0 errors" "$work/$name.valgrind"; then
        echo "FAIL $name: valgrind reported errors" >&2
        cat "$work/$name.valgrind" >&2
        failures=$((failures + 1))
    else
        echo "ok   $name (status $status)"
    fi
}

# expect_data NAME EXPECTED: the peer NAME received exactly EXPECTED.
expect_data() {
    local name=$1 expected=$2 got
    got=$(peer_data "$name")
    if [ "$got" != "$expected" ]; then
        echo "FAIL $name: the peer received '$got', expected '$expected'" >&2
        failures=$((failures + 1))
    fi
}

check hints 0
grep -q "^For usage details, try " "$work/hints.out" || {
    echo "FAIL hints: no hint lines" >&2
    failures=$((failures + 1))
}
check usage 0 -?
check names 0 -d
check bad-port 10 -u 0 -m x

start_peer udp udp
check udp-send 0 -u "$port" -m "hello over udp"
expect_data udp "<14>hello over udp"

start_peer udp header
check header-send 0 -u "$port" -r valgrind -F local0 -L warn -m "with header"
case $(peer_data header) in
    "<132>"*" valgrind with header") ;;
    *)
        echo "FAIL header-send: unexpected record '$(peer_data header)'" >&2
        failures=$((failures + 1))
        ;;
esac

start_peer tcp tcp
check tcp-send 0 -t -u "$port" -m "hello over tcp"
expect_data tcp "<14>hello over tcp"

# A name that the private hosts file knows, and one that it does not.
start_peer udp named
check named-host 0 -h loopback.vesp.test -u "$port" -m "by name"
expect_data named "<14>by name"
check unknown-host 20 -h no-such-host.vesp.test -m x
grep -qx "Error: Invalid hostname." "$work/unknown-host.err" || {
    echo "FAIL unknown-host: no error line" >&2
    failures=$((failures + 1))
}

start_peer relp relp
check relp-send 0 --relp -u "$port" -m "hello over relp"
expect_data relp "<14>hello over relp"

start_peer relp-refuse relp-refused
check relp-refused 153 --relp -u "$port" -m "refused"
grep -q "^The receiver refused a record: 500 refused by the valgrind peer.$" \
    "$work/relp-refused.out" || {
    echo "FAIL relp-refused: no refusal diagnostic" >&2
    failures=$((failures + 1))
}

# Many records under a window smaller than the run, every one acknowledged.
start_peer relp relp-many
check relp-many 0 --relp -u "$port" --count 300 --sequence --relp-window 16 --stats -m x
expect_data relp-many "$(for i in $(seq 300); do printf '<14>%d x' "$i"; done)"

start_peer relp-close relp-closed
check relp-closed 110 --relp -u "$port" -m "cut off"
expect_data relp-closed "<14>cut off"

# Many records: lines of a file (one too long), numbered, in one batch over TCP.
printf 'one\n\ntwo\n%04000d\nthree' 0 >"$work/input.txt"
start_peer tcp many
check many-records 135 -t --framing lf -u "$port" --input "$work/input.txt" --sequence --stats
expect_data many "$(printf '<14>1 one\n<14>2 two\n<14>3 three\n')"

# Marked records: a random run id from the system's random source, and a segment's block.
start_peer tcp marked
check marked 0 -t --framing lf -u "$port" --count 2 --mark --sequence --stats -m "marked"
if ! peer_data marked | grep -Eq '^<14>2 marked vesp1\.[a-z0-9]{12}\.2\.[0-9]{19}\.[0-9a-f]{8}$'; then
    echo "FAIL marked: unexpected records '$(peer_data marked)'" >&2
    exit 1
fi
start_peer tcp segment
check segment 0 -t --framing lf -u "$port" --count 5 --mark --run-id v --segment 1/2 -m "s"
if ! peer_data segment | grep -Eq '^<14>s  vesp1\.v\.5\.[0-9]{19}\.[0-9a-f]{8}$'; then
    echo "FAIL segment: unexpected records '$(peer_data segment)'" >&2
    exit 1
fi

# A CA and a certificate for 127.0.0.1 and localhost from it, for the TLS peers.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=valgrind CA" \
    -addext basicConstraints=critical,CA:TRUE -keyout "$work/ca.key" -out "$work/ca.pem" \
    -days 2 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
    -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -CAcreateserial -days 2 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

start_peer tls tls
check tls-send 0 --tls --ca-file "$work/ca.pem" -u "$port" -m "hello over tls"
expect_data tls "18 <14>hello over tls"

# The system's trust store does not know the CA: the handshake stops at verification.
start_peer tls untrusted
check tls-untrusted 144 --tls -u "$port" -m x
grep -q "^TLS peer not verified: " "$work/tls-untrusted.out" || {
    echo "FAIL tls-untrusted: no verification diagnostic" >&2
    failures=$((failures + 1))
}
check tls-options 145 --cert "$work/server.pem" -m x

# Twenty TLS sessions at once, each record once.
start_peer tls-many tls-many
check tls-many 0 --tls --ca-file "$work/ca.pem" --framing lf -u "$port" --connections 20 \
    --count 40 -m "many"
expect_data tls-many "$(for i in $(seq 40); do echo "<14>many"; done)"

# Twenty RELP sessions over TLS at once, each record once.
start_peer relp-tls-many relp-tls-many
check relp-tls-many 0 --relp --tls --ca-file "$work/ca.pem" -u "$port" --connections 20 \
    --count 40 -m "many"
expect_data relp-tls-many "$(for i in $(seq 40); do echo "<14>many"; done)"

# A RELP session lost with records unanswered: they go again on the next one.
start_peer relp-again relp-again
check relp-again 0 --relp -u "$port" --reconnect --relp-window 4 --count 20 --sequence -m x
expect_data relp-again "$(for i in $(seq 5) $(seq 4 20); do printf '<14>%d x' "$i"; done)"

# RELP over TLS, the server verified by its address, no client certificate.
start_peer relp-tls relp-tls
check relp-tls-send 0 --relp --tls --ca-file "$work/ca.pem" -u "$port" -m "hello over relp-tls"
expect_data relp-tls "<14>hello over relp-tls"

start_peer closed closed
check refused 100 -t -u "$port" -m x
grep -q "^Connect() failed: error " "$work/refused.out" || {
    echo "FAIL refused: no connect diagnostic" >&2
    failures=$((failures + 1))
}

# vesp-check: planted lines read once (a gap, a duplicate, a malformed mark), a bad
# option, a file followed, and a UDP, a TCP and a TLS listener that vesp sends marked lines
# to.
checker=$(dirname "$binary")/vesp-check
mark() { # RUN SEQUENCE: a whole mark, its check the FNV-1a hash of "RUN.SEQUENCE.5"
    python3 -c 'import sys
f = "%s.%s.5" % (sys.argv[1], sys.argv[2]); h = 2166136261
for b in f.encode(): h = ((h ^ b) * 16777619) & 0xFFFFFFFF
print("vesp1.%s.%08x" % (f, h))' "$1" "$2"
}
for n in 1 2 2 4; do echo "app: text $(mark v "$n")"; done >"$work/planted.log"
echo "app: text vesp1.v.9.5.0000" >>"$work/planted.log"
program=$checker check check-file 3 --expect 4 "$work/planted.log"
grep -q "in 1 range: 3$" "$work/check-file.out" || {
    echo "FAIL check-file: no missing range 3 in the report" >&2
    failures=$((failures + 1))
}
program=$checker check check-option 64 --expect x
program=$checker check check-follow 3 --follow "$work/planted.log" --idle 0.5 --format json
for n in 1 2 3; do mark w "$n"; done >"$work/sent.txt"
for kind in udp tcp tls; do
    tls_files=()
    [ "$kind" = tls ] && tls_files=(--cert "$work/server.pem" --key "$work/server.key")
    (
        failures=0
        program=$checker check "check-$kind" 0 --listen "$kind:0" "${tls_files[@]}" \
            --expect 3 --idle 30
        exit "$failures"
    ) &
    listening=$!
    for _ in $(seq 100); do
        port=$(sed -n 's/^vesp-check: listening on .*:\([0-9]*\)$/\1/p' "$work/check-$kind.err" \
            2>/dev/null)
        [ -n "$port" ] && break
        sleep 0.1
    done
    case $kind in
        udp) sender=() ;;
        tcp) sender=(-t --framing lf) ;;
        tls) sender=(--tls --ca-file "$work/ca.pem") ;;
    esac
    "$binary" "${sender[@]}" -u "${port:-9}" --input "$work/sent.txt" ||
        echo "FAIL check-$kind: vesp could not send" >&2
    wait "$listening" || failures=$((failures + 1))
done
runs=$((runs + 3))

if [ "$failures" -ne 0 ]; then
    echo "valgrind.sh: $failures of $runs runs FAILED" >&2
    exit 1
fi
echo "valgrind.sh: $runs runs, expected statuses, no valgrind errors"
