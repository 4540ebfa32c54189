import io
import os
import pathlib

import pytest

import chess_rules
from chess_rules import pgn

DATA = pathlib.Path(os.environ.get("CHESS_TEST_DATA", pathlib.Path(__file__).resolve().parents[2] / "tests" / "data"))
SELFPLAY = DATA / "selfplay.pgn"
GAMES = 50

# Final positions of games of selfplay.pgn, as another program replays them.
KNOWN_FINALS = {
    1: "8/8/8/8/2B5/4k3/1p6/1K6 w - - 42 137",
    25: "6Q1/p1kn3p/B1p4P/Pp1p4/4q3/6P1/1P3P2/6K1 b - - 10 42",
    50: "2Q3k1/3Q4/1K6/8/8/8/8/8 b - - 0 74",
}


def replayed_finals():
    finals = []
    with open(SELFPLAY, encoding="utf-8") as handle:
        for _ in range(GAMES):
            game = pgn.read_game(handle)
            assert game is not None and game.errors == []
            board = game.board()
            for move in game.mainline_moves():
                board.push(move)
            finals.append(board.fen())
    return finals


def test_selfplay_games_replay_to_known_positions():
    finals = replayed_finals()
    for number, fen in KNOWN_FINALS.items():
        assert finals[number - 1] == fen


def test_selfplay_games_replay_as_the_pgn_program_does(pgn_program):
    out = pgn_program("fen", SELFPLAY)
    expected = [block.splitlines()[-1] for block in out.split("\n\n") if block.strip()][:GAMES]
    assert replayed_finals() == expected


TWO_GAMES = """[Event "First"]
[White "Ann"]
[Black "Bob"]
[Result "1-0"]
[Annotator "Cy"]

1. e4 {a comment} e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0

[Event "Cut short"]
[Result "*"]

1. d4 d5
[Event "Third"]
[FEN "4k3/8/8/8/8/8/8/4K2R w K - 0 1"]
[SetUp "1"]

1. O-O Kd7 *
"""


class Stream:
    """A file that can only be read forwards, as a pipe."""

    def __init__(self, text):
        self.lines = io.StringIO(text)

    def readline(self):
        return self.lines.readline()

    def seekable(self):
        return False


@pytest.mark.parametrize("handle", [io.StringIO, Stream, lambda text: io.BytesIO(text.encode())])
def test_read_game_reads_one_game_at_a_time(handle):
    handle = handle(TWO_GAMES)
    first = pgn.read_game(handle)
    assert list(first.headers.items()) == [
        ("Event", "First"), ("White", "Ann"), ("Black", "Bob"), ("Result", "1-0"), ("Annotator", "Cy")
    ]
    assert [m.uci() for m in first.mainline_moves()] == ["e2e4", "e7e5", "d1h5", "b8c6", "f1c4", "g8f6", "h5f7"]
    assert first.board().fen() == chess_rules.STARTING_FEN
    assert first.end().is_checkmate()

    cut = pgn.read_game(handle)
    assert cut.headers["Event"] == "Cut short"
    assert [m.uci() for m in cut.mainline_moves()] == ["d2d4", "d7d5"]

    third = pgn.read_game(handle)
    assert third.headers["Event"] == "Third"
    assert third.board().fen() == "4k3/8/8/8/8/8/8/4K2R w K - 0 1"
    assert third.end().fen() == "8/3k4/8/8/8/8/8/5RK1 w - - 2 2"
    assert pgn.read_game(handle) is None
    assert pgn.read_game(io.StringIO("")) is None


def test_a_game_with_an_illegal_move_keeps_the_moves_before_it():
    game = pgn.read_game(io.StringIO('[Event "x"]\n\n1. e4 e5 2. Ke3 Nc6 *\n'))
    assert [m.uci() for m in game.mainline_moves()] == ["e2e4", "e7e5"]
    assert len(game.errors) == 1 and '"Ke3"' in game.errors[0] and "line 3" in game.errors[0]


def test_export_reads_back():
    board = chess_rules.Board("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1")
    for san in ["O-O", "O-O-O", "Ra8+", "Kb7"]:
        board.push_san(san)
    game = pgn.Game.from_board(board)
    game.headers["White"] = "Ann"
    game.headers["Annotator"] = 'Cy "the" \\ one'
    text = str(game)
    assert text.startswith('[Event "?"]\n')
    assert '[White "Ann"]' in text and '[FEN "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"]' in text
    assert "1. O-O O-O-O 2. Ra8+ Kb7 *" in text

    again = pgn.read_game(io.StringIO(text))
    assert again.headers == game.headers
    assert again.mainline_moves() == board.move_stack
    assert again.end().fen() == board.fen()
    assert str(again) == text


def test_export_refuses_a_tag_name_that_would_break_the_file():
    game = pgn.Game()
    game.headers["Bad] [Name"] = "x"
    with pytest.raises(ValueError):
        str(game)


def test_comments_nags_and_variations_as_nodes():
    game = pgn.read_game(io.StringIO(
        "{Before} 1. e4 {King's pawn} (1. d4 {Queen's} d5 (1... Nf6 2. c4)) (1. c4) 1... e5 $1 "
        "2. Nf3 (2. f4 exf4 (2... Qh4+ 3. Kxx5)) Nc6 *\n"
    ))
    assert game.comment == "Before" and game.parent is None and game.ply() == 0
    e4, d4, c4 = game.variations
    assert game.next() is e4 and e4.is_mainline() and not d4.is_mainline()
    assert (e4.san(), e4.comment, e4.nags, e4.parent) == ("e4", "King's pawn", set(), game)
    assert d4.comment == "Queen's" and c4.is_end()
    assert [n.san() for n in d4.variations] == ["d5", "Nf6"]
    assert d4.variations[1].next().uci() == "c2c4" and d4.variations[1].next().ply() == 3
    assert d4.variations[0].board().fen() == "rnbqkbnr/ppp1pppp/8/3p4/3P4/8/PPP1PPPP/RNBQKBNR w KQkq - 0 2"
    e5 = e4.next()
    assert e5.nags == {1} and e5.game() is game
    f4 = e5.variations[1]
    # A variation stops at the move the rules refuse.
    assert [n.san() for n in f4.variations] == ["exf4", "Qh4+"] and f4.variations[1].is_end()
    assert [n.san() for n in game.mainline()] == ["e4", "e5", "Nf3", "Nc6"]
    assert [n.move for n in game.mainline()] == game.mainline_moves()
    assert "(1. d4 {Queen's} 1... d5 (1... Nf6 2. c4)) (1. c4) 1... e5 $1" in " ".join(str(game).split())


def test_a_syntax_error_is_reported_once_with_its_place():
    game = pgn.read_game(io.StringIO('[Event "x"]\n\n1. e4 e5 2. ) Nf3 *\n'))
    assert game.errors == ['line 3, column 13: ")" without "("']
    assert game.mainline_moves() == [] and game.variations == []
