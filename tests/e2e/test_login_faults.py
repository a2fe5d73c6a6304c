"""Log-in against a scripted server, for what a real one can't be made to do: odd
authentication requests, protocol negotiation, a SCRAM exchange gone wrong, refused TLS."""
import base64
import hashlib
import hmac
import struct

from harness import *  # noqa: F401,F403  (the suite's shared vocabulary)
from fake_server import (FakeServer, authentication, cstr, hang_up, message, stall,
                         tool_statements, trust_log_in)

PASSWORD = "pencil"


def fake_url(server, password=None):
    auth = "postgres" if password is None else f"postgres:{password}"
    return f"postgres://{auth}@127.0.0.1:{server.port}/db_quillmarrow?sslmode=disable"


def negotiate(newest):
    return message("v", struct.pack("!ii", newest, 0))


def sasl_mechanisms(*names):
    return authentication(10, b"".join(cstr(n) for n in names) + b"\0")


def scram_exchange(tamper=None):
    """The server's side of SCRAM-SHA-256 for PASSWORD; `tamper` may spoil the server nonce
    ("nonce") or the final signature ("signature")."""
    def step(client):
        _, body = client.read()  # SASLInitialResponse: mechanism, length, client-first
        mechanism, rest = body.split(b"\0", 1)
        assert mechanism == b"SCRAM-SHA-256", mechanism
        client_first = rest[4:].decode()
        assert client_first.startswith("n,,"), client_first
        client_first_bare = client_first[3:]
        client_nonce = dict(kv.split("=", 1) for kv in client_first_bare.split(","))["r"]
        nonce = ("forged" if tamper == "nonce" else client_nonce) + "ServerPart"
        salt, iterations = b"fake-salt-16byte", 4096
        server_first = f"r={nonce},s={base64.b64encode(salt).decode()},i={iterations}"
        client.send(authentication(11, server_first.encode()))

        received = client.read()
        if received is None:  # the client gave up on our first message
            return
        _, client_final = received
        without_proof = client_final.decode().rsplit(",p=", 1)[0]
        salted = hashlib.pbkdf2_hmac("sha256", PASSWORD.encode(), salt, iterations)
        auth_message = f"{client_first_bare},{server_first},{without_proof}".encode()
        server_key = hmac.new(salted, b"Server Key", "sha256").digest()
        signature = bytearray(hmac.new(server_key, auth_message, "sha256").digest())
        if tamper == "signature":
            signature[0] ^= 1
        client.send(authentication(12, b"v=" + base64.b64encode(bytes(signature))))
    return step


class LogInFaults(E2E):
    def attempt(self, server, stage):
        return (f"failed to connect to `user=postgres database=db_quillmarrow`: "
                f"127.0.0.1:{server.port} (127.0.0.1): {stage}\n")

    def test_log_in_faults(self):
        ok = report(not_found("no rows in result set"), 0)
        cases = [
            # name, start-up steps, password, environment, failing stage (None: the report)
            ("GSSAPI", [authentication(7)], None, {},
             "failed GSS auth: no GSSAPI provider is available"),
            ("SSPI", [authentication(9)], None, {},
             "failed to receive message: AuthTypeSSPI is unimplemented"),
            ("SCM credentials", [authentication(6)], None, {},
             "failed to receive message: AuthTypeSCMCreds is unimplemented"),
            ("unknown request", [authentication(99)], None, {},
             "failed to receive message: unknown authentication type: 99"),
            ("no SCRAM-SHA-256", [sasl_mechanisms("SCRAM-SHA-256-PLUS")], PASSWORD, {},
             "failed SASL auth: server does not support SCRAM-SHA-256"),
            ("unexpected message", [message("D", struct.pack("!h", 0))], None, {},
             "received unexpected message"),
            ("closed at once", [hang_up], None, {}, "failed to receive message: unexpected EOF"),
            ("SCRAM", [sasl_mechanisms("SCRAM-SHA-256-PLUS", "SCRAM-SHA-256"), scram_exchange(),
                       *trust_log_in()], PASSWORD, {}, None),
            ("SCRAM foreign nonce", [sasl_mechanisms("SCRAM-SHA-256"), scram_exchange("nonce")],
             PASSWORD, {}, "failed SASL auth: SCRAM server nonce does not extend the client nonce"),
            ("SCRAM broken signature",
             [sasl_mechanisms("SCRAM-SHA-256"), scram_exchange("signature")], PASSWORD, {},
             "failed SASL auth: invalid SCRAM server signature"),
            ("3.2 negotiated down to 3.0", [negotiate(196608), *trust_log_in()], None,
             {"PGMAXPROTOCOLVERSION": "3.2"}, None),
            ("3.0 below the minimum", [negotiate(196608), stall], None,
             {"PGMINPROTOCOLVERSION": "3.2", "PGMAXPROTOCOLVERSION": "latest"},
             "server protocol version too low"),
        ]
        for name, startup, password, env, stage in cases:
            with self.subTest(name):
                with FakeServer(tool_statements(), startup=startup) as server:
                    outcome = self.run_tool(fake_url(server, password), env=env)
                if stage is None:
                    self.assertReport(outcome, ok)
                else:
                    self.assertFatal(outcome, self.attempt(server, stage))
                    self.assertEqual(server.statements, [])

    def test_start_up_message(self):
        cases = [
            ("nothing set", {}, {"protocol": 196608, "user": "postgres",
                                 "database": "db_quillmarrow"}),
            ("environment", {"PGAPPNAME": "checker", "PGTZ": "Europe/Berlin",
                             "PGMAXPROTOCOLVERSION": "3.2"},
             {"protocol": 196610, "user": "postgres", "database": "db_quillmarrow",
              "application_name": "checker", "timezone": "Europe/Berlin"}),
        ]
        for name, env, expected in cases:
            with self.subTest(name):
                with FakeServer(tool_statements()) as server:
                    outcome = self.run_tool(fake_url(server), env=env)
                self.assertEqual(outcome.code, 0, outcome.stderr)
                self.assertEqual(server.startup, expected)
                self.assertTrue(server.terminated)

    def test_server_refusing_tls(self):
        for name, answer in [("N", b"N"), ("an error instead", b"E")]:
            with self.subTest(name):
                with FakeServer(ssl_answer=answer) as server:
                    outcome = self.run_tool(fake_url(server), env={"PGSSLROOTCERT": "system"})
                self.assertFatal(outcome, self.attempt(server, "tls error: server refused TLS connection"))
                self.assertIsNone(server.startup)  # nothing went in the clear
