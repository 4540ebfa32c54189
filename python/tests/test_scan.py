import bz2
import gzip
import io
import lzma
import os
import pathlib
import shutil
import threading

import pytest

import chess_rules
from chess_rules import pgn

DATA = pathlib.Path(os.environ.get("CHESS_TEST_DATA", pathlib.Path(__file__).resolve().parents[2] / "tests" / "data"))
SELFPLAY = DATA / "selfplay.pgn"
GAMES = DATA / "python-games.pgn"
ALL = ("headers", "moves", "san", "fen", "keys", "material", "status", "error", "plies", "text", "number", "line", "offset")

try:
    import zstandard
except ImportError:
    zstandard = None


def replay(fen, moves):
    board = chess_rules.Board(fen)
    positions = []
    for move in moves:
        board.push_uci(move)
        positions.append(board.fen())
    return board, positions


def test_fields_of_each_awkward_game():
    games = list(pgn.scan(GAMES, ALL))
    assert [g["headers"]["Event"] for g in games] == [
        "Mate", "En passant", "Castling", "Illegal move", "Syntax error", "Stalemate", "Underpromotion"
    ]
    assert [g["status"] for g in games] == [
        "checkmate", None, None, None, None, "stalemate", "insufficient_material"
    ]
    assert [g["plies"] for g in games] == [13, 15, 12, 2, 0, 1, 3]
    # Asked alone, the plies come from the checking walk: the same counts.
    assert [g["plies"] for g in pgn.scan(GAMES, ["plies"])] == [13, 15, 12, 2, 0, 1, 3]
    errors = [g["error"] for g in games]
    assert errors[3] == 'line 36, column 13: move "Ke3": no white king can move to e3'
    assert errors[4] == 'line 43, column 13: ")" without "("'
    assert errors.count(None) == 5
    text = GAMES.read_bytes().decode()
    for game in games:
        start = game["headers"].get("FEN", chess_rules.STARTING_FEN)
        board, _ = replay(start, game["moves"])
        assert game["fen"] == board.fen()
        assert len(game["keys"]) == game["plies"] + 1 and game["keys"][-1] == board.polyglot_key()
        assert game["san"] == [m for m in _sans(start, game["moves"])]
        # The text is the file's own, from the game's first tag to the next game's.
        assert text[game["offset"]:].startswith(game["text"]) and game["text"].startswith("[Event")
        assert text.splitlines()[game["line"] - 1].startswith("[Event")
    assert "".join(g["text"] for g in games) == text
    # Balances as reached, each once: none where the text does not read, the start's before
    # an illegal move.
    assert [g["material"] for g in games[3:]] == [["QR2B2N2P8:QR2B2N2P8"], [], ["Q:"], ["P:R", "N:"]]
    # Without the final state, the moves are played on a lighter board; the same records.
    quick = ("moves", "san", "fen", "keys", "material", "plies", "error")
    assert list(pgn.scan(GAMES, quick)) == [{name: g[name] for name in quick} for g in games]
    assert games[1]["moves"][4] == "e5d6" and games[2]["moves"][8] == "e1c1"
    assert games[6]["moves"][0] == "e7d8n"


def _sans(fen, moves):
    board = chess_rules.Board(fen)
    for move in moves:
        move = chess_rules.Move.from_uci(move)
        yield board.san(move)
        board.push(move)


@pytest.mark.parametrize(
    "fen, movetext",
    [
        # Black first, the clock running: castling and rook moves leave it running.
        ("r3k2r/ppp2ppp/8/3pP3/8/8/PPP2PPP/R3K2R b KQkq - 7 30", "30... O-O-O 31. Kf1 Rd7 32. Kg1 Rhd8"),
        # A capture starts it again.
        ("4k3/8/8/3p4/4P3/8/8/4K3 w - - 12 40", "40. exd5 Kd7 41. Ke2 Kd6 42. Ke3 Kc5"),
        # Both counters stop at the largest a FEN carries.
        ("4k3/8/8/8/8/8/8/R3K3 b - - 999998 999999", "999999... Kd7 1000000. Ra7+ Kc6"),
    ],
)
def test_final_position_counters_from_a_set_up_start(fen, movetext):
    board = chess_rules.Board(fen)
    for san in movetext.split():
        if not san[0].isdigit():
            board.push_san(san)
    data = f'[FEN "{fen}"]\n[SetUp "1"]\n\n{movetext} *\n'.encode()
    # The final position alone, beside the keys (played on the position value) and the status
    # (played on a game).
    found = [next(pgn.scan(data, what))["fen"] for what in (["fen"], ["fen", "keys"], ["fen", "status"])]
    assert found == [board.fen()] * 3


AWKWARD = """{a file comment}

[Event "variations"]

1. e4 (1. d4 d5 (1... Nf6 2. Kd3) 2. c4) 1... e5 2. Nf3 {c} $1 Nc6 3. Bb5 *

[Event "a bad variation, then a bad main line"]

1. e4 (1. d4 Ke7) e5 2. Ke3 *

[Event "long algebraic"]

1. e2-e4 e7-e5 2. Ng1-f3 1-0

[Event "syntax"]

1. e4 e5 2. Nf3 ) Nc6 *

[Event "set up"]
[SetUp "1"]
[FEN "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"]

1. e4 Kd7 2. Ke2 *
1. d4 d5 0-1 [Event "on the same line"] 1. c4 *
[Event "cut short"]

1. e4 e5
[Event "next"]

1. e4 c5 1/2-1/2
"""


