// The engine's face to JavaScript: plain C functions on a GameCore, which owns one Game. The
// wrapper (index.js) calls them straight on the WebAssembly exports, with no binding layer
// between: a call costs what a function call costs. What a call gives goes into buffers shared by
// all games (JavaScript makes one call at a time): the text and the packed moves of the last call,
// and the message of the last failure. Where each of them stands goes into one reply record at
// a fixed address, so the wrapper reads a call's whole answer from the heap after one crossing;
// a move played is described in a record of its own (Played), read without that look-up.
//
// No C++ exception crosses into JavaScript: every call that can fail catches the engine's error,
// keeps its message and answers with a negative ErrorKind, so the wrapper can throw its own
// typed error while the game stays as the engine left it (the engine's calls change nothing when
// they throw). Running out of memory is one of those errors. The wrapper writes its texts into
// the input buffer below, and every text comes back as a place in a buffer here. In the comments
// below, text() is the text buffer and moves() the packed moves.

#include <emscripten/emscripten.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/chess960.h"
#include "engine/game.h"
#include "engine/pgn.h"

namespace {

// What a failed call reports, negated; the wrapper maps each to an error class.
enum ErrorKind : int {
    OK = 0,
    MALFORMED_MOVE = 1,
    ILLEGAL_MOVE = 2,
    AMBIGUOUS_MOVE = 3,
    INVALID_ARGUMENT = 4,
    INTERNAL = 5,
    OUT_OF_MEMORY = 6,
};

// Bytes per move in the packed list: from, to, kind, promotion letter, piece, captured piece.
constexpr int kMoveBytes = 6;

int squareIndex(Chess::Position p) {
    return p.row * 8 + p.column;
}

int liveCores = 0;

// The wrapper's input to the next call, as UTF-8, and what the calls give back.
std::string inputBytes;
std::string outputText;
std::vector<unsigned char> outputMoves;
std::string lastError;
Game::MoveList listed;

// Where the buffers above stand after the last call, as the wrapper reads them: the text's
// address and size, the packed moves', the failure message's.
struct Reply {
    std::uint32_t textAt;
    std::uint32_t textSize;
    std::uint32_t movesAt;
    std::uint32_t movesSize;
    std::uint32_t errorAt;
    std::uint32_t errorSize;
};
Reply reply;

// What play() gives, at an address that never changes, so that the wrapper reads a move played
// without first looking up where its parts are. The wrapper keeps each game's FEN in parts,
// the text of each rank and of the fields after them, and makes the FEN after a move from
// them: a move changes at most the ranks of its origin and its destination (a castling's rook
// and the pawn an en-passant capture takes stand on the origin's), whose texts come here. The
// fields after the placement come as their text when they were read from the FEN; otherwise
// they are the side to move, the castling field as it stood and no en-passant target. The
// wrapper reads the record at the offsets asserted below.
constexpr std::size_t kMaxSan = 16;
constexpr std::size_t kMaxFields = 16;
struct Played {
    std::uint32_t halfmoves;  // the FEN's two counters
    std::uint32_t fullmoves;
    unsigned char move[kMoveBytes];  // packed as moves() packs one
    unsigned char sanIsInput;        // 1 when the SAN is byte for byte the text it was given
    unsigned char sanSize;
    // 0 when the fields were not read, kFieldsUnknown when the wrapper must read the FEN.
    unsigned char fieldsSize;
    unsigned char fromRankSize;
    unsigned char toRankSize;
    char san[kMaxSan];
    char fields[kMaxFields];  // " w KQkq e3 ": side, castling rights and en-passant target
    // The texts of the ranks of the move's origin and destination after it, each followed by
    // the "/" after it in the FEN but for rank 1; a size of 0 when the wrapper already keeps
    // the rank's text, in the slot below (see describeRank).
    char fromRank[9];
    char toRank[9];
    std::uint16_t fromRankSlot;
    std::uint16_t toRankSlot;
};
static_assert(offsetof(Played, move) == 8 && offsetof(Played, sanIsInput) == 14 &&
                  offsetof(Played, sanSize) == 15 && offsetof(Played, fieldsSize) == 16 &&
                  offsetof(Played, fromRankSize) == 17 && offsetof(Played, toRankSize) == 18 &&
                  offsetof(Played, san) == 19 && offsetof(Played, fields) == 35 &&
                  offsetof(Played, fromRank) == 51 && offsetof(Played, toRank) == 60 &&
                  offsetof(Played, fromRankSlot) == 70 && offsetof(Played, toRankSlot) == 72,
              "index.js reads Played at these offsets");
constexpr unsigned char kFieldsUnknown = 255;
Played lastPlayed;

// The wrapper keeps the texts of the ranks that moves have given, a slot for each, and this
// table the ranks they are the texts of, as their eight squares' bytes: most ranks a move
// leaves have stood so before, and their text is then neither written here nor made again
// there. A board holds no NUL, so an empty slot matches no rank; rank 1's key is told apart,
// its text having no "/" after it. The wrapper empties the table when a call traps, as the
// texts it keeps may then no longer be the ones described here.
constexpr int kRankSlotBits = 12;
constexpr std::uint64_t kFirstRank = 0x8080808080808080ULL;
std::array<std::uint64_t, std::size_t{1} << kRankSlotBits> rankKeys{};

// getFen's text of a position after a move played, when the fields must be read from it: its
// room is reserved when the first game is made, so that writing it after the move has been
// played cannot fail.
std::string playedFen;

// How FEN writes a rank whose occupied files are the bits of a byte (file a lowest): its text
// with the counts of empty squares in place, its length, and where each piece's letter goes
// (the slot in the text of each occupied file, by file).
struct RankPattern {
    char text[8];
    unsigned char length;
    unsigned char pieces;
    unsigned char slot[8];
    unsigned char file[8];
};
constexpr std::array<RankPattern, 256> kRankPatterns = [] {
    std::array<RankPattern, 256> patterns{};
    for (unsigned occupied = 0; occupied < 256; ++occupied) {
        RankPattern& p = patterns[occupied];
        unsigned char empty = 0;
        for (unsigned char file = 0; file < 8; ++file) {
            if (!(occupied & (1u << file))) {
                ++empty;
                continue;
            }
            if (empty > 0) p.text[p.length++] = static_cast<char>('0' + empty);
            empty = 0;
            p.slot[p.pieces] = p.length;
            p.file[p.pieces++] = file;
            p.text[p.length++] = ' ';
        }
        if (empty > 0) p.text[p.length++] = static_cast<char>('0' + empty);
    }
    return patterns;
}();
constexpr std::array<unsigned char, 256> kIsPiece = [] {
    std::array<unsigned char, 256> table{};
    for (const char letter : std::string_view("PNBRQKpnbrqk"))
        table[static_cast<unsigned char>(letter)] = 1;
    return table;
}();

// The FEN text of the rank `row` of `board` at `out` (room for 9 characters), with the "/"
// after it but for rank 1; returns its length. Any character that is no piece letter is an
// empty square, as FEN writes it. The pattern of the occupied files, from a table, leaves only
// the letters to place: a loop over the squares that tests each costs twice as much.
unsigned char writeRank(const char (&board)[8][8], int row, char* out) {
    const char* squares = board[row];
    unsigned occupied = 0;
    for (unsigned file = 0; file < 8; ++file)
        occupied |= static_cast<unsigned>(kIsPiece[static_cast<unsigned char>(squares[file])])
                    << file;
    const RankPattern& p = kRankPatterns[occupied];
    std::memcpy(out, p.text, sizeof p.text);
    for (unsigned k = 0; k < p.pieces; ++k)
        out[p.slot[k]] = squares[p.file[k]];
    unsigned char length = p.length;
    if (row > 0) out[length++] = '/';
    return length;
}

// The rank `row` of `board` for the wrapper: into `slot` where the wrapper keeps its text,
// and 0 when the text kept there is this rank's; else its text into `out` (room for 9
// characters), which the wrapper then keeps there, and its length.
unsigned char describeRank(const char (&board)[8][8], int row, char* out, std::uint16_t* slot) {
    std::uint64_t key;
    std::memcpy(&key, board[row], sizeof key);
    if (row == 0) key ^= kFirstRank;
    const auto at =
        static_cast<std::uint16_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - kRankSlotBits));
    *slot = at;
    if (rankKeys[at] == key) return 0;
    rankKeys[at] = key;
    return writeRank(board, row, out);
}

