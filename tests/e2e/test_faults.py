"""Statements under faults: a connection lost part-way, FATAL and other server errors, broken
answers. A scripted server plays what a real one can't be made to do; a real server ends its
own backend in the middle of a statement."""
import datetime
import struct
import uuid

from harness import *  # noqa: F401,F403  (the suite's shared vocabulary)
from fake_server import (ANSWER_COLUMNS, BIND_COMPLETE, COUNT_COLUMNS, INT8, PARSE_COMPLETE,
                         SESSION_COLUMNS, TEXT, FakeServer, Statement, data_row, error,
                         error_response, fatal, hang_up, message, notice, parameter_description,
                         parameter_status, ready, row_description, stall, tool_statements)

FATAL_57P01 = "FATAL: terminating connection due to administrator command (SQLSTATE 57P01)"
EOF_TEXT = "unexpected EOF"
CANCELED = "ERROR: canceling statement due to user request (SQLSTATE 57014)"


def at(minute):
    return datetime.datetime(2026, 3, 1, 10, minute, tzinfo=datetime.timezone.utc)


def shown(minute):
    return f"2026-03-01 10:{minute:02d}:00 +0000 UTC"


ROWS = [(SID, Q(1), at(4)), (ZERO, Q(2), at(3)), (S2, Q(3), at(2)), (SID, Q(4), at(1))]
LINES = [(s, q, shown(4 - i)) for i, (s, q, _) in enumerate(ROWS)]
FOUND = found(CAND, "open")


def lookup(row=(SID, CAND, "open")):
    return Statement(SESSION_COLUMNS, [row])


def counting(n, columns=COUNT_COLUMNS):
    return Statement(columns, [(n,)])


def listing(rows=ROWS, columns=ANSWER_COLUMNS):
    return Statement(columns, rows)


def script(lookup_=None, count=None, zero=None, answers=None):
    """The tool's four statements: the session found, 0 answers for it, 5 under the zero id,
    four answers; each part can be replaced."""
    normal = tool_statements((SID, CAND, "open"), 0, 5, ROWS)
    return [given or default
            for given, default in zip((lookup_, count, zero, answers), normal)]


def uuid_bytes(text):
    return uuid.UUID(text).bytes


def canceled():
    return error("canceling statement due to user request", "57014")


