"""Game databases as Dask bags: PGN files read in partitions cut at game starts, each read in
C++ by chess_rules.pgn.scan on whichever worker runs it, and jobs on top whose results are
pandas data frames or files.

Nothing here names a scheduler: the jobs compute on the Dask client in use, so they run alike
on the threads of one process, on a distributed.LocalCluster, or on a cluster whose scheduler
address a distributed.Client was given. Workers import chess_rules themselves.

A record (a game) is a dict of the fields asked for (see chess_rules.pgn.scan), by default
"headers", "moves" (UCI) and "error"; "file" gives the path the game was read from. A fault's
line and column count from the game's first line; "offset" gives where the game starts in its
(decompressed) file.
"""
import collections
import dataclasses
import functools
import glob
import io
import os
import re
from typing import Optional, Sequence, Tuple

import dask
import dask.bag
import numpy
import pandas
from dask.utils import parse_bytes

from . import Board
from . import pgn

DEFAULT_FIELDS = ("headers", "moves", "error")

# How far before a partition's edge the search for a game start looks: the last line before
# the blank lines that end the game before.
_LOOKBACK = 1 << 16
_STEP = 1 << 20

_MAGIC = (b"\x1f\x8b", b"BZh", b"\xfd7zXZ\x00", b"\x28\xb5\x2f\xfd")


def _compressed(path):
    with io.open(path, "rb") as handle:
        head = handle.read(6)
    return any(head.startswith(magic) for magic in _MAGIC)


def _game_start(handle, at, size):
    """The offset of the first game start at or after `at` in the open file, or its size; a
    file's first game starts at 0. A partition holds the games that start within it."""
    if at <= 0:
        return 0
    if at >= size:
        return size
    back = min(at, _LOOKBACK)
    handle.seek(at - back)
    data = handle.read(back + _STEP)
    searched = back
    while True:
        found = pgn._next_game_start(data, searched)
        if found is not None:
            return at - back + found
        more = handle.read(_STEP)
        if not more:
            return size
        searched = max(back, len(data) - 1)
        data += more


def _records(games, path, fields):
    if "file" not in fields:
        return list(games)
    out = []
    for game in games:
        game["file"] = path
        out.append(game)
    return out


def _scan_fields(fields):
    return [name for name in fields if name != "file"]


def _read_range(path, start, end, fields, errors):
    """The games that start in bytes [start, end) of a plain file."""
    with io.open(path, "rb") as handle:
        size = os.fstat(handle.fileno()).st_size
        first = _game_start(handle, start, size)
        last = _game_start(handle, end, size)
        if first >= last:
            return []
        handle.seek(first)
        data = handle.read(last - first)
    games = pgn.scan(data, _scan_fields(fields), errors, offset=first, game_lines=True)
    return _records(games, path, fields)


def _read_whole(path, fields, errors):
    """The games of a compressed file, which cannot be entered in the middle."""
    return _records(pgn.scan(path, _scan_fields(fields), errors, game_lines=True), path, fields)


def _paths(paths):
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    found = []
    for path in paths:
        path = os.fspath(path)
        matches = sorted(glob.glob(path)) if glob.has_magic(path) else [path]
        if not matches:
            raise FileNotFoundError(f"no file matches {path!r}")
        found.extend(matches)
    return found


def read_pgn(paths, blocksize="64 MiB", fields=DEFAULT_FIELDS, errors="keep"):
    """The games of PGN files (paths, or glob patterns) as a Dask bag, in file order.

    A plain file is cut into partitions of about `blocksize` bytes (an int or a string such as
    "16 MiB"; None for one a file), each holding the games that start in its byte range, so
    that a game across an edge is read whole, once. A compressed file (gzip, bzip2, xz, zstd,
    told by its first bytes) cannot be entered in the middle: it is one partition.
    `errors` is "keep" (a bad game is a record with its "error"), "skip" or "raise".
    """
    fields = tuple(fields)
    for name in ("number", "line"):
        if name in fields:
            raise ValueError(f"a partition does not know the {name} its games start at: ask for 'offset'")
    if blocksize is not None:
        blocksize = parse_bytes(blocksize) if isinstance(blocksize, str) else int(blocksize)
        if blocksize <= 0:
            raise ValueError("blocksize must be positive")
    parts = []
    for path in _paths(paths):
        path = os.path.abspath(path)
        if _compressed(path):
            parts.append((path, None, None))
            continue
        size = os.path.getsize(path)
        step = size if blocksize is None else blocksize
        for start in range(0, max(size, 1), max(step, 1)):
            parts.append((path, start, start + step))
    # One part a partition, read by a task that the jobs on top are fused with, so that a
    # partition's games go straight into the job and are not kept as a result of their own.
    return dask.bag.from_sequence(parts, npartitions=len(parts)).map_partitions(_read_parts, fields, errors)


