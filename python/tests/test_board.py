import copy
import gc
import os
import pathlib
import threading
import time

import pytest

import chess_rules
from chess_rules import Move

START = chess_rules.STARTING_FEN

# From a position, the moves in UCI, their SAN and the position they lead to, with its state.
PLAYS = [
    pytest.param(
        START,
        ["e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "g8f6", "e1g1"],
        ["e4", "e5", "Nf3", "Nc6", "Bc4", "Nf6", "O-O"],
        "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQ1RK1 b kq - 5 4",
        "in play",
        id="king side castling",
    ),
    pytest.param(
        "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1",
        ["e8c8", "a1a8"],
        ["O-O-O", "Ra8+"],
        "R1kr3r/8/8/8/8/8/8/4K2R b K - 2 2",
        "check",
        id="queen side castling, a rook taken on its corner",
    ),
    pytest.param(
        "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2",
        ["e5d6"],
        ["exd6"],
        "4k3/8/3P4/8/8/8/8/4K3 b - - 0 2",
        "in play",
        id="en passant",
    ),
    pytest.param(
        "3r4/4P3/1k6/8/8/8/8/4K3 w - - 0 1",
        ["e7d8n", "b6c7", "d8e6"],
        ["exd8=N", "Kc7", "Ne6+"],
        "8/2k5/4N3/8/8/8/8/4K3 b - - 2 2",
        "insufficient",
        id="under-promotion with capture",
    ),
    pytest.param(
        "1k6/4P3/8/8/8/8/8/4K3 w - - 0 1",
        ["e7e8q"],
        ["e8=Q+"],
        "1k2Q3/8/8/8/8/8/8/4K3 b - - 0 1",
        "check",
        id="promotion with check",
    ),
    pytest.param(
        START,
        ["f2f3", "e7e5", "g2g4", "d8h4"],
        ["f3", "e5", "g4", "Qh4#"],
        "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",
        "checkmate",
        id="checkmate",
    ),
    pytest.param(
        "7k/8/6K1/8/8/8/8/5Q2 w - - 0 1",
        ["f1f7"],
        ["Qf7"],
        "7k/5Q2/6K1/8/8/8/8/8 b - - 1 1",
        "stalemate",
        id="stalemate",
    ),
    pytest.param(
        "4k3/8/8/8/8/8/3r4/3NK3 w - - 0 1",
        ["e1d2"],
        ["Kxd2"],
        "4k3/8/8/8/8/8/3K4/3N4 b - - 0 1",
        "insufficient",
        id="king and knight against king",
    ),
    pytest.param(
        START,
        ["g1f3", "g8f6", "f3g1", "f6g8"] * 2,
        ["Nf3", "Nf6", "Ng1", "Ng8"] * 2,
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 8 5",
        "threefold",
        id="threefold repetition",
    ),
]


def state(board):
    states = {
        "checkmate": board.is_checkmate(),
        "stalemate": board.is_stalemate(),
        "insufficient": board.is_insufficient_material(),
        "threefold": board.can_claim_threefold_repetition(),
    }
    found = [name for name, holds in states.items() if holds]
    if not found:
        return "check" if board.is_check() else "in play"
    assert len(found) == 1, found
    return found[0]


@pytest.mark.parametrize("fen, ucis, sans, final, status", PLAYS)
def test_plays_by_san_and_by_uci_alike(fen, ucis, sans, final, status):
    by_san = chess_rules.Board(fen)
    by_uci = chess_rules.Board(fen)
    for uci, san in zip(ucis, sans):
        move = Move.from_uci(uci)
        assert move in by_san.legal_moves
        assert by_san.san(move) == san
        assert by_san.push_san(san) == move
        by_uci.push_uci(uci)
    assert by_san.fen() == by_uci.fen() == final
    assert [m.uci() for m in by_san.move_stack] == ucis
    assert state(by_san) == status


@pytest.mark.parametrize("fen, ucis, sans, final, status", PLAYS)
def test_pop_goes_back_to_the_start(fen, ucis, sans, final, status):
    board = chess_rules.Board(fen)
    seen = [board.fen()]
    for uci in ucis:
        board.push(Move.from_uci(uci))
        seen.append(board.fen())
    for uci in reversed(ucis):
        assert board.fen() == seen.pop()
        assert board.pop() == Move.from_uci(uci)
    assert board.fen() == fen
    assert board.move_stack == []
    with pytest.raises(IndexError):
        board.pop()


def test_outcome():
    mated = chess_rules.Board("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3")
    outcome = mated.outcome()
    assert outcome.termination == chess_rules.Termination.CHECKMATE
    assert outcome.winner is chess_rules.BLACK
    assert outcome.result() == "0-1"
    assert len(mated.legal_moves) == 0

    stalemate = chess_rules.Board("7k/5Q2/6K1/8/8/8/8/8 b - - 1 1").outcome()
    assert (stalemate.termination, stalemate.winner) == (chess_rules.Termination.STALEMATE, None)
    assert chess_rules.Board().outcome() is None

    # A draw a player may claim ends the game only when claimed.
    repeated = chess_rules.Board()
    for san in ["Nf3", "Nf6", "Ng1", "Ng8"] * 2:
        repeated.push_san(san)
    assert repeated.outcome() is None
    assert repeated.outcome(claim_draw=True).termination == chess_rules.Termination.THREEFOLD_REPETITION
    fifty = chess_rules.Board("4k3/8/8/8/8/8/8/R3K3 w - - 100 80")
    assert fifty.outcome() is None
    assert fifty.outcome(claim_draw=True).termination == chess_rules.Termination.FIFTY_MOVES


def test_threefold_claim_counts_past_the_fifty_move_rule_and_the_next_move():
    # The fifty-move claim comes first in the game's state; the repetition is claimable too.
    board = chess_rules.Board("4k3/8/8/8/8/8/8/R3K3 w - - 100 80")
    for san in ["Ra2", "Kd8", "Ra1", "Ke8"]:
        board.push_san(san)
    assert not board.can_claim_threefold_repetition()
    for san in ["Ra2", "Kd8", "Ra1"]:
        board.push_san(san)
    # Ke8 would stand the position a third time.
    assert board.can_claim_threefold_repetition()


def test_legal_moves_follow_the_board():
    board = chess_rules.Board()
    moves = board.legal_moves
    assert len(moves) == 20
    assert Move.from_uci("e2e5") not in moves
    board.push_san("e4")
    assert len(moves) == 20 and Move.from_uci("e7e5") in moves and Move.from_uci("e2e4") not in moves
    assert sorted(m.uci() for m in chess_rules.Board("4k3/1P6/8/8/8/8/8/4K3 w - - 0 1").legal_moves) == sorted(
        ["b7b8q", "b7b8r", "b7b8b", "b7b8n", "e1d1", "e1d2", "e1e2", "e1f2", "e1f1"]
    )
    # Castling is the king's two-square step; the king onto its rook is not listed.
    castling = chess_rules.Board("4k3/8/8/8/8/8/8/4K2R w K - 0 1")
    assert Move.from_uci("e1g1") in castling.legal_moves
    assert Move.from_uci("e1h1") not in castling.legal_moves


def test_legal_moves_keep_their_board_alive():
    views = [chess_rules.Board(fen).legal_moves for fen in [START, "4k3/1P6/8/8/8/8/8/4K3 w - - 0 1"] * 50]
    gc.collect()
    others = [chess_rules.Board("8/8/8/8/8/8/8/K6k w - - 0 1") for _ in range(200)]
    assert [len(view) for view in views] == [20, 9] * 50 and len(others) == 200
    assert sorted(m.uci() for m in views[1])[:2] == ["b7b8b", "b7b8n"]


def test_squares_pieces_and_turn():
    assert chess_rules.parse_square("a1") == 0 == chess_rules.A1
    assert chess_rules.parse_square("e4") == 28 == chess_rules.E4
    assert chess_rules.parse_square("h8") == 63
    assert chess_rules.square_name(28) == "e4"
    for bad in ["i1", "a9", "e", "e44", "E4", ""]:
        with pytest.raises(ValueError):
            chess_rules.parse_square(bad)
    with pytest.raises(IndexError):
        chess_rules.square_name(64)

    board = chess_rules.Board()
    assert board.turn is chess_rules.WHITE
    assert board.piece_at(chess_rules.E1) == chess_rules.Piece(chess_rules.KING, chess_rules.WHITE)
    assert board.piece_at(chess_rules.D8).symbol() == "q"
    assert board.piece_at(chess_rules.E4) is None
    with pytest.raises(IndexError):
        board.piece_at(64)
    board.push_san("e4")
    assert board.turn is chess_rules.BLACK
    assert board.piece_at(chess_rules.E4).symbol() == "P"


def test_move_from_uci():
    move = Move.from_uci("e7e8q")
    assert (move.from_square, move.to_square, move.promotion) == (52, 60, chess_rules.QUEEN)
    assert move.uci() == "e7e8q" and Move.from_uci("e2e4").promotion is None
    assert move == Move(52, 60, chess_rules.QUEEN) and hash(move) == hash(Move(52, 60, chess_rules.QUEEN))
    for bad in ["e2e9", "e2e4x", "e7e8k", "e7e8Q", "e2", "", "e2-e4"]:
        with pytest.raises(chess_rules.InvalidMoveError):
            Move.from_uci(bad)


# Each refusal raises its own error, a ValueError, with the engine's message quoting the text.
REFUSALS = [
    ("push_san", "Ke3", chess_rules.IllegalMoveError, '"Ke3"'),
    ("push_san", "e4", chess_rules.IllegalMoveError, '"e4"'),
    ("push_san", "Zz9", chess_rules.InvalidMoveError, '"Zz9"'),
    ("push_san", "", chess_rules.InvalidMoveError, ""),
    ("push_uci", "e2e5", chess_rules.IllegalMoveError, '"e2e5"'),
    ("push_uci", "e2e", chess_rules.InvalidMoveError, '"e2e"'),
    ("push", Move.from_uci("e1e2"), chess_rules.IllegalMoveError, "e1e2"),
    ("san", Move.from_uci("a1a8"), chess_rules.IllegalMoveError, "a1a8"),
]


@pytest.mark.parametrize("call, argument, error, quoted", REFUSALS)
def test_refusals_leave_the_board_unchanged(call, argument, error, quoted):
    board = chess_rules.Board()
    board.push_san("d4")
    before = (board.fen(), board.move_stack, board.zobrist)
    with pytest.raises(error) as raised:
        getattr(board, call)(argument)
    assert issubclass(error, ValueError)
    assert quoted in str(raised.value)
    assert (board.fen(), board.move_stack, board.zobrist) == before


def test_ambiguous_san():
    board = chess_rules.Board("4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1")
    with pytest.raises(chess_rules.AmbiguousMoveError) as raised:
        board.push_san("Nd2")
    assert isinstance(raised.value, ValueError)
    board.push_san("Nbd2")
    assert board.piece_at(chess_rules.D2).symbol() == "N"


def test_invalid_fen():
    for fen in ["", "8/8/8/8/8/8/8/8 w - - 0 1", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1"]:
        with pytest.raises(chess_rules.InvalidFenError) as raised:
            chess_rules.Board(fen)
        assert isinstance(raised.value, ValueError) and "FEN" in str(raised.value)
    board = chess_rules.Board()
    board.push_san("e4")
    with pytest.raises(chess_rules.InvalidFenError):
        board.set_fen("no fen")
    assert board.fen() == "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"
    assert len(board.move_stack) == 1


def test_copy_is_a_board_of_its_own():
    board = chess_rules.Board()
    board.push_san("e4")
    other = board.copy()
    other.push_san("e5")
    assert len(board.move_stack) == 1 and len(other.move_stack) == 2
    assert copy.copy(board).fen() == board.fen()
    assert other.pop() == Move.from_uci("e7e5") and other.pop() == Move.from_uci("e2e4")


def test_perft_keys_and_explanation():
    assert chess_rules.Board().perft(3) == 8902
    kiwipete = chess_rules.Board("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1")
    assert kiwipete.perft(2) == 2039
    with pytest.raises(ValueError):
        kiwipete.perft(-1)
    # Polyglot keys as opening books give them.
    assert chess_rules.Board().polyglot_key() == 0x463B96181691FC9C
    board = chess_rules.Board()
    board.push_san("e4")
    assert board.zobrist == 0x823C9B50FD114196
    board.push_san("d5")
    assert board.zobrist == 0x0756B94461C50FB0
    board.pop()
    assert board.zobrist == 0x823C9B50FD114196

    mated = chess_rules.Board("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3")
    assert mated.explain_mate().endswith("Checkmate.")
    assert chess_rules.Board().explain_mate().endswith("Not checkmate.")


def test_readme_example_runs(capsys):
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text(encoding="utf-8")
    block = readme.split("<!-- python-example -->", 1)[1].split("```python\n", 1)[1].split("```", 1)[0]
    exec(compile(block, "README.md python-example", "exec"), {})
    assert "Checkmate." in capsys.readouterr().out


def test_perft_lets_other_threads_run_and_use_the_board():
    board = chess_rules.Board()
    span = []
    counted = []

    def count():
        span.append(time.perf_counter())
        counted.append(board.perft(5))
        span.append(time.perf_counter())

    thread = threading.Thread(target=count)
    thread.start()
    # This thread plays on the same board while the count runs.
    played = []
    while thread.is_alive():
        board.push_san("e4")
        board.pop()
        played.append(time.perf_counter())
    thread.join()
    assert counted == [4865609]
    # Without the GIL the moves go on through most of the count; with it, a switch interval at most.
    during = [at for at in played if span[0] < at < span[1]]
    assert during and during[-1] - during[0] > (span[1] - span[0]) / 2


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="no /proc/self/statm")
@pytest.mark.skipif(bool(os.environ.get("CHESS_SANITIZED")), reason="the sanitizer holds freed memory back")
def test_memory_stays_flat_over_a_million_pushes_and_pops():
    board = chess_rules.Board("r3k2r/pp3ppp/8/3pP3/8/8/PP3PPP/R3K2R w KQkq d6 0 1")
    moves = [Move.from_uci(uci) for uci in ("e5d6", "e8c8", "e1g1", "d8d6")]
    for _ in range(10_000):
        for move in moves:
            board.push(move)
        for _ in moves:
            board.pop()
    before = resident_bytes()
    start = time.perf_counter()
    for _ in range(250_000):
        for move in moves:
            board.push(move)
        for _ in moves:
            board.pop()
    seconds = time.perf_counter() - start
    grown = resident_bytes() - before
    print(f"1,000,000 pushes and pops in {seconds:.2f} s, resident memory grown by {grown} bytes")
    assert grown < 1 << 20
    assert board.fen() == "r3k2r/pp3ppp/8/3pP3/8/8/PP3PPP/R3K2R w KQkq d6 0 1"
