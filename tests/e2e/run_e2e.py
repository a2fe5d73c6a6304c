#!/usr/bin/env python3
"""End-to-end tests: the built check_db against a throwaway PostgreSQL server.

    run_e2e.py --binary build/check_db [--runner "CMD ARGS"] [unittest options]

The suite starts one server through scripts/pg-throwaway, gives every case its own database,
runs the binary with a controlled environment and compares its whole standard output, its
whole standard error (the log entry's date and time checked against the clock) and its exit
status. --runner is a command put in front of the binary, such as an emulator.
"""
import argparse
import atexit
import collections
import datetime
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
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

BINARY = None
RUNNER = []
WORK = None
SERVER_DIR = None
PORT = None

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
        [PSQL, "-X", "-q", "-w", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", str(PORT),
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
    return f"postgres://{auth}@localhost:{port or PORT}/{db}?sslmode=disable"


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
    if SERVER_DIR and os.path.isdir(SERVER_DIR):
        subprocess.run([str(PG_THROWAWAY), "stop", SERVER_DIR], check=False)
    if WORK:
        shutil.rmtree(WORK, ignore_errors=True)


def setUpModule():
    global WORK, SERVER_DIR, PORT
    atexit.register(stop_server)  # also when a signal ends the run
    WORK = tempfile.mkdtemp(prefix="check_db_e2e.")
    # Under /tmp: the server runs as the postgres OS user when we are root.
    SERVER_DIR = tempfile.mkdtemp(prefix="check_db_e2e_pg.", dir="/tmp")
    out = subprocess.run([str(PG_THROWAWAY), "start", SERVER_DIR], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    PORT = int(out.split()[-1])
    psql("postgres", "SET password_encryption = 'scram-sha-256';\n"
         f"CREATE ROLE scram_user LOGIN PASSWORD '{PASSWORDS['scram_user']}';\n"
         f"CREATE ROLE odd_user LOGIN PASSWORD '{PASSWORDS['odd_user']}';\n"
         f"CREATE ROLE clear_user LOGIN PASSWORD '{PASSWORDS['clear_user']}';\n"
         "CREATE ROLE v4only LOGIN;\n"
         "SET password_encryption = 'md5';\n"
         f"CREATE ROLE md5_user LOGIN PASSWORD '{PASSWORDS['md5_user']}';\n")
    Path(SERVER_DIR, "data", "pg_hba.conf").write_text(PG_HBA)
    psql("postgres", "SELECT pg_reload_conf();\n")
    # The reload is asynchronous: wait until a password is asked of scram_user.
    for _ in range(100):
        probe = subprocess.run(
            [PSQL, "-X", "-w", "-h", "127.0.0.1", "-p", str(PORT), "-U", "scram_user",
             "-d", "postgres", "-c", "SELECT 1"],
            env=clean_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            break
        time.sleep(0.05)
    else:
        raise RuntimeError("pg_hba.conf was not reloaded")


def tearDownModule():
    stop_server()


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
        run_env["HOME"] = home or tempfile.mkdtemp(dir=WORK)
        if url_value is not None:
            run_env["CHECK_DB_URL"] = url_value
        run_env.update(env or {})

        cmd = RUNNER + [BINARY, *args]
        if stdout == "closed":
            cmd = ["sh", "-c", 'exec "$@" >&-', "sh"] + cmd
        if hosts is not None:
            hosts_file = Path(tempfile.mkdtemp(dir=WORK), "hosts")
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


# --- the report -----------------------------------------------------------------------------

class Report(E2E):
    def test_report_cases(self):
        t = lambda minute: f"2026-03-01 10:{minute:02d}:00+00"
        shown = lambda minute: f"2026-03-01 10:{minute:02d}:00 +0000 UTC"
        cases = [
            # name, fixture after the schema, expected stdout
            ("found",
             SESSIONS + ANSWERS +
             # Stored in capitals; always printed lowercase.
             f"INSERT INTO test_sessions VALUES ('{SID.upper()}', '{CAND.upper()}', 'in_progress'),"
             f" ('{S2}', NULL, 'other');\n"
             # Eight answers in no particular order: the five newest are listed, newest first;
             # NULL ids show as the zero UUID and never take the previous row's value.
             "INSERT INTO candidate_answers VALUES "
             f"('{ZERO}', '{Q(7)}', '{t(6)}'), ('{SID}', '{Q(1)}', '{t(0)}'),"
             f" ('{S2}', NULL, '{t(5)}'), ('{ZERO}', '{Q(2)}', '{t(1)}'),"
             f" ('{SID}', '{Q(8)}', '{t(7)}'), (NULL, '{Q(5)}', '{t(4)}'),"
             f" ('{ZERO}', '{Q(3)}', '{t(2)}'), ('{SID}', '{Q(4)}', '{t(3)}');\n",
             report(found(CAND, "in_progress"), 3,
                    [(SID, Q(8), shown(7)), (ZERO, Q(7), shown(6)), (S2, ZERO, shown(5)),
                     (ZERO, Q(5), shown(4)), (SID, Q(4), shown(3))])),
            ("empty_tables", SESSIONS + ANSWERS,
             report(not_found("no rows in result set"), 0)),
            ("not_found_answers_under_the_session_only",
             SESSIONS + ANSWERS + f"INSERT INTO test_sessions VALUES ('{S2}', '{CAND}', 'x');\n"
             f"INSERT INTO candidate_answers VALUES ('{SID}', '{Q(1)}', '{t(0)}');\n",
             report(not_found("no rows in result set"), 0, [(SID, Q(1), shown(0))])),
            ("several_rows_first_wins",
             "CREATE TABLE test_sessions (id uuid, candidate_id uuid, status text);\n" + ANSWERS +
             f"INSERT INTO test_sessions VALUES ('{SID}', '{CAND}', 'first'),"
             f" ('{SID}', '{S2}', 'second');\n",
             report(found(CAND, "first"), 0)),
            ("null_candidate_empty_status",
             SESSIONS + ANSWERS + f"INSERT INTO test_sessions VALUES ('{SID}', NULL, '');\n",
             report(found(ZERO, ""), 0)),
            ("status_with_line_end_and_percent",
             SESSIONS + ANSWERS +
             f"INSERT INTO test_sessions VALUES ('{SID}', '{CAND}', E'one\\ntwo %d %s %v');\n",
             report(found(CAND, "one\ntwo %d %s %v"), 0)),
            ("null_status",
             SESSIONS + ANSWERS + f"INSERT INTO test_sessions VALUES ('{SID}', '{CAND}', NULL);\n",
             report(not_found("can't scan into dest[2] (col: status): "
                              "cannot scan NULL into string"), 0)),
            ("test_sessions_missing",
             ANSWERS + f"INSERT INTO candidate_answers VALUES ('{ZERO}', '{Q(1)}', '{t(0)}');\n",
             report(not_found('ERROR: relation "test_sessions" does not exist (SQLSTATE 42P01)'),
                    1, [(ZERO, Q(1), shown(0))])),
            ("created_at_missing",
             SESSIONS + "CREATE TABLE candidate_answers (session_id uuid, question_id uuid);\n"
             f"INSERT INTO candidate_answers VALUES ('{ZERO}', '{Q(1)}'), ('{ZERO}', '{Q(2)}');\n",
             report(not_found("no rows in result set"), 2)),
            # NULL sorts first in a descending order and cannot be read: one line, zero time.
            ("null_created_at",
             SESSIONS + ANSWERS + "INSERT INTO candidate_answers VALUES "
             f"('{ZERO}', '{Q(2)}', '{t(1)}'), ('{S2}', '{Q(1)}', NULL), ('{ZERO}', '{Q(3)}', '{t(2)}');\n",
             report(not_found("no rows in result set"), 2, [(S2, Q(1), ZERO_TIME)])),
            ("infinity_created_at",
             SESSIONS + ANSWERS + "INSERT INTO candidate_answers VALUES "
             f"('{ZERO}', '{Q(2)}', '{t(1)}'), ('{S2}', '{Q(1)}', 'infinity');\n",
             report(not_found("no rows in result set"), 1, [(S2, Q(1), ZERO_TIME)])),
            # -infinity sorts last: normal lines, then its line with the zero time ends the list.
            ("minus_infinity_created_at",
             SESSIONS + ANSWERS + "INSERT INTO candidate_answers VALUES "
             f"('{S2}', '{Q(4)}', '-infinity'), ('{ZERO}', '{Q(1)}', '{t(3)}'),"
             f" ('{S2}', '{Q(2)}', '{t(2)}'), ('{S2}', '{Q(4)}', '-infinity'),"
             f" ('{SID}', '{Q(3)}', '{t(1)}');\n",
             report(not_found("no rows in result set"), 1,
                    [(ZERO, Q(1), shown(3)), (S2, Q(2), shown(2)), (SID, Q(3), shown(1)),
                     (S2, Q(4), ZERO_TIME)])),
        ]
        for name, fixture, expected in cases:
            with self.subTest(name):
                db = make_db(f"r_{name}", fixture)
                self.assertReport(self.run_tool(url(db)), expected)

    def test_times_in_the_local_zone(self):
        cases = [
            # name, TZ, created_at type, (stored, shown) newest first
            ("los_angeles", "America/Los_Angeles", "timestamptz",
             [("2026-07-15 19:00:00+00", "2026-07-15 12:00:00 -0700 PDT"),
              ("2026-01-15 20:00:00+00", "2026-01-15 12:00:00 -0800 PST")]),
            ("kolkata", "Asia/Kolkata", "timestamptz",
             [("2026-07-15 06:30:00+00", "2026-07-15 12:00:00 +0530 IST"),
              ("2026-01-15 06:30:00.5+00", "2026-01-15 12:00:00.5 +0530 IST")]),
            ("st_johns", "America/St_Johns", "timestamptz",
             [("2026-01-15 15:30:00+00", "2026-01-15 12:00:00 -0330 NST")]),
            # The zone database names Dubai's zone without letters.
            ("dubai", "Asia/Dubai", "timestamptz",
             [("2026-07-15 08:00:00+00", "2026-07-15 12:00:00 +0400 +04")]),
            ("utc_fractions_and_years", "UTC", "timestamptz",
             [("10000-03-01 12:00:00+00", "10000-03-01 12:00:00 +0000 UTC"),
              ("2026-07-15 12:00:00.25+00", "2026-07-15 12:00:00.25 +0000 UTC"),
              ("2026-07-15 12:00:00.000001+00", "2026-07-15 12:00:00.000001 +0000 UTC"),
              ("2026-07-15 12:00:00+00", "2026-07-15 12:00:00 +0000 UTC"),
              ("0999-03-01 12:00:00.1+00", "0999-03-01 12:00:00.1 +0000 UTC")]),
            ("utc_years_bc", "UTC", "timestamptz",
             [("0001-03-01 12:00:00+00 BC", "0000-03-01 12:00:00 +0000 UTC"),
              ("0002-03-01 12:00:00+00 BC", "-0001-03-01 12:00:00 +0000 UTC")]),
            # Without time zone: the stored wall clock, in UTC, whatever the machine's zone.
            ("without_time_zone", "Asia/Kolkata", "timestamp",
             [("2026-07-15 12:00:00.1", "2026-07-15 12:00:00.1 +0000 UTC"),
              ("2026-01-15 12:00:00", "2026-01-15 12:00:00 +0000 UTC")]),
        ]
        for name, tz, column_type, times in cases:
            with self.subTest(name):
                values = ", ".join(f"('{S2}', '{Q(i)}', '{stored}')"
                                   for i, (stored, _) in reversed(list(enumerate(times))))
                db = make_db(f"t_{name}", SESSIONS +
                             "CREATE TABLE candidate_answers (session_id uuid, question_id uuid,"
                             f" created_at {column_type});\n"
                             f"INSERT INTO candidate_answers VALUES {values};\n")
                expected = report(not_found("no rows in result set"), 0,
                                  [(S2, Q(i), shown) for i, (_, shown) in enumerate(times)])
                self.assertReport(self.run_tool(url(db), tz=tz), expected)


# --- fatal endings and the connection -------------------------------------------------------

class Fatal(E2E):
    def test_candidate_answers_missing(self):
        db = make_db("f_answers_missing",
                     SESSIONS + f"INSERT INTO test_sessions VALUES ('{SID}', '{CAND}', 'open');\n")
        # The session line stays; the entry is stamped with the machine's local time.
        self.assertFatal(self.run_tool(url(db), tz="Asia/Kolkata"),
                         'ERROR: relation "candidate_answers" does not exist (SQLSTATE 42P01)\n',
                         stdout=found(CAND, "open"))

    def test_nothing_listening(self):
        port = closed_port()
        if CAN_UNSHARE:
            hosts, addrs = "127.0.0.1 localhost\n", ["127.0.0.1"]
        else:
            hosts, addrs = None, localhost_addresses()
        outcome = self.run_tool(url("db_quillmarrow", port=port), tz="America/Los_Angeles",
                                hosts=hosts)
        expected = connect_failure("postgres", "db_quillmarrow", port, addrs, "dial error: @")
        self.assertFatal(outcome, re.compile(re.escape(expected).replace("@", r"[^\n]*refused[^\n]*")))

    def test_default_setting(self):
        # Unset or empty: postgres@localhost:5432/db_quillmarrow, where nothing may listen here.
        if any(listening(a, 5432) for a in localhost_addresses()):
            self.skipTest("a server listens on port 5432")
        expected = connect_failure("postgres", "db_quillmarrow", 5432, localhost_addresses(),
                                   "dial error: @")
        pattern = re.compile(re.escape(expected).replace("@", r"[^\n]*refused[^\n]*"))
        for value in (None, ""):
            with self.subTest(repr(value)):
                self.assertFatal(self.run_tool(value), pattern)

    def test_settings_error_hides_the_password(self):
        cases = [
            # Parses as a URL: rewritten with "xxxxx" for the password.
            ("postgres://u:secret@localhost:0/db",
             "cannot parse `postgres://u:xxxxx@localhost:0/db`: invalid port (outside range)\n"),
            # Does not parse as a URL: every ":...@" stretch masked.
            ("postgres://u:secret@localhost:notaport/db",
             re.compile(r"cannot parse `postgres://u:xxxxxx@localhost:notaport/db`: "
                        r"failed to parse as URL \([^\n]+\)\n")),
        ]
        for setting, message in cases:
            with self.subTest(setting):
                outcome = self.run_tool(setting)
                self.assertNotIn("secret", outcome.stderr)
                self.assertFatal(outcome, message)

    def test_log_in(self):
        db = make_db("login", SESSIONS + ANSWERS +
                     f"INSERT INTO test_sessions VALUES ('{SID}', '{CAND}', 'open');\n")
        ok = report(found(CAND, "open"), 0)
        first = localhost_addresses()[:1]
        home = tempfile.mkdtemp(dir=WORK)
        Path(home, ".pgpass").write_text(
            f"localhost:{PORT}:other_db:scram_user:wrong\n"
            f"localhost:{PORT}:{db}:scram_user:{PASSWORDS['scram_user']}\n")
        os.chmod(Path(home, ".pgpass"), 0o600)
        passfile = Path(WORK, "passfile")
        passfile.write_text(f"*:*:*:scram_user:{PASSWORDS['scram_user']}\n")
        os.chmod(passfile, 0o600)

        def refused(user, stage):
            return connect_failure(
                user, db, PORT, first,
                f'{stage}: FATAL: password authentication failed for user "{user}" (SQLSTATE 28P01)')

        pw = PASSWORDS
        cases = [
            # name, user, password in the URL, environment, HOME, expected message or None
            ("clear_text", "clear_user", pw["clear_user"], {}, None, None),
            ("md5", "md5_user", pw["md5_user"], {}, None, None),
            ("scram", "scram_user", pw["scram_user"], {}, None, None),
            ("percent_encoded_password", "odd_user", pw["odd_user"], {}, None, None),
            ("clear_text_wrong", "clear_user", "wrong", {}, None, refused("clear_user", "server error")),
            ("md5_wrong", "md5_user", "wrong", {}, None, refused("md5_user", "server error")),
            ("scram_wrong", "scram_user", "wrong", {}, None, refused("scram_user", "failed SASL auth")),
            ("no_password_anywhere", "scram_user", None, {}, None,
             refused("scram_user", "failed SASL auth")),
            ("PGPASSWORD", "scram_user", None, {"PGPASSWORD": pw["scram_user"]}, None, None),
            ("url_password_before_PGPASSWORD", "scram_user", pw["scram_user"],
             {"PGPASSWORD": "wrong"}, None, None),
            ("home_pgpass", "scram_user", None, {}, home, None),
            ("PGPASSFILE", "scram_user", None, {"PGPASSFILE": str(passfile)}, None, None),
            ("PGPASSWORD_before_pgpass", "scram_user", None, {"PGPASSWORD": "wrong"}, home,
             refused("scram_user", "failed SASL auth")),
            ("PG_variables_the_url_overrides", "scram_user", pw["scram_user"],
             {"PGHOST": "nowhere.invalid", "PGPORT": "1", "PGUSER": "nobody",
              "PGDATABASE": "nothing", "PGPASSWORD": "wrong", "PGSSLMODE": "require"}, None, None),
        ]
        for name, user, password, env, case_home, message in cases:
            with self.subTest(name):
                outcome = self.run_tool(url(db, user, password), env=env, home=case_home)
                if message is None:
                    self.assertReport(outcome, ok)
                else:
                    self.assertFatal(outcome, message)

    def test_database_missing(self):
        self.assertFatal(
            self.run_tool(url("no_such_db")),
            connect_failure("postgres", "no_such_db", PORT, localhost_addresses()[:1],
                            'server error: FATAL: database "no_such_db" does not exist (SQLSTATE 3D000)'))


# --- the process ----------------------------------------------------------------------------

class Process(E2E):
    @classmethod
    def setUpClass(cls):
        cls.db = make_db("p_report", SESSIONS + ANSWERS +
                         f"INSERT INTO test_sessions VALUES ('{SID}', '{CAND}', 'open');\n"
                         f"INSERT INTO candidate_answers VALUES ('{ZERO}', '{Q(1)}', '2026-03-01 10:00:00+00');\n")
        cls.expected = report(found(CAND, "open"), 1, [(ZERO, Q(1), "2026-03-01 10:00:00 +0000 UTC")])

    def test_arguments_are_ignored(self):
        self.assertReport(self.run_tool(url(self.db), args=["--help", "-v", "other"]), self.expected)

    def test_unwritable_stdout(self):
        # A closed descriptor 1 must not be taken over by the connection's socket.
        for mode in ("closed", "broken-pipe", "full"):
            with self.subTest(mode):
                self.assertEqual(self.run_tool(url(self.db), stdout=mode), Outcome("", "", 0))
        db = make_db("p_fatal", SESSIONS)
        with self.subTest("closed, fatal"):
            self.assertFatal(self.run_tool(url(db), stdout="closed"),
                             'ERROR: relation "candidate_answers" does not exist (SQLSTATE 42P01)\n')


# --- a name with two addresses (root only: /etc/hosts is replaced in a mount namespace) -------

TWO_ADDRESSES = "::1 localhost\n127.0.0.1 localhost\n"


@unittest.skipUnless(CAN_UNSHARE, "needs root and unshare")
class TwoAddresses(E2E):
    @classmethod
    def setUpClass(cls):
        hosts = Path(WORK, "two-addresses-hosts")
        hosts.write_text(TWO_ADDRESSES)
        # The resolver's order, as the binary will see it.
        cls.addrs = subprocess.run(
            ["unshare", "--mount", "--fork", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"',
             str(hosts), sys.executable, "-c",
             "import socket\n"
             "infos = socket.getaddrinfo('localhost', None, type=socket.SOCK_STREAM)\n"
             "print(' '.join(dict.fromkeys(i[4][0] for i in infos)))"],
            check=True, stdout=subprocess.PIPE, text=True).stdout.split()
        cls.db = make_db("two_addresses", SESSIONS + ANSWERS +
                         f"INSERT INTO test_sessions VALUES ('{SID}', '{CAND}', 'open');\n")

    def test_nothing_listening_lists_every_address(self):
        self.assertEqual(sorted(self.addrs), ["127.0.0.1", "::1"])
        port = closed_port()
        outcome = self.run_tool(url("db_quillmarrow", port=port), hosts=TWO_ADDRESSES)
        expected = connect_failure("postgres", "db_quillmarrow", port, self.addrs, "dial error: @")
        self.assertFatal(outcome, re.compile(re.escape(expected).replace("@", r"[^\n]*refused[^\n]*")))

    def test_first_address_refused_second_used(self):
        if self.addrs[0] != "::1" or not listening("::1", PORT):
            self.skipTest("needs ::1 first and the server listening on it")
        self.assertReport(self.run_tool(url(self.db, "v4only"), hosts=TWO_ADDRESSES),
                          report(found(CAND, "open"), 0))

    def test_wrong_password_stops_trying(self):
        if not listening(self.addrs[0], PORT):
            self.skipTest(f"the server does not listen on {self.addrs[0]}")
        outcome = self.run_tool(url(self.db, "scram_user", "wrong"), hosts=TWO_ADDRESSES)
        self.assertFatal(outcome, connect_failure(
            "scram_user", self.db, PORT, self.addrs[:1],
            'failed SASL auth: FATAL: password authentication failed for user "scram_user" '
            "(SQLSTATE 28P01)"))


def main():
    global BINARY, RUNNER
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True, help="the check_db program to test")
    parser.add_argument("--runner", default="", help="a command to run the binary under")
    args, rest = parser.parse_known_args()
    BINARY = str(Path(args.binary).resolve())
    RUNNER = shlex.split(args.runner)
    # A terminated run still stops the server (through atexit).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
