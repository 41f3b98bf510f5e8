-- +up
CREATE TABLE pending_flags (
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  flag TEXT NOT NULL CHECK (flag IN ('seen', 'flagged', 'answered', 'forwarded')),
  value INTEGER NOT NULL CHECK (value IN (0, 1)),
  PRIMARY KEY (message_id, flag)
) WITHOUT ROWID;

-- +down
DROP TABLE pending_flags;
