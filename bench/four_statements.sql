-- The four statements check_db runs, for psql (-X -q -f): the same texts with the identifiers
-- written in, as psql's simple query protocol sends no parameters.
SELECT id, candidate_id, status FROM test_sessions WHERE id = 'a74c3a39-e2f5-4f21-ae46-94bb700b8910';
SELECT count(*) FROM candidate_answers WHERE session_id = 'a74c3a39-e2f5-4f21-ae46-94bb700b8910';
SELECT count(*) FROM candidate_answers WHERE session_id = '00000000-0000-0000-0000-000000000000';
SELECT session_id, question_id, created_at FROM candidate_answers ORDER BY created_at DESC LIMIT 5;
