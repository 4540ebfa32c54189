/*
 * Turns moves into SAN and UCI text, reads a move from SAN, UCI or the engine's own text, and
 * writes a whole game out as SAN. Reading and SAN writing go through the generator's board, and
 * readMove returns the move it finds without playing it. The functions for whole games build on
 * each other: sanHistory numbers what sanMoves returns, and sanMoves first asks sansFromHistory,
 * which walks the undo records backwards, then falls back on replaying the log. Positions are
 * rebuilt on local copies, so the game's own board stays as it is.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game.h"
#include "move_text.h"
#include "movegen.h"
#include "quoting.h"
#include "san.h"

namespace mg = chess_movegen;

namespace {

using chess_move_text::Form;
using chess_move_text::formOf;
using chess_move_text::illegal;
using chess_move_text::looksLikeEngineText;
using chess_move_text::malformed;
using chess_move_text::promotionKind;
using chess_move_text::squareAt;

// The square a Game move goes to for the generator: a castling's rook's, as the generator takes
// castling for the king onto its own rook; else its destination.
int generatorTo(const Game::Move& move) {
    const Chess::Position to = move.castling.applied ? move.castling.rookBefore : move.to;
    return mg::squareOf(to.row, to.column);
}

std::string sanOf(const mg::Board& board, mg::Move move) {
    char text[chess_san::kSanRoom];
    // The count write returns sets the string's length, so the buffer needs no terminating zero.
    return std::string(text, chess_san::write(board, move, text));
}

// The SAN toSan gives: sanOf, but for a bishop move whose SAN would read as another legal move
// in the engine's text ("B3xc4" beside a pawn that takes b3-c4), which names its whole origin.
std::string sanText(const mg::Board& board, mg::Move move) {
    std::string text = sanOf(board, move);
    mg::Move other;
    // With a bishop on d3 and a pawn on b3 that can both take on c4, "B3xc4" becomes "Bd3xc4". A
    // bishop that itself stands on b3 keeps the short text, since both readings then name the same
    // origin.
    if (chess_move_text::sharesBishopSan(text) && squareAt(text, 0) >= 0 &&
        mg::findLegal(board, squareAt(text, 0), squareAt(text, 3), mg::KINDS, &other) &&
        other.from != move.from)
        text.insert(1, 1, static_cast<char>('a' + mg::columnOf(move.from)));
    return text;
}

}  // namespace

// ---- Game: standard notations ----

bool Game::readsAsEngineText(const std::string& text) {
    const Form form = formOf(text);
    if (form == Form::ENGINE) return !chess_move_text::sharesBishopSan(text);
    chess_san::SanText san;
    // parse gives null for well-formed SAN, so this accepts only a text that resembles the
    // engine's and fails as SAN.
    return form == Form::SAN && looksLikeEngineText(text) &&
           chess_san::parse(text, WHITE, &san) != nullptr;
}

std::string Game::toSan(const Move& move) const {
    const mg::Board& b = state.board();
    // KINDS stands both for "no promotion" and for a letter that names no promotion piece, so the
    // test below needs `applied` to tell the two apart.
    const int promotion = move.promotion.applied ? promotionKind(move.promotion.after) : mg::KINDS;
    mg::Move found;
    // A promotion to anything but a queen, rook, bishop or knight is no move at all.
    if ((move.promotion.applied && promotion == mg::KINDS) ||
        !mg::findLegal(b, mg::squareOf(move.from.row, move.from.column), generatorTo(move),
                       promotion, &found))
        illegal(move.text, "not a legal move of this position");
    return sanText(b, found);
}

// Writes the squares as the move holds them and does not test legality, unlike toSan. White
// castling king side from e1 with a rook on h1 gives "e1g1" under the standard rules and "e1h1" in
// Chess960.
std::string Game::toUci(const Move& move) const {
    // Chess960 writes castling as the king onto its own rook, as engines read it there.
    const Position to = move.castling.applied && state.board().rules != &mg::kStandardCastling
                            ? move.castling.rookBefore
                            : move.to;
    std::string text{static_cast<char>('a' + move.from.column),
                     static_cast<char>('1' + move.from.row), static_cast<char>('a' + to.column),
                     static_cast<char>('1' + to.row)};
    if (move.promotion.applied) {
        const char letter = move.promotion.after;
        // UCI's promotion letter is lower case for either side: 'Q' becomes 'q', as in "e7e8q".
        text += (letter >= 'A' && letter <= 'Z') ? static_cast<char>(letter - 'A' + 'a') : letter;
    }
    return text;
}

Game::Move Game::readMove(const std::string& text) const {
    const mg::Board& b = state.board();
    const Form form = formOf(text);
    // A SAN that names one legal move, the common case, read once.
    mg::Move named;
    if (form == Form::SAN && chess_san::resolve(b, text, &named) == chess_san::Outcome::NONE)
        return gameMove(b, named);
    if (form == Form::ENGINE || form == Form::UCI) {
        const bool engine = form == Form::ENGINE;
        const int from = squareAt(text, 0);
        const int to = squareAt(text, engine ? 3 : 2);
        // "E7-E8=Q" has 7 characters and "e7e8q" has 5. The '=' test matters because logMove pads
        // a plain move to 7 with two spaces, and "E2-E4  " must not read as a promotion.
        const bool promotes = text.size() == (engine ? 7u : 5u) && (!engine || text[5] == '=');
        const int promotion = promotes ? promotionKind(text.back()) : mg::KINDS;
        mg::Move found;
        // A bad promotion letter has to fail here: passed on as KINDS, it would ask findLegal for
        // a move without promotion.
        const bool legal =
            (!promotes || promotion != mg::KINDS) && mg::findLegal(b, from, to, promotion, &found);
        if (engine && chess_move_text::sharesBishopSan(text)) {
            // "B3xc4" is both the engine's b3-c4 and SAN's bishop from the third rank.
            chess_san::SanText san;
            // Room for two is enough to tell no bishop, one bishop and several apart.
            mg::Move fits[2];
            int count = chess_san::parse(text, b.side, &san) == nullptr
                            ? chess_san::match(b, san, fits, 2)
                            : 0;
            // The bishop on the b file reads the same both ways.
            if (legal && count == 1 && fits[0].from == found.from) count = 0;
            // A reading that alone fits is returned, and if neither fits the text is illegal. What
            // remains is ambiguous: both readings fit with different origins, or more than one
            // bishop does.
            if (count == 0 && legal) return gameMove(b, found);
            if (count == 1 && !legal) return gameMove(b, fits[0]);
            if (count == 0) illegal(text, chess_san::explain(b, text));
            std::string why = legal ? "it fits " + sanText(b, found) +
                                          " as the engine's text and " + sanText(b, fits[0]) +
                                          (count > 1 ? " and more" : "") + " as SAN"
                                    : chess_san::explain(b, text);
            throw AmbiguousMove("ambiguous move " + chess_text::quote(text) + ": " + why);
        }
        if (legal) return gameMove(b, found);
        // The engine's own reading says why, as playMove would.
        std::string asEngine = text;
        // Rewrites UCI in the engine's layout: "e2e4" becomes "e2-e4" and "e7e8q" becomes
        // "e7-e8=q".
        if (!engine) {
            asEngine = text.substr(0, 2) + '-' + text.substr(2, 2);
            if (text.size() == 5) asEngine += std::string("=") + text[4];
        }
        refuseEngineText(text, asEngine);
    }

    if (readsAsEngineText(text)) refuseEngineText(text, text);  // a MalformedMove
    mg::Move found;
    // A SAN that named one legal move has already returned, so this call mostly finds which
    // refusal applies. The MALFORMED and ILLEGAL cases have no break and count on their calls not
    // returning; only AMBIGUOUS goes on to the throw below.
    switch (chess_san::resolve(b, text, &found)) {
        case chess_san::Outcome::NONE:
            return gameMove(b, found);
        case chess_san::Outcome::MALFORMED:
            malformed(text, chess_san::explain(b, text) +
                                ", the engine's text such as \"E2-E4\" or UCI such as \"e2e4\"");
        case chess_san::Outcome::ILLEGAL:
            illegal(text, chess_san::explain(b, text));
        case chess_san::Outcome::AMBIGUOUS:
            break;
    }
    throw AmbiguousMove("ambiguous move " + chess_text::quote(text) + ": " +
                        chess_san::explain(b, text));
}

void Game::unmakeLetters(const Played& p, const Special& special, char (&letters)[8][8]) {
    Undo::Written writes[5];
    // Goes through the writes last to first, because castling can write a square twice. With a
    // Chess960 king going f1-g1 and its rook g1-f1, the later writes found both squares empty;
    // undone in forward order, they would wipe out the restored king and rook.
    for (int i = writesOf(p, special, writes); i-- > 0;)
        letters[writes[i].square.row][writes[i].square.column] = writes[i].before;
}

namespace {

// The position a history record was made from, on `letters` as they stood before it.
mg::Board boardBefore(const char (&letters)[8][8], int mover, unsigned rights, int enPassant,
                      const mg::CastlingRules* rules) {
    mg::Board b;
    b.rules = rules;
    b.load(letters, mover, rights, enPassant);
    return b;
}

// The legal move of `b` that a history record made, with the same records; false when the
// record made another move than the rules' (or none).
bool legalAsMade(const mg::Board& b, const Game::Move& made, mg::Move* found) {
    const int promotion = made.promotion.applied ? promotionKind(made.promotion.after) : mg::KINDS;
    if (made.promotion.applied && promotion == mg::KINDS) return false;
    if (!mg::findLegal(b, mg::squareOf(made.from.row, made.from.column), generatorTo(made),
                       promotion, found))
        return false;
    // Matching squares are not enough. A pawn moved onto the en-passant square without an
    // en-passant record left the other pawn standing, so the game did not make the move that the
    // SAN would describe.
    return (found->type == mg::EN_PASSANT) == made.enPassant.applied &&
           (found->type == mg::CASTLING) == made.castling.applied;
}

}  // namespace

// Fills `sans` from the undo records without replaying the game. False means that the records
// cannot vouch for the log; `sans` may then be partly filled and is not to be used.
bool Game::sansFromHistory(std::vector<std::string>* sans) const {
    if (boardReplaced) return false;
    // The log must hold the history's texts and nothing else, in order.
    const History made = history();
    int at = 0;
    for (const Round& round : getMoves())
        for (const std::string* logged : {&round.whiteMove, &round.blackMove}) {
            if (logged->empty()) continue;
            // The end is tested before made[at] is read. Comparing only up to the first space
            // drops logMove's padding, so "E2-E4  " matches "E2-E4", while a text without spaces
            // is compared whole.
            if (at == made.size() || logged->compare(0, logged->find(' '), made[at].text) != 0)
                return false;
            ++at;
        }
    if (at != made.size()) return false;

    sans->assign(static_cast<std::size_t>(made.size()), std::string());
    char letters[8][8];
    std::memcpy(letters, board, sizeof letters);
    // Starts from the current letters and takes back one record per step, so that `letters` shows
    // the position just before move i, which its SAN depends on. Storing by index keeps the result
    // in playing order.
    for (int i = made.size(); i-- > 0;) {
        const Played& p = played[static_cast<std::size_t>(i)];
        unmakeLetters(p, specialOf(p), letters);
        const mg::Board b =
            boardBefore(letters, p.mover(), p.rightsBefore, p.enPassantBefore, state.board().rules);
        mg::Move found;
        if (!legalAsMade(b, made[i], &found)) return false;
        (*sans)[static_cast<std::size_t>(i)] = sanOf(b, found);
    }
    return true;
}

// Takes back only the last record, on a copy of the letters. Gives "" when no move is on record,
// and the engine's text when the move was not made as the rules make it.
std::string Game::lastSan() const {
    if (played.empty()) return "";
    const Played& p = played.back();
    char letters[8][8];
    std::memcpy(letters, board, sizeof letters);
    unmakeLetters(p, specialOf(p), letters);
    const mg::Board b =
        boardBefore(letters, p.mover(), p.rightsBefore, p.enPassantBefore, state.board().rules);
    const Move made = history()[static_cast<int>(played.size()) - 1];
    mg::Move found;
    return legalAsMade(b, made, &found) ? sanOf(b, found) : std::string(made.text);
}

std::vector<std::string> Game::sanMoves() const {
    std::vector<std::string> fromHistory;
    if (sansFromHistory(&fromHistory)) return fromHistory;
    mg::PositionValue start;
    mg::readFen(startText(), mg::FenForm::STRICT, &start, nullptr, nullptr, fenRules());
    mg::Board b = start.board;
    std::vector<std::string> sans;
    // Once a logged text fails to replay, this stays false: `b` no longer follows the game, so
    // that text and all later ones are copied as logged, without padding.
    bool replaying = true;
    const auto add = [&](const std::string& logged) {
        if (logged.empty()) return;
        if (replaying) {
            const int from = squareAt(logged, 0);
            const int to = squareAt(logged, 3);
            const int promotion =
                logged.size() == 7 && logged[5] == '=' ? promotionKind(logged[6]) : mg::KINDS;
            mg::Move move;
            replaying = from >= 0 && to >= 0 && mg::findLegal(b, from, to, promotion, &move);
            if (replaying) {
                // The SAN is written before the move is played, as it describes the move from the
                // position it starts in.
                sans.push_back(sanOf(b, move));
                b.play(move);
                return;
            }
        }
        sans.push_back(logged.substr(0, logged.find(' ')));
    };
    for (const Round& round : getMoves()) {
        add(round.whiteMove);
        add(round.blackMove);
    }
    return sans;
}

std::string Game::sanHistory() const {
    mg::PositionValue start;
    mg::readFen(startText(), mg::FenForm::STRICT, &start, nullptr, nullptr, fenRules());
    // Numbering follows the start position. If black moves first at number 12, the text runs
    // "12... e5 13. Nf3 Nc6": the number grows after each black move, and black's moves show it
    // only at the very start.
    int number = start.fullmoveNumber;
    int side = start.board.side;
    std::string text;
    bool first = true;
    for (const std::string& san : sanMoves()) {
        if (!first) text += ' ';
        if (side == WHITE)
            text += std::to_string(number) + ". ";
        else if (first)
            text += std::to_string(number) + "... ";
        text += san;
        if (side == BLACK) ++number;
        side = side == WHITE ? BLACK : WHITE;
        first = false;
    }
    return text;
}
