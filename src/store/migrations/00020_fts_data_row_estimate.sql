-- +up
-- The statistics taken while the store was new say the full-text data table
-- holds two rows. With that the planner scans the whole table for every
-- range of index pages a full-text merge removes, and storing mail slowed
-- with the square of the store's size. The table is said to be large (it
-- becomes so with the first few thousand messages); "ANALYZE sqlite_schema"
-- makes the table of statistics if it is missing, and loads it again for
-- this connection.
ANALYZE sqlite_schema;
DELETE FROM sqlite_stat1
WHERE tbl = 'messages_fts_data' AND idx IS NULL AND CAST(stat AS INTEGER) < 1000000;
INSERT INTO sqlite_stat1(tbl, idx, stat)
SELECT 'messages_fts_data', NULL, '1000000'
WHERE NOT EXISTS (SELECT 1 FROM sqlite_stat1 WHERE tbl = 'messages_fts_data' AND idx IS NULL);
ANALYZE sqlite_schema;

-- +down