class FakeServerFaults(E2E):
    def run_case(self, statements, stdout, fatal_text=None, terminated=True):
        with FakeServer(statements) as server:
            outcome = self.run_tool(server.url())
        if fatal_text is None:
            self.assertReport(outcome, stdout)
        else:
            self.assertFatal(outcome, fatal_text + "\n", stdout=stdout)
        # Terminate only when the run reached its end on a live connection; nothing at all
        # once the server hung up or broke the stream.
        self.assertEqual(server.terminated, terminated)
        self.assertEqual(server.late, [])
        return server

    def test_normal_run(self):
        server = self.run_case(script(), report(FOUND, 5, LINES))
        count = "SELECT count(*) FROM candidate_answers WHERE session_id = $1"
        self.assertEqual(server.statements, [
            ["SELECT id, candidate_id, status FROM test_sessions WHERE id = $1", [SID]],
            [count, [SID]], [count, [ZERO]],
            ["SELECT session_id, question_id, created_at FROM candidate_answers "
             "ORDER BY created_at DESC LIMIT 5", []]])
        self.assertEqual(server.messages[-1], ("X", b""))

    def test_lookup_fails_and_closes_the_connection(self):
        # The not-found line, then the first count fails at once with "conn closed".
        desc = [PARSE_COMPLETE, parameter_description([]), row_description(SESSION_COLUMNS)]
        sid, cand = uuid_bytes(SID), uuid_bytes(CAND)
        cases = [
            ("lost before the answer", lookup().on_parse(hang_up), EOF_TEXT),
            ("lost after the description", lookup().on_bind(hang_up), EOF_TEXT),
            ("lost after the first row", lookup().after_rows(1, hang_up), EOF_TEXT),
            ("lost inside a message", lookup().on_bind(BIND_COMPLETE, message("D", b"\0\3")[:6],
                                                       hang_up), EOF_TEXT),
            ("FATAL before the first row", lookup().after_rows(0, fatal()), FATAL_57P01),
            ("FATAL after the first row", lookup().after_rows(1, fatal()), FATAL_57P01),
            ("FATAL after ParseComplete", lookup().after_parse_complete(fatal()),
             "prepare failed after ParseComplete: " + FATAL_57P01),
            # The client must not wait for the server to close after a FATAL error.
            ("fatal in lower case, server stays", lookup().after_rows(
                0, error_response("terminating connection due to administrator command",
                                  "57P01", "fatal"), stall),
             "fatal: terminating connection due to administrator command (SQLSTATE 57P01)"),
            # Broken answers: the stream can't be trusted past them.
            ("length below 4", lookup().on_parse(b"1\0\0\0\3", stall),
             "malformed message '1' from the server: invalid length"),
            ("negative length", lookup().on_bind(BIND_COMPLETE, b"D\xff\xff\xff\xfe", stall),
             "malformed message 'D' from the server: invalid length"),
            ("length beyond any message", lookup().on_bind(BIND_COMPLETE, b"D\x7f\xff\xff\xff", stall),
             "malformed message 'D' from the server: message too large"),
            ("unknown type", lookup().on_bind(BIND_COMPLETE, message("!"), stall),
             "received unexpected message '!'"),
            ("unprintable type", lookup().on_bind(BIND_COMPLETE, message(b"\x01"), stall),
             "received unexpected message 0x01"),
            ("unprintable type, broken length", lookup().on_bind(b"\0\0\0\0\0", stall),
             "malformed message 0x00 from the server: invalid length"),
            ("ReadyForQuery too long", lookup().on_parse(*desc, message("Z", b"II"), stall),
             "malformed message 'Z' from the server: unexpected bytes at the end"),
            ("unknown transaction status", lookup().on_parse(*desc, ready(b"X"), stall),
             "malformed message 'Z' from the server: unknown transaction status"),
            ("BindComplete with a body", lookup().on_bind(message("2", b"x"), stall),
             "malformed message '2' from the server: unexpected bytes at the end"),
            ("column name not terminated", lookup().on_parse(
                PARSE_COMPLETE, parameter_description([]), message("T", b"\0\1id"), stall),
             "malformed message 'T' from the server: string not terminated"),
            ("DataRow value past its end", lookup().on_bind(
                BIND_COMPLETE, message("D", struct.pack("!hi", 3, 16) + b"abc"), stall),
             "malformed message 'D' from the server: message truncated"),
            ("DataRow negative value length", lookup().on_bind(
                BIND_COMPLETE, message("D", struct.pack("!hi", 3, -2)), stall),
             "malformed message 'D' from the server: negative value length"),
            ("DataRow with trailing bytes", lookup().on_bind(
                BIND_COMPLETE, message("D", data_row([sid, cand, b"open"])[5:] + b"XX"), stall),
             "malformed message 'D' from the server: unexpected bytes at the end"),
            ("DataRow of two columns", lookup().on_bind(BIND_COMPLETE, data_row([sid, cand]), stall),
             "received a row of 2 columns for a result of 3"),
            ("DataRow of four columns", lookup().on_bind(
                BIND_COMPLETE, data_row([sid, cand, b"open", b"more"]), stall),
             "received a row of 4 columns for a result of 3"),
            ("ErrorResponse not terminated", lookup().on_bind(
                message("E", b"SERROR\0C42P01\0Mbroken"), stall),
             "malformed message 'E' from the server: string not terminated"),
            ("ParameterStatus not terminated", lookup().on_bind(
                BIND_COMPLETE, message("S", b"TimeZone\0UTC"), stall),
             "malformed message 'S' from the server: string not terminated"),
            ("notice not terminated", lookup().on_bind(message("N", b"SNOTICE\0Mx"), stall),
             "malformed message 'N' from the server: string not terminated"),
            # Out of the protocol's order.
            ("DataRow before BindComplete", lookup().on_bind(data_row([sid, cand, b"x"]), stall),
             "received unexpected message 'D'"),
            ("ReadyForQuery before the result", lookup().on_bind(ready(), stall),
             "received unexpected message 'Z'"),
            ("ReadyForQuery before the description", lookup().on_parse(PARSE_COMPLETE, ready(), stall),
             "received unexpected message 'Z'"),
            # A broken message while the rest is dropped is the read's error too.
            ("CommandComplete not terminated", lookup().after_rows(1, message("C", b"SELECT 1"), stall),
             "malformed message 'C' from the server: string not terminated"),
        ]
        for name, statement, text in cases:
            with self.subTest(name):
                self.run_case(script(lookup_=statement), not_found(text), "conn closed",
                              terminated=False)

    def test_lookup_fails_and_the_run_goes_on(self):
        cases = [
            ("error after the first row", lookup().after_rows(1, canceled()),
             not_found(CANCELED)),
            # A read error stands; the error that follows it is not reported.
            ("read error, then an error", lookup((SID, CAND, None)).after_rows(1, canceled()),
             not_found("can't scan into dest[2] (col: status): cannot scan NULL into string")),
            ("notices and reports between messages", lookup().on_bind(
                notice("one"), BIND_COMPLETE, parameter_status("TimeZone", "UTC"),
                *lookup().rows, notice("two"), message("C", b"SELECT 1\0"), ready()), FOUND),
            ("further rows dropped", Statement(SESSION_COLUMNS, [(SID, CAND, "open"), (SID, S2, "x"),
                                                                 (S2, None, None)]), FOUND),
        ]
        for name, statement, line in cases:
            with self.subTest(name):
                self.run_case(script(lookup_=statement), report(line, 5, LINES))

    def test_first_count_fails(self):
        cases = [
            ("server error", counting(0).on_bind(canceled()), CANCELED),
            ("error after ParseComplete", counting(0).after_parse_complete(canceled()),
             "prepare failed after ParseComplete: " + CANCELED),
            ("no rows", Statement(COUNT_COLUMNS, []), "no rows in result set"),
            ("NULL", counting(None), "can't scan into dest[0] (col: count): cannot scan NULL into int64"),
            ("NULL, column without a name", counting(None, [("?column?", INT8)]),
             "can't scan into dest[0]: cannot scan NULL into int64"),
            ("4-byte int8", counting(b"\0\0\0\7"),
             "can't scan into dest[0] (col: count): invalid length for int8: 4"),
            ("a text column", counting("7", [("count", TEXT)]),
             "can't scan into dest[0] (col: count): cannot scan type OID 25 into int64"),
            ("lost", counting(0).on_parse(hang_up), EOF_TEXT),
            ("FATAL", counting(0).after_rows(0, fatal()), FATAL_57P01),
            ("FATAL after its row", counting(3).after_rows(1, fatal()), FATAL_57P01),
        ]
        for name, statement, text in cases:
            with self.subTest(name):
                self.run_case(script(count=statement), FOUND, text, terminated=False)

    def test_zero_count_fails(self):
        cases = [
            # name, statement, the count shown, whether the list and the close still happen
            ("lost between the counts", counting(5).on_parse(hang_up), 0, False),
            ("FATAL before its row", counting(5).after_rows(0, fatal()), 0, False),
            ("lost after its row", counting(5).after_rows(1, hang_up), 5, False),
            ("FATAL after its row", counting(5).after_rows(1, fatal()), 5, False),
            ("error after its row", counting(5).after_rows(1, canceled()), 5, True),
            ("server error", counting(5).on_bind(canceled()), 0, True),
            ("NULL", counting(None), 0, True),
            ("no rows", Statement(COUNT_COLUMNS, []), 0, True),
            ("beyond 32 bits", counting(2**32 + 7), 2**32 + 7, True),
            ("largest int8", counting(2**63 - 1), 2**63 - 1, True),
        ]
        for name, statement, shown_count, connected in cases:
            with self.subTest(name):
                expected = report(FOUND, shown_count, LINES if connected else ())
                self.run_case(script(zero=statement), expected, terminated=connected)

    def test_list_fails(self):
        zero_line = lambda s, q: (s, q, ZERO_TIME)
        uuid_col = lambda name: (name, 2950)
        cases = [
            # name, statement, lines printed, whether the connection is still open for the close
            ("server error before the first row", listing().on_bind(canceled()), [], True),
            ("lost before the first row", listing().on_bind(hang_up), [], False),
            ("FATAL before the first row", listing().after_rows(0, fatal()), [], False),
            ("lost after two rows", listing().after_rows(2, hang_up), LINES[:2], False),
            ("FATAL after two rows", listing().after_rows(2, fatal()), LINES[:2], False),
            ("error after two rows", listing().after_rows(2, canceled()), LINES[:2], True),
            ("broken row after one", listing().after_rows(1, data_row([b"x"]), stall), LINES[:1], False),
            # A row that can't be read is printed with what was read, and ends the list; the
            # rest is received and dropped, so the close finds the connection idle.
            ("NULL created_at in the second row",
             listing([ROWS[0], (S2, Q(3), None), *ROWS[2:]]), [LINES[0], zero_line(S2, Q(3))], True),
            ("short question_id", listing([(S2, b"\1" * 5, at(9)), *ROWS]), [zero_line(S2, ZERO)], True),
            ("session_id text that is no UUID",
             listing([("not-a-uuid", Q(1), at(9))], [("session_id", TEXT), uuid_col("question_id"),
                                                    ("created_at", 1184)]),
             [zero_line(ZERO, ZERO)], True),
            ("failed read, then a broken rest",
             listing([(S2, Q(3), None), *ROWS]).after_rows(1, message("C", b"SELECT"), stall),
             [zero_line(S2, Q(3))], False),
        ]
        for name, statement, lines, connected in cases:
            with self.subTest(name):
                self.run_case(script(answers=statement), report(FOUND, 5, lines),
                              terminated=connected)


