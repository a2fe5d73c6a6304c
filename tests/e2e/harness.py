"""Shared pieces of the end-to-end suite: the throwaway server, fixtures, expected texts and
the runner that compares a run's whole output."""
import atexit
import collections
import datetime
import hashlib
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import types
import time
import unittest
import urllib.parse
from pathlib import Path
from zoneinfo import ZoneInfo

REPO = Path(__file__).resolve().parents[2]
PG_THROWAWAY = REPO / "scripts" / "pg-throwaway"
PSQL = "/usr/lib/postgresql/15/bin/psql"

SID = "a74c3a39-e2f5-4f21-ae46-94bb700b8910"
ZERO = "00000000-0000-0000-0000-000000000000"
ZERO_TIME = "0001-01-01 00:00:00 +0000 UTC"
HEADING = "\n5 Most recent answers in candidate_answers:\n"
CAND = "c0ffee00-1234-4abc-8def-0123456789ab"
S2 = "b1b1b1b1-0000-4000-8000-000000000002"


def Q(n):
    return f"0000000{n}-0000-4000-8000-00000000000{n}"


SESSIONS = "CREATE TABLE test_sessions (id uuid PRIMARY KEY, candidate_id uuid, status text);\n"
ANSWERS = "CREATE TABLE candidate_answers (session_id uuid, question_id uuid, created_at timestamptz);\n"

PASSWORDS = {
    "clear_user": "clear-pw-1",
    "md5_user": "md5-pw-1",
    "scram_user": "scram-pw-1",
    # Characters with a meaning in URLs: the tests percent-encode them.
    "odd_user": "p@ss:w/rd?#%&= x",
}

PG_HBA = """\
local all all trust
host all clear_user all password
host all md5_user all md5
host all scram_user all scram-sha-256
host all odd_user all scram-sha-256
host all v4only ::1/128 reject
host all all all trust
"""

CAN_UNSHARE = os.geteuid() == 0 and shutil.which("unshare") is not None

# Set by run_e2e.py before any test runs.
S = types.SimpleNamespace(binary=None, runner=[], work=None, server_dir=None, port=None,
                          tls_ca=None, other_ca=None, wine=None)

Outcome = collections.namedtuple("Outcome", "stdout stderr code")


# --- expected texts -------------------------------------------------------------------------

def found(candidate, status, sid=SID):
    return f"Session found: {{ID:{sid} CandidateID:{candidate} Status:{status}}}\n"


def not_found(err):
    return f"Session {SID} not found: {err}\n"


def report(session_line, zero_count, answers=()):
    lines = "".join(f"- Session: {s}, Question: {q}, At: {t}\n" for s, q, t in answers)
    return f"{session_line}Answers for ZERO session: {zero_count}\n{HEADING}{lines}"


def dial(addr, port):
    return f"[{addr}]:{port}" if ":" in addr else f"{addr}:{port}"


def connect_failure(user, db, port, addrs, stage):
    """The connect error for attempts at each address, all failing with the same stage text."""
    head = f"failed to connect to `user={user} database={db}`:"
    attempts = [f"{dial(a, port)} (localhost): {stage}" for a in addrs]
    if len(attempts) == 1:
        return f"{head} {attempts[0]}\n"
    return head + "".join(f"\n\t{a}" for a in attempts) + "\n"


# --- server and fixtures --------------------------------------------------------------------

def clean_env():
    return {k: v for k, v in os.environ.items() if not k.startswith("PG") and k != "CHECK_DB_URL"}


