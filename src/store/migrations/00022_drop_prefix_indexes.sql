-- +up
-- Both are the leading columns of another index (messages_copy_identity,
-- messages_sender_date), which serves every lookup they served; each new
-- message cost a page write in each.
DROP INDEX messages_msgid;
DROP INDEX messages_from;

-- +down
