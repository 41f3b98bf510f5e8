-- +up
-- The store merges the full-text index's segments itself while the writer
-- is idle (checkpoint.h); there a level is merged as soon as it holds two
-- segments, so a settled index has at most one per level.
INSERT INTO messages_fts(messages_fts, rank) VALUES('usermerge', 2);

-- +down
