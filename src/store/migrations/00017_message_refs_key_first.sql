-- +up
-- SQLite 3.40's integrity check of a WITHOUT ROWID table reads the NOT NULL
-- columns at the wrong place when a key column is declared after one of
-- them, and reported every reference row as damaged. The key columns now
-- come first.
DROP TRIGGER messages_insert_refs;
DROP INDEX message_refs_lookup;
ALTER TABLE message_refs RENAME TO message_refs_old;

CREATE TABLE message_refs (
  message_row INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  ref TEXT NOT NULL COLLATE NOCASE,
  account_id INTEGER NOT NULL,
  PRIMARY KEY (message_row, ref)
) WITHOUT ROWID;
INSERT INTO message_refs(message_row, ref, account_id)
SELECT message_row, ref, account_id FROM message_refs_old;
DROP TABLE message_refs_old;

CREATE INDEX message_refs_lookup ON message_refs(account_id, ref);

CREATE TRIGGER messages_insert_refs AFTER INSERT ON messages
WHEN new.refs <> '[]'
BEGIN
  INSERT OR IGNORE INTO message_refs(message_row, account_id, ref)
  SELECT new.id, new.account_id, value FROM json_each(new.refs) WHERE type = 'text';
END;

-- +down