@pytest.mark.parametrize("what", [
    ("headers",), ("error",), ("plies",), ("headers", "error", "plies"), ("moves", "fen", "headers"),
    ("san", "error"), ("keys", "material"), ("text", "number", "line", "offset", "error"),
])
@pytest.mark.parametrize("game_lines", [False, True])
def test_games_read_as_they_come_give_what_games_read_whole_give(what, game_lines):
    # Asking for the export too makes the scan read every game whole; without it, games are
    # read as they come and only the awkward ones again whole.
    for source in (AWKWARD.encode(), GAMES, SELFPLAY):
        streamed = list(pgn.scan(source, what, game_lines=game_lines))
        whole = [{k: v for k, v in g.items() if k != "pgn"}
                 for g in pgn.scan(source, what + ("pgn",), game_lines=game_lines)]
        assert streamed == whole


def test_errors_kept_skipped_or_raised():
    numbers = [g["number"] for g in pgn.scan(GAMES, ["number"], errors="skip")]
    assert numbers == [1, 2, 3, 6, 7]
    scanned = pgn.scan(GAMES, ["number"], errors="raise")
    assert [next(scanned)["number"] for _ in range(3)] == [1, 2, 3]
    with pytest.raises(pgn.PgnError, match=r'^line 36, column 13: move "Ke3"') as raised:
        next(scanned)
    assert isinstance(raised.value, ValueError)
    # Counted from the game's own first line.
    relative = [g["error"] for g in pgn.scan(GAMES, ["error"], game_lines=True) if g["error"]]
    assert relative == ['line 6, column 13: move "Ke3": no white king can move to e3', 'line 6, column 13: ")" without "("']
    with pytest.raises(ValueError, match="no field"):
        pgn.scan(GAMES, ["headers", "elo"])
    with pytest.raises(ValueError):
        pgn.scan(GAMES, ["headers"], errors="ignore")


def test_games_as_game_objects_and_from_every_kind_of_source():
    expected = list(pgn.scan(GAMES, ALL))
    data = GAMES.read_bytes()
    sources = [
        lambda: data,
        lambda: io.BytesIO(data),
        lambda: io.StringIO(data.decode()),
        lambda: str(GAMES),
    ]
    for source in sources:
        assert list(pgn.scan(source(), ALL)) == expected
    games = list(pgn.scan(GAMES, "game"))
    assert [g.headers["Event"] for g in games] == [e["headers"]["Event"] for e in expected]
    assert [[m.uci() for m in g.mainline_moves()] for g in games] == [e["moves"] for e in expected]
    assert games[3].errors == [expected[3]["error"]]


COMPRESSORS = [
    pytest.param(gzip.compress, id="gzip"),
    pytest.param(bz2.compress, id="bzip2"),
    pytest.param(lambda data: lzma.compress(data, preset=0), id="xz"),
    pytest.param(
        (lambda data: zstandard.ZstdCompressor().compress(data)) if zstandard else None,
        id="zstd",
        marks=pytest.mark.skipif(zstandard is None, reason="no zstandard module (python3-zstandard)"),
    ),
]


@pytest.mark.parametrize("compress", COMPRESSORS)
def test_compressed_files_read_as_the_plain_one(tmp_path, compress):
    # Told by their first bytes: the name says nothing.
    # Past the first megabyte, where the scan reads on for its second chunk.
    data = SELFPLAY.read_bytes()
    data = data[: data.index(b"\n\n[Event", 1_200_000) + 2]
    path = tmp_path / "games.pgn"
    path.write_bytes(compress(data))
    fields = ("headers", "moves", "fen", "error", "offset")
    assert list(pgn.scan(path, fields)) == list(pgn.scan(data, fields))
    with pgn.open(path) as handle:
        first = pgn.read_game(handle)
        second = pgn.read_game(handle)
    plain = list(pgn.scan(data, ("moves",)))
    assert [m.uci() for m in second.mainline_moves()] == plain[1]["moves"]
    assert first.headers["Event"] == "Engine games"


def test_selfplay_positions_after_every_ply_are_those_of_the_pgn_program(pgn_program):
    out = pgn_program("fen", SELFPLAY)
    blocks = [block.splitlines() for block in out.split("\n\n") if block.strip()]
    games = list(pgn.scan(SELFPLAY, ("headers", "moves", "fen", "error")))
    assert len(games) == len(blocks) == 1800
    assert all(g["error"] is None for g in games)
    for game, fens in zip(games, blocks):
        # The program writes the start, then the position after each move.
        start = chess_rules.Board(game["headers"].get("FEN", chess_rules.STARTING_FEN)).fen()
        board, positions = replay(start, game["moves"])
        assert fens == [start] + positions
        assert game["fen"] == fens[-1]


def test_moves_are_those_of_the_pgn_program(pgn_program):
    out = pgn_program("uci", SELFPLAY)
    lines = [line.split() for line in out.splitlines() if line.strip()]
    assert [g["moves"] for g in pgn.scan(SELFPLAY, ["moves"])] == lines


def test_threads_reading_files_give_what_one_thread_gives(tmp_path):
    paths = []
    for index in range(4):
        path = tmp_path / f"copy{index}.pgn"
        shutil.copy(SELFPLAY if index % 2 == 0 else GAMES, path)
        paths.append(path)
    fields = ("headers", "moves", "fen", "keys", "error")
    alone = [list(pgn.scan(path, fields)) for path in paths]
    together = [None] * len(paths)

    def read(index):
        together[index] = list(pgn.scan(paths[index], fields))

    threads = [threading.Thread(target=read, args=(index,)) for index in range(len(paths))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert together == alone
