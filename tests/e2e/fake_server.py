"""A scripted PostgreSQL server (protocol 3, no TLS) for what a real server can't be made to
do: broken or hostile messages, a connection lost at a chosen point, errors of any severity.

    with FakeServer(tool_statements(zero=3)) as server:
        outcome = self.run_tool(server.url())
    server.terminated, server.statements, server.late

A script is a list of steps; a step is bytes, sent as they are, or a callable taking the
Client, free to read and send (an interactive SCRAM exchange, say). The start-up script runs
after the start-up message (default: a trust log-in); then each Statement answers, in order,
the client's Parse/Describe/Sync with its `describe` script and its Bind/Execute/Sync with its
`execute` script. `hang_up` or `stall` ends the conversation: from then on the server sends
nothing and keeps what the client still sends in `late`.
"""
import datetime
import socket
import struct
import threading
import urllib.parse
import uuid

UUID, TEXT, INT8, TIMESTAMPTZ = 2950, 25, 20, 1184
SSL_REQUEST = 80877103
EPOCH_2000 = datetime.datetime(2000, 1, 1, tzinfo=datetime.timezone.utc)


# --- backend messages ------------------------------------------------------------------------

def message(type_, body=b""):
    """Type byte, length, body. `type_` is a one-character str or bytes."""
    type_ = type_.encode() if isinstance(type_, str) else type_
    return type_ + struct.pack("!i", len(body) + 4) + body


def cstr(text):
    return text.encode() + b"\0"


def authentication(code, data=b""):
    return message("R", struct.pack("!i", code) + data)


def parameter_status(name, value):
    return message("S", cstr(name) + cstr(value))


def backend_key_data(pid=4242, key=b"\x00\x00\x10\x01"):
    return message("K", struct.pack("!i", pid) + key)


def ready(status=b"I"):
    return message("Z", status)


def error_response(message_text, code="XX000", severity="ERROR"):
    fields = [("S", severity), ("V", severity), ("C", code), ("M", message_text)]
    return message("E", b"".join(k.encode() + cstr(v) for k, v in fields) + b"\0")


def error(message_text, code="XX000", severity="ERROR"):
    """A server error and ReadyForQuery: the statement fails, the connection stays."""
    return error_response(message_text, code, severity) + ready()


def fatal(message_text="terminating connection due to administrator command", code="57P01",
          severity="FATAL"):
    """A FATAL error, then the server hangs up, as a server being shut down does."""
    return [error_response(message_text, code, severity), hang_up]


def notice(message_text):
    return message("N", b"SNOTICE\0VNOTICE\0C00000\0M" + cstr(message_text) + b"\0")


PARSE_COMPLETE = message("1")
BIND_COMPLETE = message("2")
NO_DATA = message("n")


def parameter_description(oids):
    return message("t", struct.pack("!h", len(oids)) + b"".join(struct.pack("!I", o) for o in oids))


def row_description(columns):
    body = struct.pack("!h", len(columns))
    for name, oid in columns:
        body += cstr(name) + struct.pack("!IhIhih", 0, 0, oid, -1, -1, 0)
    return message("T", body)


def data_row(values):
    """Values as bytes, or None for NULL."""
    body = struct.pack("!h", len(values))
    for value in values:
        body += struct.pack("!i", -1) if value is None else struct.pack("!i", len(value)) + value
    return message("D", body)


def command_complete(tag):
    return message("C", cstr(tag))


def encode_value(oid, value, binary):
    """A Python value in the form the client asked for; bytes go unchanged (a broken value)."""
    if value is None or isinstance(value, bytes):
        return value
    if oid == UUID:
        return uuid.UUID(value).bytes if binary else value.encode()
    if oid == INT8:
        return struct.pack("!q", value) if binary else str(value).encode()
    if oid == TIMESTAMPTZ:
        if binary:
            delta = value - EPOCH_2000
            return struct.pack("!q", (delta.days * 86400 + delta.seconds) * 10**6 + delta.microseconds)
        return value.isoformat(" ").encode()
    return str(value).encode()


