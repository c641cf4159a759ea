# tests/ctl/test_exit_codes.py: every exit code of linklampctl from one table, on both builds
# (natively and the Windows build under Wine): what the gateway does, the command line, the code,
# and what standard output and standard error must hold.
import os
import subprocess
import time

import pytest

from ctl_harness import GATEWAY, NO_GATEWAY

LISTED = "reply 0ISP\\nOffice DSL\\n"
BUSY_LISTED = "reply 2<ISP>\\nOffice DSL\\n"

# behaviour of the scripted gateway at GATEWAY, arguments, exit code, bytes standard output must
# hold (None: anything), bytes standard error must hold (None: nothing at all)
EXIT_CASES = [
    # 0: connected, or done
    ("reply 1<ISP>\\n", ["status"], 0, b"connected\nup ISP\n", None),
    (LISTED, ["dial", "ISP"], 0, b"", None),
    # 1: disconnected
    (LISTED, ["status"], 1, b"disconnected\ndown ISP\ndown Office DSL\n", None),
    # 2: busy
    ("reply 2", ["status"], 2, b"busy\n", None),
    ("reply 2", ["list"], 2, b"", b"busy"),
    # 3: no answer, refused, a reply that cannot be read
    ("silence", ["status"], 3, b"no answer\n", b"no answer from " + GATEWAY.encode()),
    ("silence", ["list"], 3, b"", b"no answer from " + GATEWAY.encode()),
    ("silence", ["dial", "ISP"], 3, b"", b"no answer from " + GATEWAY.encode()),
    ("reply 3", ["status"], 3, b"unreadable reply\n", b"unreadable"),
    ("empty", ["status"], 3, b"unreadable reply\n", b"empty"),
    ("oversize 2401", ["status"], 3, b"unreadable reply\n", b"longer than 1400"),
    ("oversize 1401", ["list"], 3, b"", b"longer than 1400"),
    (None, ["-g", NO_GATEWAY, "status"], 3, b"no answer\n", b"refused"),
    # 4: unknown name
    (LISTED, ["dial", "NOPE"], 4, b"", b"NOPE"),
    (BUSY_LISTED, ["hangup", "NOPE"], 4, b"", b"NOPE"),
    # 5: could not send
    (None, ["-g", "nosuchhost.invalid", "status"], 5, b"could not send\n",
     b"cannot resolve 'nosuchhost.invalid'"),
    (None, ["-g", "nosuchhost.invalid", "list"], 5, b"", b"cannot resolve"),
    (None, ["-g", "nosuchhost.invalid", "dial", "ISP"], 5, b"", b"cannot resolve"),
    (None, ["-g", "nosuchhost.invalid", "dial", "ISP", "--wait", "1"], 5, b"",
     b"cannot resolve"),
    (None, ["-g", "nosuchhost.invalid", "wake", "NAS", "--via-gateway"], 5, b"",
     b"cannot resolve"),
    (None, ["-g", "127.0.0.2:7", "status"], 5, b"could not send\n",
     b"not an IPv4 address or host name"),
    (None, ["-g", "::1", "status"], 5, None, b"not an IPv4 address or host name"),
    (None, ["-g", "[::1]", "status"], 5, None, b"not an IPv4 address or host name"),
    (None, ["-g", " 127.0.0.2", "status"], 5, None, b"not an IPv4 address or host name"),
    # Only digits and dots: four numbers 0 to 255 without leading zeros, else no address, never
    # a name to look up (the installers' rule).
    (None, ["-g", "198.51.100.256", "status"], 5, b"could not send\n",
     b"'198.51.100.256' is not an IPv4 address: four numbers from 0 to 255 joined by dots"),
    (None, ["-g", "192.0.2.1.7", "list"], 5, b"", b"is not an IPv4 address: four numbers"),
    (None, ["-g", "192.0.02.1", "is-up", "ISP"], 5, b"could not send\n",
     b"is not an IPv4 address: four numbers"),
    (None, ["-g", "192..2.1", "watch", "--once"], 5, None, b"is not an IPv4 address: four"),
    (None, ["wake", "00-11-22-33-44-55", "--to", "203.0.113.256"], 5, b"",
     b"--to '203.0.113.256' is not an IPv4 address: four numbers"),
    (None, ["wake", "00-11-22-33-44-55", "--to", "nosuchhost.invalid"], 5, b"",
     b"cannot resolve"),
    (None, ["wake", "00-11-22-33-44-55", "--to", "127.0.0.45:9"], 5, b"",
     b"not an IPv4 address or host name"),
    ("reply 0", ["wake", "NAS", "--via-gateway", "--wait-up", "nosuchhost.invalid:22", "1"],
     5, b"", b"cannot resolve"),
    # 6: no history: an older gateway (here one that answers every request with its status
    # reply; the usage and history words against a gateway without them are in
    # test_usage_history.py)
    (LISTED, ["usage"], 6, b"", b"did not answer the usage request (another reply)"),
    (LISTED, ["history", "-n", "5"], 6, b"", b"did not answer the history request"),
    ("silence", ["usage"], 3, b"", b"no answer from " + GATEWAY.encode()),
    # is-up: 0 up, 1 down, 2 busy without a list, 3 no answer, 4 unknown name, 5 not sent
    ("reply 1<ISP>\\nOffice DSL\\n", ["is-up", "ISP"], 0, b"up\n", None),
    ("reply 1<ISP>\\nOffice DSL\\n", ["is-up", "Office DSL"], 1, b"down\n", None),
    ("reply 1<ISP>\\nOffice DSL\\n", ["-q", "is-up", "ISP"], 0, b"", None),
    (BUSY_LISTED, ["is-up", "ISP"], 0, b"up\n", None),
    (BUSY_LISTED, ["is-up", "Office DSL"], 1, b"down\n", None),
    ("reply 2", ["is-up", "ISP"], 2, b"busy\n", None),
    ("silence", ["is-up", "ISP"], 3, b"no answer\n", b"no answer from"),
    (None, ["-g", NO_GATEWAY, "is-up", "ISP"], 3, b"no answer\n", b"refused"),
    ("reply 1<ISP>\\n", ["is-up", "NOPE"], 4, b"unknown\n", b"NOPE"),
    (None, ["-g", "nosuchhost.invalid", "-q", "is-up", "ISP"], 5, b"", b"cannot resolve"),
    # check: the monitoring plugins' 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN
    ("reply 1<ISP>\\nOffice DSL\\n", ["check"], 0, None, None),
    ("reply 1<ISP>\\nOffice DSL\\n", ["check", "--warning-if-down", "Office DSL"], 1, None,
     None),
    ("reply 1<ISP>\\nOffice DSL\\n", ["check", "--critical-if-down", "Office DSL"], 2, None,
     None),
    ("reply 2", ["check", "--warning-if-busy-for", "1"], 1, None, None),
    ("reply 2", ["check", "--critical-if-busy-for", "1"], 2, None, None),
    ("silence", ["check"], 2, None, None),
    ("reply 1<ISP>\\n", ["check", "NOPE"], 3, None, None),
    (None, ["-g", "nosuchhost.invalid", "check"], 3, None, None),
    # its usage errors: one UNKNOWN line on standard output, for the scheduler to show
    (None, ["check", "--bogus"], 3, b"LINKLAMP UNKNOWN: unknown option '--bogus'\n",
     b"unknown option"),
    (None, ["check", "--critical-if-busy-for", "0"], 3,
     b"LINKLAMP UNKNOWN: --critical-if-busy-for: '0' is not a number of seconds (1 to 86400)\n",
     b"--critical-if-busy-for"),
    (None, ["check", "--json"], 3,
     b"LINKLAMP UNKNOWN: --json goes with status, list, watch, usage and history\n", b"--json"),
    (None, ["check", "--bogus=a|b"], 3, b"LINKLAMP UNKNOWN: unknown option '--bogus=a/b'\n",
     b"unknown option"),
    # watch --once: the first state's code
    ("reply 0ISP\\n", ["watch", "--once"], 1, None, None),
    # 64: usage
    (None, ["status", "--bogus"], 64, b"", b"unknown option"),
    (None, ["status", "--timeout", "0"], 64, b"", b"--timeout"),
    (None, ["status", "--retries", "x"], 64, b"", b"--retries"),
    (None, ["is-up"], 64, b"", b"is-up needs"),
    (None, ["status", "--once"], 64, b"", b"--once"),
    (None, ["watch", "--interval", "0"], 64, b"", b"--interval"),
    (None, ["status", "--codepage", "ebcdic"], 64, b"", b"--codepage"),
]


