"""Opening against the real server: what the environment sends at start-up, TLS with the
system's roots, the server-kind check, protocol versions and the per-attempt time-out."""
import re
import socket
import threading

from harness import *  # noqa: F401,F403  (the suite's shared vocabulary)


class SilentListener:
    """Accepts connections and never answers: a server that hangs after the TCP handshake."""

    def __init__(self, addrs=("127.0.0.1",)):
        self.sockets = []
        port = 0
        for addr in addrs:
            family = socket.AF_INET6 if ":" in addr else socket.AF_INET
            s = socket.socket(family)
            s.bind((addr, port))
            s.listen(8)
            port = s.getsockname()[1]
            self.sockets.append(s)
        self.port = port
        self.held = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._accept, daemon=True)

    def _accept(self):
        for s in self.sockets:
            s.settimeout(0.1)
        while not self.stop.is_set():
            for s in self.sockets:
                try:
                    self.held.append(s.accept()[0])
                except OSError:
                    pass

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        for s in self.sockets + self.held:
            s.close()


TWO_LOCALHOSTS = "::1 localhost\n127.0.0.1 localhost\n"


class Opening(E2E):
    @classmethod
    def setUpClass(cls):
        cls.db, cls.ok = make_healthy_db("o_opening")

    def test_environment_reaches_the_server(self):
        # The session's status shows what the server was told at start-up.
        db = make_db("o_startup_params", ANSWERS +
                     "CREATE VIEW test_sessions AS SELECT id, NULL::uuid AS candidate_id,"
                     " current_setting('application_name') || '|' || current_setting('search_path')"
                     " || '|' || current_setting('TimeZone') AS status"
                     f" FROM (VALUES ('{SID}'::uuid)) AS v(id);\n"
                     f"INSERT INTO candidate_answers VALUES ('{ZERO}', '{Q(1)}', '2026-03-01 10:00:00+00');\n")
        listed = [(ZERO, Q(1), "2026-03-01 10:00:00 +0000 UTC")]
        cases = [
            ("nothing set", {}, '|"$user", public|Asia/Tokyo'),
            # The server's zone changes; the report's times stay in the machine's zone.
            ("PGAPPNAME PGOPTIONS PGTZ",
             {"PGAPPNAME": "checker", "PGOPTIONS": "-c search_path=elsewhere,public",
              "PGTZ": "America/New_York"},
             "checker|elsewhere,public|America/New_York"),
            ("in the URL", {"PGAPPNAME": "ignored"}, "from-url|\"$user\", public|Asia/Tokyo"),
        ]
        for name, env, status in cases:
            with self.subTest(name):
                setting = url(db) + ("&application_name=from-url" if name == "in the URL" else "")
                self.assertReport(self.run_tool(setting, env=env),
                                  report(found(ZERO, status), 1, listed))

    def test_tls_with_system_roots(self):
        trust = lambda ca: {"PGSSLROOTCERT": "system", "SSL_CERT_FILE": ca,
                            "SSL_CERT_DIR": "/nonexistent"}
        # TLS really ran: the server saw an encrypted session.
        db = make_db("o_tls", ANSWERS +
                     "CREATE VIEW test_sessions AS SELECT v.id, NULL::uuid AS candidate_id,"
                     " s.ssl::text || ' ' || s.version AS status"
                     f" FROM (VALUES ('{SID}'::uuid)) AS v(id), pg_stat_ssl s WHERE s.pid = pg_backend_pid();\n")
        outcome = self.run_tool(url(db), env=trust(S.tls_ca))
        self.assertEqual((outcome.stderr, outcome.code), ("", 0))
        self.assertRegex(outcome.stdout, rf"^Session found: {{ID:{SID} CandidateID:{ZERO} Status:true TLSv1\.[23]}}\n")

        for host in ("localhost", "127.0.0.1"):
            with self.subTest(host):
                setting = f"postgres://postgres@{host}:{S.port}/{self.db}?sslmode=disable"
                self.assertReport(self.run_tool(setting, env=trust(S.tls_ca)), self.ok)
        with self.subTest("untrusted CA"):
            dialled = dial(localhost_addresses()[0], S.port)
            self.assertFatal(
                self.run_tool(url(self.db), env=trust(S.other_ca)),
                re.compile(re.escape(f"failed to connect to `user=postgres database={self.db}`: "
                                     f"{dialled} (localhost): failed to write startup message: "
                                     "write failed: ") + r"[^\n]*certificate[^\n]*\n"))

    def test_server_kind(self):
        dialled = dial(localhost_addresses()[0], S.port)
        for attrs, refusal in [("any", None), ("read-write", None), ("primary", None),
                               ("prefer-standby", None),  # no standby: any server will do
                               ("read-only", "connection is not read only"),
                               ("standby", "server is not in standby mode")]:
            with self.subTest(attrs):
                outcome = self.run_tool(url(self.db), env={"PGTARGETSESSIONATTRS": attrs})
                if refusal is None:
                    self.assertReport(outcome, self.ok)
                else:
                    self.assertFatal(outcome, f"failed to connect to `user=postgres database={self.db}`: "
                                              f"{dialled} (localhost): ValidateConnect failed: {refusal}\n")

    def test_protocol_3_2_falls_back_to_3_0(self):
        # PostgreSQL 15 answers a request for 3.2 with NegotiateProtocolVersion for 3.0.
        for value in ("3.2", "latest"):
            with self.subTest(value):
                self.assertReport(self.run_tool(url(self.db), env={"PGMAXPROTOCOLVERSION": value}),
                                  self.ok)

    def test_connect_timeout_per_attempt(self):
        with SilentListener() as silent:
            outcome = self.run_tool(url("db_quillmarrow", port=silent.port),
                                    env={"PGCONNECT_TIMEOUT": "1"},
                                    hosts="127.0.0.1 localhost\n" if CAN_UNSHARE else None)
        addrs = ["127.0.0.1"] if CAN_UNSHARE else localhost_addresses()
        self.assertFatal(outcome, connect_failure(
            "postgres", "db_quillmarrow", silent.port, addrs,
            "failed to receive message: timeout: context deadline exceeded"))

    @unittest.skipUnless(CAN_UNSHARE, "needs root and unshare")
    def test_connect_timeout_is_fresh_for_each_address(self):
        with SilentListener(("::1", "127.0.0.1")) as silent:
            started = time.monotonic()
            outcome = self.run_tool(url("db_quillmarrow", port=silent.port),
                                    env={"PGCONNECT_TIMEOUT": "1"},
                                    hosts=TWO_LOCALHOSTS)
            took = time.monotonic() - started
        self.assertFatal(outcome, connect_failure(
            "postgres", "db_quillmarrow", silent.port, resolver_order(TWO_LOCALHOSTS),
            "failed to receive message: timeout: context deadline exceeded"))
        self.assertGreaterEqual(took, 2.0)  # one second each, not one in all
