"""Shared pieces of the end-to-end suite: the throwaway server, fixtures, expected texts and
the runner that compares a run's whole output."""
import atexit
import collections
import datetime
import os
import re
import shutil
import socket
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
S = types.SimpleNamespace(binary=None, runner=[], work=None, server_dir=None, port=None)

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


def url(db, user="postgres", password=None, port=None):
    auth = user if password is None else f"{user}:{urllib.parse.quote(password, safe='')}"
    return f"postgres://{auth}@localhost:{port or S.port}/{db}?sslmode=disable"


def localhost_addresses():
    infos = socket.getaddrinfo("localhost", None, type=socket.SOCK_STREAM)
    return list(dict.fromkeys(info[4][0] for info in infos))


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
    if S.server_dir and os.path.isdir(S.server_dir):
        subprocess.run([str(PG_THROWAWAY), "stop", S.server_dir], check=False)
    if S.work:
        shutil.rmtree(S.work, ignore_errors=True)


def start_server():
    atexit.register(stop_server)  # also when a signal ends the run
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
    psql("postgres", "SELECT pg_reload_conf();\n")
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
            hosts_file = Path(tempfile.mkdtemp(dir=S.work), "hosts")
            hosts_file.write_text(hosts)
            cmd = ["unshare", "--mount", "--fork", "sh", "-c",
                   'mount --bind "$0" /etc/hosts && exec "$@"', str(hosts_file)] + cmd

        out_target, to_close = subprocess.PIPE, None
        if stdout == "broken-pipe":
            read_end, out_target = os.pipe()
            os.close(read_end)
            to_close = out_target
        elif stdout == "full":
            to_close = out_target = os.open("/dev/full", os.O_WRONLY)
        self.started = local_now(tz)
        try:
            proc = subprocess.run(cmd, env=run_env, stdin=subprocess.DEVNULL, stdout=out_target,
                                  stderr=subprocess.PIPE, timeout=60)
        finally:
            if to_close is not None:
                os.close(to_close)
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
