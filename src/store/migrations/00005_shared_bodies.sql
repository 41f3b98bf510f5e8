-- +up
-- One holder per copy set: the inbox copy first, then ordinary folders, then
-- the all-mail style folders, then trash and junk; ties by the lower id.
CREATE TEMP TABLE shared_body_losers AS
SELECT mid FROM (
  SELECT b.message_id AS mid,
         ROW_NUMBER() OVER (
           PARTITION BY m.account_id, m.message_id, m.from_email, m.date
           ORDER BY CASE
                      WHEN f.role = 'inbox' THEN 0
                      WHEN f.role IN ('all', 'flagged') OR (f.role = '' AND substr(f.path, 1, 8) = '[Gmail]/') THEN 2
                      WHEN f.role IN ('trash', 'junk') THEN 3
                      ELSE 1
                    END,
                    m.id) AS rank_in_set
  FROM bodies b
  JOIN messages m ON m.id = b.message_id
  JOIN folders f ON f.id = m.folder_id
  WHERE m.message_id <> ''
)
WHERE rank_in_set > 1;

UPDATE messages_fts SET body = '', attachments = ''
WHERE rowid IN (SELECT mid FROM temp.shared_body_losers);
DELETE FROM attachments WHERE message_id IN (SELECT mid FROM temp.shared_body_losers);
DELETE FROM bodies WHERE message_id IN (SELECT mid FROM temp.shared_body_losers);
DROP TABLE temp.shared_body_losers;

CREATE TRIGGER messages_keep_body BEFORE DELETE ON messages
WHEN old.message_id <> ''
  AND EXISTS (SELECT 1 FROM bodies WHERE message_id = old.id)
  AND EXISTS (SELECT 1 FROM messages
              WHERE account_id = old.account_id AND message_id = old.message_id
                AND from_email = old.from_email AND date = old.date AND id <> old.id)
BEGIN
  UPDATE messages_fts
  SET body = (SELECT body FROM messages_fts WHERE rowid = old.id),
      attachments = (SELECT attachments FROM messages_fts WHERE rowid = old.id)
  WHERE rowid = (SELECT min(id) FROM messages
                 WHERE account_id = old.account_id AND message_id = old.message_id
                   AND from_email = old.from_email AND date = old.date AND id <> old.id);
  UPDATE attachments
  SET message_id = (SELECT min(id) FROM messages
                    WHERE account_id = old.account_id AND message_id = old.message_id
                      AND from_email = old.from_email AND date = old.date AND id <> old.id)
  WHERE message_id = old.id;
  UPDATE bodies
  SET message_id = (SELECT min(id) FROM messages
                    WHERE account_id = old.account_id AND message_id = old.message_id
                      AND from_email = old.from_email AND date = old.date AND id <> old.id)
  WHERE message_id = old.id;
END;

-- +down
DROP TRIGGER messages_keep_body;
