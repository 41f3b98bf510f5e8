-- +up
-- Bodies stored before this version indexed the mail they quote; queue them
-- all so their own words are indexed again.
CREATE TABLE fts_reindex (
  message_id INTEGER PRIMARY KEY
);
INSERT OR IGNORE INTO fts_reindex(message_id) SELECT message_id FROM bodies;

-- A body handed to another copy keeps its place in the queue.
CREATE TRIGGER bodies_reindex_moved AFTER UPDATE OF message_id ON bodies
WHEN EXISTS (SELECT 1 FROM fts_reindex WHERE message_id = old.message_id)
BEGIN
  DELETE FROM fts_reindex WHERE message_id = old.message_id;
  INSERT OR IGNORE INTO fts_reindex(message_id) VALUES (new.message_id);
END;

-- +down
DROP TRIGGER bodies_reindex_moved;
DROP TABLE fts_reindex;
