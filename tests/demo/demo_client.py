# Drives the demo servers with Python's standard imaplib and smtplib.
# Usage: demo_client.py seed|session IMAP_PORT SMTP_PORT EMAIL PASSWORD
# Every failed check raises, so the exit status tells the test.
import email
import email.policy
import imaplib
import re
import smtplib
import socket
import sys

mode, imap_port, smtp_port, address, password = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]


def ok(result):
    typ, data = result
    assert typ == "OK", (typ, data)
    return data


def connect():
    c = imaplib.IMAP4("127.0.0.1", imap_port, timeout=20)
    ok(c.login(address, password))
    return c


def messages(c, mailbox):
    """(uid, flags, parsed message) of every message, in UID order."""
    ok(c.select(mailbox, readonly=True))
    data = ok(c.uid("FETCH", "1:*", "(UID FLAGS BODY.PEEK[])"))
    out = []
    for item in data:
        if not isinstance(item, tuple):
            continue
        head = item[0].decode()
        uid = int(re.search(r"UID (\d+)", head).group(1))
        flags = re.search(r"FLAGS \(([^)]*)\)", head).group(1).split()
        out.append((uid, sorted(flags), email.message_from_bytes(item[1], policy=email.policy.default)))
    ok(c.close())
    return out


def attachments(msg):
    return [p.get_filename() for p in msg.iter_attachments()]


def seed():
    c = connect()
    names = ok(c.list())
    listed = sorted(re.search(rb'"/" "?([^"]*)"?$', n).group(1).decode() for n in names)
    assert listed == ["Archive", "Drafts", "INBOX", "Junk", "Sent", "Trash"], listed

    inbox = messages(c, "INBOX")
    assert [m[0] for m in inbox] == list(range(1, 11)), [m[0] for m in inbox]
    subjects = [m[2]["Subject"] for m in inbox]
    assert subjects[:5] == ["Q3 roadmap review"] + ["Re: Q3 roadmap review"] * 3 + ["Reader redesign: final review"], subjects
    assert subjects[6:] == [
        "Lunch this weekend?",
        "Invitation: Architecture sync @ Thu 10:00",
        "3 issues assigned to you this sprint",
        "Design tokens are merged 🎨",
    ], subjects
    unread = [m[0] for m in inbox if "\\Seen" not in m[1]]
    assert unread == [4, 5, 6, 9, 10], unread
    flagged = [m[0] for m in inbox if "\\Flagged" in m[1]]
    assert flagged == [7], flagged

    # The thread: each reply points at the one before it.
    thread = [m[2] for m in inbox[:4]]
    for parent, child in zip(thread, thread[1:]):
        assert child["In-Reply-To"] == parent["Message-ID"], (child["In-Reply-To"], parent["Message-ID"])
        assert child["References"] == parent["Message-ID"], child["References"]
    assert thread[0]["In-Reply-To"] is None
    assert attachments(thread[0]) == ["Q3-roadmap.pdf"], attachments(thread[0])
    assert attachments(thread[1]) == ["migration-timeline.pdf", "notes.txt"], attachments(thread[1])
    assert attachments(thread[2]) == [] and attachments(thread[3]) == []
    pdf = next(thread[0].iter_attachments())
    assert pdf.get_content_type() == "application/pdf"
    assert pdf.get_content().startswith(b"%PDF-1.4\n")
    notes = list(thread[1].iter_attachments())[1]
    assert notes.get_content_type() == "text/plain"
    assert notes.get_payload(decode=True) == b"Staging must be ready a week earlier.\n", notes.get_payload(decode=True)
    assert "> " in thread[3].get_body(("plain",)).get_content()

    # Recipients: the demo user is among them; rows 1 to 4 go to the three others.
    for m in thread:
        people = [a.addr_spec for a in m["To"].addresses]
        assert address in people and len(people) == 3, people
    for _, _, m in inbox[4:]:
        assert [a.addr_spec for a in m["To"].addresses] == [address], m["To"]

    # The newsletter is HTML with a text alternative made from it.
    news = inbox[5][2]
    html = news.get_body(("html",)).get_content()
    assert "560px" in html and "<img" in html and "nsubscribe" in html, html[:200]
    assert news.get_body(("plain",)) is not None

    # Dates go back by the row's age; the newest INBOX message is row 5.
    dates = [m[2]["Date"].datetime for m in inbox]
    assert max(dates) == dates[4], dates
    assert (dates[4] - dates[0]).total_seconds() == 51 * 3600, dates

    sent = messages(c, "Sent")
    assert len(sent) == 1 and sent[0][2]["Subject"] == "Re: Lunch this weekend?"
    assert sent[0][2]["In-Reply-To"] == inbox[6][2]["Message-ID"]
    assert sent[0][2]["From"].addresses[0].addr_spec == address
    archive = messages(c, "Archive")
    assert [m[2]["Subject"] for m in archive] == ["Old onboarding notes"] and archive[0][1] == ["\\Seen"]
    junk = messages(c, "Junk")
    assert [m[2]["Subject"] for m in junk] == ["You have won!!!"] and junk[0][1] == []
    for empty in ("Drafts", "Trash"):
        assert messages(c, empty) == []
    c.logout()
    print("seed ok")


