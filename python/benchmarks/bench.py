"""Plies per second replaying a PGN file (tests/data/selfplay.pgn) through Board.push_san, and
the seconds pgn.scan takes to read and replay the whole file, beside `pgn check --jobs 1`.

For the replay the games are read once and their moves turned into the engine's SAN; the
timing covers only the replay, a new board from each game's start and one push_san a move.
The scan asks for each game's tags and first fault, then for the other field sets timed below.

`--scan FIELDS` (comma-separated; empty for none) runs one scan alone, once, for counting its
instructions: `valgrind --tool=callgrind python3 bench.py --scan moves`, less the same with
`--scan ""` (the interpreter's start-up and imports), beside `pgn check --jobs 1` on the file.
"""
import argparse
import pathlib
import subprocess
import sys
import time

import chess_rules
from chess_rules import pgn


def best_of(rounds, run):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    default = pathlib.Path(__file__).resolve().parents[2] / "tests" / "data" / "selfplay.pgn"
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file", nargs="?", default=str(default))
    parser.add_argument("--rounds", type=int, default=5, help="runs of each (best one counts)")
    parser.add_argument("--pgn", metavar="PROGRAM", help="the pgn program, to time its check beside the scan")
    parser.add_argument("--scan", metavar="FIELDS", help="only one scan of these fields, once")
    args = parser.parse_args()
    if args.scan is not None:
        what = [name for name in args.scan.split(",") if name]
        print(sum(1 for _ in pgn.scan(args.file, what)) if what else 0, "games")
        return 0

    games = [
        (g["headers"].get("FEN", chess_rules.STARTING_FEN), g["san"])
        for g in pgn.scan(args.file, ("headers", "san"), errors="skip")
    ]
    plies = sum(len(sans) for _, sans in games)

    def replay():
        for fen, sans in games:
            board = chess_rules.Board(fen)
            for san in sans:
                board.push_san(san)

    seconds = best_of(args.rounds, replay)
    print(f"push_san: {len(games)} games, {plies} plies, {seconds:.3f} s, {plies / seconds:,.0f} plies per second")

    checked = None
    if args.pgn:
        command = [args.pgn, "check", "--jobs", "1", args.file]
        checked = best_of(args.rounds, lambda: subprocess.run(command, check=True, capture_output=True))
        print(f"pgn check --jobs 1: {checked:.3f} s")
    # What a check finds (each game's tags and first fault), then the tags, the final position
    # and the moves, alone and together.
    for what in [("headers", "error"), ("headers",), ("fen",), ("moves",), ("headers", "fen", "moves")]:
        scanned = best_of(args.rounds, lambda: sum(1 for _ in pgn.scan(args.file, what)))
        beside = f", {checked / scanned:.0%} of the check's speed" if checked else ""
        print(f"scan {', '.join(what)}: {scanned:.3f} s, {plies / scanned:,.0f} plies per second{beside}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
