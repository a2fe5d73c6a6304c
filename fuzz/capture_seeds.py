#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus (fuzz/corpus/<target>/) from real exchanges: check_db
runs against a throwaway PostgreSQL server through a small TCP proxy that records every byte
the server sends. The settings, password and service file seeds are written out as examples.

    fuzz/capture_seeds.py --binary build/check_db

Re-run it when the protocol flow changes; it replaces the seed files it writes.
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
CORPUS = REPO / "fuzz" / "corpus"
PSQL = "/usr/lib/postgresql/15/bin/psql"

PASSWORDS = {"clear_user": "clear-pw", "md5_user": "md5-pw", "scram_user": "scram-pw"}
PG_HBA = """\
local all all trust
host all clear_user all password
host all md5_user all md5
host all scram_user all scram-sha-256
host all all all trust
"""

# RFC 7677's example exchange, which scram_fuzzer's client (nonce and user) is set up to match.
RFC_NONCE = "rOprNGfwEbeRWgbNEkqO"
RFC_SERVER_FIRST = f"r={RFC_NONCE}%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096"
RFC_SERVER_FINAL = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="


def clean_env():
    return {k: v for k, v in os.environ.items() if not k.startswith("PG") and k != "CHECK_DB_URL"}


class RecordingProxy:
    """Forwards one client connection to the server and keeps what the server sent."""

    def __init__(self, server_port):
        self.server_port = server_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.from_server = bytearray()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _pump(self, source, target, keep):
        while True:
            try:
                chunk = source.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            if keep is not None:
                keep.extend(chunk)
            try:
                target.sendall(chunk)
            except OSError:
                break
        for sock in (source, target):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _serve(self):
        client, _ = self.listener.accept()
        server = socket.create_connection(("127.0.0.1", self.server_port))
        up = threading.Thread(target=self._pump, args=(client, server, None))
        up.start()
        self._pump(server, client, self.from_server)
        up.join()
        client.close()
        server.close()

    def wait(self):
        self.thread.join(timeout=30)
        self.listener.close()
        return bytes(self.from_server)


def messages(stream):
    """(type, body) of each whole message in the server's bytes."""
    out, at = [], 0
    while at + 5 <= len(stream):
        length = int.from_bytes(stream[at + 1:at + 5], "big")
        out.append((chr(stream[at]), stream[at + 5:at + 1 + length]))
        at += 1 + length
    return out


def write(target, name, data):
    directory = CORPUS / target
    directory.mkdir(parents=True, exist_ok=True)
    (directory / name).write_bytes(data.encode() if isinstance(data, str) else data)


