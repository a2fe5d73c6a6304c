"""Opening the connection: log-in, settings, addresses and the fatal endings."""
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from harness import *  # noqa: F401,F403  (the suite's shared vocabulary)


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
        home = tempfile.mkdtemp(dir=S.work)
        Path(home, ".pgpass").write_text(
            f"localhost:{S.port}:other_db:scram_user:wrong\n"
            f"localhost:{S.port}:{db}:scram_user:{PASSWORDS['scram_user']}\n")
        os.chmod(Path(home, ".pgpass"), 0o600)
        passfile = Path(S.work, "passfile")
        passfile.write_text(f"*:*:*:scram_user:{PASSWORDS['scram_user']}\n")
        os.chmod(passfile, 0o600)

        def refused(user, stage):
            return connect_failure(
                user, db, S.port, first,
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
            connect_failure("postgres", "no_such_db", S.port, localhost_addresses()[:1],
                            'server error: FATAL: database "no_such_db" does not exist (SQLSTATE 3D000)'))




# --- a name with two addresses (root only: /etc/hosts is replaced in a mount namespace) -------

TWO_ADDRESSES = "::1 localhost\n127.0.0.1 localhost\n"


@unittest.skipUnless(CAN_UNSHARE, "needs root and unshare")
class TwoAddresses(E2E):
    @classmethod
    def setUpClass(cls):
        cls.addrs = resolver_order(TWO_ADDRESSES)
        cls.db = make_db("two_addresses", SESSIONS + ANSWERS +
                         f"INSERT INTO test_sessions VALUES ('{SID}', '{CAND}', 'open');\n")

    def test_nothing_listening_lists_every_address(self):
        self.assertEqual(sorted(self.addrs), ["127.0.0.1", "::1"])
        port = closed_port()
        outcome = self.run_tool(url("db_quillmarrow", port=port), hosts=TWO_ADDRESSES)
        expected = connect_failure("postgres", "db_quillmarrow", port, self.addrs, "dial error: @")
        self.assertFatal(outcome, re.compile(re.escape(expected).replace("@", r"[^\n]*refused[^\n]*")))

    def test_first_address_refused_second_used(self):
        if self.addrs[0] != "::1" or not listening("::1", S.port):
            self.skipTest("needs ::1 first and the server listening on it")
        self.assertReport(self.run_tool(url(self.db, "v4only"), hosts=TWO_ADDRESSES),
                          report(found(CAND, "open"), 0))

    def test_wrong_password_stops_trying(self):
        if not listening(self.addrs[0], S.port):
            self.skipTest(f"the server does not listen on {self.addrs[0]}")
        outcome = self.run_tool(url(self.db, "scram_user", "wrong"), hosts=TWO_ADDRESSES)
        self.assertFatal(outcome, connect_failure(
            "scram_user", self.db, S.port, self.addrs[:1],
            'failed SASL auth: FATAL: password authentication failed for user "scram_user" '
            "(SQLSTATE 28P01)"))
