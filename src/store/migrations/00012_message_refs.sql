-- +up
CREATE INDEX messages_reply_to ON messages(account_id, in_reply_to) WHERE in_reply_to <> '';

CREATE TABLE message_refs (
  message_row INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  account_id INTEGER NOT NULL,
  ref TEXT NOT NULL COLLATE NOCASE,
  PRIMARY KEY (message_row, ref)
) WITHOUT ROWID;

-- A row whose refs is not valid JSON is skipped rather than failing the
-- whole migration (and with it every later start).
INSERT OR IGNORE INTO message_refs(message_row, account_id, ref)
SELECT m.id, m.account_id, j.value
FROM messages m, json_each(CASE WHEN json_valid(m.refs) THEN m.refs ELSE '[]' END) j
WHERE j.type = 'text';

CREATE INDEX message_refs_lookup ON message_refs(account_id, ref);

CREATE TRIGGER messages_insert_refs AFTER INSERT ON messages
WHEN new.refs <> '[]'
BEGIN
  INSERT OR IGNORE INTO message_refs(message_row, account_id, ref)
  SELECT new.id, new.account_id, value FROM json_each(new.refs) WHERE type = 'text';
END;

-- +down
DROP TRIGGER messages_insert_refs;
DROP INDEX message_refs_lookup;
DROP TABLE message_refs;
DROP INDEX messages_reply_to;
