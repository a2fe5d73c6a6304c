"""The report's lines for the data a database can hold."""
from harness import *  # noqa: F401,F403  (the suite's shared vocabulary)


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
            ("berlin", "Europe/Berlin", "timestamptz",
             [("2026-07-15 10:00:00+00", "2026-07-15 12:00:00 +0200 CEST"),
              ("2026-01-15 11:00:00+00", "2026-01-15 12:00:00 +0100 CET")]),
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
