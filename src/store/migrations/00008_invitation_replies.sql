-- +up
CREATE TABLE invitation_replies (
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  uid TEXT NOT NULL,
  recurrence TEXT NOT NULL DEFAULT '',
  sequence INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL,
  replied INTEGER NOT NULL,
  PRIMARY KEY (account_id, uid, recurrence)
);

-- +down
DROP TABLE invitation_replies;
