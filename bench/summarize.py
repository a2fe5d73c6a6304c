#!/usr/bin/env python3
"""Turns the raw results that scripts/bench leaves in its work directory into the table it
prints: medians over every round, the ratios, and the goals met or missed.

    summarize.py WORKDIR

Reads four-<auth>-r<N>.json and lookup-r<N>.json (hyperfine --export-json), pgbench-<auth>-r<N>.*
(pgbench --log) and rss-<case>-<N>.txt (/usr/bin/time -v).
"""
import collections
import json
import statistics
import sys
from pathlib import Path

AUTHS = ("trust", "scram")
MIB = 1024  # kilobytes


def hyperfine_times(work, pattern):
    """Every run's wall time in ms, by command name, over all rounds."""
    times = collections.defaultdict(list)
    for path in sorted(work.glob(pattern)):
        for result in json.loads(path.read_text())["results"]:
            times[result["command"]] += [t * 1000 for t in result["times"]]
    return times


def pgbench_cycles(work, auth):
    """Time from one transaction's end to the next one's, in ms: disconnect, connect and the
    four statements, all inside one pgbench process."""
    cycles = []
    for path in sorted(work.glob(f"pgbench-{auth}-r*")):
        ends = []
        for line in path.read_text().split("\n"):
            fields = line.split()
            if len(fields) >= 6:
                ends.append(int(fields[4]) + int(fields[5]) / 1e6)
        # The first transaction has no predecessor in its round.
        cycles += [(b - a) * 1000 for a, b in zip(ends, ends[1:])]
    return cycles


def peak_rss(work, case):
    """Median of "Maximum resident set size" in KiB over the runs of one case."""
    values = []
    for path in sorted(work.glob(f"rss-{case}-*.txt")):
        for line in path.read_text().split("\n"):
            if "Maximum resident set size" in line:
                values.append(int(line.rsplit(":", 1)[1]))
    return statistics.median(values) if values else None


def median(values):
    return statistics.median(values) if values else None


def ms(value):
    return f"{value:8.1f}" if value is not None else "       -"


def kib(value):
    return f"{value / MIB:8.1f}" if value is not None else "       -"


def ratio(a, b):
    return a / b if a is not None and b else None


def show_ratio(value, of):
    return f"{value:5.2f}x {of}" if value is not None else ""


def goal(text, value, limit, unit="x"):
    if value is None:
        return f"  [ ?? ] {text}: not measured"
    mark = " met " if value <= limit else "MISSED"
    shown = f"{value:+.0f}" if unit.strip() == "KiB" else f"{value:.2f}"
    return f"  [{mark}] {text}: {shown}{unit} (goal <= {limit}{unit})"


def main():
    work = Path(sys.argv[1])
    lines = []
    figures = {}
    lines.append("Four statements, one new process (or connection) per run; medians")
    lines.append(f"  {'log-in':7s}{'program':22s}{'wall ms':>8s}  {'peak RSS MiB':>12s}  ratios")
    for auth in AUTHS:
        times = hyperfine_times(work, f"four-{auth}-r*.json")
        check_db, psql = median(times.get("check_db")), median(times.get("psql"))
        floor = median(pgbench_cycles(work, auth))
        rss_check_db, rss_psql = peak_rss(work, f"check_db-{auth}"), peak_rss(work, f"psql-{auth}")
        figures[auth] = dict(check_db=check_db, psql=psql, floor=floor,
                             rss_check_db=rss_check_db, rss_psql=rss_psql)
        runs = len(times.get("check_db", []))
        lines.append(f"  {auth:7s}{'check_db':22s}{ms(check_db)}  {kib(rss_check_db):>12s}  "
                     f"{show_ratio(ratio(check_db, psql), 'psql')}  "
                     f"{show_ratio(ratio(check_db, floor), 'floor')}  "
                     f"{show_ratio(ratio(rss_check_db, rss_psql), 'psql RSS')}")
        lines.append(f"  {'':7s}{'psql -X -q':22s}{ms(psql)}  {kib(rss_psql):>12s}")
        lines.append(f"  {'':7s}{'pgbench -C (floor)':22s}{ms(floor)}  {'':>12s}  "
                     f"({runs} runs each of check_db and psql, "
                     f"{len(pgbench_cycles(work, auth))} pgbench connections)")

    lines.append("")
    lines.append("Session lookup, test_sessions without index; medians")
    lines.append(f"  {'program':29s}{'wall ms':>8s}  {'peak RSS MiB':>12s}")
    lookup = hyperfine_times(work, "lookup-r*.json")
    rss = {}
    for name, case in (("check_db, 1 row", "lookup-check_db-1"),
                       ("check_db, 1,000,000 rows", "lookup-check_db-1m"),
                       ("psql, 1 row", "lookup-psql-1"),
                       ("psql, 1,000,000 rows", "lookup-psql-1m")):
        rss[case] = peak_rss(work, case)
        lines.append(f"  {name:29s}{ms(median(lookup.get(name)))}  {kib(rss[case]):>12s}")

    scram = figures["scram"]
    trust = figures["trust"]
    growth = (rss["lookup-check_db-1m"] - rss["lookup-check_db-1"]
              if rss["lookup-check_db-1m"] is not None and rss["lookup-check_db-1"] is not None
              else None)
    lines.append("")
    lines.append("Goals")
    lines.append(goal("wall time check_db / psql, SCRAM", ratio(scram["check_db"], scram["psql"]), 0.7))
    lines.append(goal("wall time check_db / pgbench -C floor, SCRAM",
                      ratio(scram["check_db"], scram["floor"]), 1.15))
    lines.append(goal("peak RSS check_db / psql, SCRAM",
                      ratio(scram["rss_check_db"], scram["rss_psql"]), 0.5))
    lines.append(goal("peak RSS check_db / psql, trust",
                      ratio(trust["rss_check_db"], trust["rss_psql"]), 0.5))
    lines.append(goal("peak RSS check_db, 1,000,000-row lookup minus 1-row lookup",
                      growth, MIB, " KiB"))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
