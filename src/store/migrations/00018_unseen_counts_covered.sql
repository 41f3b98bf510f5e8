-- +up
-- The sidebar counts unread mail once per Message-ID; with the key in the
-- index the count reads no message rows, however much mail is unread.
-- SQLite reads a row to test "seen = 0" again unless the index holds the
-- column, so it does, constant as it is. The name stays: the counters name
-- it with INDEXED BY.
DROP INDEX messages_unseen;
CREATE INDEX messages_unseen ON messages(folder_id, flagged, message_id, seen) WHERE seen = 0;

-- +down
