// What setFen and playMove quote of their input in a message: at most 40 bytes of it, cut with
// "...", with control and non-ASCII bytes escaped, and the reason after it whole, also when the
// input holds a NUL.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/game.h"

namespace {

using namespace std::string_literals;

// Each bad text goes into a new game through setFen or playMove, and the message of the
// std::invalid_argument it throws is compared whole, so the cut, the escapes and the reason are
// checked at once. An enum in the case picks the entry point, one test body serves both, and the
// expected texts share two reason strings. A last look at the FEN shows that the refused input
// left the game at its start.
enum class Call { SET_FEN, PLAY_MOVE };

struct QuotedCase {
    const char* name;
    Call call;
    std::string input;
    std::string message;
};

class ErrorMessages : public testing::TestWithParam<QuotedCase> {};

TEST_P(ErrorMessages, QuoteTheInputShortAndEscaped) {
    const QuotedCase& c = GetParam();
    Game game;
    try {
        if (c.call == Call::SET_FEN)
            game.setFen(c.input);
        else
            game.playMove(c.input);
        FAIL() << "accepted";
    } catch (const std::invalid_argument& error) {
        // what() gives a C string, so a raw NUL in the message would end this text early; the
        // expected message has the four characters \x00 in its place.
        EXPECT_EQ(std::string(error.what()), c.message);
    }
    EXPECT_EQ(game.getFen(), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
}

const std::string kFieldsReason =
    " fields, expected 6 separated by single spaces (board, side to move, castling, en passant, "
    "halfmove clock, fullmove number)";
const std::string kMoveReason =
    ": expected origin, separator and destination, with \"=\" and a piece letter for a "
    "promotion, as in \"E2-E4\" or \"E7-E8=Q\"";

// The s suffix makes a std::string of the literals with a NUL, which would otherwise end there.
// E2\x1b and E5 are separate literals because E is a hex digit and would join the escape. In the
// cut move, the 5 bytes of E2-E4 and 35 spaces make up the 40 bytes quoted.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ErrorMessages,
    testing::Values(
        QuotedCase{"FenCutAfterFortyBytes", Call::SET_FEN, std::string(1 << 20, '8'),
                   "invalid FEN \"" + std::string(40, '8') + "\"...: 1" + kFieldsReason},
        QuotedCase{"FenNulInARank", Call::SET_FEN,
                   "rnbqkbnr/ppp\0pppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"s,
                   "invalid FEN board field: rank 7 \"ppp\\x00pppp\" holds '\\x00', which is "
                   "neither a piece letter (KQRBNP, kqrbnp) nor a count of empty squares from 1 "
                   "to 8"},
        QuotedCase{"FenControlBytesInAField", Call::SET_FEN, "8/8/8/4k3/8/8/8/4K3 \x1b[2J - - 0 1",
                   "invalid FEN side to move field \"\\x1b[2J\": expected \"w\" or \"b\""},
        QuotedCase{"FenQuoteAndNonAscii", Call::SET_FEN, "8/8/8/4k3/8/8/8/4K3 w - \"\xc3\xa9 0 1",
                   "invalid FEN en passant field \"\\\"\\xc3\\xa9\": expected \"-\" or a square "
                   "such as \"e6\""},
        QuotedCase{"MoveNulKeepsTheReason", Call::PLAY_MOVE, "e2-e4\0"s,
                   "malformed move \"e2-e4\\x00\"" + kMoveReason},
        QuotedCase{"MoveCutAfterFortyBytes", Call::PLAY_MOVE, "E2-E4" + std::string(100000, ' '),
                   "malformed move \"E2-E4" + std::string(35, ' ') + "\"..." + kMoveReason},
        QuotedCase{"MoveControlByteAsSeparator", Call::PLAY_MOVE,
                   "E2\x1b"
                   "E5",
                   "illegal move \"E2\\x1bE5\": a white pawn on e2 cannot move to e5"},
        QuotedCase{"MovePromotionByte", Call::PLAY_MOVE, "E7-E8=\x07",
                   "malformed move \"E7-E8=\\x07\": '\\x07' is not a piece a pawn can become (Q, "
                   "R, B or N)"}),
    [](const testing::TestParamInfo<QuotedCase>& c) { return std::string(c.param.name); });

}  // namespace