std::uint32_t addressOf(const void* at) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(at));
}
void publish() {
    reply.textAt = addressOf(outputText.data());
    reply.textSize = static_cast<std::uint32_t>(outputText.size());
    reply.movesAt = addressOf(outputMoves.data());
    reply.movesSize = static_cast<std::uint32_t>(outputMoves.size());
    reply.errorAt = addressOf(lastError.data());
    reply.errorSize = static_cast<std::uint32_t>(lastError.size());
}

// The first `bytes` bytes of the input (no more than it holds).
std::string_view inputText(int bytes) {
    const std::size_t size = bytes < 0 ? 0 : static_cast<std::size_t>(bytes);
    return std::string_view(inputBytes.data(), std::min(size, inputBytes.size()));
}

// `text` as a JSON string.
void appendJson(std::string& out, std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

// Frees a game's variations one level at a time: a tree nested deeper than the stack would
// otherwise be freed by destructors that call each other all the way down.
void dismantle(PgnGame& game) {
    std::vector<PgnVariation> pending;
    const auto takeVariations = [&pending](std::vector<PgnMove>& moves) {
        for (PgnMove& move : moves) {
            for (PgnVariation& variation : move.variations)
                pending.push_back(std::move(variation));
            move.variations.clear();
        }
    };
    takeVariations(game.moves);
    while (!pending.empty()) {
        PgnVariation variation = std::move(pending.back());
        pending.pop_back();
        takeVariations(variation.moves);
    }
}

// The parts of a list as the wrapper and these bindings pass one: each part as its length in
// bytes, a ":" and its bytes.
void appendPart(std::string& out, std::string_view part) {
    out += std::to_string(part.size());
    out += ':';
    out += part;
}
// The next part of `rest`, which loses it.
std::string_view nextPart(std::string_view& rest) {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 9)
        throw std::invalid_argument("the parts are not as the wrapper writes them");
    std::size_t length = 0;
    for (const char digit : rest.substr(0, colon)) {
        if (digit < '0' || digit > '9')
            throw std::invalid_argument("the parts are not as the wrapper writes them");
        length = length * 10 + static_cast<std::size_t>(digit - '0');
    }
    if (length > rest.size() - colon - 1)
        throw std::invalid_argument("the parts are not as the wrapper writes them");
    const std::string_view part = rest.substr(colon + 1, length);
    rest.remove_prefix(colon + 1 + length);
    return part;
}

