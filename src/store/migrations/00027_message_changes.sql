-- +up
-- The ids of message rows whose folder, conversation or copy mark changed,
-- or that went, in the order of the changes: a reader that keeps the
-- layout of every row in memory (a search's conversation count) reads
-- again only the rows changed since it last looked. New rows need no
-- entry: their ids lie above every id a reader has seen. The oldest
-- entries are dropped as the list grows; a reader left behind them reads
-- every row again.
CREATE TABLE message_changes(seq INTEGER PRIMARY KEY, id INTEGER NOT NULL);

CREATE TRIGGER message_changes_update AFTER UPDATE OF folder_id, thread_id, copied ON messages
WHEN NEW.folder_id IS NOT OLD.folder_id OR NEW.thread_id IS NOT OLD.thread_id OR NEW.copied IS NOT OLD.copied
BEGIN
  INSERT INTO message_changes(id) VALUES(NEW.id);
END;

CREATE TRIGGER message_changes_id AFTER UPDATE OF id ON messages WHEN NEW.id IS NOT OLD.id
BEGIN
  INSERT INTO message_changes(id) VALUES(OLD.id), (NEW.id);
END;

CREATE TRIGGER message_changes_delete AFTER DELETE ON messages
BEGIN
  INSERT INTO message_changes(id) VALUES(OLD.id);
END;

CREATE TRIGGER message_changes_trim AFTER INSERT ON message_changes WHEN NEW.seq % 1024 = 0
BEGIN
  DELETE FROM message_changes WHERE seq <= NEW.seq - 16384;
END;

-- +down
DROP TRIGGER message_changes_trim;
DROP TRIGGER message_changes_delete;
DROP TRIGGER message_changes_id;
DROP TRIGGER message_changes_update;
DROP TABLE message_changes;
