#!/usr/bin/python3
"""An aiosmtpd server on a loopback port the system picks, for the SMTP tests.

Prints "PORT <n>" once listening, then one JSON line per event:
{"ev": "auth", "mech": ..}, {"ev": "mail", "from": .., "options": [..]},
{"ev": "rcpt", "to": ..}, {"ev": "data", "b64": ..}. Runs until it is stopped.
"""
import argparse
import asyncio
import base64
import json
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def emit(**kw):
    print(json.dumps(kw), flush=True)


class Handler:
    def __init__(self, args):
        self.args = args

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if not self.args.auth:
            responses = [r for r in responses if not r[4:].startswith("AUTH")]
        return responses

    async def handle_MAIL(self, server, session, envelope, address, options):
        emit(ev="mail", **{"from": address}, options=options)
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        emit(ev="rcpt", to=address)
        if address in self.args.refuse_rcpt:
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        emit(ev="data", b64=base64.b64encode(envelope.original_content).decode())
        if self.args.drop_after_data:
            server.transport.abort()
            return None
        return "250 2.0.0 Queued"

    async def auth_XOAUTH2(self, server, args):
        if len(args) < 2:
            return AuthResult(success=False, handled=False)
        raw = base64.b64decode(args[1]).decode()
        parts = dict(p.split("=", 1) for p in raw.split("\x01") if "=" in p)
        token = parts.get("auth", "").removeprefix("Bearer ")
        emit(ev="auth", mech="XOAUTH2", user=parts.get("user"), token=token)
        if token in self.args.token:
            return AuthResult(success=True, auth_data=parts.get("user"))
        # As the providers do: a JSON challenge, then the refusal.
        await server.challenge_auth(json.dumps({"status": "401"}))
        return AuthResult(success=False, handled=False)


class Peer(SMTP):
    def __init__(self, *a, refuse_ehlo=False, **kw):
        super().__init__(*a, **kw)
        self.refuse_ehlo = refuse_ehlo

    async def smtp_EHLO(self, hostname):
        if self.refuse_ehlo:
            return await self.push("502 5.5.1 EHLO not here")
        return await super().smtp_EHLO(hostname)


def authenticator(args):
    def check(server, session, envelope, mechanism, data):
        ok = isinstance(data, LoginPassword) and data.login.decode() == args.user and \
            data.password.decode() == args.password
        emit(ev="auth", mech=mechanism, user=data.login.decode(), ok=ok)
        return AuthResult(success=ok, handled=False)
    return check


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--security", default="none", choices=["none", "starttls", "tls"])
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--auth", default="PLAIN,LOGIN", help="mechanisms offered; empty: no AUTH")
    p.add_argument("--user", default="ana")
    p.add_argument("--password", default="secreto")
    p.add_argument("--token", action="append", default=[])
    p.add_argument("--refuse-ehlo", action="store_true")
    p.add_argument("--no-smtputf8", action="store_true")
    p.add_argument("--refuse-rcpt", action="append", default=[])
    p.add_argument("--drop-after-data", action="store_true")
    args = p.parse_args()

    ctx = None
    if args.security != "none":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)
    offered = [m for m in args.auth.split(",") if m]
    exclude = [m for m in ("PLAIN", "LOGIN", "XOAUTH2") if m not in offered]
    handler = Handler(args)

    def factory():
        return Peer(handler, hostname="peer.test", enable_SMTPUTF8=not args.no_smtputf8,
                    tls_context=ctx if args.security == "starttls" else None,
                    require_starttls=args.security == "starttls",
                    auth_require_tls=False, authenticator=authenticator(args),
                    auth_exclude_mechanism=exclude if offered else ["PLAIN", "LOGIN", "XOAUTH2"],
                    refuse_ehlo=args.refuse_ehlo)

    loop = asyncio.get_running_loop()
    server = await loop.create_server(factory, host="127.0.0.1", port=0,
                                      ssl=ctx if args.security == "tls" else None)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    asyncio.run(main())
