-- +up
-- Every transaction that writes search words leaves one more full-text
-- segment. Merging eight of a level at a time instead of SQLite's four
-- rewrites each entry fewer times as the store grows, for a few more
-- segments read by a search.
INSERT INTO messages_fts(messages_fts, rank) VALUES('automerge', 8);

-- +down
