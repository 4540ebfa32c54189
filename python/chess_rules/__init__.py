"""A chess rules engine: legal moves, SAN and UCI, FEN, game states and PGN.

The names are those Python chess code already uses: Board, Move, Piece, squares 0..63 from a1,
WHITE and BLACK, and the submodule chess_rules.pgn for game files. chess_rules.dask reads game
databases as Dask bags.
"""
import sys

from . import _core
from ._core import *  # noqa: F401,F403  (the engine's names, its exceptions among them)
from ._core import pgn

sys.modules[__name__ + ".pgn"] = pgn
from . import _pgn  # noqa: E402,F401  (gives chess_rules.pgn its Python half)

__all__ = [name for name in dir(_core) if not name.startswith("_")]
