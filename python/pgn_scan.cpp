#include "python/pgn_scan.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "engine/position_state.h"
#include "engine/san.h"

namespace chess_python {

namespace {

constexpr const char* kStartingFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr const char* kPieceLetters = " pnbrqk";  // by piece type, PAWN = 1 .. KING = 6

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The offsets at which the lines of `text` start.
std::vector<std::size_t> lineStarts(std::string_view text) {
    std::vector<std::size_t> starts{0};
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    for (const char* at = begin;
         (at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr; ++at)
        starts.push_back(at - begin + 1);
    return starts;
}

// The game's start position, as its FEN tag reads leniently; false for a FEN that does not read.
bool setUp(const PgnGame& read, Game* game) {
    try {
        game->setFenLenient(read.tagValue("FEN", kStartingFen));
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

bool hasVariations(const PgnGame& read) {
    for (const PgnMove& move : read.moves)
        if (!move.variations.empty()) return true;
    return false;
}

// The position after the first `plies` moves of the main line, which are legal.
std::string fenAfter(const PgnGame& read, std::uint64_t plies) {
    Game game;
    if (!setUp(read, &game)) return "";
    for (std::uint64_t ply = 0; ply < plies; ++ply)
        game.playLegalMove(game.readMove(read.moves[ply].san));
    return game.getFen();
}

// Whether `made`, a legal move of `before`, starts the halfmove clock again: a pawn's move or a
// capture. A Chess960 king castles onto its own rook, which is no capture.
bool resetsClock(const chess_movegen::Board& before, chess_movegen::Move made) {
    namespace mg = chess_movegen;
    const int us = before.side;
    return ((before.pieces[us][mg::PAWN] & mg::bit(made.from)) |
            (before.colour[us ^ 1] & mg::bit(made.to))) != 0;
}

// The move as packUci packs its UCI text, straight from the move: castling as the king's own
// move, as UCI writes it in standard chess (the only castling this walk plays).
std::uint16_t packMove(const chess_movegen::Board& before, chess_movegen::Move made) {
    namespace mg = chess_movegen;
    int to = made.to;
    if (made.type == mg::CASTLING)
        to = mg::castlingPathOfRook(*before.rules, before.side, made.to).kingTo;
    // packUci counts piece types from PAWN = 1.
    const int promotion = made.type == mg::PROMOTION ? made.promotion + 1 : 0;
    return static_cast<std::uint16_t>(made.from | to << 6 | promotion << 12);
}

// The balance of so many of each colour and kind; the kings' counts are not kept.
std::uint64_t packMaterial(const int (&count)[2][chess_movegen::KINDS]) {
    namespace mg = chess_movegen;
    std::uint64_t material = 0;
    for (int colour = 0; colour < 2; ++colour)
        for (int kind = mg::PAWN; kind < mg::KING; ++kind)
            material |= static_cast<std::uint64_t>(std::min(count[colour][kind], 63))
                        << (6 * (5 * colour + kind));
    return material;
}

// Keeps a balance the first time the line reaches it.
void noteMaterial(std::uint64_t material, std::vector<std::uint64_t>* seen) {
    if (std::find(seen->begin(), seen->end(), material) == seen->end()) seen->push_back(material);
}

// Plays the main line: its moves in UCI and SAN, the keys and the final FEN, at the speed of the
// board, one move at a time as the game gives them. Each move is found by a legality test that
// leaves the board as it is, then made once, on the one board; the position value around it
// plays only for the keys, which only it keeps, and the final FEN's counters are worked out at
// the end. A game it does not read through (a move in long algebraic, a null move, a fault)
// leaves nothing kept: the engine's replay takes those, and says what is wrong.
class MainLineWalk {
  public:
    MainLineWalk(const ScanFields& asked, ScannedGame* into) : fields(asked), scanned(into) {}

    // From the game's tags; false for a start it does not take.
    bool start(const std::vector<PgnTag>& tags) {
        namespace mg = chess_movegen;
        now = mg::PositionValue::standard();
        const auto find = [&](std::string_view name) -> const PgnTag* {
            for (const PgnTag& tag : tags)
                if (tag.name == name) return &tag;
            return nullptr;
        };
        if (const PgnTag* fen = find("FEN")) {
            try {
                std::string dropped;
                mg::readFen(fen->value, mg::FenForm::LENIENT, &now, nullptr, &dropped);
            } catch (const std::invalid_argument&) {
                return false;
            }
        } else if (const PgnTag* setUp = find("SetUp"); setUp && setUp->value == "1") {
            return false;
        }
        if (fields.keys) scanned->keys.push_back(now.key);
        if (fields.material) scanned->materials.push_back(materialOf(now.board));
        quiet = static_cast<std::size_t>(now.halfmoveClock);
        blackFirst = static_cast<std::size_t>(now.board.side);
        count = 0;
        boards[0] = now.board;
        at = 0;
        return true;
    }

    // The next move; false, with nothing kept, for one it does not read.
    bool step(std::string_view text) {
        namespace mg = chess_movegen;
        // Without keys the resolver makes the position after the move beside this one.
        const mg::Board& board = fields.keys ? now.board : boards[at];
        mg::Move made;
        if (chess_san::resolve(board, text, &made, fields.keys ? nullptr : &boards[at ^ 1]) !=
            chess_san::Outcome::NONE) {
            scanned->moves.clear();
            scanned->sans.clear();
            scanned->keys.clear();
            scanned->materials.clear();
            scanned->plies = 0;
            return false;
        }
        if (fields.moves) scanned->moves.push_back(packMove(board, made));
        if (fields.sans) {
            char san[chess_san::kSanRoom];
            scanned->sans.emplace_back(san, chess_san::write(board, made, san));
        }
        if (fields.keys) {
            now.play(made);
            scanned->keys.push_back(now.key);
        } else {
            if (fields.fen) quiet = resetsClock(board, made) ? 0 : quiet + 1;
            at ^= 1;
        }
        if (fields.material)
            noteMaterial(materialOf(fields.keys ? now.board : boards[at]), &scanned->materials);
        ++count;
        return true;
    }

    void finish() {
        namespace mg = chess_movegen;
        scanned->plies = count;
        if (!fields.fen) return;
        if (!fields.keys) {
            now.board = boards[at];
            // The counters as play keeps them, stopping at kMaxCounter; black's moves are the
            // second of each pair of plies, or the first when black moves first.
            const std::size_t blackMoves = (count + blackFirst) / 2;
            now.halfmoveClock = static_cast<int>(std::min<std::size_t>(quiet, mg::kMaxCounter));
            now.fullmoveNumber = static_cast<int>(std::min<std::size_t>(
                static_cast<std::size_t>(now.fullmoveNumber) + blackMoves, mg::kMaxCounter));
        }
        scanned->fen = mg::fenOf(now);
    }

  private:
    const ScanFields& fields;
    ScannedGame* scanned;
    chess_movegen::PositionValue now;  // with keys, the position; else its counters only
    chess_movegen::Board boards[2];    // without keys, the position and the one after it
    int at = 0;
    std::size_t quiet = 0;  // plies since the last pawn move or capture, for the halfmove clock
    std::size_t blackFirst = 0;
    std::size_t count = 0;
};

bool walkMainLine(const PgnGame& read, const ScanFields& fields, ScannedGame* scanned) {
    if (read.error) return false;
    MainLineWalk walk(fields, scanned);
    if (!walk.start(read.tags)) return false;
    const std::size_t count = read.moves.size();
    if (fields.moves) scanned->moves.reserve(count);
    if (fields.sans) scanned->sans.reserve(count);
    if (fields.keys) scanned->keys.reserve(count + 1);
    for (const PgnMove& move : read.moves)
        if (!walk.step(move.san)) return false;
    walk.finish();
    return true;
}

// Whether the scan asks for something at every ply of the main line.
bool asksPerPly(const ScanFields& fields) {
    return fields.moves || fields.sans || fields.fen || fields.keys || fields.material ||
           fields.status;
}

// What the scan asks of a game read whole, but for where it starts.
void scanRead(PgnGame& read, const ScanFields& fields, ScannedGame* scanned) {
    std::optional<PgnError> fault;
    if (fields.replays() && !asksPerPly(fields) && !hasVariations(read)) {
        // Nothing a ply: the checking walk, which is faster than the replay that shows each.
        PgnCheck check = checkPgnGame(read);
        fault = std::move(check.error);
        scanned->plies = check.plies;
    } else if (fields.replays() && !fields.status && walkMainLine(read, fields, scanned)) {
        if (fields.error && hasVariations(read)) fault = checkPgnGame(read).error;
    } else if (fields.replays()) {
        // The positions' keys and balances and the final state come from a game played
        // alongside; the rest from the reader's replay, which is several times faster.
        Game game;
        const bool track = (fields.keys || fields.material || fields.status) && setUp(read, &game);
        if (track && fields.keys) scanned->keys.push_back(game.getKey());
        // A game whose text does not read reaches no position, as the filter sees it.
        if (track && fields.material && !read.error)
            scanned->materials.push_back(materialOf(game.getBoard()));
        const std::size_t count = read.moves.size();
        fault = replayPgnGame(read, [&](const PgnPly& ply) {
            ++scanned->plies;
            if (fields.moves) scanned->moves.push_back(packUci(ply.uci()));
            if (fields.sans) scanned->sans.push_back(ply.san());
            if (fields.fen && !track && static_cast<std::size_t>(ply.ply()) == count)
                scanned->fen = ply.fen();
            if (track) {
                game.playLegalMove(game.readMove(ply.uci()));
                if (fields.keys) scanned->keys.push_back(game.getKey());
                if (fields.material) noteMaterial(materialOf(game.getBoard()), &scanned->materials);
            }
        });
        if (track) {
            scanned->fen = game.getFen();
            scanned->status = game.status();
        } else if (fields.fen && scanned->fen.empty()) {
            scanned->fen = fenAfter(read, scanned->plies);
        }
        // A fault in a variation, which the main line's replay does not visit.
        if (!fault && fields.error && hasVariations(read)) fault = checkPgnGame(read).error;
    } else {
        fault = read.error;
    }
    if (fault) {
        if (fields.gameLines && fault->place.line >= read.place.line)
            fault->place.line -= read.place.line - 1;
        scanned->error = describe(*fault);
    }
    if (fields.pgn) {
        PgnGame normal = read;
        normalizePgnGame(normal);
        scanned->pgn = toPgn(normal);
    }
    // The reader's game keeps its room for the next game unless the whole of it is wanted.
    if (fields.game)
        scanned->read = std::move(read);
    else if (fields.tags)
        scanned->read.tags = read.tags;
}

// A scan that keeps no game whole, read as the games come: the tags, the main line walked
// move by move (or the checker's replay, when no ply is asked for), and the fault. A game it
// cannot finish so (a variation, a fault, a move the walk does not read) is marked to be read
// again whole; files hold few such games.
class ScanVisitor : public PgnVisitor {
  public:
    ScanVisitor(const ScanFields& asked, std::vector<ScannedGame>* games)
        : fields(asked), out(games), checking(asked.replays() && !asksPerPly(asked)) {}

    // Whether a scan of these fields may be read so.
    static bool takes(const ScanFields& fields) {
        return !fields.game && !fields.pgn && !fields.status;
    }

    // The game being read, and whether it must be read again whole.
    ScannedGame* game = nullptr;
    bool again = false;

    void beginGame(int number, PgnPlace place) override {
        game = &out->emplace_back();
        game->number = number;
        game->line = place.line;
        firstColumn = place.column;
        tags.clear();
        again = false;
        started = false;
        depth = 0;
        if (checking) checker.beginGame(number, place);
    }
    void tag(const PgnTag& tag) override {
        tags.push_back(tag);
        if (checking) checker.tag(tag);
    }
    void move(std::string_view san, PgnPlace place) override {
        if (again) return;
        if (checking) {
            checker.move(san, place);
            return;
        }
        if (depth > 0 || !fields.replays()) return;
        if (!started) {
            started = true;
            walk.emplace(fields, game);
            if (!walk->start(tags)) again = true;
        }
        if (!again && !walk->step(san)) again = true;
    }
    void beginVariation(PgnPlace place) override {
        ++depth;
        // A fault in a variation is for the whole game's check to find.
        if (fields.error || checking) again = true;
        if (checking) checker.beginVariation(place);
    }
    void endVariation() override {
        --depth;
        if (checking) checker.endVariation();
    }
    void endGame(std::string_view result, PgnPlace resultPlace, const PgnError* error,
                 const std::vector<PgnError>& warnings) override {
        if (checking) checker.endGame(result, resultPlace, error, warnings);
        if (error) again = true;
        if (again) return;
        std::optional<PgnError> fault;
        if (checking) {
            fault = checker.check().error;
            game->plies = checker.check().plies;
        } else if (fields.replays()) {
            if (!started) {
                walk.emplace(fields, game);
                if (!walk->start(tags)) {
                    again = true;
                    return;
                }
            }
            walk->finish();
        }
        if (fault) {
            if (fields.gameLines && fault->place.line >= game->line)
                fault->place.line -= game->line - 1;
            game->error = describe(*fault);
        }
        if (fields.tags) game->read.tags = tags;
    }

    std::uint64_t column() const { return firstColumn; }

  private:
    const ScanFields& fields;
    std::vector<ScannedGame>* out;
    const bool checking;  // only the fault and the plies are asked for
    PgnChecker checker;
    std::optional<MainLineWalk> walk;
    std::vector<PgnTag> tags;
    std::uint64_t firstColumn = 1;
    bool started = false;
    int depth = 0;
};

}  // namespace

bool startsGame(std::string_view text, std::size_t at) {
    if (at == 0 || at >= text.size() || text[at] != '[' || text[at - 1] != '\n') return false;
    std::size_t end = at - 1;  // the line break that ends the line before
    bool blankBefore = false;
    while (end > 0) {
        const std::size_t lastBreak = text.rfind('\n', end - 1);
        const std::size_t begin = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
        const std::string_view line = text.substr(begin, end - begin);
        if (blank(line)) {
            blankBefore = true;
        } else if (line[0] != '%') {
            return blankBefore && line[line.find_first_not_of(" \t\r")] != '[';
        }
        if (begin == 0) break;
        end = begin - 1;
    }
    return false;
}

std::size_t nextGameStart(std::string_view text, std::size_t from) {
    for (std::size_t at = from; (at = text.find('[', at)) != std::string_view::npos; ++at)
        if (startsGame(text, at)) return at;
    return std::string_view::npos;
}

std::size_t lastGameStart(std::string_view text, std::size_t notBefore) {
    for (std::size_t at = text.size(); at > 0;) {
        at = text.rfind('[', at - 1);
        if (at == std::string_view::npos || at == 0 || at < notBefore) break;
        if (startsGame(text, at)) return at;
    }
    return std::string_view::npos;
}

std::uint64_t materialOf(const chess_movegen::Board& board) {
    namespace mg = chess_movegen;
    int count[2][mg::KINDS] = {};
    for (int colour = 0; colour < 2; ++colour)
        for (int kind = mg::PAWN; kind < mg::KING; ++kind)
            count[colour][kind] = mg::popcount(board.pieces[colour][kind]);
    return packMaterial(count);
}

std::uint64_t materialOf(const char (&letters)[8][8]) {
    namespace mg = chess_movegen;
    int count[2][mg::KINDS] = {};
    for (const auto& row : letters)
        for (const char letter : row) {
            const mg::LetterPiece piece = mg::kLetterPieces.of[static_cast<unsigned char>(letter)];
            if (piece.kind != mg::KINDS) ++count[piece.colour][piece.kind];
        }
    return packMaterial(count);
}

std::string materialText(std::uint64_t material) {
    namespace mg = chess_movegen;
    static constexpr int kOrder[] = {mg::QUEEN, mg::ROOK, mg::BISHOP, mg::KNIGHT, mg::PAWN};
    static constexpr char kLetters[] = "PNBRQ";  // by kind
    std::string text;
    for (int colour = 0; colour < 2; ++colour) {
        if (colour == 1) text += ':';
        for (const int kind : kOrder) {
            const int count = static_cast<int>(material >> (6 * (5 * colour + kind)) & 63);
            if (count == 0) continue;
            text += kLetters[kind];
            if (count > 1) text += std::to_string(count);
        }
    }
    return text;
}

std::uint64_t lineBreaks(std::string_view text) {
    std::uint64_t count = 0;
    const char* const end = text.data() + text.size();
    for (const char* at = text.data();
         (at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr; ++at)
        ++count;
    return count;
}

std::uint16_t packUci(std::string_view uci) {
    const int from = (uci[0] - 'a') + 8 * (uci[1] - '1');
    const int to = (uci[2] - 'a') + 8 * (uci[3] - '1');
    int promotion = 0;
    if (uci.size() > 4)
        promotion = static_cast<int>(std::strchr(kPieceLetters, uci[4]) - kPieceLetters);
    return static_cast<std::uint16_t>(from | to << 6 | promotion << 12);
}

std::string unpackUci(std::uint16_t move) {
    const int from = move & 63;
    const int to = move >> 6 & 63;
    std::string text{static_cast<char>('a' + from % 8), static_cast<char>('1' + from / 8),
                     static_cast<char>('a' + to % 8), static_cast<char>('1' + to / 8)};
    if (move >> 12 != 0) text += kPieceLetters[move >> 12];
    return text;
}

std::string describe(const PgnError& error) {
    std::string text = "line " + std::to_string(error.place.line) + ", column " +
                       std::to_string(error.place.column) + ": ";
    if (!error.move.empty()) text += "move \"" + error.move + "\": ";
    return text + error.why;
}

std::uint64_t scanGames(std::string_view text, std::uint64_t firstLine, int firstNumber,
                        std::uint64_t offset, const ScanFields& fields,
                        std::vector<ScannedGame>* out) {
    const std::vector<std::size_t> starts = lineStarts(text);
    const std::size_t first = out->size();
    PgnReader reader(text, firstLine, firstNumber);
    const auto placeGame = [&](ScannedGame& scanned, PgnPlace place) {
        const std::uint64_t row = place.line - firstLine;
        scanned.offset = offset + (row < starts.size() ? starts[row] : 0) +
                         (place.column > 0 ? place.column - 1 : 0);
    };
    if (ScanVisitor::takes(fields)) {
        ScanVisitor visitor(fields, out);
        std::vector<std::pair<std::size_t, std::uint64_t>> again;  // games, and first columns
        while (reader.next(visitor)) {
            placeGame(*visitor.game, PgnPlace{visitor.game->line, visitor.column()});
            if (visitor.again) again.emplace_back(out->size() - 1, visitor.column());
        }
        // The games read again whole: each from its first token to the next game's, its first
        // line's columns kept by spaces before it.
        for (const auto& [index, column] : again) {
            ScannedGame& scanned = (*out)[index];
            const std::size_t from = scanned.offset - offset;
            const std::size_t to =
                index + 1 < out->size() ? (*out)[index + 1].offset - offset : text.size();
            const std::string piece =
                std::string(column - 1, ' ') + std::string(text.substr(from, to - from));
            ScannedGame fresh;
            fresh.number = scanned.number;
            fresh.line = scanned.line;
            fresh.offset = scanned.offset;
            PgnReader whole(piece, scanned.line, scanned.number);
            PgnGame read;
            if (whole.next(read)) scanRead(read, fields, &fresh);
            scanned = std::move(fresh);
        }
    } else {
        PgnGame read;
        while (reader.next(read)) {
            ScannedGame& scanned = out->emplace_back();
            scanned.number = read.number;
            scanned.line = read.place.line;
            placeGame(scanned, read.place);
            scanRead(read, fields, &scanned);
        }
    }
    if (fields.text)
        for (std::size_t i = first; i < out->size(); ++i) {
            const std::size_t from = (*out)[i].offset - offset;
            const std::size_t to =
                i + 1 < out->size() ? (*out)[i + 1].offset - offset : text.size();
            (*out)[i].text.assign(text.substr(from, to - from));
        }
    return starts.size() - 1;
}

}  // namespace chess_python
