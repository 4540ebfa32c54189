"""Plies per second replaying tests/data/selfplay.pgn through Board.push_san.

The games are read once and their moves turned into the engine's SAN; the timing covers only
the replay, a new board from each game's start and one push_san a move.
"""
import argparse
import pathlib
import sys
import time

import chess_rules
from chess_rules import pgn


def main():
    default = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data" / "selfplay.pgn"
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file", nargs="?", default=str(default))
    parser.add_argument("--rounds", type=int, default=5, help="replays of the whole file (best one counts)")
    args = parser.parse_args()

    games = []
    with open(args.file, encoding="utf-8") as handle:
        while (game := pgn.read_game(handle)) is not None:
            board = game.board()
            sans = []
            for move in game.mainline_moves():
                sans.append(board.san(move))
                board.push(move)
            games.append((game.board().fen(), sans))
    plies = sum(len(sans) for _, sans in games)

    best = float("inf")
    for _ in range(args.rounds):
        start = time.perf_counter()
        for fen, sans in games:
            board = chess_rules.Board(fen)
            for san in sans:
                board.push_san(san)
        best = min(best, time.perf_counter() - start)
    print(f"{len(games)} games, {plies} plies, {best:.3f} seconds, {plies / best:,.0f} plies per second")
    return 0


if __name__ == "__main__":
    sys.exit(main())
