// How a move text is read before any position is asked: which notation its form is, its squares
// and its promotion letter, and the two refusals that quote it. The one place for these, shared
// by playMove, readMove and toSan. Internal: not part of the installed interface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "game.h"
#include "position_state.h"
#include "quoting.h"

namespace chess_move_text {

namespace mg = chess_movegen;

// The notation a text's form names (Game's "Standard notations" says how they are told apart).
enum class Form { ENGINE, UCI, SAN };

// The file of a letter in either case, or -1.
inline int fileOf(char c) {
    // Setting bit 5 folds A-H onto a-h and moves no other byte into a-h.
    const unsigned file = static_cast<unsigned>(static_cast<unsigned char>(c) | 0x20u) - 'a';
    return file < 8 ? static_cast<int>(file) : -1;
}

// The square written at `at` (file in either case, rank), or -1.
inline int squareAt(std::string_view text, std::size_t at) {
    if (text.size() < at + 2) return -1;
    const int file = fileOf(text[at]);
    const char rank = text[at + 1];
    if (file < 0 || rank < '1' || rank > '8') return -1;
    return mg::squareOf(rank - '1', file);
}

// The kind a promotion letter names in either case, or KINDS.
inline int promotionKind(char c) {
    switch (c) {
        case 'Q':
        case 'q':
            return mg::QUEEN;
        case 'R':
        case 'r':
            return mg::ROOK;
        case 'B':
        case 'b':
            return mg::BISHOP;
        case 'N':
        case 'n':
            return mg::KNIGHT;
        default:
            return mg::KINDS;
    }
}

// The one SAN of the engine's form: a bishop told apart by its rank, capturing ("B1xc3").
inline bool sharesBishopSan(std::string_view text) {
    return text.size() == 5 && text[0] == 'B' && text[2] == 'x' && text[3] >= 'a' && text[3] <= 'h';
}

inline Form formOf(std::string_view text) {
    if ((text.size() == 5 || text.size() == 7) && squareAt(text, 0) >= 0 &&
        squareAt(text, 3) >= 0 && (text.size() == 5 || text[5] == '=' || text.substr(5, 2) == "  "))
        return Form::ENGINE;
    if ((text.size() == 4 || text.size() == 5) && squareAt(text, 0) >= 0 &&
        squareAt(text, 2) >= 0 && text[0] >= 'a' && text[2] >= 'a' &&
        (text.size() == 4 || promotionKind(text[4]) != mg::KINDS))
        return Form::UCI;
    return Form::SAN;
}

// A text that no notation reads is refused in the engine's words when it looks like the
// engine's text gone wrong: empty, or a letter and a digit and more.
inline bool looksLikeEngineText(std::string_view text) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return text.empty() ||
           (text.size() >= 4 && letter(text[0]) && text[1] >= '0' && text[1] <= '9');
}

// The refusals quote the text short and escaped, and give the reason whole after it.
[[noreturn]] inline void malformed(const std::string& text, const std::string& why) {
    throw Game::MalformedMove("malformed move " + chess_text::quote(text) + ": " + why);
}
[[noreturn]] inline void illegal(const std::string& text, const std::string& why) {
    throw Game::IllegalMove("illegal move " + chess_text::quote(text) + ": " + why);
}

}  // namespace chess_move_text
