-- +up
-- The unread counter of each saved filter tests the sender, subject and
-- recipients of every unread inbox row; read from the table they cost a
-- row lookup each, most of the counters' time with much mail unread. Only
-- unread rows are in it, as in messages_unseen.
CREATE INDEX messages_unseen_text ON messages(folder_id, seen, from_email, from_name, subject, to_json, cc_json)
  WHERE seen = 0;

-- +down