# --- steps -----------------------------------------------------------------------------------

def hang_up(client):
    """Closes the server's side (FIN) and stops answering."""
    client.sock.shutdown(socket.SHUT_WR)
    client.finished = True


def stall(client):
    """Never answers again, and never closes."""
    client.finished = True


class Row:
    """A DataRow step, encoded for the result formats of the client's Bind."""

    def __init__(self, columns, values):
        self.columns, self.values = columns, values

    def __call__(self, client):
        client.send(data_row([encode_value(oid, v, client.binary(i))
                              for i, ((_, oid), v) in enumerate(zip(self.columns, self.values))]))


class Statement:
    """One statement's answers. The helpers replace part of a script with the given steps."""

    def __init__(self, columns, rows=(), tag=None):
        self.columns, self.rows = columns, [Row(columns, r) for r in rows]
        self.describe = [PARSE_COMPLETE, parameter_description([]), row_description(columns),
                         ready()]
        self.execute = [BIND_COMPLETE, *self.rows,
                        command_complete(tag or f"SELECT {len(self.rows)}"), ready()]

    def on_parse(self, *steps):
        """Answers Parse/Describe/Sync with `steps` alone."""
        self.describe = _flat(steps)
        return self

    def after_parse_complete(self, *steps):
        self.describe = [PARSE_COMPLETE, *_flat(steps)]
        return self

    def on_bind(self, *steps):
        """Answers Bind/Execute/Sync with `steps` alone."""
        self.execute = _flat(steps)
        return self

    def after_rows(self, n, *steps):
        """BindComplete and the first `n` rows, then `steps`."""
        self.execute = [BIND_COMPLETE, *self.rows[:n], *_flat(steps)]
        return self


def _flat(steps):
    out = []
    for step in steps:
        out.extend(step if isinstance(step, list) else [step])
    return out


def trust_log_in():
    return [authentication(0), parameter_status("server_version", "15.0"),
            parameter_status("client_encoding", "UTF8"), parameter_status("DateStyle", "ISO, MDY"),
            parameter_status("TimeZone", "UTC"), parameter_status("integer_datetimes", "on"),
            parameter_status("standard_conforming_strings", "on"), backend_key_data(), ready()]


SESSION_COLUMNS = [("id", UUID), ("candidate_id", UUID), ("status", TEXT)]
COUNT_COLUMNS = [("count", INT8)]
ANSWER_COLUMNS = [("session_id", UUID), ("question_id", UUID), ("created_at", TIMESTAMPTZ)]


def tool_statements(session=None, count=0, zero=0, answers=()):
    """check_db's four statements: the lookup (a row when `session` is (id, candidate, status)),
    the two counts, and the list of `answers` (session, question, datetime)."""
    return [Statement(SESSION_COLUMNS, [session] if session else []),
            Statement(COUNT_COLUMNS, [(count,)]),
            Statement(COUNT_COLUMNS, [(zero,)]),
            Statement(ANSWER_COLUMNS, answers)]


# --- the server ------------------------------------------------------------------------------

