-- +up
-- The body row alone moves to the lowest-id other copy; bodies_move_shared
-- carries the indexed words and the attachment rows with it, so a body handed
-- on by any path keeps them.
DROP TRIGGER IF EXISTS messages_keep_body;

CREATE TRIGGER messages_keep_body BEFORE DELETE ON messages
WHEN old.message_id <> ''
BEGIN
  UPDATE bodies
  SET message_id = (SELECT min(id) FROM messages
                    WHERE account_id = old.account_id AND message_id = old.message_id
                      AND from_email = old.from_email AND date = old.date AND id <> old.id)
  WHERE message_id = old.id
    AND EXISTS (SELECT 1 FROM messages
                WHERE account_id = old.account_id AND message_id = old.message_id
                  AND from_email = old.from_email AND date = old.date AND id <> old.id);
END;

CREATE TRIGGER bodies_move_shared AFTER UPDATE OF message_id ON bodies
WHEN old.message_id <> new.message_id
BEGIN
  UPDATE messages_fts
  SET body = (SELECT body FROM messages_fts WHERE rowid = old.message_id),
      attachments = (SELECT attachments FROM messages_fts WHERE rowid = old.message_id)
  WHERE rowid = new.message_id;
  UPDATE attachments SET message_id = new.message_id WHERE message_id = old.message_id;
END;

-- +down
DROP TRIGGER bodies_move_shared;
DROP TRIGGER messages_keep_body;
