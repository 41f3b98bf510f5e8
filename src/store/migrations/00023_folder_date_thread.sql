-- +up
-- A view's rows with their conversations come from the index alone: the
-- conversation count of a search reads every row of the view, and the walk
-- of a page reads the conversation of each row it passes. The name stays:
-- statements name it with INDEXED BY.
DROP INDEX messages_folder_date;
CREATE INDEX messages_folder_date ON messages(folder_id, date DESC, thread_id);

-- +down
