-- +up
-- Keyed by the Message-ID of the conversation's latest message, so a new
-- message calls for a new summary.
CREATE TABLE summaries (
  message_key TEXT PRIMARY KEY,
  agent TEXT NOT NULL,
  text TEXT NOT NULL,
  created INTEGER NOT NULL
);

-- +down
DROP TABLE summaries;