// A move's comments as one text, and its NAGs as numbers separated by spaces.
void appendNotes(std::string& out, const std::vector<std::string>& comments,
                 const std::vector<int>& nags) {
    std::string text;
    for (const std::string& comment : comments) {
        if (!text.empty()) text += ' ';
        text += comment;
    }
    appendPart(out, text);
    text.clear();
    for (const int nag : nags) {
        if (!text.empty()) text += ' ';
        text += std::to_string(nag);
    }
    appendPart(out, text);
}

}  // namespace

class GameCore {
  public:
    GameCore() { ++liveCores; }
    ~GameCore() { --liveCores; }
    GameCore(const GameCore&) = delete;
    GameCore& operator=(const GameCore&) = delete;

    // A new game at the start position, or null when the heap has no room for one.
    static std::unique_ptr<GameCore> create() {
        try {
            playedFen.reserve(chess_movegen::kMaxFen);
            return std::make_unique<GameCore>();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    // ---- Buffers ----

    // Makes the input buffer `bytes` long, for the wrapper to write the next calls' input into:
    // where it starts, or 0 when there is no room for it. The bytes already there are not kept.
    static std::uintptr_t inputBuffer(int bytes) {
        const std::size_t size = bytes < 0 ? 0 : static_cast<std::size_t>(bytes);
        if (size != inputBytes.size()) {
            // The old buffer goes first, so that a full heap can still make room for the new one.
            std::string().swap(inputBytes);
            try {
                inputBytes.resize(size);
            } catch (const std::bad_alloc&) {
                return 0;
            }
        }
        return reinterpret_cast<std::uintptr_t>(inputBytes.data());
    }

    // ---- Position ----

    // A new game from a FEN as people write it (runs of spaces, missing counters).
    int setFen(int bytes) {
        newPosition();
        return guarded([&] {
            game.setFenLenient(std::string(inputText(bytes)));
            return OK;
        });
    }
    // A new Chess960 game: starting position `number` (0 to 959), or with -1 the FEN in the
    // input read as Chess960's (X-FEN or Shredder-FEN).
    int setChess960(int number, int bytes) {
        newPosition();
        return guarded([&] {
            if (number >= 0)
                chess960::setUpStart(game, number);
            else
                chess960::setUp(game, std::string(inputText(bytes)));
            return OK;
        });
    }
    bool isChess960() const { return chess960::isChess960(game); }
    // The FEN of the position, and of the position the game started from, into text().
    int fen() const {
        return guarded([&] {
            game.getFen(outputText);
            return OK;
        });
    }
    int startFen() const {
        return guarded([&] {
            outputText = game.getStartFen();
            return OK;
        });
    }
    int turn() const { return game.getCurrentTurn(); }
    bool inCheck() const { return game.playerKingInCheck(nullptr); }

    // The 64 letters into text(), A1 first (row-major from rank 1), a space for an empty square.
    int board() const {
        return guarded([&] {
            outputText.assign(64, ' ');
            for (int row = 0; row < 8; ++row)
                for (int column = 0; column < 8; ++column)
                    outputText[row * 8 + column] = game.getPieceAtPosition(row, column);
            return OK;
        });
    }

    // ---- Moves ----

    // The legal moves: their number; moves() packs them and text() gives their SAN separated
    // by spaces.
    int listMoves() const {
        return guarded([&] {
            listed = game.legalMoves();
            outputMoves.resize(static_cast<std::size_t>(listed.size()) * kMoveBytes);
            outputText.clear();
            for (int i = 0; i < listed.size(); ++i)
                list(game, listed[i], i);
            return listed.size();
        });
    }

    // The moves played since the start position, as listMoves gives the legal ones: each read
    // from the game's history on the position before it, walking back on a copy.
    int listHistory() const {
        return guarded([&] {
            const Game::History played = game.history();
            const std::size_t count = static_cast<std::size_t>(played.size());
            std::vector<std::string> sans(count);
            outputMoves.resize(count * kMoveBytes);
            Game before = game;
            for (std::size_t i = count; i-- > 0;) {
                const Game::Move move = played[static_cast<int>(i)];
                before.takeBack();
                pack(before, move, &outputMoves[i * kMoveBytes]);
                sans[i] = before.toSan(move);
            }
            outputText.clear();
            for (const std::string& san : sans) {
                if (!outputText.empty()) outputText += ' ';
                outputText += san;
            }
            return static_cast<int>(count);
        });
    }

    // Plays a move given as SAN, UCI or the engine's text, which lastPlayed then describes.
    int play(int bytes) {
        return guarded([&] {
            const std::string text(inputText(bytes));
            const Game::Move move = game.readMove(text);
            Played& out = lastPlayed;
            pack(game, move, out.move);
            const std::size_t body = plainSan(out.move, text, out.san);
            if (body == 0) {
                const std::string san = game.toSan(move);
                if (san.size() > kMaxSan) throw std::logic_error("a SAN longer than any move's");
                std::memcpy(out.san, san.data(), san.size());
                out.sanSize = static_cast<unsigned char>(san.size());
                out.sanIsInput = san == text;
            }
            // The legal move is known: play it without reading the text again.
            game.playLegalMove(move);
            if (body != 0) {
                // The text named the move as toSan would but for the check mark, which the
                // position reached decides.
                std::size_t size = body;
                if (game.inCheck())
                    out.san[size++] = game.status() == Game::Status::CHECKMATE ? '#' : '+';
                out.sanSize = static_cast<unsigned char>(size);
                out.sanIsInput =
                    size == text.size() && std::memcmp(out.san, text.data(), size) == 0;
            }
            describeFields(out);
            const char(&board)[8][8] = game.getBoard();
            // The origin's rank first: the wrapper takes them in that order.
            out.fromRankSize = describeRank(board, move.from.row, out.fromRank, &out.fromRankSlot);
            out.toRankSize = describeRank(board, move.to.row, out.toRank, &out.toRankSlot);
            out.halfmoves = static_cast<std::uint32_t>(game.getHalfmoveClock());
            out.fullmoves = static_cast<std::uint32_t>(game.getFullmoveNumber());
            return OK;
        });
    }

    // The FEN after each move that listMoves gave, one a line, into text().
    int listedAfter() const {
        return guarded([&] {
            Game probe = game;
            outputText.clear();
            for (int i = 0; i < listed.size(); ++i) {
                probe.playLegalMove(listed[i]);
                if (i > 0) outputText += '\n';
                outputText += probe.getFen();
                probe.takeBack();
            }
            return OK;
        });
    }

    // The squares (0 for a1 to 63 for h8) of the pieces of `color` that attack `square`, into
    // moves(): their number.
    int attackers(int square, int color) const {
        return guarded([&] {
            const Game::UnderAttack scan =
                game.isUnderAttack(square / 8, square % 8,
                                   color == Chess::WHITE ? Chess::BLACK : Chess::WHITE, nullptr);
            outputMoves.resize(static_cast<std::size_t>(scan.numAttackers));
            for (int i = 0; i < scan.numAttackers; ++i)
                outputMoves[static_cast<std::size_t>(i)] =
                    static_cast<unsigned char>(squareIndex(scan.attackers[i].pos));
            return scan.numAttackers;
        });
    }

    // The Polyglot key of the position, as 16 hexadecimal digits, into text().
    int key() const {
        return guarded([&] {
            static const char digits[] = "0123456789abcdef";
            const std::uint64_t key = game.getKey();
            outputText.assign(16, '0');
            for (int i = 0; i < 16; ++i)
                outputText[static_cast<std::size_t>(i)] = digits[(key >> (60 - 4 * i)) & 15];
            return OK;
        });
    }

    // Takes back the last move, which moves() and text() then describe: 1, or 0 when no move
    // was played since the start position.
    int undo() {
        newPosition();
        return guarded([&] {
            const Game::History played = game.history();
            if (played.empty()) return 0;
            const Game::Move last = played[played.size() - 1];
            game.takeBack();
            describe(last);
            return 1;
        });
    }

    // The SAN of every move played since the start position into text(), separated by spaces.
    int sanMoves() const {
        return guarded([&] {
            outputText.clear();
            for (const std::string& san : game.sanMoves()) {
                if (!outputText.empty()) outputText += ' ';
                outputText += san;
            }
            return OK;
        });
    }

    // ---- Keeping a game aside ----

    // The game as its start FEN and the moves played, one a line, into text(): what restore()
    // takes to make it again.
    int record() const {
        return guarded([&] {
            // A Chess960 game's start reads as Chess960's again: marked so on its line. Its moves
            // go in UCI, whose castling (the king onto its rook) cannot be read as a king's step.
            const bool chess960 = chess960::isChess960(game);
            outputText = (chess960 ? "960 " : "") + game.getStartFen();
            if (chess960) {
                for (const Game::Move& move : game.history()) {
                    outputText += '\n';
                    outputText += game.toUci(move);
                }
                return OK;
            }
            for (const std::string& text : loggedMoves()) {
                outputText += '\n';
                outputText += text;
            }
            return OK;
        });
    }
    // The game that record() wrote, from the input.
    int restore(int bytes) {
        newPosition();
        return guarded([&] {
            const std::string_view lines = inputText(bytes);
            const std::size_t firstEnd = lines.find('\n');
            const std::string startFen(lines.substr(0, firstEnd));
            std::vector<std::string> texts;
            for (std::size_t at = firstEnd; at != std::string_view::npos;) {
                const std::size_t end = lines.find('\n', at + 1);
                texts.emplace_back(lines.substr(at + 1, end - at - 1));
                at = end;
            }
            game = replayed(startFen, texts, texts.size());
            return OK;
        });
    }

    // ---- PGN ----

    // Writes the game as PGN into text(). The input is a list of parts: the number of tags,
    // each tag's name and value (overriding the defaults), then for the start position and each
    // move played a comment and the NAGs after it, as loadPgn gives them (none at all for a
    // game without notes).
    int writePgn(int bytes) {
        return guarded([&] {
            std::string_view rest = inputText(bytes);
            const std::string_view count = nextPart(rest);
            std::vector<std::pair<std::string, std::string>> tags(
                static_cast<std::size_t>(std::stoul(std::string(count))));
            for (auto& [name, value] : tags) {
                name = nextPart(rest);
                value = nextPart(rest);
            }
            outputText = game.getPgn(tags);
            if (rest.empty()) return OK;
            // The notes go into the game as written, read back (which gives its moves as
            // written), so that they are laid out as the export format lays them out.
            PgnGame written;
            PgnReader(outputText).next(written);
            for (std::size_t ply = 0; !rest.empty(); ++ply) {
                if (ply > written.moves.size())
                    throw std::invalid_argument("more notes than moves");
                const std::string_view comment = nextPart(rest);
                std::string_view nags = nextPart(rest);
                if (!comment.empty())
                    (ply == 0 ? written.comments : written.moves[ply - 1].comments)
                        .emplace_back(comment);
                while (ply > 0 && !nags.empty()) {
                    const std::size_t end = std::min(nags.find(' '), nags.size());
                    written.moves[ply - 1].nags.push_back(
                        std::stoi(std::string(nags.substr(0, end))));
                    nags.remove_prefix(std::min(end + 1, nags.size()));
                }
            }
            outputText = toPgn(written);
            return OK;
        });
    }

    // Replaces the game with the first game of the input's PGN text, all its main-line moves
    // played; on any failure the game is as it was and all that was read is freed. Into text(),
    // as a list of parts: the number of tags, each tag's name and value, the movetext's result,
    // then for the start position and each move its comments (as one) and NAGs, as writePgn
    // takes them.
    int loadPgn(int bytes) {
        newPosition();
        PgnGame read;
        const int result = guarded([&] {
            PgnReader reader(inputText(bytes));
            if (!reader.next(read)) throw std::invalid_argument("the PGN text holds no game");
            game.loadPgn(read);
            outputText.clear();
            appendPart(outputText, std::to_string(read.tags.size()));
            for (const PgnTag& tag : read.tags) {
                appendPart(outputText, tag.name);
                appendPart(outputText, tag.value);
            }
            appendPart(outputText, read.result);
            appendNotes(outputText, read.comments, {});
            for (const PgnMove& move : read.moves)
                appendNotes(outputText, move.comments, move.nags);
            return OK;
        });
        dismantle(read);
        return result;
    }

    // Where each game of the input's PGN text starts, as "line:column" (both from 1, the
    // column in bytes) separated by spaces, into text(): their number.
    static int pgnGameStarts(int bytes) {
        PgnGame read;
        const int result = guarded([&] {
            PgnReader reader(inputText(bytes));
            int count = 0;
            outputText.clear();
            while (reader.next(read)) {
                if (count++ > 0) outputText += ' ';
                outputText +=
                    std::to_string(read.place.line) + ':' + std::to_string(read.place.column);
                dismantle(read);
            }
            return count;
        });
        dismantle(read);
        return result;
    }

    // The FEN of the start position and of the position after each move played, one a line,
    // into text().
    int positions() const {
        return guarded([&] {
            std::vector<std::string> fens{game.getFen()};
            Game before = game;
            while (before.takeBack())
                fens.push_back(before.getFen());
            outputText.clear();
            for (std::size_t i = fens.size(); i-- > 0;) {
                outputText += fens[i];
                if (i > 0) outputText += '\n';
            }
            return OK;
        });
    }

    // ---- State ----

    // The status as its place in the wrapper's list of names; a new Status value fails the
    // build here.
    int status() const {
        switch (game.status()) {
            case Game::Status::IN_PLAY:
                return 0;
            case Game::Status::CHECKMATE:
                return 1;
            case Game::Status::STALEMATE:
                return 2;
            case Game::Status::INSUFFICIENT_MATERIAL:
                return 3;
            case Game::Status::FIFTY_MOVE_RULE:
                return 4;
            case Game::Status::THREEFOLD_REPETITION:
                return 5;
            case Game::Status::FIVEFOLD_REPETITION:
                return 6;
            case Game::Status::SEVENTY_FIVE_MOVE_RULE:
                return 7;
        }
        return 0;
    }

    // perft as a double: exact below 2^53, far beyond any depth a page asks for.
    double perft(int depth) const {
        return guarded([&] { return static_cast<double>(game.perft(depth)); });
    }

    // ---- Explanations ----

    // explainMate() as JSON into text() (squares named "e1", pieces by their letter):
    // { inCheck, checkmate, color, king, checkers, kingSquares, capturers, blocks, text }, the
    // last its sentences.
    int explainMate() const {
        return guarded([&] {
            const Game::MateExplanation e = game.explainMate();
            std::string& out = outputText;
            out = "{\"inCheck\":";
            out += e.inCheck ? "true" : "false";
            out += ",\"checkmate\":";
            out += e.checkmate ? "true" : "false";
            out += ",\"color\":";
            out += e.color == Chess::WHITE ? "\"w\"" : "\"b\"";
            out += ",\"king\":";
            appendPiece(out, e.king);
            out += ",\"checkers\":";
            appendPieces(out, e.checkers);
            out += ",\"kingSquares\":[";
            for (std::size_t i = 0; i < e.kingSquares.size(); ++i) {
                const auto& square = e.kingSquares[i];
                if (i > 0) out += ',';
                out += "{\"square\":";
                appendSquare(out, square.square);
                out += ",\"kind\":";
                appendJson(out, kindName(square.kind));
                if (square.occupant != ' ') {
                    out += ",\"occupant\":";
                    appendJson(out, std::string_view(&square.occupant, 1));
                }
                out += ",\"coveredBy\":";
                appendPieces(out, square.coveredBy);
                out += '}';
            }
            out += "],\"capturers\":";
            appendDefenders(out, e.capturers);
            out += ",\"blocks\":[";
            for (std::size_t i = 0; i < e.blocks.size(); ++i) {
                if (i > 0) out += ',';
                out += "{\"square\":";
                appendSquare(out, e.blocks[i].square);
                out += ",\"defenders\":";
                appendDefenders(out, e.blocks[i].defenders);
                out += '}';
            }
            out += "],\"text\":";
            appendJson(out, e.toText());
            out += '}';
            return OK;
        });
    }

    // ---- For tests and leak hunting ----

    static int live() { return liveCores; }
    // Bytes of the heap in use.
    static double heapBytes() { return static_cast<double>(mallinfo().uordblks); }
    static int maxPerftDepth() { return Game::MAX_PERFT_DEPTH; }

  private:
    // ---- Explanations as JSON ----

    static void appendSquare(std::string& out, Chess::Position p) {
        const char name[] = {static_cast<char>('a' + p.column), static_cast<char>('1' + p.row)};
        appendJson(out, std::string_view(name, 2));
    }
    static void appendPiece(std::string& out, const Game::MateExplanation::Piece& p) {
        out += "{\"square\":";
        appendSquare(out, p.square);
        out += ",\"piece\":";
        appendJson(out, std::string_view(&p.letter, 1));
        out += '}';
    }
    static void appendPieces(std::string& out,
                             const std::vector<Game::MateExplanation::Piece>& list) {
        out += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) out += ',';
            appendPiece(out, list[i]);
        }
        out += ']';
    }
    static void appendDefenders(std::string& out,
                                const std::vector<Game::MateExplanation::Defender>& list) {
        out += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) out += ',';
            // The piece's fields, then the defender's own.
            appendPiece(out, list[i].piece);
            out.pop_back();
            out += ",\"enPassant\":";
            out += list[i].enPassant ? "true" : "false";
            out += ",\"pinnedBy\":";
            appendPieces(out, list[i].pinnedBy);
            out += '}';
        }
        out += ']';
    }
    static const char* kindName(Game::MateExplanation::KingSquare::Kind kind) {
        switch (kind) {
            case Game::MateExplanation::KingSquare::Kind::FREE:
                return "free";
            case Game::MateExplanation::KingSquare::Kind::COVERED:
                return "covered";
            case Game::MateExplanation::KingSquare::Kind::OWN_PIECE:
                break;
        }
        return "own-piece";
    }

    // What `call` returns, or the failure's negative kind with its message in lastError.
    template <typename Call>
    static auto guarded(Call call) -> decltype(call()) {
        using Result = decltype(call());
        try {
            const Result result = call();
            lastError.clear();
            publish();
            return result;
        } catch (const Game::MalformedMove& e) {
            return static_cast<Result>(failed(MALFORMED_MOVE, e.what()));
        } catch (const Game::IllegalMove& e) {
            return static_cast<Result>(failed(ILLEGAL_MOVE, e.what()));
        } catch (const Game::AmbiguousMove& e) {
            return static_cast<Result>(failed(AMBIGUOUS_MOVE, e.what()));
        } catch (const std::bad_alloc&) {
            return static_cast<Result>(failed(OUT_OF_MEMORY, "out of memory"));
        } catch (const std::length_error&) {
            return static_cast<Result>(failed(OUT_OF_MEMORY, "out of memory"));
        } catch (const std::invalid_argument& e) {
            return static_cast<Result>(failed(INVALID_ARGUMENT, e.what()));
        } catch (const std::exception& e) {
            return static_cast<Result>(failed(INTERNAL, e.what()));
        } catch (...) {
            return static_cast<Result>(failed(INTERNAL, "unexpected error"));
        }
    }
    static int failed(ErrorKind kind, const char* message) {
        // The message's copy may itself find no room: the kind is what the wrapper needs.
        try {
            lastError = message;
        } catch (const std::bad_alloc&) {
            lastError.clear();
        }
        publish();
        return -kind;
    }

    static std::string trimmed(std::string text) {
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }

    // Every move played since the start position, in the engine's text.
    std::vector<std::string> loggedMoves() const {
        std::vector<std::string> texts;
        for (const Game::Round& round : game.getMoves()) {
            if (!round.whiteMove.empty()) texts.push_back(trimmed(round.whiteMove));
            if (!round.blackMove.empty()) texts.push_back(trimmed(round.blackMove));
        }
        return texts;
    }

    // The game from `startFen` with the first `plies` of `texts` played: a game put aside is
    // made again so.
    static Game replayed(const std::string& startFen, const std::vector<std::string>& texts,
                         std::size_t plies) {
        Game replay;
        if (startFen.rfind("960 ", 0) == 0)
            chess960::setUp(replay, startFen.substr(4));
        else
            replay.setFen(startFen);
        for (std::size_t i = 0; i < plies && i < texts.size(); ++i)
            replay.playMove(texts[i]);
        return replay;
    }

    // Packs a move of `position` (the board before it): from, to, kind, promotion letter, piece,
    // captured piece.
    static void pack(const Game& position, const Game::Move& move, unsigned char* at) {
        at[0] = static_cast<unsigned char>(squareIndex(move.from));
        at[1] = static_cast<unsigned char>(squareIndex(move.to));
        at[2] = kindOf(move);
        at[3] = static_cast<unsigned char>(move.promotion.applied ? move.promotion.after : ' ');
        at[4] = static_cast<unsigned char>(position.getPieceAtPosition(move.from));
        at[5] = static_cast<unsigned char>(
            move.enPassant.applied ? position.getPieceAtPosition(move.enPassant.pawnCaptured)
                                   : position.getPieceAtPosition(move.to));
    }
    // Packs `move` of `position` as the list's move `i` and adds its SAN to the text.
    static void list(const Game& position, const Game::Move& move, std::size_t i) {
        pack(position, move, &outputMoves[i * kMoveBytes]);
        if (i > 0) outputText += ' ';
        outputText += position.toSan(move);
    }
    // A legal move of the current position as moves() and text() give it.
    void describe(const Game::Move& move) const {
        outputMoves.resize(kMoveBytes);
        pack(game, move, outputMoves.data());
        outputText = game.toSan(move);
    }

    // The SAN of the packed move `move` without its check mark into `san`, when `text` is
    // that SAN with or without a check mark: its length, else 0. Such a text names one legal
    // move with no disambiguation, so the move needs none, and what remains of the SAN follows
    // from the move itself. A castling, a disambiguation given or any other spelling is left to
    // toSan.
    static std::size_t plainSan(const unsigned char* move, const std::string& text, char* san) {
        if (move[2] == 2 || text.size() < 2 || text.size() > 8) return 0;
        const auto file = [](int square) { return static_cast<char>('a' + (square & 7)); };
        const auto rank = [](int square) { return static_cast<char>('1' + (square >> 3)); };
        const char piece = static_cast<char>(move[4] & ~0x20);
        const bool takes = move[5] != ' ';
        std::size_t n = 0;
        if (piece == 'P') {
            if (takes) {
                san[n++] = file(move[0]);
                san[n++] = 'x';
            }
        } else {
            san[n++] = piece;
            if (takes) san[n++] = 'x';
        }
        san[n++] = file(move[1]);
        san[n++] = rank(move[1]);
        if (move[2] == 3) {
            san[n++] = '=';
            san[n++] = static_cast<char>(move[3] & ~0x20);
        }
        const bool marked = text.size() == n + 1 && (text[n] == '+' || text[n] == '#');
        if ((text.size() != n && !marked) || std::memcmp(san, text.data(), n) != 0) return 0;
        return n;
    }

    static unsigned char kindOf(const Game::Move& move) {
        if (move.enPassant.applied) return 1;
        if (move.castling.applied) return 2;
        if (move.promotion.applied) return 3;
        return 0;
    }

    // The fields after the placement in the FEN of the position that the move of `out` has
    // just reached, into `out` when they must be read. The castling field changes only when a
    // king or a rook moves or a rook is taken, and an en-passant target is written only after
    // a pawn's two-square step: after any other move the fields are the side to move, the
    // castling field as it stood and no target, which the wrapper knows. Otherwise, and while
    // the castling field is not known here, they are read from the FEN. Nothing here fails:
    // the move has been played.
    void describeFields(Played& out) {
        const int piece = out.move[4] | 0x20;
        const int step =
            out.move[1] > out.move[0] ? out.move[1] - out.move[0] : out.move[0] - out.move[1];
        const bool noCastling = castlingSize == 1 && castling[0] == '-';
        const bool castlingMayChange =
            !noCastling && (piece == 'k' || piece == 'r' || (out.move[5] | 0x20) == 'r');
        if (castlingSize != 0 && !castlingMayChange && !(piece == 'p' && step == 16)) {
            out.fieldsSize = 0;
            return;
        }
        game.getFen(playedFen);
        const std::size_t first = playedFen.find(' ');
        std::size_t end = first;
        for (int field = 0; field < 3 && end != std::string::npos; ++field)
            end = playedFen.find(' ', end + 1);
        if (first == std::string::npos || end == std::string::npos ||
            end + 1 - first > kMaxFields) {
            // Not the FEN this expects: nothing is guessed, the move stays played and the
            // wrapper reads the position's FEN itself.
            out.fieldsSize = kFieldsUnknown;
            castlingSize = 0;
            return;
        }
        std::memcpy(out.fields, playedFen.data() + first, end + 1 - first);
        out.fieldsSize = static_cast<unsigned char>(end + 1 - first);
        const std::size_t castlingEnd = playedFen.find(' ', first + 3);
        castlingSize = castlingEnd - first - 3;
        if (castlingSize > sizeof castling)
            castlingSize = 0;
        else
            std::memcpy(castling, playedFen.data() + first + 3, castlingSize);
    }

    // The position is another than the last move played reached: what was kept of it goes.
    void newPosition() { castlingSize = 0; }

    // The castling field of the position ("-" or up to four letters) as the last move played
    // found it, or nothing (castlingSize 0) before a move was played from this position, or
    // once it changed otherwise.
    char castling[4] = {};
    std::size_t castlingSize = 0;

    Game game;
};