def capture(binary, port, user, db):
    proxy = RecordingProxy(port)
    env = clean_env()
    env["CHECK_DB_URL"] = f"postgres://{user}@127.0.0.1:{proxy.port}/{db}?sslmode=disable"
    if user in PASSWORDS:
        env["PGPASSWORD"] = PASSWORDS[user]
    env["HOME"] = tempfile.mkdtemp()
    subprocess.run([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60)
    return proxy.wait()


def write_static_seeds():
    urls = [
        "postgres://postgres@localhost:5432/db_quillmarrow?sslmode=disable",
        "postgresql://checker:s3cret@db.example.internal:5433/db_quillmarrow?sslmode=disable"
        "&connect_timeout=5&application_name=check_db",
        "postgres://p%40ss:w%2Frd@[::1]:5432/db?sslmode=disable&target_session_attrs=read-write",
        "postgres://u@h1:5432,h2:5433/db?sslmode=require&sslrootcert=system",
        "host=localhost port=5432 dbname=db_quillmarrow user=postgres password='a b\\'c' "
        "sslmode=disable",
        "service=quill sslmode=disable",
        "postgres:///db_quillmarrow?host=/tmp&min_protocol_version=3.0&max_protocol_version=3.2",
    ]
    env = "PGHOST=db.example.internal\nPGPORT=5432\nPGUSER=checker\nPGPASSFILE=/home/fuzzer/pgpass\n"
    passfile = "# comment\nlocalhost:5432:db_quillmarrow:postgres:s3cret\n*:*:*:checker:pa\\:ss\n"
    service = "# services\n[quill]\nhost=db.example.internal\nport=5432\ndbname=db_quillmarrow\n" \
              "user=checker\n\n[other]\nhost = localhost \n"
    for i, url in enumerate(urls):
        write("config", f"setting-{i}", url)
    write("config", "with-env", urls[0] + "\0" + env)
    write("config", "with-passfile", urls[0] + "\0" + env + "\0" + passfile)
    write("config", "with-service", urls[5] + "\0PGSERVICEFILE=/x\n\0" + service)
    write("passfile", "match", "localhost\n5432\ndb_quillmarrow\npostgres\0" + passfile)
    write("passfile", "wildcard", "h\n1\nd\nchecker\0" + passfile)
    write("service", "two-sections", service)
    write("scram", "rfc7677", RFC_SERVER_FIRST + "\0" + RFC_SERVER_FINAL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True, help="the built check_db")
    binary = str(Path(parser.parse_args().binary).resolve())

    server_dir = tempfile.mkdtemp(prefix="check_db_seeds_pg.", dir="/tmp")
    throwaway = str(REPO / "scripts" / "pg-throwaway")
    port = int(subprocess.run([throwaway, "start", server_dir], check=True, text=True,
                              stdout=subprocess.PIPE).stdout.split()[-1])
    try:
        def psql(db, sql):
            subprocess.run([PSQL, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                            str(port), "-U", "postgres", "-d", db, "-f", "-"],
                           input=sql, text=True, check=True, env=clean_env(),
                           stdout=subprocess.DEVNULL)

        psql("postgres", "SET password_encryption = 'scram-sha-256';\n"
             f"CREATE ROLE scram_user LOGIN PASSWORD '{PASSWORDS['scram_user']}';\n"
             f"CREATE ROLE clear_user LOGIN PASSWORD '{PASSWORDS['clear_user']}';\n"
             "SET password_encryption = 'md5';\n"
             f"CREATE ROLE md5_user LOGIN PASSWORD '{PASSWORDS['md5_user']}';\n"
             "CREATE DATABASE db_quillmarrow;\nCREATE DATABASE db_empty;\n"
             "CREATE DATABASE db_no_tables;\n")
        sample = (REPO / "scripts" / "sample_db.sql").read_text()
        grant = "GRANT SELECT ON ALL TABLES IN SCHEMA public TO PUBLIC;\n"
        psql("db_quillmarrow", sample + grant)
        psql("db_empty", sample.split("INSERT INTO")[0] + grant)
        Path(server_dir, "data", "pg_hba.conf").write_text(PG_HBA)
        psql("postgres", "SELECT pg_reload_conf();\n")
        time.sleep(0.5)  # the reload is asynchronous

        runs = {
            "trust": ("postgres", "db_quillmarrow"),
            "cleartext": ("clear_user", "db_quillmarrow"),
            "md5": ("md5_user", "db_quillmarrow"),
            "scram": ("scram_user", "db_quillmarrow"),
            "no-rows": ("postgres", "db_empty"),
            "no-tables": ("postgres", "db_no_tables"),
            "no-database": ("postgres", "db_missing"),
        }
        seen = {}
        for name, (user, db) in runs.items():
            stream = capture(binary, port, user, db)
            if not stream:
                sys.exit(f"capture_seeds: nothing recorded for {name}")
            write("connection", f"{name}-whole", b"\x00" + stream)
            write("connection", f"{name}-chunked", b"\x07" + stream)
            for kind, body in messages(stream):
                seen.setdefault(kind, [])
                if body not in seen[kind] and len(seen[kind]) < 5:
                    seen[kind].append(body)
            if name == "scram":
                sasl = [body[4:].decode() for kind, body in messages(stream)
                        if kind == "R" and body[:4] in (b"\0\0\0\x0b", b"\0\0\0\x0c")]
                # The client nonce was check_db's own; put the fuzz client's in its place.
                server_first = "r=" + RFC_NONCE + sasl[0].split(",")[0][2 + 24:] + "," + \
                    sasl[0].split(",", 1)[1]
                write("scram", "real-server", server_first + "\0" + sasl[1])
        for kind, bodies in seen.items():
            for i, body in enumerate(bodies):
                label = kind if kind.isalnum() else f"x{ord(kind):02x}"
                write("messages", f"{label}-{i}", body)
        whole = stream[:1 + int.from_bytes(stream[1:5], "big")]
        write("messages", "framed", whole)
        write_static_seeds()
    finally:
        subprocess.run([throwaway, "stop", server_dir], check=False)
    print(f"capture_seeds: wrote {sum(1 for _ in CORPUS.rglob('*') if _.is_file())} seed files "
          f"under {CORPUS.relative_to(REPO)}")


if __name__ == "__main__":
    main()