def _read_parts(parts, fields, errors):
    games = []
    for path, start, end in parts:
        if start is None:
            games.extend(_read_whole(path, fields, errors))
        else:
            games.extend(_read_range(path, start, end, fields, errors))
    return games


def _per_partition(games, work):
    return [work(games)]


def _reduce(bag, work, merge):
    """merge over the partitions of work(a partition's games). The work runs in the task that
    reads its partition, and only its result travels between workers."""
    return bag.map_partitions(_per_partition, work).reduction(merge, merge).compute()


def _sum_counters(counters):
    return sum(counters, collections.Counter())


def _need(game, name, job):
    if name not in game:
        raise ValueError(f"{job} needs the field {name!r}: read_pgn(..., fields=(..., {name!r}))")


# ---- Counting by a tag ----


def _count_tag(tag, games):
    return collections.Counter(game["headers"].get(tag, "?") for game in games)


def count_by(bag, tag):
    """How many games hold each value of `tag` ("?" for none): a data frame of the columns
    `tag` and "games", the most common first."""
    counts = _reduce(bag, functools.partial(_count_tag, tag), _sum_counters)
    frame = pandas.DataFrame(list(counts.items()), columns=[tag, "games"])
    return frame.sort_values(["games", tag], ascending=[False, True], ignore_index=True)


# ---- Opening statistics ----

_COUNTS = ["games", "white", "draws", "black"]
_RESULTS = {"1-0": 1, "1/2-1/2": 2, "0-1": 3}  # the index in _COUNTS of the column it counts in


def _partition_stats(games, plies):
    """The positions of the first `plies` plies of a partition's games, summed by key (see
    _sum_positions); a position counts once a game, by the first ply it stands at."""
    keys, first_plies, lines, results = [], [], [], []
    for game in games:
        _need(game, "keys", "opening_stats")
        moves = game.get("moves") or []
        result = _RESULTS.get(game["headers"].get("Result", "*"), 0)
        seen = set()
        for ply, key in enumerate(game["keys"][: plies + 1]):
            if key in seen:
                continue
            seen.add(key)
            keys.append(key)
            first_plies.append(ply)
            lines.append(" ".join(moves[:ply]))
            results.append(result)
    outcome = numpy.array(results, dtype=numpy.int64)
    columns = {
        "key": numpy.array(keys, dtype=numpy.uint64),
        "ply": numpy.array(first_plies, dtype=numpy.int64),
        "moves": numpy.array(lines, dtype=object),
        "games": numpy.ones(len(keys), dtype=numpy.int64),
    }
    for index, name in enumerate(_COUNTS[1:], 1):
        columns[name] = (outcome == index).astype(numpy.int64)
    return _sum_positions(pandas.DataFrame(columns))


def _sum_positions(frame):
    """One row a position key: its games, white wins, draws and black wins summed, and the
    fewest plies it was reached in with the first of those lines (moves in UCI, by text), as
    columns key, ply, moves, games, white, draws, black, in the order the keys first appear in
    `frame`. Plain columns of numbers and one of text, summed by numpy, so that a partition's
    result travels between workers and merges without a Python object a position."""
    if frame.empty:
        return frame.reset_index(drop=True)
    key = frame["key"].to_numpy()
    ply = frame["ply"].to_numpy()
    text = frame["moves"].to_numpy()
    # The lines by the order of their texts, as numbers, so that one sort takes key, ply, line.
    line, _ = pandas.factorize(text, sort=True)
    order = numpy.lexsort((line, ply, key))
    sorted_keys = key[order]
    starts = numpy.flatnonzero(numpy.r_[True, sorted_keys[1:] != sorted_keys[:-1]])
    best = order[starts]
    summed = {"key": sorted_keys[starts], "ply": ply[best], "moves": text[best]}
    for name in _COUNTS:
        summed[name] = numpy.add.reduceat(frame[name].to_numpy()[order], starts)
    first_seen = numpy.minimum.reduceat(order, starts)
    return pandas.DataFrame(summed).iloc[numpy.argsort(first_seen, kind="stable")].reset_index(drop=True)


def _merge_stats(parts):
    parts = list(parts)
    if len(parts) == 1:
        return parts[0]
    return _sum_positions(pandas.concat(parts, ignore_index=True))