# --- a real server ending its own backend part-way ------------------------------------------

# Ends the backend that calls it once it has passed `n` values: the server sends the rows
# before and then "FATAL ... 57P01". STABLE, so an index scan streams the rows.
END_BACKEND = """\
CREATE FUNCTION end_backend_after(n int, v anyelement) RETURNS anyelement
LANGUAGE plpgsql STABLE AS $$
DECLARE seen int := coalesce(nullif(current_setting('faults.values', true), ''), '0')::int + 1;
BEGIN
  PERFORM set_config('faults.values', seen::text, false);
  IF seen > n THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF;
  RETURN v;
END $$;
"""


class RealServerFaults(E2E):
    def test_backend_ended_during_the_lookup(self):
        db = make_db("k_lookup", END_BACKEND + ANSWERS +
                     "CREATE TABLE sessions_t (id uuid PRIMARY KEY, candidate_id uuid, status text);\n"
                     f"INSERT INTO sessions_t VALUES ('{SID}', '{CAND}', 'open');\n"
                     "CREATE VIEW test_sessions AS SELECT id, candidate_id,"
                     " end_backend_after(0, status) AS status FROM sessions_t;\n")
        self.assertFatal(self.run_tool(url(db)), "conn closed\n", stdout=not_found(FATAL_57P01))

    def test_backend_ended_during_the_list(self):
        values = ", ".join(f"('{s}', '{q}', '{t.isoformat()}')" for s, q, t in ROWS)
        db = make_db("k_list", END_BACKEND + SESSIONS +
                     f"INSERT INTO test_sessions VALUES ('{SID}', '{CAND}', 'open');\n"
                     "CREATE TABLE answers_t (session_id uuid, question_id uuid, created_at timestamptz);\n"
                     "CREATE INDEX ON answers_t (created_at);\n"
                     f"INSERT INTO answers_t VALUES {values};\n"
                     # The counts filter on session_id only: the function runs for the list.
                     "CREATE VIEW candidate_answers AS SELECT session_id,"
                     " end_backend_after(2, question_id) AS question_id, created_at FROM answers_t;\n")
        self.assertReport(self.run_tool(url(db)), report(FOUND, 1, LINES[:2]))
