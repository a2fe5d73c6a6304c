-- Run after scripts/sample_db.sql with psql -v rows=N: the session lookup then finds N rows
-- under the looked-up identifier, with no index to help, so the server streams them all.
ALTER TABLE test_sessions DROP CONSTRAINT test_sessions_pkey;
INSERT INTO test_sessions (id, candidate_id, status)
  SELECT id, candidate_id, status
  FROM test_sessions, generate_series(2, :rows)
  WHERE id = 'a74c3a39-e2f5-4f21-ae46-94bb700b8910';
VACUUM (FREEZE, ANALYZE) test_sessions;