// ---- The exports ----
// Each takes the GameCore that chess_create gave as its first argument; a bool comes back as 0
// or 1.

extern "C" {

EMSCRIPTEN_KEEPALIVE std::uintptr_t chess_reply() {
    return reinterpret_cast<std::uintptr_t>(&reply);
}
EMSCRIPTEN_KEEPALIVE std::uintptr_t chess_played() {
    return reinterpret_cast<std::uintptr_t>(&lastPlayed);
}
EMSCRIPTEN_KEEPALIVE void chess_forget_ranks() {
    rankKeys.fill(0);
}
EMSCRIPTEN_KEEPALIVE std::uintptr_t chess_input(int bytes) {
    return GameCore::inputBuffer(bytes);
}
EMSCRIPTEN_KEEPALIVE GameCore* chess_create() {
    return GameCore::create().release();
}
EMSCRIPTEN_KEEPALIVE void chess_delete(GameCore* core) {
    delete core;
}
EMSCRIPTEN_KEEPALIVE int chess_set_fen(GameCore* core, int bytes) {
    return core->setFen(bytes);
}
EMSCRIPTEN_KEEPALIVE int chess_set_chess960(GameCore* core, int number, int bytes) {
    return core->setChess960(number, bytes);
}
EMSCRIPTEN_KEEPALIVE int chess_is_chess960(GameCore* core) {
    return core->isChess960();
}
EMSCRIPTEN_KEEPALIVE int chess_fen(GameCore* core) {
    return core->fen();
}
EMSCRIPTEN_KEEPALIVE int chess_start_fen(GameCore* core) {
    return core->startFen();
}
EMSCRIPTEN_KEEPALIVE int chess_turn(GameCore* core) {
    return core->turn();
}
EMSCRIPTEN_KEEPALIVE int chess_in_check(GameCore* core) {
    return core->inCheck();
}
EMSCRIPTEN_KEEPALIVE int chess_board(GameCore* core) {
    return core->board();
}
EMSCRIPTEN_KEEPALIVE int chess_list_moves(GameCore* core) {
    return core->listMoves();
}
EMSCRIPTEN_KEEPALIVE int chess_list_history(GameCore* core) {
    return core->listHistory();
}
EMSCRIPTEN_KEEPALIVE int chess_play(GameCore* core, int bytes) {
    return core->play(bytes);
}
EMSCRIPTEN_KEEPALIVE int chess_undo(GameCore* core) {
    return core->undo();
}
EMSCRIPTEN_KEEPALIVE int chess_san_moves(GameCore* core) {
    return core->sanMoves();
}
EMSCRIPTEN_KEEPALIVE int chess_record(GameCore* core) {
    return core->record();
}
EMSCRIPTEN_KEEPALIVE int chess_restore(GameCore* core, int bytes) {
    return core->restore(bytes);
}
EMSCRIPTEN_KEEPALIVE int chess_write_pgn(GameCore* core, int bytes) {
    return core->writePgn(bytes);
}
EMSCRIPTEN_KEEPALIVE int chess_load_pgn(GameCore* core, int bytes) {
    return core->loadPgn(bytes);
}
EMSCRIPTEN_KEEPALIVE int chess_positions(GameCore* core) {
    return core->positions();
}
EMSCRIPTEN_KEEPALIVE int chess_listed_after(GameCore* core) {
    return core->listedAfter();
}
EMSCRIPTEN_KEEPALIVE int chess_attackers(GameCore* core, int square, int color) {
    return core->attackers(square, color);
}
EMSCRIPTEN_KEEPALIVE int chess_key(GameCore* core) {
    return core->key();
}
EMSCRIPTEN_KEEPALIVE int chess_status(GameCore* core) {
    return core->status();
}
EMSCRIPTEN_KEEPALIVE double chess_perft(GameCore* core, int depth) {
    return core->perft(depth);
}
EMSCRIPTEN_KEEPALIVE int chess_explain_mate(GameCore* core) {
    return core->explainMate();
}
EMSCRIPTEN_KEEPALIVE int chess_pgn_game_starts(int bytes) {
    return GameCore::pgnGameStarts(bytes);
}
EMSCRIPTEN_KEEPALIVE int chess_live() {
    return GameCore::live();
}
EMSCRIPTEN_KEEPALIVE double chess_heap_bytes() {
    return GameCore::heapBytes();
}
EMSCRIPTEN_KEEPALIVE int chess_max_perft_depth() {
    return GameCore::maxPerftDepth();
}

}  // extern "C"
