-- A small db_quillmarrow for scripts/demo: the test session check_db looks for, and a few
-- answers, some under the all-zero session identifier.
CREATE TABLE test_sessions (
  id uuid PRIMARY KEY,
  candidate_id uuid,
  status text
);

CREATE TABLE candidate_answers (
  session_id uuid,
  question_id uuid,
  created_at timestamptz
);

INSERT INTO test_sessions (id, candidate_id, status) VALUES
  ('a74c3a39-e2f5-4f21-ae46-94bb700b8910', '5d0c7a52-8e3b-4c1f-9a6d-2f7e1b3c4d5e', 'in_progress'),
  ('e8f1c2d3-4b5a-4c6d-8e7f-9a0b1c2d3e4f', '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d', 'completed');

INSERT INTO candidate_answers (session_id, question_id, created_at) VALUES
  ('a74c3a39-e2f5-4f21-ae46-94bb700b8910', '1f2e3d4c-5b6a-4978-8a9b-0c1d2e3f4a5b', '2026-03-02 09:15:00+00'),
  ('a74c3a39-e2f5-4f21-ae46-94bb700b8910', '2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d', '2026-03-02 09:17:30.25+00'),
  ('00000000-0000-0000-0000-000000000000', '3b4c5d6e-7f8a-4b9c-8d0e-2f3a4b5c6d7e', '2026-03-02 09:20:00+00'),
  ('e8f1c2d3-4b5a-4c6d-8e7f-9a0b1c2d3e4f', '4c5d6e7f-8a9b-4c0d-9e1f-3a4b5c6d7e8f', '2026-03-01 14:02:11+00'),
  ('00000000-0000-0000-0000-000000000000', '5d6e7f8a-9b0c-4d1e-8f2a-4b5c6d7e8f9a', '2026-03-02 10:05:42+00'),
  ('a74c3a39-e2f5-4f21-ae46-94bb700b8910', '6e7f8a9b-0c1d-4e2f-9a3b-5c6d7e8f9a0b', '2026-03-02 10:31:07+00'),
  ('00000000-0000-0000-0000-000000000000', '7f8a9b0c-1d2e-4f3a-8b4c-6d7e8f9a0b1c', '2026-02-28 16:45:00+00');
