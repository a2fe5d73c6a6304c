"""The process: arguments, and standard output that cannot be written."""
from harness import *  # noqa: F401,F403  (the suite's shared vocabulary)


class Process(E2E):
    @classmethod
    def setUpClass(cls):
        cls.db, cls.expected = make_healthy_db("p_report")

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