class Client:
    """The server's side of one client connection."""

    def __init__(self, server, sock):
        self.server, self.sock = server, sock
        self.formats = []
        self.finished = False

    def read_exact(self, n):
        data = b""
        while len(data) < n:
            try:
                chunk = self.sock.recv(n - len(data))
            except ConnectionResetError:  # a client closing with our bytes unread
                return None
            if not chunk:
                return None
            data += chunk
        return data

    def read(self):
        """The client's next message as (type, body), or None at the end of the stream."""
        header = self.read_exact(5)
        if header is None:
            return None
        body = self.read_exact(struct.unpack("!i", header[1:])[0] - 4)
        if body is None:
            return None
        received = (header[:1].decode("latin-1"), body)
        (self.server.late if self.finished else self.server.messages).append(received)
        return received

    def send(self, data):
        self.sock.sendall(data)

    def run(self, steps):
        for step in steps:
            if self.finished:
                return
            if callable(step):
                step(self)
            else:
                self.send(step)

    def binary(self, column):
        """Whether the client's Bind asked for `column` in binary."""
        if not self.formats:
            return False
        return (self.formats[0] if len(self.formats) == 1 else self.formats[column]) == 1

    def read_startup(self):
        while True:
            length = self.read_exact(4)
            if length is None:
                return False
            body = self.read_exact(struct.unpack("!i", length)[0] - 4)
            code = struct.unpack("!i", body[:4])[0]
            if code != SSL_REQUEST:
                break
            self.send(self.server.ssl_answer)
        items = body[4:].split(b"\0")
        self.server.startup = {"protocol": code,
                               **{items[i].decode(): items[i + 1].decode()
                                  for i in range(0, len(items) - 2, 2)}}
        return True

    def serve(self):
        if not self.read_startup():
            return
        self.run(self.server.startup_script)
        script = iter(self.server.script)
        statement = None
        while not self.finished:
            batch = []
            while not batch or batch[-1][0] not in "SX":
                received = self.read()
                if received is None:
                    return
                batch.append(received)
            kind = batch[0][0]
            if kind == "X":
                self.server.terminated = True
                continue
            if kind == "P":
                statement = next(script, None)
                sql = batch[0][1].split(b"\0")[1].decode()
                self.server.statements.append([sql, None])
                self.run(statement.describe if statement else [error("no statement scripted")])
            elif kind == "B" and statement is not None:
                params, self.formats = parse_bind(batch[0][1])
                self.server.statements[-1][1] = params
                self.run(statement.execute)
            else:
                self.run([error(f"no answer scripted for {kind!r}")])
        # Ended by the script: keep whatever the client still sends, up to its close.
        while self.read() is not None:
            pass


def parse_bind(body):
    """The text parameters and the result format codes of a Bind."""
    at = body.index(b"\0", body.index(b"\0") + 1) + 1  # past portal and statement names
    (n,) = struct.unpack_from("!h", body, at)
    at += 2 + 2 * n
    (n,) = struct.unpack_from("!h", body, at)
    at += 2
    params = []
    for _ in range(n):
        (length,) = struct.unpack_from("!i", body, at)
        at += 4
        params.append(None if length < 0 else body[at:at + length].decode())
        at += max(length, 0)
    (n,) = struct.unpack_from("!h", body, at)
    return params, list(struct.unpack_from(f"!{n}h", body, at + 2))


class FakeServer:
    """Listens on 127.0.0.1 on a free port and serves one client at a time, in a thread.

    script: the Statements, in the order the client runs them.
    startup: the steps after the start-up message (default: a trust log-in).
    ssl_answer: the answer to an SSLRequest (b"N" refuses TLS).

    Afterwards: `startup` (the start-up message's parameters and "protocol"), `messages` (every
    message the client sent, as (type, body), before the conversation ended), `late` (those
    sent after `hang_up` or `stall`), `statements` ([sql, params] in order), `terminated`
    (whether Terminate came).
    """

    def __init__(self, script=(), startup=None, ssl_answer=b"N"):
        self.script = list(script)
        self.startup_script = trust_log_in() if startup is None else startup
        self.ssl_answer = ssl_answer
        self.startup, self.messages, self.late, self.statements = None, [], [], []
        self.terminated = False
        self.failures = []
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.1)
        self.port = self._listener.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._accept, daemon=True)

    def url(self, db="db_quillmarrow", user="postgres", query="sslmode=disable"):
        return f"postgres://{urllib.parse.quote(user)}@localhost:{self.port}/{db}?{query}"

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=30)
        self._listener.close()
        if self.failures and exc[0] is None:
            raise self.failures[0]

    def _accept(self):
        while not self._stop.is_set():
            try:
                sock, _ = self._listener.accept()
            except socket.timeout:
                continue
            with sock:
                sock.settimeout(60)  # a client that never ends can't hold the suite forever
                try:
                    Client(self, sock).serve()
                except Exception as failure:  # noqa: BLE001  (reported by __exit__)
                    self.failures.append(failure)
