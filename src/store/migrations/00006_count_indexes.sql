-- +up
CREATE INDEX messages_unfetched ON messages(account_id, date DESC, folder_id) WHERE body_fetched = 0;
CREATE INDEX messages_account_date ON messages(account_id, date, body_fetched, folder_id);
CREATE INDEX messages_unseen ON messages(folder_id, flagged) WHERE seen = 0;
-- Without statistics the planner counts unread mail per account through
-- messages_account_date, reading every row, instead of messages_unseen.
ANALYZE;

-- +down
DROP INDEX messages_unseen;
DROP INDEX messages_account_date;
DROP INDEX messages_unfetched;
