"""Wall time of a Dask job over PGN files on a LocalCluster of 1 and of N worker processes.

The files are copies of tests/data/selfplay.pgn, each the file repeated; the job reads them in
partitions and counts games, bad games and plies, and games by result (the fields headers,
moves and error), or with --openings the opening statistics (the field keys as well).
"""
import argparse
import os
import pathlib
import sys
import tempfile
import time

import distributed

from chess_rules import dask as chess_dask


def job(paths, blocksize, openings):
    if openings:
        bag = chess_dask.read_pgn(paths, blocksize=blocksize, fields=("headers", "moves", "keys"))
        return len(chess_dask.opening_stats(bag, plies=8))
    bag = chess_dask.read_pgn(paths, blocksize=blocksize)
    return chess_dask.counts(bag), len(chess_dask.count_by(bag, "Result"))


def timed(paths, workers, blocksize, openings, rounds):
    cluster = distributed.LocalCluster(
        n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None
    )
    with distributed.Client(cluster):
        best, result = float("inf"), None
        for _ in range(rounds):
            start = time.perf_counter()
            result = job(paths, blocksize, openings)
            best = min(best, time.perf_counter() - start)
    cluster.close()
    return best, result


def main():
    source = pathlib.Path(__file__).resolve().parents[2] / "tests" / "data" / "selfplay.pgn"
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=4)
    parser.add_argument("--copies", type=int, default=8, help="times selfplay.pgn is repeated in each file")
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--blocksize", default="4 MiB")
    parser.add_argument("--rounds", type=int, default=3, help="runs of the job on each cluster (best counts)")
    parser.add_argument("--openings", action="store_true")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        data = source.read_bytes() * args.copies
        paths = []
        for index in range(args.files):
            path = os.path.join(folder, f"games{index}.pgn")
            with open(path, "wb") as out:
                out.write(data)
            paths.append(path)
        size = len(data) * args.files
        one, expected = timed(paths, 1, args.blocksize, args.openings, args.rounds)
        many, result = timed(paths, args.workers, args.blocksize, args.openings, args.rounds)
        assert result == expected, (result, expected)
        print(f"{size / 1e6:.0f} MB in {args.files} files: 1 worker {one:.2f} s, "
              f"{args.workers} workers {many:.2f} s, {one / many:.2f} times; {result}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