def psql(db, sql, user="postgres"):
    subprocess.run(
        [PSQL, "-X", "-q", "-w", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", str(S.port),
         "-U", user, "-d", db, "-f", "-"],
        input=sql, text=True, env=clean_env(), check=True,
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def make_db(name, sql):
    """A database of its own for one case; the server's zone differs from every TZ used."""
    psql("postgres", f"CREATE DATABASE {name};\nALTER DATABASE {name} SET timezone = 'Asia/Tokyo';\n")
    psql(name, sql + "GRANT SELECT ON ALL TABLES IN SCHEMA public TO PUBLIC;\n")
    return name


def make_healthy_db(name):
    """The session found and one answer listed: the database and the report it gives."""
    db = make_db(name, SESSIONS + ANSWERS +
                 f"INSERT INTO test_sessions VALUES ('{SID}', '{CAND}', 'open');\n"
                 f"INSERT INTO candidate_answers VALUES ('{ZERO}', '{Q(1)}', '2026-03-01 10:00:00+00');\n")
    return db, report(found(CAND, "open"), 1, [(ZERO, Q(1), "2026-03-01 10:00:00 +0000 UTC")])


def url(db, user="postgres", password=None, port=None):
    auth = user if password is None else f"{user}:{urllib.parse.quote(password, safe='')}"
    return f"postgres://{auth}@localhost:{port or S.port}/{db}?sslmode=disable"


def localhost_addresses():
    infos = socket.getaddrinfo("localhost", None, type=socket.SOCK_STREAM)
    return list(dict.fromkeys(info[4][0] for info in infos))


def with_hosts(hosts_text, cmd):
    """`cmd` run with /etc/hosts replaced by `hosts_text`, seen by it alone (root only)."""
    hosts_file = Path(tempfile.mkdtemp(dir=S.work), "hosts")
    hosts_file.write_text(hosts_text)
    return ["unshare", "--mount", "--fork", "sh", "-c",
            'mount --bind "$0" /etc/hosts && exec "$@"', str(hosts_file)] + cmd


def resolver_order(hosts_text):
    """The addresses of localhost in the order the resolver gives them under `hosts_text`."""
    probe = ("import socket\n"
             "infos = socket.getaddrinfo('localhost', None, type=socket.SOCK_STREAM)\n"
             "print(' '.join(dict.fromkeys(i[4][0] for i in infos)))")
    return subprocess.run(with_hosts(hosts_text, [sys.executable, "-c", probe]), check=True,
                          stdout=subprocess.PIPE, text=True).stdout.split()


def closed_port():
    """A port nothing listens on, on either loopback address."""
    while True:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        try:
            socket.create_connection(("::1", port), timeout=2).close()
        except OSError:
            return port


def listening(addr, port):
    try:
        socket.create_connection((addr, port), timeout=2).close()
        return True
    except OSError:
        return False


def stop_server():
    if S.wine:
        S.wine.trust_roots(None)
    if S.server_dir and os.path.isdir(S.server_dir):
        subprocess.run([str(PG_THROWAWAY), "stop", S.server_dir], check=False)
    if S.work:
        shutil.rmtree(S.work, ignore_errors=True)


def start_server():
    atexit.register(stop_server)  # also when a signal ends the run
    if S.runner and "wine" in Path(S.runner[0]).name:
        S.wine = WineMachine()
    S.work = tempfile.mkdtemp(prefix="check_db_e2e.")
    # Under /tmp: the server runs as the postgres OS user when we are root.
    S.server_dir = tempfile.mkdtemp(prefix="check_db_e2e_pg.", dir="/tmp")
    out = subprocess.run([str(PG_THROWAWAY), "start", S.server_dir], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    S.port = int(out.split()[-1])
    psql("postgres", "SET password_encryption = 'scram-sha-256';\n"
         f"CREATE ROLE scram_user LOGIN PASSWORD '{PASSWORDS['scram_user']}';\n"
         f"CREATE ROLE odd_user LOGIN PASSWORD '{PASSWORDS['odd_user']}';\n"
         f"CREATE ROLE clear_user LOGIN PASSWORD '{PASSWORDS['clear_user']}';\n"
         "CREATE ROLE v4only LOGIN;\n"
         "SET password_encryption = 'md5';\n"
         f"CREATE ROLE md5_user LOGIN PASSWORD '{PASSWORDS['md5_user']}';\n")
    Path(S.server_dir, "data", "pg_hba.conf").write_text(PG_HBA)
    enable_tls()
    psql("postgres", "ALTER SYSTEM SET ssl = on;\nSELECT pg_reload_conf();\n")
    # The reload is asynchronous: wait until a password is asked of scram_user.
    for _ in range(100):
        probe = subprocess.run(
            [PSQL, "-X", "-w", "-h", "127.0.0.1", "-p", str(S.port), "-U", "scram_user",
             "-d", "postgres", "-c", "SELECT 1"],
            env=clean_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            break
        time.sleep(0.05)
    else:
        raise RuntimeError("pg_hba.conf was not reloaded")


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def enable_tls():
    """A throwaway CA (S.tls_ca) and a server certificate from it for localhost, 127.0.0.1 and
    ::1; plus an unrelated CA (S.other_ca) that must not be trusted for it. Clients without
    TLS are unaffected."""
    tls = Path(S.work, "tls")
    tls.mkdir()
    for name in ("ca", "other_ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                f"/CN=check_db test {name}", "-keyout", str(tls / f"{name}.key"),
                "-out", str(tls / f"{name}.pem"))
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
            "-keyout", str(tls / "server.key"), "-out", str(tls / "server.csr"))
    (tls / "ext.cnf").write_text("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n")
    openssl("x509", "-req", "-in", str(tls / "server.csr"), "-CA", str(tls / "ca.pem"),
            "-CAkey", str(tls / "ca.key"), "-CAcreateserial", "-days", "2",
            "-extfile", str(tls / "ext.cnf"), "-out", str(tls / "server.crt"))
    data = Path(S.server_dir, "data")
    for name in ("server.crt", "server.key"):
        shutil.copy(tls / name, data / name)
        os.chmod(data / name, 0o600)
        if os.geteuid() == 0:
            shutil.chown(data / name, "postgres", "postgres")
    S.tls_ca = str(tls / "ca.pem")
    S.other_ca = str(tls / "other_ca.pem")


# --- the Windows program under Wine ---------------------------------------------------------

class WineMachine:
    """What a run of the Windows program needs besides the Linux run's environment: the
    client's per-user files where the Windows client looks for them, and the roots that
    SSL_CERT_FILE names in Windows' own store of trusted roots."""

    # The file under HOME -> the same file under the Windows user's profile folder.
    USER_FILES = {
        ".pgpass": "AppData/Roaming/postgresql/pgpass.conf",
        ".postgresql/root.crt": "AppData/Roaming/postgresql/root.crt",
        ".pg_service.conf": ".pg_service.conf",
    }
    ROOTS = r"HKEY_CURRENT_USER\Software\Microsoft\SystemCertificates\Root\Certificates"

    def __init__(self):
        prefix = os.environ.get("WINEPREFIX")
        if not prefix:
            raise RuntimeError("run the Windows program in a throwaway WINEPREFIX "
                               "(scripts/wine-throwaway)")
        users = Path(prefix, "drive_c", "users")
        profiles = [p for p in users.iterdir() if (p / "AppData").is_dir()]
        if len(profiles) != 1:
            raise RuntimeError(f"expected one user profile in {users}")
        self.profile = profiles[0]
        self.trusted = set()  # thumbprints this suite put into the store

    def windows_name(self, home_file):
        """The Windows path of a per-user file, as the program shows it."""
        name = self.USER_FILES[home_file].replace("/", "\\")
        return f"C:\\users\\{self.profile.name}\\{name}"

    def before_run(self, home, env):
        for home_file, profile_file in self.USER_FILES.items():
            target = self.profile / profile_file
            target.unlink(missing_ok=True)
            if Path(home, home_file).is_file():
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(Path(home, home_file), target)
        # Only a case's own SSL_CERT_FILE: the system's bundle is in the store already.
        self.trust_roots(env.get("SSL_CERT_FILE"))

    def after_run(self):
        for profile_file in self.USER_FILES.values():
            (self.profile / profile_file).unlink(missing_ok=True)

    def trust_roots(self, pem_file):
        """Makes the certificates of `pem_file` (none for None) the ones this suite added to
        the current user's trusted roots."""
        wanted = {}
        if pem_file and os.path.isfile(pem_file):
            text = Path(pem_file).read_text()
            for block in re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----",
                                    text, re.S):
                der = ssl.PEM_cert_to_DER_cert(block)
                wanted[hashlib.sha1(der).hexdigest().upper()] = der
        if set(wanted) == self.trusted:
            return
        # The registry form of a stored certificate: property 32 (the certificate itself).
        lines = ["REGEDIT4", ""]
        for thumbprint in self.trusted - set(wanted):
            lines += [f"[-{self.ROOTS}\\{thumbprint}]", ""]
        for thumbprint in set(wanted) - self.trusted:
            der = wanted[thumbprint]
            blob = (32).to_bytes(4, "little") + (1).to_bytes(4, "little") + \
                len(der).to_bytes(4, "little") + der
            lines += [f"[{self.ROOTS}\\{thumbprint}]",
                      '"Blob"=hex:' + ",".join(f"{b:02x}" for b in blob), ""]
        reg_file = Path(S.work, "roots.reg")
        reg_file.write_text("\r\n".join(lines) + "\r\n")
        subprocess.run([S.runner[0], "regedit", "/S", str(reg_file)], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.trusted = set(wanted)


def user_file_shown(home, home_file):
    """How the program names one of the client's per-user files kept under `home`, such as
    ".pg_service.conf"."""
    return S.wine.windows_name(home_file) if S.wine else f"{home}/{home_file}"


# --- running the tool -----------------------------------------------------------------------

def local_now(tz):
    return datetime.datetime.now(ZoneInfo(tz)).replace(tzinfo=None, microsecond=0)


class E2E(unittest.TestCase):
    maxDiff = None

    def run_tool(self, url_value, tz="UTC", env=None, args=(), home=None, hosts=None,
                 stdout="pipe"):
        """Runs the binary; url_value None leaves CHECK_DB_URL unset.

        hosts: text for /etc/hosts, seen by the binary alone (root only).
        stdout: "pipe", "closed", "broken-pipe" or "full".
        """
        run_env = clean_env()
        run_env["TZ"] = tz
        # No real ~/.pgpass or ~/.postgresql/root.crt may be read.
        run_env["HOME"] = home or tempfile.mkdtemp(dir=S.work)
        if url_value is not None:
            run_env["CHECK_DB_URL"] = url_value
        run_env.update(env or {})

        cmd = S.runner + [S.binary, *args]
        if stdout == "closed":
            cmd = ["sh", "-c", 'exec "$@" >&-', "sh"] + cmd
        if hosts is not None:
            cmd = with_hosts(hosts, cmd)

        out_target, to_close = subprocess.PIPE, None
        if stdout == "broken-pipe":
            read_end, out_target = os.pipe()
            os.close(read_end)
            to_close = out_target
        elif stdout == "full":
            to_close = out_target = os.open("/dev/full", os.O_WRONLY)
        if S.wine:
            S.wine.before_run(run_env["HOME"], env or {})
        self.started = local_now(tz)
        try:
            proc = subprocess.run(cmd, env=run_env, stdin=subprocess.DEVNULL, stdout=out_target,
                                  stderr=subprocess.PIPE, timeout=60)
        finally:
            if to_close is not None:
                os.close(to_close)
            if S.wine:
                S.wine.after_run()
        self.ended = local_now(tz)
        decode = lambda b: (b or b"").decode("utf-8", "backslashreplace")
        return Outcome(decode(proc.stdout), decode(proc.stderr), proc.returncode)

    def assertReport(self, outcome, stdout):
        self.assertEqual(outcome, Outcome(stdout, "", 0))

    def assertFatal(self, outcome, message, stdout=""):
        """One log entry: local date and time of the run, a blank, then `message` exactly
        (or matching it as a whole, when it is a compiled pattern)."""
        self.assertEqual((outcome.stdout, outcome.code), (stdout, 1), outcome.stderr)
        entry = re.fullmatch(r"(\d{4})/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d) (.*)", outcome.stderr,
                             re.S)
        self.assertIsNotNone(entry, f"not a log entry: {outcome.stderr!r}")
        stamp = datetime.datetime(*map(int, entry.groups()[:6]))
        self.assertTrue(self.started <= stamp <= self.ended,
                        f"entry time {stamp} outside the run {self.started}..{self.ended}")
        if isinstance(message, re.Pattern):
            self.assertTrue(message.fullmatch(entry.group(7)),
                            f"{entry.group(7)!r} does not match {message.pattern!r}")
        else:
            self.assertEqual(entry.group(7), message)
