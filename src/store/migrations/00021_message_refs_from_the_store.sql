-- +up
-- The store writes the reference rows of the messages it adds itself: the
-- trigger ran a program of its own for every new message, more than half
-- of the cost of storing a summary.
DROP TRIGGER messages_insert_refs;

-- +down
