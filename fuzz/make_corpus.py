#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/ from the cases of the unit test tables.

Run from anywhere: python3 fuzz/make_corpus.py. The files are committed; rerun after
adding cases. The layout of a fuzz_run input is described at the top of fuzz_run.cc.
"""
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Service entry, host name, start-up, socket, connect all work; unknown names are "not found".
ALL_WORK = 0x3F

RUN_CASES = [
    # (flags, service port, send/key nibble byte, arguments)
    (ALL_WORK, 514, 0x14, ["-h", "127.0.0.1", "-F", "local0", "-L", "warn", "-m", "disk-full"]),
    (ALL_WORK, 514, 0x14, ["-m", "x", "-u", "0"]),
    (ALL_WORK, 514, 0x14, ["-t", "-m", "x", "-u", "0"]),
    (ALL_WORK, 514, 0x14, ["-m", "x", "-h", "nosuchhost"]),
    (ALL_WORK & ~0x20, 514, 0x14, ["-m", "x", "-h", "nosuchhost"]),
    (ALL_WORK, 514, 0x14, ["-m", "x", "-h", "loghost"]),
    (ALL_WORK, 514, 0x14, ["-m", "x", "-h", "255.255.255.255"]),
    (ALL_WORK, 514, 0x14, ["-m", "hello", "-l", "9"]),
    (ALL_WORK, 514, 0x14, ["-m", "x", "-f", "24"]),
    (ALL_WORK, 514, 0x14, ["-m", "x", "-L", "loud"]),
    (ALL_WORK, 514, 0x14, ["-m", "x", "-F", "office"]),
    (ALL_WORK, 514, 0x14, ["-m", "x", "-p", "192"]),
    (ALL_WORK, 514, 0x14, ["-m", "x", "-p", "-1"]),
    (ALL_WORK, 514, 0x14, ["-m", "x", "-p", "4294967297"]),
    (ALL_WORK, 514, 0x14, ["-m", "x", "-r", "a b"]),
    (ALL_WORK, 514, 0x14, ["-m", "x", "-r", "my\tapp"]),
    (ALL_WORK, 514, 0x14, ["-m", "x", "-r", "n" * 32]),
    (ALL_WORK, 514, 0x14, ["-m", "x", "-r"]),
    (ALL_WORK, 514, 0x14, ["-t"]),
    (ALL_WORK, 514, 0x14, ["-m", "-t"]),
    (ALL_WORK, 514, 0x14, ["-h", "-m", "hello"]),
    (ALL_WORK, 514, 0x14, ["-M", "hi", "-T", "-W"]),
    (ALL_WORK, 514, 0x34, ["-w", "-m", "again"]),
    (ALL_WORK, 514, 0x31, ["-w", "-m", "x"]),
    (ALL_WORK, 514, 0x10, ["-m", "x"]),
    (ALL_WORK & ~0x10, 514, 0x14, ["-t", "-u", "40000", "-m", "x"]),
    (ALL_WORK & ~0x08, 514, 0x14, ["-m", "x"]),
    (ALL_WORK & ~0x01, 514, 0x14, ["-m", "x"]),
    (ALL_WORK, 0, 0x14, ["-m", "x"]),
    (ALL_WORK, 5514, 0x14, ["-t", "-m", "x"]),
    (ALL_WORK, 514, 0x14, ["-?", "-c"]),
    (ALL_WORK, 514, 0x14, ["-C", "-d"]),
    (ALL_WORK, 514, 0x14, ["-D", "-m", "x"]),
    (ALL_WORK, 514, 0x14, []),
    (ALL_WORK, 514, 0x14, ["-x", "hello", "-tw", "-u514", "--m", "-mx", "m"]),
    (ALL_WORK, 514, 0x14, ["-u", "514", "-u"]),
    (ALL_WORK, 514, 0x14, ["-m", "100%d %s %n", "-r", "%s%n"]),
    (ALL_WORK & ~0x02, 514, 0x14, ["-r", "app", "-m", "b" * 3045]),
    (ALL_WORK, 514, 0x14, ["-m", "a" * 3071]),
    (ALL_WORK, 514, 0x14, ["-m", "a" * 3072]),
    (ALL_WORK, 514, 0x14, ["-u", " +514", "-l", "\x80", "-m", "\x80\xff\x01\x7f"]),
    (ALL_WORK, 514, 0x14, ["--tls", "-m", "x"]),
    (ALL_WORK & ~0x01, 514, 0x34, ["--tls", "-w", "--ca-file", "ca.pem", "-m", "again"]),
    (ALL_WORK | 0x40, 514, 0x14, ["--tls", "--cert", "c.pem", "--key=k.pem", "-m", "x"]),
    (ALL_WORK, 514, 0x14, ["--tls", "--no-verify", "--server-name", "lab", "-m", "x"]),
    (ALL_WORK, 514, 0x14, ["--tls", "--no-verify", "--ca-file=ca.pem", "-m", "x"]),
    (ALL_WORK, 514, 0x14, ["--cert", "c.pem", "-u", "0", "-m", "x"]),
    (ALL_WORK, 514, 0x14, ["-t", "--no-verify", "-m", "x"]),
    (ALL_WORK, 514, 0x14, ["--tls", "--server-name=", "-m", "x"]),
    # RELP: a session, one that fails on its second record, and the refused combinations.
    (ALL_WORK, 514, 0x14, ["--relp", "-r", "app", "-m", "x"]),
    (ALL_WORK, 514, 0x31, ["--relp", "-w", "-h", "::1", "-m", "x"]),
    (ALL_WORK & ~0x10, 514, 0x14, ["--relp", "-m", "x"]),
    (ALL_WORK, 514, 0x14, ["--relp", "--socket", "/s", "--framing", "lf", "-m", "x"]),
]

NAME_CASES = [
    "Kernel", "kern", "USER", "System0", "Security", "ftp", "LOGAUDIT", "clock", "local7",
    "Local", "Local8", "user ", " user", "Us\xc9r", "kernel\n", "Emergency", "CRIT", "Err",
    "warn", "Information", "Emergencies", "Info ", "inf", "-M\0-m", "LoCaL0\0local0",
    "\xc0\0\xe0", "@\0`", "[\0{", "514", "514abc", " \t\n\v\f\r42", "+7", "-3", "--3", "+-3",
    "- 3", "0065535", "2147483647", "2147483648", "4294967297", "-4294967295",
    "99999999999999999999", "1 2", "\xa0" "5",
]

# What a RELP receiver sends: the open's answer, then answers to records 2, 3, ... in order,
# with the odd ones the session's unit tests use.
RELP_OPEN = b"1 rsp 56 200 OK\nrelp_version=0\nrelp_software=peer\ncommands=syslog\n"
RELP_CASES = [
    RELP_OPEN + b"".join(b"%d rsp 6 200 OK\n" % t for t in range(2, 43)) + b"43 rsp 6 200 OK\n",
    RELP_OPEN + b"2 rsp 6 200 OK\n3 rsp 8 500 full\n",
    RELP_OPEN + b"2 rsp 6 200 OK\n2 rsp 6 200 OK\n",
    RELP_OPEN + b"2 rsp 6 200 OK\n0 serverclose 0\n",
    RELP_OPEN + b"HTTP/1.1 400 Bad Request\r\n",
    b"1 rsp 11 500 not now\n",
]


def fnv1a(text):
    value = 2166136261
    for byte in text.encode():
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


def mark(run_id, sequence, sent):
    fields = "%s.%d.%d" % (run_id, sequence, sent)
    return "vesp1.%s.%08x" % (fields, fnv1a(fields))


def octet(record):
    return "%d %s" % (len(record), record)


SENT = ('{"sent":3,"run_id":"r1","first_sequence":1,"last_sequence":3}\n'
        '{"run_id":"r1","first_sequence":4,"last_sequence":6,"x":[1,{"y":null}]}\n')

CHECK_CASES = [
    # (flags, cut byte, stream, --sent text or None)
    (0, 7, "".join("<14>app: x %s\n" % mark("r1", n, 1) for n in (1, 2, 2, 5, 4)), None),
    (1, 3, "2026-12-25T07:00:00 host app: %s\nno mark\n" % mark("r1", 1, 0), None),
    (2, 9, "".join(octet("<14>x %s" % mark("ab", n, 9)) for n in (1, 3)), None),
    (0, 1, "12x <14>x %s\n" % mark("r1", 1, 1), None),
    (3, 0, "text vesp1.\ntext vesp1.r1.01.5.00000000\n%s" % mark("r1", 1, 1)[:-2], SENT),
    (1, 5, "".join("a %s\nb %s\n" % (mark("a", n, 2), mark("b", n, 3)) for n in range(1, 4)),
     SENT),
    (0, 0, "", '{"run_id":"a b","first_sequence":1,"last_sequence":2}'),
]


def write(folder, payload):
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(payload).hexdigest()[:16]
    with open(os.path.join(folder, name), "wb") as f:
        f.write(payload)


def main():
    run = os.path.join(HERE, "corpus", "run")
    for flags, port, loop, arguments in RUN_CASES:
        header = struct.pack("<BHB4B", flags, port, loop, 127, 0, 0, 9)
        texts = ["alpha", "loghost"] + arguments
        write(run, header + b"\0".join(t.encode("latin-1") for t in texts))
    names = os.path.join(HERE, "corpus", "names")
    for text in NAME_CASES:
        write(names, text.encode("latin-1"))
    relp = os.path.join(HERE, "corpus", "relp")
    for window, piece in ((0, 63), (7, 0), (127, 4)):
        for answers in RELP_CASES:
            write(relp, bytes([window, piece]) + answers)
    check = os.path.join(HERE, "corpus", "check")
    for flags, cut, stream, sent in CHECK_CASES:
        payload = bytes([flags, cut]) + stream.encode()
        if sent is not None:
            payload += b"\0" + sent.encode()
        write(check, payload)


if __name__ == "__main__":
    main()
