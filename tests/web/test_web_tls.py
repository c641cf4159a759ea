# tests/web/test_web_tls.py: linklamp-web over HTTPS with a throwaway CA made in the case's own
# folder (curl, Python and Chromium trust it; a plain request to the TLS port fails cleanly), the
# warning for a password that would travel unencrypted, the TLS keys' problems, and /metrics while
# linklampd answers and while it is silent.
import json
import math
import os
import re
import socket
import ssl
import subprocess
import time

import pytest

from waiting import eventually, stays
from web_harness import Gateway, Web, LINKLAMP_WEB

# The name the certificate is for; tests/netns/hosts maps it to 127.0.0.2.
NAME = "gateway.test"
NAME_ADDRESS = "127.0.0.2"


def run(argv, cwd):
    out = subprocess.run(argv, cwd=cwd, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, (argv, out.stdout, out.stderr)
    return out


def make_ca(folder, names=(NAME,), ip=NAME_ADDRESS):
    """A throwaway CA and a server certificate for names (and ip) signed by it, in folder:
    ca.crt, server.crt, server.key (EC P-256, unencrypted PEM). Returns folder."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509"] + ec + ["-keyout", "ca.key", "-out", "ca.crt", "-days", "2",
         "-subj", "/CN=LinkLamp throwaway test CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"], folder)
    run(["openssl", "req"] + ec + ["-keyout", "server.key", "-out", "server.csr",
         "-subj", "/CN=" + names[0]], folder)
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=%s,IP:%s\n"
                % (",".join("DNS:" + n for n in names), ip))
    run(["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
         "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "server.ext"], folder)
    return folder


TLS_SETTINGS = """
tls_certificate = "%(cert)s"
tls_key = "%(key)s"
server_names = ["%(name)s"]
"""


def tls_web(services, work, cert="server.crt", key="server.key", extra=""):
    make_ca(work)
    return services(Web, settings=TLS_SETTINGS % {"cert": cert, "key": key, "name": NAME} + extra,
                    listen_address=NAME_ADDRESS)


def https(web, method, path, body=None, headers=None, cafile=None, timeout=5):
    """One HTTPS request to web by its name, trusting cafile; (status, headers, body)."""
    import http.client
    context = ssl.create_default_context(cafile=cafile)
    c = http.client.HTTPSConnection(NAME, web.port, timeout=timeout, context=context)
    try:
        h = {"Host": "%s:%d" % (NAME, web.port)}
        h.update(headers or {})
        data = body.encode() if isinstance(body, str) else body
        c.request(method, path, body=data, headers=h)
        r = c.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    finally:
        c.close()


def curl(web, path, work, extra=(), scheme="https"):
    return subprocess.run(["curl", "-sS", "--max-time", "10", "--noproxy", "*"] + list(extra) +
                          ["%s://%s:%d%s" % (scheme, NAME, web.port, path)],
                          cwd=work, capture_output=True, text=True, timeout=30)


def test_https_with_a_throwaway_ca(services, work):
    services(Gateway, "127.0.0.1", ("--dial-time", "1", "--hangup-time", "1"))
    web = tls_web(services, work)
    assert "serving HTTPS on %s:%d" % (NAME_ADDRESS, web.port) in web.text(), web.text()
    ca = os.path.join(work, "ca.crt")

    # curl trusts the CA, by the gateway's name, and shows the status once linklampd answers.
    def status():
        out = curl(web, "/api/status", work, ["--cacert", "ca.crt"])
        assert out.returncode == 0, out.stderr
        return json.loads(out.stdout)
    eventually(lambda: status()["state"] == "disconnected", 10, what="the status over HTTPS")
    out = curl(web, "/", work, ["--cacert", "ca.crt", "-D", "-"])
    assert out.returncode == 0 and out.stdout.startswith("HTTP/1.1 200"), out
    assert "src=\"app.js\"" in out.stdout
    # TLS 1.2 and 1.3 both serve.
    for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
        context = ssl.create_default_context(cafile=ca)
        context.minimum_version = context.maximum_version = version
        with socket.create_connection((NAME_ADDRESS, web.port), timeout=5) as raw:
            with context.wrap_socket(raw, server_hostname=NAME) as s:
                assert s.version() == {ssl.TLSVersion.TLSv1_2: "TLSv1.2",
                                       ssl.TLSVersion.TLSv1_3: "TLSv1.3"}[version]
    # Without the CA the certificate is not trusted: curl refuses (60: peer certificate).
    out = curl(web, "/api/status", work)
    assert out.returncode == 60, (out.returncode, out.stderr)

    # Control over HTTPS: the page's own origin is https://NAME:PORT; the http:// one is not.
    origin = "https://%s:%d" % (NAME, web.port)
    h = {"Content-Type": "application/json", "X-LinkLamp": "1"}
    body = json.dumps({"name": "ISP"})
    s, _, b = https(web, "POST", "/api/dial", body, dict(h, Origin="http://%s:%d" % (NAME, web.port)),
                    cafile=ca)
    assert s == 403, b
    s, _, b = https(web, "POST", "/api/dial", body, dict(h, Origin=origin), cafile=ca)
    assert s == 202 and json.loads(b)["outcome"] == "started", b
    eventually(lambda: json.loads(https(web, "GET", "/api/status", cafile=ca)[2])["state"]
               == "connected", 10, what="connected over HTTPS")


# Relative names are read beside the configuration file (under the unit: the credentials that
# LoadCredential= hands over, where the configuration itself is); absolute ones as they are.
@pytest.mark.parametrize("form", ["relative", "absolute"])
def test_the_key_files_by_either_path(services, work, form):
    services(Gateway, "127.0.0.1")
    cert, key = "server.crt", "server.key"
    if form == "absolute":
        cert, key = os.path.join(work, cert), os.path.join(work, key)
    web = tls_web(services, work, cert, key)
    s, _, _ = https(web, "GET", "/healthz", cafile=os.path.join(work, "ca.crt"))
    assert s in (200, 503)


# A plain HTTP request to the TLS port: no HTTP answer, the connection closed at once (no
# wait for request_timeout), the service still serving HTTPS, and its log lines bounded.
def test_plain_http_to_the_tls_port_fails_cleanly(services, work):
    services(Gateway, "127.0.0.1")
    web = tls_web(services, work, extra="request_timeout = 30\n")
    ca = os.path.join(work, "ca.crt")
    before = len(web.text().splitlines())
    for attempt in range(20):
        started = time.monotonic()
        with socket.create_connection((NAME_ADDRESS, web.port), timeout=10) as s:
            s.sendall(("GET /api/status HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (NAME, web.port))
                      .encode())
            answer = b""
            try:
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    answer += chunk
            except ConnectionResetError:
                pass
        assert time.monotonic() - started < 8, "the plain request hung"
        assert not answer.startswith(b"HTTP/"), answer
    out = curl(web, "/api/status", work, scheme="http")
    assert out.returncode != 0 and "HTTP/" not in out.stdout, out
    assert web.running()
    assert https(web, "GET", "/api/status", cafile=ca)[0] == 200
    lines = web.text().splitlines()[before:]
    assert all(len(l) <= 300 for l in lines), lines
    assert len(lines) <= 2 * 21, lines


# The CA in an NSS database of the browser's own HOME (certutil), the name mapped by
# --host-resolver-rules: Chromium trusts the certificate, without --ignore-certificate-errors,
# and the page works over TLS: it shows the state and dials.
def test_chromium_trusts_the_ca_and_the_page_works(services, work):
    from browser import Browser
    from selenium.webdriver.common.by import By
    services(Gateway, "127.0.0.1", ("--dial-time", "2", "--hangup-time", "1"))
    web = tls_web(services, work)
    home = os.path.join(work, "home")
    nssdb = os.path.join(home, ".pki", "nssdb")
    os.makedirs(nssdb)
    run(["certutil", "-N", "-d", "sql:" + nssdb, "--empty-password"], work)
    run(["certutil", "-A", "-d", "sql:" + nssdb, "-n", "LinkLamp throwaway test CA",
         "-t", "C,,", "-i", os.path.join(work, "ca.crt")], work)
    b = Browser(1024, 768, home=home,
                arguments=["--host-resolver-rules=MAP %s %s" % (NAME, NAME_ADDRESS)])
    try:
        b.driver.get("https://%s:%d/" % (NAME, web.port))

        def state():
            try:
                return b.driver.find_element(By.ID, "state").text
            except Exception:
                return None
        eventually(lambda: state() == "Disconnected", 15, interval=0.05, what="the page over TLS")
        assert b.js("return location.protocol") == "https:"
        assert b.js("return window.isSecureContext") is True
        b.driver.find_element(By.CSS_SELECTOR, '[aria-label="Dial ISP"]').click()
        eventually(lambda: state() == "Connected", 20, interval=0.05, what="dialled over TLS")
    finally:
        b.quit()


# The password by Basic goes in clear without TLS: warned about at the start (and by
# --check-config) when a listen address is not loopback. Nothing to warn about on loopback,
# without a password, or with TLS.
@pytest.mark.parametrize("listen,password,tls,warned", [
    ("192.0.2.1", True, False, True),
    ("0.0.0.0", True, False, True),
    ("127.0.0.1", True, False, False),
    ("127.0.0.9", True, False, False),
    ("192.0.2.1", False, False, False),
    ("192.0.2.1", True, True, False),
])
def test_a_password_without_tls_off_loopback_is_warned_about(services, work, listen, password,
                                                              tls, warned):
    services(Gateway, "127.0.0.1")
    subprocess.run(["ip", "addr", "add", "192.0.2.1/24", "dev", "lo"], capture_output=True)
    settings = 'view_clients = ["127.0.0.0/8", "192.0.2.0/24"]\n'
    settings += 'control_clients = ["127.0.0.0/8"]\n'
    if password:
        hashed = subprocess.run([LINKLAMP_WEB, "--hash-password"], input="secret\n",
                                capture_output=True, text=True, timeout=30).stdout.strip()
        settings += 'control_password_hash = "%s"\n' % hashed
    if tls:
        make_ca(work)
        settings += 'tls_certificate = "server.crt"\ntls_key = "server.key"\n'
    web = services(Web, settings=settings, listen_address=listen)
    warning = re.compile(r"warning: the control password would travel unencrypted: %s:%d is "
                         r"not a loopback address and TLS is off" % (re.escape(listen), web.port))
    assert bool(warning.search(web.text())) == warned, web.text()
    conf = os.path.join(work, "web-%d.toml" % web.port)
    with open(conf, "a") as f:
        f.write('listen = ["%s:%d"]\n' % (listen, web.port))
    out = subprocess.run([LINKLAMP_WEB, "--config", conf, "--check-config"], capture_output=True,
                         text=True, timeout=30)
    assert out.returncode == 0, out
    assert bool(warning.search(out.stderr)) == warned, out.stderr


# What --check-config (and the start) refuses about the TLS keys, each named by FILE:LINE.
def test_tls_key_problems(work):
    make_ca(work)
    other = os.path.join(work, "other")
    os.makedirs(other)
    make_ca(other)  # a key of another certificate
    with open(os.path.join(work, "junk.pem"), "w") as f:
        f.write("not a certificate\n")
    cases = [
        ('tls_certificate = "server.crt"\n', 1, "tls_certificate and tls_key go together"),
        ('tls_key = "server.key"\n', 1, "tls_certificate and tls_key go together"),
        ('tls_certificate = "nothing.crt"\ntls_key = "server.key"\n', 1, "cannot be read"),
        ('tls_certificate = "junk.pem"\ntls_key = "server.key"\n', 1, "is not PEM"),
        ('tls_certificate = "server.crt"\ntls_key = "other/server.key"\n', 2,
         "the key does not fit the certificate"),
        ('tls_certificate = 7\ntls_key = "server.key"\n', 1, "must be the path of a PEM file"),
        ('tls_certificate = ""\ntls_key = "server.key"\n', 1, "must be the path of a PEM file"),
        ('tls_certificate = "server.crt"\ntls_key = "server.key"\n', 0, None),
    ]
    for text, line, message in cases:
        conf = os.path.join(work, "web.toml")
        with open(conf, "w") as f:
            f.write(text)
        out = subprocess.run([LINKLAMP_WEB, "--config", conf, "--check-config"],
                             capture_output=True, text=True, timeout=30)
        if message is None:
            assert out.returncode == 0 and "configuration OK" in out.stdout, (text, out)
            continue
        assert out.returncode == 1, (text, out)
        assert re.search(r"^%s:%d: tls_\w+: .*%s" % (re.escape(conf), line, re.escape(message)),
                         out.stderr, re.M), (text, out.stderr)
        assert "configuration has 1 problem;" in out.stderr, (text, out.stderr)
        # The start refuses the same file.
        start = subprocess.run([LINKLAMP_WEB, "--config", conf, "--listen", "127.0.0.1:18999"],
                               capture_output=True, text=True, timeout=30)
        assert start.returncode == 1 and "not starting" in start.stderr, (text, start)


# A Prometheus text-format sample: NAME{LABEL="VALUE",...} NUMBER, label values with \\, \"
# and \n escaped and nothing else unescaped.
SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(?:[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|'
                    r'\\[\\"n])*"(?:,|(?=\})))*\})? (\S+)$')


def metrics(web):
    s, h, b = web.request("GET", "/metrics")
    assert s == 200
    text = b.decode("utf-8")  # strict: the format is UTF-8
    samples = {}
    for line in text.splitlines():
        if line.startswith("#"):
            assert re.match(r"^# (HELP|TYPE) [a-zA-Z_:][a-zA-Z0-9_:]* ", line), line
            continue
        m = SAMPLE.match(line)
        assert m, "not a sample of the text format: %r" % line
        float(m.group(3))
        samples[line.rsplit(" ", 1)[0]] = float(m.group(3))
    return samples


GATEWAY_WITH_ODD_NAMES = """
[service]
listen = ["%(address)s"]
status_clients = ["127.0.0.0/8"]
control_clients = ["127.0.0.0/8"]

[[connection]]
name = "ISP"
interface = "llnone0"
dial = ["/bin/true"]
hangup = ["/bin/true"]

[[connection]]
name = 'B\u00fcro "DSL" \\ 2'
interface = "llnone1"
dial = ["/bin/true"]
hangup = ["/bin/true"]
"""


def test_metrics_while_linklampd_answers_and_while_it_is_silent(services, work):
    import linklampd_process
    conf = os.path.join(work, "linklampd.toml")
    with open(conf, "w") as f:
        f.write(GATEWAY_WITH_ODD_NAMES % {"address": "127.0.0.1"})
    os.chmod(conf, 0o644)
    started = time.time()
    gw = services(lambda folder: linklampd_process.Linklampd(
        os.environ["LINKLAMPD"], linklampd_process.configured_arguments(conf),
        os.path.join(folder, "linklampd.log")))
    web = services(Web, settings="")
    web.wait_status(lambda st: st["state"] == "disconnected", 10, "the first answer")
    version = subprocess.run([LINKLAMP_WEB, "--version"], capture_output=True, text=True,
                             timeout=10).stdout.split()[-1]
    # The name as the status shows it, escaped as the text format's label values are.
    shown = [c["name"] for c in web.status()["connections"]][1]
    assert shown.endswith(' "DSL" \\ 2'), shown
    odd = 'linklamp_connection_up{name="%s"}' % shown.replace("\\", "\\\\").replace('"', '\\"')
    m = metrics(web)
    assert m.get('linklamp_build_info{version="%s"}' % version) == 1, m
    assert m['linklamp_connection_up{name="ISP"}'] == 0 and m[odd] == 0, m
    assert m['linklamp_gateway_state{state="disconnected"}'] == 1, m
    good = m["linklamp_last_good_poll_timestamp_seconds"]
    assert started - 1 <= good <= time.time() + 1, (started, good)
    eventually(lambda: metrics(web)["linklamp_last_good_poll_timestamp_seconds"] > good, 10,
               what="the time of the last good poll to move on")
    # Every state has a series, each label an identifier (no space), one of them 1.
    states = {k: v for k, v in m.items() if k.startswith("linklamp_gateway_state{")}
    assert sorted(re.search(r'"(.*)"', k).group(1) for k in states) == sorted(
        ["disconnected", "connected", "busy", "no_answer", "unreadable_reply", "could_not_send"])
    assert sum(states.values()) == 1

    # linklampd stops: the series stay, each 0, the state is no_answer, the last good poll's
    # time stays where it was.
    gw.stop()
    web.wait_status(lambda st: st["state"] == "no answer", 10, "no answer")
    m = metrics(web)
    assert m['linklamp_gateway_state{state="no_answer"}'] == 1, m
    assert m['linklamp_connection_up{name="ISP"}'] == 0 and m[odd] == 0, m
    last = m["linklamp_last_good_poll_timestamp_seconds"]
    assert last >= good and not math.isnan(last)
    stays(lambda: metrics(web)["linklamp_last_good_poll_timestamp_seconds"] == last, 2.5,
          what="the last good poll's time while linklampd is silent")
    assert odd in metrics(web)


def test_metrics_before_any_answer(services):
    web = services(Web, settings="")
    eventually(lambda: "linklamp_poll_failures_total 0" not in web.request("GET", "/metrics")[2]
               .decode(), 10, what="a failed poll")
    m = metrics(web)
    assert m["linklamp_last_good_poll_timestamp_seconds"] == 0, m
    assert m['linklamp_gateway_state{state="no_answer"}'] == 1, m
    assert not [k for k in m if k.startswith("linklamp_connection_up")], m


# The man page's way to make the certificate, run as written (into the case's folder instead
# of /etc/linklamp-web/), gives files the service takes and curl trusts by the gateway's name.
def test_the_man_pages_certificate_serves(services, work):
    page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "linklamp-web",
                        "linklamp-web.8.scd")
    with open(page) as f:
        text = f.read()
    recipe = re.search(r"\n(umask 077\n.*?\ninstall -m [^\n]*)\n", text, re.S)
    assert recipe, "no certificate recipe in the man page"
    etc = os.path.join(work, "etc")
    os.makedirs(etc)
    script = recipe.group(1).replace("\\\\", "\\").replace("/etc/linklamp-web/", etc + "/")
    run(["bash", "-euc", script], work)
    name = re.search(r"-subj /CN=(\S+)", script).group(1)
    services(Gateway, "127.0.0.1")
    web = services(Web, settings=TLS_SETTINGS % {"cert": "etc/linklamp-web.crt",
                                                  "key": "etc/linklamp-web.key", "name": name})
    out = subprocess.run(["curl", "-sS", "--max-time", "10", "--cacert", "ca.crt", "--resolve",
                          "%s:%d:127.0.0.1" % (name, web.port),
                          "https://%s:%d/healthz" % (name, web.port)],
                         cwd=work, capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out