def opening_stats(bag, plies=10, min_games=1):
    """Statistics of the positions of the first `plies` plies, by Polyglot key, transpositions
    together: a data frame of key, ply (the fewest plies it was reached in), moves (the first of
    those lines, in UCI), games, white, draws, black (by the Result tag) and score (white's,
    from 0 to 1), the positions most played first. Needs the field "keys"."""
    stats = _reduce(bag, functools.partial(_partition_stats, plies=plies), _merge_stats)
    frame = stats[stats["games"] >= min_games].reset_index(drop=True)
    decided = frame["white"] + frame["draws"] + frame["black"]
    frame["score"] = (frame["white"] + frame["draws"] / 2) / decided.where(decided > 0)
    return frame.sort_values(["games", "ply", "moves"], ascending=[False, True, True], ignore_index=True)


# ---- Filtering ----

_DATE = re.compile(r"^(\d{4}|\?{4})\.(\d{2}|\?{2})\.(\d{2}|\?{2})$")


def _date_range(text):
    """The first and last day a PGN date (with ?? for what is not known) may stand for, as
    YYYYMMDD numbers, or None when not even its year is known."""
    match = _DATE.match(text or "")
    if not match or match.group(1).startswith("?"):
        return None
    year, month, day = match.groups()
    first = int(year + (month if month[0] != "?" else "01") + (day if day[0] != "?" else "01"))
    last = int(year + (month if month[0] != "?" else "12") + (day if day[0] != "?" else "31"))
    return first, last


def _date_number(text):
    found = _date_range(text)
    if found is None:
        raise ValueError(f"invalid date {text!r} (YYYY.MM.DD)")
    return found[0]


def _material_side(text):
    """One side of a balance as the pgn program's filter reads it: piece letters in either case,
    each with an optional one-digit count, kings allowed and not counted, at most 16 of a
    kind; written back queens, rooks, bishops, knights, pawns, with counts above one. None
    for a text it refuses."""
    counts = dict.fromkeys("PNBRQ", 0)
    at = 0
    while at < len(text):
        letter = text[at].upper() if "a" <= text[at] <= "z" else text[at]
        count = 1
        if at + 1 < len(text) and "0" <= text[at + 1] <= "9":
            count = int(text[at + 1])
            at += 1
        at += 1
        if letter == "K":
            continue
        if letter not in counts:
            return None
        counts[letter] += count
        if counts[letter] > 16:
            return None
    return "".join(kind + (str(counts[kind]) if counts[kind] > 1 else "") for kind in "QRBNP" if counts[kind])


def _material(text):
    """A balance "WHITE:BLACK" as the scan's field "material" writes it."""
    white, colon, black = text.partition(":")
    sides = [_material_side(white), _material_side(black)]
    if not colon or None in sides:
        raise ValueError(f"invalid material {text!r} (WHITE:BLACK, pieces such as QR2P3:QR, kings aside)")
    return ":".join(sides)


def _elo(headers, tag):
    try:
        return int(headers.get(tag, ""))
    except ValueError:
        return None


