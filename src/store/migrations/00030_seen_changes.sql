-- +up
-- A change of the read flag is listed too: the rows' date order held in
-- memory carries the flag, so that a search of unread mail walks only the
-- rows it can show.
DROP TRIGGER message_changes_update;
CREATE TRIGGER message_changes_update AFTER UPDATE OF folder_id, thread_id, copied, seen ON messages
WHEN NEW.folder_id IS NOT OLD.folder_id OR NEW.thread_id IS NOT OLD.thread_id OR NEW.copied IS NOT OLD.copied
  OR NEW.seen IS NOT OLD.seen
BEGIN
  INSERT INTO message_changes(id) VALUES(NEW.id);
END;

-- +down
DROP TRIGGER message_changes_update;
CREATE TRIGGER message_changes_update AFTER UPDATE OF folder_id, thread_id, copied ON messages
WHEN NEW.folder_id IS NOT OLD.folder_id OR NEW.thread_id IS NOT OLD.thread_id OR NEW.copied IS NOT OLD.copied
BEGIN
  INSERT INTO message_changes(id) VALUES(NEW.id);
END;
