import collections
import gzip
import os
import pathlib
import shutil
import signal
import sys
import time

import pytest

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
pytest.importorskip("pandas")
cloudpickle = pytest.importorskip("cloudpickle")

from chess_rules import dask as chess_dask  # noqa: E402
from chess_rules import pgn  # noqa: E402

DATA = pathlib.Path(os.environ.get("CHESS_TEST_DATA", pathlib.Path(__file__).resolve().parents[2] / "tests" / "data"))
SELFPLAY = DATA / "selfplay.pgn"
GAMES = DATA / "python-games.pgn"
FIELDS = ("headers", "moves", "keys", "status", "error", "plies", "offset", "text")
BLOCK = 200_000

# The workers take this module's helpers by value: they need not import it.
cloudpickle.register_pickle_by_value(sys.modules[__name__])


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("games")
    compressed = folder / "games.pgn.gz"
    compressed.write_bytes(gzip.compress(GAMES.read_bytes()))
    return [str(SELFPLAY), str(GAMES), str(compressed)]


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(
        n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None
    )
    with distributed.Client(cluster) as connected:
        yield connected
    cluster.close()


def single_process(files):
    """The records of the files as one scan each gives them."""
    return [
        dict(game, file=os.path.abspath(path))
        for path in files
        for game in pgn.scan(path, [f for f in FIELDS if f != "file"], game_lines=True)
    ]


