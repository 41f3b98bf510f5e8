-- +up
ALTER TABLE folders ADD COLUMN server_unseen INTEGER NOT NULL DEFAULT -1;

-- +down
ALTER TABLE folders DROP COLUMN server_unseen;
