-- check_db's session lookup alone, for psql (-X -q -f).
SELECT id, candidate_id, status FROM test_sessions WHERE id = 'a74c3a39-e2f5-4f21-ae46-94bb700b8910';
