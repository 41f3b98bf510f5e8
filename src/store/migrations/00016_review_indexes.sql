-- +up
CREATE INDEX IF NOT EXISTS message_tags_tag ON message_tags(tag_id, message_id);
CREATE INDEX IF NOT EXISTS messages_message_id ON messages(message_id) WHERE message_id <> '';
CREATE INDEX IF NOT EXISTS messages_account_subject_date ON messages(account_id, norm_subject, date DESC);
CREATE INDEX IF NOT EXISTS contacts_rank ON contacts(count DESC, last_seen DESC);

-- +down
DROP INDEX IF EXISTS contacts_rank;
DROP INDEX IF EXISTS messages_account_subject_date;
DROP INDEX IF EXISTS messages_message_id;
DROP INDEX IF EXISTS message_tags_tag;