@dataclasses.dataclass(frozen=True)
class Conditions:
    """The conditions of filter_games, all of which a kept game meets (those left None are not
    asked). Tag values compare exactly; `tags` holds "NAME=VALUE" (exact) and "NAME~TEXT" (the
    value holds TEXT). A date range keeps a game whose date, ?? parts read as any, may fall in
    it; a game without a known year is not kept. `min_elo` asks both players' Elo (a game with
    one missing is not kept). `position` is a FEN, found by its Polyglot key at any ply
    (transpositions count; needs the field "keys"); `material` is a balance "WHITE:BLACK" (or
    several, each to be met) that the main line reaches at some ply, as `pgn filter --material`
    takes it ("QR2P3:QR", kings aside; needs the field "material"); `mate` and `stalemate` ask
    the game's end (the field "status"); `plies` is (least, most), either None for no bound."""

    player: Optional[str] = None
    white: Optional[str] = None
    black: Optional[str] = None
    event: Optional[str] = None
    site: Optional[str] = None
    result: Optional[str] = None
    eco: Optional[Tuple[str, str]] = None
    date_from: Optional[str] = None
    date_to: Optional[str] = None
    min_elo: Optional[int] = None
    tags: Sequence[str] = ()
    position: Optional[str] = None
    material: Sequence[str] = ()
    plies: Optional[Tuple[Optional[int], Optional[int]]] = None
    mate: bool = False
    stalemate: bool = False

    def __post_init__(self):
        for condition in self.tags:
            if not re.match(r"^[A-Za-z0-9_]+[=~]", condition):
                raise ValueError(f"invalid tag condition {condition!r} (NAME=VALUE or NAME~TEXT)")
        if isinstance(self.eco, str):
            low, _, high = self.eco.partition("-")
            object.__setattr__(self, "eco", (low, high or low))
        if self.date_from is not None:
            _date_number(self.date_from)
        if self.date_to is not None:
            _date_number(self.date_to)
        key = Board(self.position).polyglot_key() if self.position is not None else None
        object.__setattr__(self, "_key", key)
        if isinstance(self.material, str):
            object.__setattr__(self, "material", (self.material,))
        object.__setattr__(self, "_materials", frozenset(_material(text) for text in self.material))

    def __call__(self, game):
        headers = game["headers"]
        for tag, wanted in [("White", self.white), ("Black", self.black), ("Event", self.event),
                            ("Site", self.site), ("Result", self.result)]:
            if wanted is not None and headers.get(tag) != wanted:
                return False
        if self.player is not None and self.player not in (headers.get("White"), headers.get("Black")):
            return False
        for condition in self.tags:
            name, exact, value = re.split(r"([=~])", condition, maxsplit=1)
            have = headers.get(name)
            if have is None or (have != value if exact == "=" else value not in have):
                return False
        if self.eco is not None:
            eco = headers.get("ECO", "")
            if not (len(eco) == 3 and self.eco[0] <= eco <= self.eco[1]):
                return False
        if self.date_from is not None or self.date_to is not None:
            span = _date_range(headers.get("Date"))
            if span is None:
                return False
            if self.date_from is not None and span[1] < _date_number(self.date_from):
                return False
            if self.date_to is not None and span[0] > _date_number(self.date_to):
                return False
        if self.min_elo is not None:
            elos = [_elo(headers, "WhiteElo"), _elo(headers, "BlackElo")]
            if None in elos or min(elos) < self.min_elo:
                return False
        if self.plies is not None:
            count = game["plies"] if "plies" in game else len(game["moves"])
            least, most = self.plies
            if (least is not None and count < least) or (most is not None and count > most):
                return False
        if self.mate and game["status"] != "checkmate":
            return False
        if self.stalemate and game["status"] != "stalemate":
            return False
        if self._key is not None and self._key not in game["keys"]:
            return False
        if self._materials:
            _need(game, "material", "the filter's material")
            if not self._materials.issubset(game["material"]):
                return False
        return True


def filter_games(bag, **conditions):
    """The games of `bag` that meet every condition given (see Conditions), as a bag."""
    return bag.filter(Conditions(**conditions))


# ---- Writing ----


def _write_part(games, paths, field):
    (path,) = paths
    with io.open(path, "w", encoding="utf-8", newline="") as out:
        for game in games:
            _need(game, field, "write_pgn")
            text = game[field]
            out.write(text if text.endswith("\n") else text + "\n")
    return [path]


def write_pgn(bag, folder, export=False, prefix="games"):
    """Writes the games of `bag` into `folder`, one file a partition (prefix-00000.pgn, ...), in
    order: each game's text as read (the field "text"), or with `export` in the export format
    (the field "pgn"). Returns the paths written."""
    field = "pgn" if export else "text"
    os.makedirs(folder, exist_ok=True)
    paths = [os.path.join(folder, f"{prefix}-{index:05d}.pgn") for index in range(bag.npartitions)]
    names = dask.bag.from_sequence(paths, npartitions=len(paths))
    return bag.map_partitions(_write_part, names, field).compute()


_COLUMN_TYPES = {"plies": "int64", "number": "int64", "line": "int64", "offset": "int64"}


def _row(tags, fields, game):
    headers = game["headers"]
    values = {tag: headers.get(tag) for tag in tags}
    for name in fields:
        values[name] = game[name]
    return values


def to_dataframe(bag, tags=("Event", "Site", "Date", "Round", "White", "Black", "Result"), fields=("error",)):
    """A Dask data frame of one row a game: the tags named (None where a game has none), then
    the record fields named (such as "plies", "fen", "error"). `.compute()` gives it as
    pandas; `.to_csv` and `.to_parquet` write it."""
    meta = pandas.DataFrame(
        {name: pandas.Series(dtype=_COLUMN_TYPES.get(name, object)) for name in [*tags, *fields]}
    )
    return bag.map(functools.partial(_row, tuple(tags), tuple(fields))).to_dataframe(meta=meta)


def _count_games(games):
    total = collections.Counter()
    for game in games:
        total["games"] += 1
        total["bad"] += game.get("error") is not None
        total["plies"] += game.get("plies", len(game.get("moves") or ()))
    return total


def counts(bag):
    """Games, bad games and plies of `bag` (plies where the records hold them) as a dict."""

    total = _reduce(bag, _count_games, _sum_counters)
    return {name: total.get(name, 0) for name in ("games", "bad", "plies")}
