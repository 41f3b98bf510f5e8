-- +up
-- The contact panel looks messages up by sender.
CREATE INDEX messages_from ON messages(from_email COLLATE NOCASE);

-- +down
DROP INDEX messages_from;