def session():
    c = connect()
    # Fetch: marks read without PEEK.
    count = ok(c.select("INBOX"))
    assert count == [b"10"], count
    data = ok(c.fetch("5", "(FLAGS BODY[HEADER.FIELDS (SUBJECT)])"))
    assert b"Reader redesign: final review" in data[0][1], data
    data = ok(c.fetch("5", "(FLAGS)"))
    assert b"\\Seen" in b"".join(d if isinstance(d, bytes) else d[0] for d in data), data
    # Flag and unflag.
    data = ok(c.store("9", "+FLAGS", "(\\Flagged)"))
    assert b"\\Flagged" in data[0], data
    data = ok(c.uid("SEARCH", None, "FLAGGED"))
    assert data == [b"7 9"], data
    ok(c.store("9", "-FLAGS", "(\\Flagged)"))
    # Move the newsletter to Archive.
    data = ok(c.uid("MOVE", "6", "Archive"))
    st = ok(c.status("Archive", "(MESSAGES)"))
    assert st == [b'"Archive" (MESSAGES 2)'] or st == [b"Archive (MESSAGES 2)"], st
    st = ok(c.status("INBOX", "(MESSAGES UNSEEN)"))
    assert st == [b"INBOX (MESSAGES 9 UNSEEN 3)"], st
    # Append a draft.
    draft = b"From: " + address.encode() + b"\r\nSubject: Draft from imaplib\r\n\r\nNot yet.\r\n"
    data = ok(c.append("Drafts", "(\\Draft)", None, draft))
    assert b"APPENDUID 2 1" in data[0], data
    ok(c.close())

    # IDLE on INBOX in a second connection while mail arrives over SMTP.
    idler = connect()
    ok(idler.select("INBOX"))
    tag = idler._new_tag()
    idler.send(tag + b" IDLE\r\n")
    line = idler.readline()
    assert line.startswith(b"+"), line

    with smtplib.SMTP("127.0.0.1", smtp_port, timeout=20) as s:
        code, _ = s.ehlo("client.example")
        assert code == 250
        try:
            s.sendmail("x@example.com", [address], b"Subject: no\r\n\r\nno\r\n")
            raise AssertionError("MAIL accepted before AUTH")
        except smtplib.SMTPSenderRefused as e:
            assert e.smtp_code == 502 and b"Please authenticate first" in e.smtp_error, e
        try:
            s.login(address, password + "x")
            raise AssertionError("wrong password accepted")
        except smtplib.SMTPAuthenticationError as e:
            assert e.smtp_code == 535, e
        s.login(address, password)
        msg = email.message.EmailMessage()
        msg["From"] = "Friend <friend@mailbox.example>"
        msg["To"] = address + ", other@example.com"
        msg["Subject"] = "Sent over SMTP"
        msg.set_content("A line.\n.\n..and dots at line starts.\n")
        refused = s.send_message(msg)
        assert refused == {}, refused

    idler.sock.settimeout(20)
    line = idler.readline()
    assert line == b"* 10 EXISTS\r\n", line
    idler.send(b"DONE\r\n")
    line = idler.readline()
    assert line.startswith(tag + b" OK"), line
    data = ok(idler.fetch("10", "(BODY.PEEK[])"))
    got = email.message_from_bytes(data[0][1], policy=email.policy.default)
    assert got["Subject"] == "Sent over SMTP", got["Subject"]
    body = got.get_content().replace("\r\n", "\n")
    assert body == "A line.\n.\n..and dots at line starts.\n", repr(body)
    idler.logout()

    c.logout()
    print("session ok")


{"seed": seed, "session": session}[mode]()
