-- +up
-- A mark on every row that has another copy (same account, Message-ID,
-- sender address and date). Most rows have none: statements that join
-- matches with their copies seek the copy index only for marked rows, and
-- a count finds the matches outside a view that could stand for rows in it
-- among the marked rows alone. The batch insert marks new rows and their
-- copies; the triggers unmark a row left alone by a delete or by a change
-- of those columns.
ALTER TABLE messages ADD COLUMN copied INTEGER NOT NULL DEFAULT 0;
UPDATE messages SET copied = 1
WHERE message_id <> '' AND EXISTS (
  SELECT 1 FROM messages c INDEXED BY messages_copy_identity
  WHERE c.account_id = messages.account_id AND c.message_id = messages.message_id
    AND c.from_email = messages.from_email AND c.date = messages.date AND c.id <> messages.id);
CREATE INDEX messages_copied ON messages(copied, thread_id) WHERE copied = 1;

CREATE TRIGGER messages_copied_delete AFTER DELETE ON messages WHEN OLD.copied = 1
BEGIN
  UPDATE messages SET copied = 0
  WHERE account_id = OLD.account_id AND message_id = OLD.message_id AND from_email = OLD.from_email
    AND date = OLD.date
    AND (SELECT count(*) FROM messages WHERE account_id = OLD.account_id AND message_id = OLD.message_id
           AND from_email = OLD.from_email AND date = OLD.date) = 1;
END;

CREATE TRIGGER messages_copied_identity AFTER UPDATE OF account_id, message_id, from_email, date ON messages
BEGIN
  UPDATE messages SET copied = (message_id <> '' AND (
      SELECT count(*) FROM messages o WHERE o.account_id = messages.account_id AND o.message_id = messages.message_id
        AND o.from_email = messages.from_email AND o.date = messages.date) > 1)
  WHERE id = NEW.id
     OR (account_id = OLD.account_id AND message_id = OLD.message_id AND from_email = OLD.from_email
         AND date = OLD.date)
     OR (account_id = NEW.account_id AND message_id = NEW.message_id AND from_email = NEW.from_email
         AND date = NEW.date);
END;

-- +down
DROP TRIGGER messages_copied_identity;
DROP TRIGGER messages_copied_delete;
DROP INDEX messages_copied;
