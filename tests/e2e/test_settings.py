"""Connection settings beyond the URL: the service file, the environment and the root
certificate, as the running tool sees them."""
import re
import tempfile
from pathlib import Path

from harness import *  # noqa: F401,F403  (the suite's shared vocabulary)

SERVICE = "checks"


def url_without_database(user, port=None):
    """A URL that leaves the password and the database open."""
    return f"postgres://{user}@localhost:{port or S.port}?sslmode=disable"


def shown(db, port=None):
    """How a settings error shows url(db, "postgres", <password>)."""
    return f"postgres://postgres:xxxxx@localhost:{port or S.port}/{db}?sslmode=disable"


def fresh_home():
    return tempfile.mkdtemp(dir=S.work)


class Settings(E2E):
    @classmethod
    def setUpClass(cls):
        # The session's status is the application name the server got at start-up.
        cls.db = make_db(
            "settings_app_name",
            f"CREATE VIEW test_sessions AS SELECT '{SID}'::uuid AS id, '{CAND}'::uuid AS "
            "candidate_id, current_setting('application_name') AS status;\n" + ANSWERS)

    def test_service_fills_what_the_url_leaves_open(self):
        home = fresh_home()
        # host and port are the URL's; the password, database and application name the
        # service's.
        Path(home, ".pg_service.conf").write_text(
            "# services of the checks\n"
            "[other]\npassword=wrong\n\n"
            f"[{SERVICE}]\n"
            "host = nowhere.invalid\nport = 1\n"
            f"dbname = {self.db}\n"
            f"password = {PASSWORDS['scram_user']}\n"
            "application_name = from-service\n")
        elsewhere = Path(S.work, "settings-services.conf")
        elsewhere.write_text(f"[{SERVICE}]\ndbname={self.db}\npassword={PASSWORDS['scram_user']}\n")
        open_url = url_without_database("scram_user")
        cases = [
            ("service", open_url, {"PGSERVICE": SERVICE}, home, "from-service"),
            ("service over PGAPPNAME and PGPASSWORD", open_url,
             {"PGSERVICE": SERVICE, "PGAPPNAME": "from-env", "PGPASSWORD": "wrong"}, home,
             "from-service"),
            ("URL over service",
             f"postgres://scram_user@localhost:{S.port}?sslmode=disable&application_name=from-url",
             {"PGSERVICE": SERVICE}, home, "from-url"),
            ("PGSERVICEFILE", open_url,
             {"PGSERVICE": SERVICE, "PGSERVICEFILE": str(elsewhere), "PGAPPNAME": "from-env"},
             home, "from-env"),
            ("PGAPPNAME without a service", url(self.db, "scram_user", PASSWORDS["scram_user"]),
             {"PGAPPNAME": "from-env"}, None, "from-env"),
            ("no application name", url(self.db), {}, None, ""),
        ]
        for name, setting, env, case_home, app_name in cases:
            with self.subTest(name):
                self.assertReport(self.run_tool(setting, env=env, home=case_home),
                                  report(found(CAND, app_name), 0))

    def test_missing_service_file(self):
        home = fresh_home()
        outcome = self.run_tool(url("db_quillmarrow", password="secret-pw"),
                                env={"PGSERVICE": SERVICE}, home=home)
        self.assertNotIn("secret-pw", outcome.stderr)
        self.assertFatal(outcome,
                         f"cannot parse `{shown('db_quillmarrow')}`: failed to read service "
                         f"(failed to read service file: "
                         f"{user_file_shown(home, '.pg_service.conf')})\n")

    def test_missing_service(self):
        home = fresh_home()
        Path(home, ".pg_service.conf").write_text("[other]\nhost=localhost\n")
        outcome = self.run_tool(url("db_quillmarrow", password="secret-pw"),
                                env={"PGSERVICE": SERVICE}, home=home)
        self.assertNotIn("secret-pw", outcome.stderr)
        self.assertFatal(outcome,
                         f"cannot parse `{shown('db_quillmarrow')}`: failed to read service "
                         f"(unable to find service: {SERVICE})\n")

    def test_negative_connect_timeout(self):
        outcome = self.run_tool(url("db_quillmarrow", password="secret-pw"),
                                env={"PGCONNECT_TIMEOUT": "-1"})
        self.assertNotIn("secret-pw", outcome.stderr)
        self.assertFatal(outcome, f"cannot parse `{shown('db_quillmarrow')}`: invalid "
                                  "connect_timeout (negative timeout)\n")

    def test_root_certificate_file_missing(self):
        missing = Path(S.work, "no-such-root.crt")
        outcome = self.run_tool(url("db_quillmarrow", password="secret-pw"),
                                env={"PGSSLROOTCERT": str(missing)})
        self.assertNotIn("secret-pw", outcome.stderr)
        prefix = (f"cannot parse `{shown('db_quillmarrow')}`: failed to configure TLS "
                  "(unable to read CA file: ")
        self.assertFatal(outcome, re.compile(re.escape(prefix) + r"[^\n]*" +
                                             re.escape(str(missing)) + r"[^\n]*\)\n"))

    def test_empty_default_root_certificate(self):
        home = fresh_home()
        Path(home, ".postgresql").mkdir()
        Path(home, ".postgresql", "root.crt").write_text("")
        outcome = self.run_tool(url("db_quillmarrow", password="secret-pw"), home=home)
        self.assertNotIn("secret-pw", outcome.stderr)
        self.assertFatal(outcome, f"cannot parse `{shown('db_quillmarrow')}`: failed to "
                                  "configure TLS (unable to add CA to cert pool)\n")
