"""The Python half of chess_rules.pgn: opening compressed files, the fast scan of whole files,
and the tree of a game's moves, comments and variations as nodes."""
import bz2
import collections
import gzip
import io
import lzma
import os

from . import _core

pgn = _core.pgn

# The first bytes of each compressed format read here, and how to open it.
_GZIP = b"\x1f\x8b"
_BZIP2 = b"BZh"
_XZ = b"\xfd7zXZ\x00"
_ZSTD = b"\x28\xb5\x2f\xfd"


def _decompressing(raw):
    """The binary file `raw`, or a file of its bytes decompressed, as its first bytes say."""
    head = raw.peek(6)[:6] if hasattr(raw, "peek") else b""
    if head.startswith(_GZIP):
        return gzip.GzipFile(fileobj=raw, mode="rb")
    if head.startswith(_BZIP2):
        return bz2.BZ2File(raw, mode="rb")
    if head.startswith(_XZ):
        return lzma.LZMAFile(raw, mode="rb")
    if head.startswith(_ZSTD):
        try:
            import zstandard
        except ImportError:
            raise ValueError("a zstd file needs the zstandard module (Debian: python3-zstandard)") from None
        reader = zstandard.ZstdDecompressor().stream_reader(raw, read_across_frames=True, closefd=True)
        return io.BufferedReader(reader)
    return raw


def open(path):  # noqa: A001  (chess_rules.pgn.open, beside the builtin)
    """Opens a PGN file for reading as bytes: plain, or compressed with gzip, bzip2, xz or zstd
    (told by its first bytes, whatever its name). For read_game and scan."""
    raw = io.open(os.fspath(path), "rb")
    try:
        return _decompressing(raw)
    except BaseException:
        raw.close()
        raise


def _closing(scanner, handle):
    with handle:
        yield from scanner


def scan(source, what=("headers", "fen", "moves"), errors="keep", first_line=1, offset=0, game_lines=False):
    """Reads every game of `source` in C++, without the GIL, and yields for each a dict of the
    fields named in `what`:

    headers  the tags, as a dict          moves   the main line in UCI (also "uci")
    san      the main line in SAN         fen     the final position (None for a bad FEN tag)
    keys     the Polyglot keys, the start's first, then one a ply
    material the material balances the main line reaches, each once, the start's first, as
             the pgn program's filter writes them, kings aside: "QR2B2N2P8:QR2B2N2P8"
             (none for a game whose text does not read)
    status   "checkmate", "stalemate", "insufficient_material", "fifty_moves",
             "threefold_repetition", "fivefold_repetition", "seventyfive_moves" or None
    error    the first fault, "line L, column C: ...", or None
    plies    the main-line moves played     text    the game's bytes as read
    pgn      the game in the export format  number, line, offset  where the game starts

    `what="game"` yields Game objects instead. A game with a fault holds the moves before it;
    errors="skip" passes such games over and errors="raise" raises PgnError at the first.
    `source` is a path (compressed or not, see open), a file object (text or binary) or
    bytes. `first_line` and `offset` are the line and byte the source starts at in a larger
    file; with `game_lines`, faults count lines from their game's first line instead.
    """
    if isinstance(what, str):
        what = [what]
    if isinstance(source, (str, os.PathLike)):
        handle = open(source)
        try:
            scanner = pgn._Scanner(handle, list(what), errors, first_line, offset, game_lines)
        except BaseException:
            handle.close()
            raise
        return _closing(scanner, handle)
    if isinstance(source, memoryview):
        source = source.tobytes()
    return pgn._Scanner(source, list(what), errors, first_line, offset, game_lines)


class ChildNode:
    """A move of a game, with what the file says after it, and the lines that follow: the main
    continuation first in `variations`, then the alternatives. Read-only: str(game) writes
    the game as read."""

    __slots__ = ("parent", "move", "_san", "comment", "starting_comment", "nags", "variations")

    def __init__(self, parent, move, san, comment, nags, starting_comment=""):
        self.parent = parent
        self.move = move
        self._san = san
        self.comment = comment
        self.starting_comment = starting_comment
        self.nags = nags
        self.variations = []

    def san(self):
        return self._san

    def uci(self):
        return self.move.uci()

    def game(self):
        node = self
        while isinstance(node, ChildNode):
            node = node.parent
        return node

    def root(self):
        return self.game()

    def ply(self):
        count, node = 0, self
        while isinstance(node, ChildNode):
            count, node = count + 1, node.parent
        return count

    def board(self):
        """The position after this move."""
        moves, node = [], self
        while isinstance(node, ChildNode):
            moves.append(node.move)
            node = node.parent
        board = node.board()
        for move in reversed(moves):
            board.push(move)
        return board

    def is_mainline(self):
        node = self
        while isinstance(node, ChildNode):
            if node.parent.variations[0] is not node:
                return False
            node = node.parent
        return True

    def __repr__(self):
        return f"<ChildNode {self.ply()}: {self._san}>"


def _node_tree(game):
    """The game's comment and first nodes, built once from the C++ tree and kept."""
    cached = game.__dict__.get("_nodes")
    if cached is None:
        comments, main = game._tree()
        roots = []
        waiting = collections.deque([(game, roots, main, "")])
        while waiting:
            parent, siblings, line, starting = waiting.popleft()
            for move, san, comments_after, nags, alternatives in line:
                node = ChildNode(parent, move, san, " ".join(comments_after), set(nags), starting)
                starting = ""
                siblings.append(node)
                for before, alternative in alternatives:
                    waiting.append((parent, siblings, alternative, " ".join(before)))
                parent, siblings = node, node.variations
        cached = (" ".join(comments), roots)
        game.__dict__["_nodes"] = cached
    return cached


def _next(node):
    return node.variations[0] if node.variations else None


def _is_end(node):
    return not node.variations


def _mainline(node):
    """The nodes of the main line after this one."""
    node = _next(node)
    while node is not None:
        yield node
        node = _next(node)


def _variation(node, index):
    return node.variations[index]


for _name, _function in [("next", _next), ("is_end", _is_end), ("mainline", _mainline), ("variation", _variation)]:
    setattr(ChildNode, _name, _function)

pgn.Game.variations = property(lambda game: _node_tree(game)[1])
pgn.Game.comment = property(lambda game: _node_tree(game)[0])
pgn.Game.starting_comment = ""
pgn.Game.parent = None
pgn.Game.move = None
pgn.Game.nags = frozenset()
pgn.Game.next = _next
pgn.Game.is_end = _is_end
pgn.Game.mainline = _mainline
pgn.Game.variation = _variation
pgn.Game.ply = lambda game: 0
pgn.Game.game = lambda game: game
pgn.Game.root = lambda game: game
pgn.Game.is_mainline = lambda game: True
pgn.ChildNode = ChildNode
pgn.open = open
pgn.scan = scan
