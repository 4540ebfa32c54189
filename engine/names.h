// The words the engine's messages and sentences are made of: squares, colours, pieces, lists.
// Internal: not part of the installed interface.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "chess.h"

namespace chess_names {

// A square as SAN and UCI write it: "e2".
inline std::string square(int row, int column) {
    return std::string{static_cast<char>('a' + column), static_cast<char>('1' + row)};
}
inline std::string square(Chess::Position at) {
    return square(at.row, at.column);
}
// A square as the checkmate explanations write it: "E2".
inline std::string squareUpper(Chess::Position at) {
    return std::string{static_cast<char>('A' + at.column), static_cast<char>('1' + at.row)};
}

// "white" for WHITE, "black" for any other value.
inline const char* colour(int colour) {
    return colour == Chess::WHITE ? "white" : "black";
}

// The kind a letter names, without its colour: "queen".
inline std::string noun(char letter) {
    const std::string described = Chess::describePiece(letter);
    return described.substr(described.find(' ') + 1);
}

// The text with its first letter in upper case.
inline std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// "a", "a and b", "a, b and c" (or "a, b or c" with `last` " or ").
inline std::string listOf(const std::vector<std::string>& items, const char* last = " and ") {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? last : ", ";
        text += items[i];
    }
    return text;
}

}  // namespace chess_names
