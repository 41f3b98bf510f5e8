# Drives the demo IMAP server with Python's standard imaplib; every check
# that fails raises, so the exit status tells the test.
import email
import imaplib
import sys

port = int(sys.argv[1])


def ok(result):
    typ, data = result
    assert typ == "OK", (typ, data)
    return data


c = imaplib.IMAP4("127.0.0.1", port)
assert "IMAP4REV1" in c.capabilities, c.capabilities
ok(c.login("ann", "secret"))

# Mailboxes.
ok(c.create("Work"))
ok(c.subscribe("Work"))
names = ok(c.list())
assert any(b'"Work"' in n for n in names), names
assert any(b"INBOX" in n for n in names), names
subs = ok(c.lsub())
assert subs == [b'(\\Subscribed) "/" "Work"'], subs
status = ok(c.status("INBOX", "(MESSAGES UIDNEXT UNSEEN)"))
assert status == [b"INBOX (MESSAGES 2 UIDNEXT 3 UNSEEN 2)"], status

# APPEND, SELECT, EXAMINE.
msg = (
    b"From: Bob <bob@example.org>\r\nTo: ann@example.com\r\nSubject: Appended\r\n"
    b"Message-Id: <app@example.org>\r\nDate: Wed, 06 Mar 2024 08:00:00 +0000\r\n\r\nAppended body\r\n"
)
data = ok(c.append("INBOX", r"(\Flagged)", imaplib.Time2Internaldate(1709712000), msg))
assert b"APPENDUID 1 3" in data[0], data
count = ok(c.select("INBOX", readonly=True))
assert count == [b"3"], count
ok(c.close())
assert ok(c.select("INBOX")) == [b"3"]

# FETCH: envelopes, body structures, sections and partials.
env = ok(c.fetch("3", "(ENVELOPE)"))
assert b'"Appended"' in env[0] and b'"bob" "example.org"' in env[0], env
bs = ok(c.fetch("1", "(BODYSTRUCTURE)"))
assert b'"alternative"' in bs[0], bs
part = ok(c.fetch("1", "(BODY.PEEK[1])"))
assert part[0][1] == b"plain text", part
partial = ok(c.fetch("3", "(BODY.PEEK[TEXT]<0.8>)"))
assert partial[0][1] == b"Appended", partial
whole = ok(c.fetch("3", "(RFC822)"))
parsed = email.message_from_bytes(whole[0][1])
assert parsed["Subject"] == "Appended", whole
hdr = ok(c.fetch("2", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])"))
assert hdr[0][1] == b"Subject: second\r\n\r\n", hdr

# SEARCH, UID SEARCH and ESEARCH.
assert ok(c.search(None, "FLAGGED")) == [b"3"]
assert ok(c.uid("SEARCH", "UNSEEN")) == [b"1 2"]
typ, _ = c.uid("SEARCH", "RETURN", "(MIN MAX COUNT)", "ALL")
assert typ == "OK"
es = c.response("ESEARCH")[1]
assert es and b"UID MIN 1 MAX 3 COUNT 3" in es[0], es

# STORE, COPY, MOVE, EXPUNGE.
st = ok(c.store("1", "+FLAGS", r"(\Seen)"))
assert b"\\Seen" in st[0], st
copied = ok(c.copy("1:2", "Work"))
assert ok(c.status("Work", "(MESSAGES)")) == [b'"Work" (MESSAGES 2)']
typ, data = c.uid("MOVE", "2", "Work")
assert typ == "OK", (typ, data)
assert ok(c.status("Work", "(MESSAGES)")) == [b'"Work" (MESSAGES 3)']
ok(c.store("1", "+FLAGS.SILENT", r"(\Deleted)"))
expunged = ok(c.expunge())
# imaplib gathers every EXPUNGE since the last fetch of them: MOVE's, then this one.
assert expunged == [b"2", b"1"], expunged
assert ok(c.search(None, "ALL")) == [b"1"]
assert c.logout()[0] == "BYE"

# AUTHENTICATE PLAIN on a second connection.
d = imaplib.IMAP4("127.0.0.1", port)
ok(d.authenticate("PLAIN", lambda _: b"\0ann\0secret"))
assert ok(d.select("Work")) == [b"3"]
assert d.logout()[0] == "BYE"
print("imaplib ok")
