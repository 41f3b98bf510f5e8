-- +up
-- An account id is never given twice: secrets are stored under it, so a new
-- account that took a deleted one's id could inherit a secret left behind.
-- The highest id ever given; ids of accounts deleted before this version
-- are not known, so the count starts at the highest one still there.
CREATE TABLE account_ids(last INTEGER NOT NULL);
INSERT INTO account_ids(last) SELECT coalesce(max(id), 0) FROM accounts;

CREATE TRIGGER account_ids_given AFTER INSERT ON accounts
BEGIN
  UPDATE account_ids SET last = NEW.id WHERE last < NEW.id;
END;

-- +down
DROP TRIGGER account_ids_given;
DROP TABLE account_ids;
