-- +up
-- One vector per copy set, however many folders file the message.
CREATE TABLE embeddings (
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  message_id TEXT NOT NULL,
  from_email TEXT NOT NULL,
  date INTEGER NOT NULL,
  space TEXT NOT NULL,
  full INTEGER NOT NULL DEFAULT 0,
  vec BLOB NOT NULL,
  PRIMARY KEY (account_id, message_id, from_email, date)
);

-- The vector goes with the last copy of its message.
CREATE TRIGGER messages_remove_embedding AFTER DELETE ON messages
WHEN old.message_id <> ''
BEGIN
  DELETE FROM embeddings
  WHERE account_id = old.account_id AND message_id = old.message_id
    AND from_email = old.from_email AND date = old.date
    AND NOT EXISTS (SELECT 1 FROM messages
                    WHERE account_id = old.account_id AND message_id = old.message_id
                      AND from_email = old.from_email AND date = old.date);
END;

-- +down
DROP TRIGGER messages_remove_embedding;
DROP TABLE embeddings;
