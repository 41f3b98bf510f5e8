-- +up
-- messages_copy_identity and embeddings_space_identity are named by
-- INDEXED BY in the list and vector queries; keep the names.
CREATE INDEX messages_copy_identity ON messages(account_id, message_id, from_email, date);
CREATE INDEX messages_sender_date ON messages(from_email COLLATE NOCASE, date DESC, id DESC);
CREATE INDEX embeddings_space_identity ON embeddings(space, account_id, message_id, from_email, date);

-- +down
DROP INDEX embeddings_space_identity;
DROP INDEX messages_sender_date;
DROP INDEX messages_copy_identity;
