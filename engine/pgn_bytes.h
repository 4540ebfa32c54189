// The classes of bytes PGN text is made of, as the reader reads them: white space parts tokens,
// and a token (a move, a move number or a result) starts with a letter or digit and runs on
// over the symbol bytes. Internal: shared by the reader and the pgn program's chunking.
#pragma once

namespace chess_pgn_bytes {

enum : unsigned char { SPACE = 1, SYMBOL_START = 2, SYMBOL = 4 };

struct Classes {
    unsigned char of[256] = {};
    constexpr Classes() {
        for (const char c : {' ', '\t', '\r', '\n', '\f', '\v'})
            of[static_cast<unsigned char>(c)] = SPACE;
        for (int c = 0; c < 256; ++c)
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                of[c] = SYMBOL_START | SYMBOL;
        // What a move, move number or result token may hold besides letters and digits.
        for (const char c : {'-', '+', '#', '=', '/', ':', '_', '.', '!', '?'})
            of[static_cast<unsigned char>(c)] = SYMBOL;
    }
};
inline constexpr Classes kClasses;

}  // namespace chess_pgn_bytes