def test_partitions_cut_at_game_starts_keep_every_game_once(files):
    bag = chess_dask.read_pgn(files, blocksize=BLOCK, fields=FIELDS + ("file",))
    size = SELFPLAY.stat().st_size
    assert bag.npartitions == -(-size // BLOCK) + 2
    with dask.config.set(scheduler="sync"):
        parts = [part.compute() for part in bag.to_delayed()]
    games = [game for part in parts for game in part]
    assert games == single_process(files)
    # Games that run across a partition's edge belong to the partition they start in.
    edges = range(BLOCK, size, BLOCK)
    crossing = [e for e in edges if any(g["offset"] < e < g["offset"] + len(g["text"]) for g in games[:1800])]
    assert crossing == list(edges)
    assert b"".join(g["text"].encode() for g in games[:1800]) == SELFPLAY.read_bytes()


def test_jobs_on_a_cluster_give_the_single_process_counts(client, files):
    bag = chess_dask.read_pgn(files, blocksize=BLOCK, fields=FIELDS)
    expected = single_process(files)
    assert chess_dask.counts(bag) == {
        "games": len(expected),
        "bad": sum(g["error"] is not None for g in expected),
        "plies": sum(g["plies"] for g in expected),
    }
    by_result = chess_dask.count_by(bag, "Result")
    assert dict(zip(by_result["Result"], by_result["games"])) == collections.Counter(
        g["headers"].get("Result", "?") for g in expected
    )
    stats = chess_dask.opening_stats(bag, plies=6)
    with dask.config.set(scheduler="sync"):
        alone = chess_dask.opening_stats(bag, plies=6)
    assert stats.equals(alone)
    start = stats.iloc[0]
    assert (start["key"], start["ply"]) == (0x463B96181691FC9C, 0)
    assert start["games"] == sum(1 for g in expected if g["keys"][:1] == [0x463B96181691FC9C])
    frame = chess_dask.to_dataframe(bag, tags=("White", "Result"), fields=("plies", "error")).compute()
    assert len(frame) == len(expected) and frame["plies"].sum() == sum(g["plies"] for g in expected)


def test_opening_stats_sum_each_position_over_partitions(files):
    bag = chess_dask.read_pgn(files, blocksize=BLOCK // 4, fields=("headers", "moves", "keys"))
    with dask.config.set(scheduler="sync"):
        stats = chess_dask.opening_stats(bag, plies=6, min_games=2)
        # Partitions with no game start in them add nothing.
        small = chess_dask.read_pgn(GAMES, blocksize=100, fields=("headers", "moves", "keys"))
        whole = chess_dask.read_pgn(GAMES, blocksize=None, fields=("headers", "moves", "keys"))
        assert chess_dask.opening_stats(small, plies=6).equals(chess_dask.opening_stats(whole, plies=6))
    # A plain count over the records: a position once a game, by its first ply there, and the
    # first of the shortest lines to it.
    expected = {}
    for game in single_process(files):
        outcome = {"1-0": 0, "1/2-1/2": 1, "0-1": 2}.get(game["headers"].get("Result"))
        firsts = {}
        for ply, key in enumerate(game["keys"][:7]):
            firsts.setdefault(key, ply)
        for key, ply in firsts.items():
            line = (ply, tuple(game["moves"][:ply]))
            games, scores, best = expected.get(key, (0, [0, 0, 0], line))
            if outcome is not None:
                scores[outcome] += 1
            expected[key] = (games + 1, scores, min(best, line))
    rows = {
        key: (best[0], " ".join(best[1]), games, *scores)
        for key, (games, scores, best) in expected.items()
        if games >= 2
    }
    found = stats[["key", "ply", "moves", "games", "white", "draws", "black"]].itertuples(index=False)
    assert {row[0]: tuple(row[1:]) for row in found} == rows
    assert len(stats) == len(rows)
    assert stats["games"].is_monotonic_decreasing


def slow_count(games):
    time.sleep(0.25)
    return [len(games)]


def test_a_worker_killed_during_a_job_is_survived(client, files):
    bag = chess_dask.read_pgn(files, blocksize=BLOCK, fields=("headers",))
    future = client.compute(bag.map_partitions(slow_count).sum())
    # Once a worker is at work on the job, it is killed outright, as by the kernel.
    deadline = time.monotonic() + 10
    victim = None
    while victim is None and time.monotonic() < deadline:
        busy = [worker for worker, keys in client.processing().items() if keys]
        victim = busy[0] if busy else None
        time.sleep(0.02)
    assert victim is not None
    pid = client.run(os.getpid, workers=[victim])[victim]
    os.kill(pid, signal.SIGKILL)
    assert future.result(timeout=60) == len(single_process(files))
    assert victim not in client.scheduler_info()["workers"]


CONDITIONS = [
    (dict(player="Ann"), [1, 2, 3, 6]),
    (dict(white="Dee"), [5, 7]),
    (dict(black="Cy", result="1/2-1/2"), [3]),
    (dict(event="Mate", site="?"), []),
    (dict(eco="C00-C99"), [1]),
    (dict(eco=("B00", "D99")), [1, 2, 3]),
    (dict(date_from="2024.05.31"), [1]),
    (dict(date_from="2024.06.01"), []),
    (dict(date_to="2023.12.31"), [2]),
    (dict(min_elo=1900), [1]),
    (dict(min_elo=2000), []),
    (dict(tags=["Event~pass"]), [2]),
    (dict(tags=["Black=Cy", "White=Dee"]), [7]),
    (dict(position="rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"), [1, 2]),
    (dict(mate=True), [1]),
    (dict(stalemate=True), [6]),
    (dict(plies=(10, None)), [1, 2, 3]),
    (dict(plies=(None, 2)), [4, 5, 6]),
    (dict(player="Ann", mate=True), [1]),
]


@pytest.mark.parametrize("conditions, kept", CONDITIONS)
def test_filter_conditions(conditions, kept):
    bag = chess_dask.read_pgn(GAMES, blocksize=500, fields=("headers", "keys", "status", "plies"))
    events = [g["headers"]["Event"] for g in pgn.scan(GAMES, ["headers"])]
    with dask.config.set(scheduler="sync"):
        found = [g["headers"]["Event"] for g in chess_dask.filter_games(bag, **conditions).compute()]
    assert found == [events[number - 1] for number in kept]


@pytest.fixture(scope="module")
def material_games():
    """The self-play and the awkward games with their balances, read once for every balance."""
    bag = chess_dask.read_pgn([SELFPLAY, GAMES], blocksize=BLOCK, fields=("headers", "material", "text"))
    with dask.config.set(scheduler="sync"):
        return bag.persist()


@pytest.mark.parametrize(
    "balances",
    [
        # The start: kept before a move that cannot be played, not where the text does not read.
        ["QR2B2N2P8:QR2B2N2P8"],
        # From a set-up start; only after an underpromotion; lower case, kings named.
        ["Q:"],
        ["N:"],
        ["kq:k"],
        # Each of several, at plies of their own; bare kings; one never reached.
        ["RP:R", "R:R"],
        [":"],
        ["Q9:"],
    ],
)
def test_filter_material_keeps_the_games_pgn_filter_keeps(pgn_program, material_games, balances):
    with dask.config.set(scheduler="sync"):
        kept = chess_dask.filter_games(material_games, material=balances).compute()
    arguments = [word for balance in balances for word in ("--material", balance)]
    # The program writes the games as they stand, with a blank line after the last; it exits 1
    # for the games it found bad.
    written = pgn.scan(pgn_program("filter", SELFPLAY, GAMES, *arguments, codes=(0, 1)).encode(), ["text"])
    assert [g["text"].rstrip("\n") for g in kept] == [g["text"].rstrip("\n") for g in written]


def test_read_pgn_refuses_what_a_partition_cannot_know():
    with pytest.raises(ValueError, match="offset"):
        chess_dask.read_pgn(GAMES, fields=("headers", "number"))
    with pytest.raises(ValueError):
        chess_dask.read_pgn(GAMES, blocksize=0)
    with pytest.raises(FileNotFoundError):
        chess_dask.read_pgn(str(DATA / "no-such-*.pgn"))


def test_filter_refuses_conditions_it_cannot_read():
    refused = [
        dict(tags=["no operator"]),
        dict(date_from="May 2024"),
        dict(position="8/8 w"),
        dict(material="QR"),
        dict(material="QX:"),
        dict(material="P9P8:"),
        dict(material=["Q:", "Q:q:"]),
    ]
    for conditions in refused:
        with pytest.raises(ValueError):
            chess_dask.Conditions(**conditions)


def test_written_files_hold_the_games_as_read_or_exported(tmp_path, files):
    bag = chess_dask.read_pgn(files[:2], blocksize=BLOCK, fields=("text", "pgn", "moves", "error"))
    with dask.config.set(scheduler="sync"):
        written = chess_dask.write_pgn(bag, tmp_path / "as-read")
        assert b"".join(pathlib.Path(p).read_bytes() for p in written) == SELFPLAY.read_bytes() + GAMES.read_bytes()
        exported = chess_dask.write_pgn(bag, tmp_path / "export", export=True)
        again = [g for p in exported for g in pgn.scan(p, ["moves", "error"])]
        # A game with a fault of syntax is written with the moves before the fault, which then
        # read as a game.
        games = bag.compute()
        assert len(again) == len(games)
        assert all(a["moves"] == g["moves"] for a, g in zip(again, games) if g["error"] is None)


def test_readme_database_example_runs(tmp_path, monkeypatch, capsys):
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text(encoding="utf-8")
    block = readme.split("<!-- python-dask-example -->", 1)[1].split("```python\n", 1)[1].split("```", 1)[0]
    (tmp_path / "tests" / "data").mkdir(parents=True)
    for path in DATA.glob("*.pgn"):
        shutil.copy(path, tmp_path / "tests" / "data")
    monkeypatch.chdir(tmp_path)
    monkeypatch.delenv("CHESS_DASK_SCHEDULER", raising=False)
    exec(compile(block, "README.md python-dask-example", "exec"), {"__name__": "__main__"})
    out = capsys.readouterr().out
    assert "'games': " in out and "games" in out
    written = sorted((tmp_path / "mates").glob("games-*.pgn"))
    mates = [g for path in written for g in pgn.scan(path, ["status"])]
    assert mates and all(g["status"] == "checkmate" for g in mates)