def case_id(case):
    return " ".join(case[1])[:50]


@pytest.mark.parametrize("behaviour,args,code,out,err", EXIT_CASES,
                         ids=[case_id(c) for c in EXIT_CASES])
def test_exit_code(client, scripted, behaviour, args, code, out, err):
    if behaviour is not None:
        scripted.set(GATEWAY, behaviour)
    full = args if args[:1] == ["-g"] or args[:1] == ["wake"] and "--via-gateway" not in args \
        else ["-g", GATEWAY] + args
    result = client.run(*full)
    assert result.code == code, result
    if out is not None:
        assert result.out == out, result
    if err is None:
        assert result.err == b"", result
    else:
        assert err in result.err, result
        # One clear line: no second wait's lines, no socket routine's lines.
        assert b"sReadT" not in result.err and b"sockio" not in result.err, result
        if code in (3, 5) and args[0] != "check" and "check" not in args:
            assert result.err.count(b"\n") == 1, result


# A reader that has gone before the output is written (check | (exec 0<&-; sleep 1)): the
# documented code, not the end by SIGPIPE (141).
GONE_READER_CASES = [
    (["check"], 3),
    (["status"], 74),
    (["list"], 74),
    (["is-up", "ISP"], 74),
    (["status", "--json"], 74),
]


@pytest.mark.parametrize("args,code", GONE_READER_CASES, ids=lambda c: " ".join(c)
                         if isinstance(c, list) else str(c))
def test_reader_gone_before_the_output(client, scripted, args, code):
    scripted.set(GATEWAY, "reply 1<ISP>\\n")
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        done = subprocess.run(client.argv(["-g", GATEWAY] + args), env=client.env,
                              stdout=write_end, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=60)
    finally:
        os.close(write_end)
    assert done.returncode == code, done
    assert b"cannot write to standard output" in done.stderr, done


def test_refused_is_told_at_once(client):
    """Nothing listens: the kernel's refusal ends the exchange without waiting its time out."""
    started = time.monotonic()
    result = client.run("-g", NO_GATEWAY, "--timeout", "5", "status")
    took = time.monotonic() - started
    assert result.code == 3 and b"refused" in result.err, result
    assert took < 2.5, took
