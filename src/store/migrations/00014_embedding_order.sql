-- +up
-- Named by INDEXED BY in the vector queries; keep the name and conditions.
CREATE INDEX messages_embedding_order
ON messages(date DESC, account_id DESC, message_id DESC, from_email DESC, folder_id)
WHERE message_id <> '' AND draft = 0;

-- +down
DROP INDEX messages_embedding_order;
