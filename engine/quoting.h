// How the engine and its programs quote outside input in a message: in double quotes, at most
// kQuotedLength bytes of it, with every byte that is not printable ASCII shown escaped, so that
// a message stays short and nothing the user typed can reach a terminal as a control byte.
// Internal: not part of the installed interface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace chess_text {

// The most bytes of an input that a quotation shows; a longer input is cut there and the
// quotation is followed by "...".
constexpr std::size_t kQuotedLength = 40;

// `text` as `"e2-e4"`: a double quote or backslash is written \" or \\, a byte outside ' '..'~'
// as \xHH (a NUL as \x00). The result never holds a control byte.
std::string quote(std::string_view text);

// The escaping of quote() without the quotation marks and whole, for outside text that a
// program shows as it is part of a larger line (a file name, a player's name).
std::string escape(std::string_view text);

// quote() of one character, in single quotes: 'x', '\x07'.
std::string quoteChar(char c);

}  // namespace chess_text
