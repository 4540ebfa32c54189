// The engine's move generator against itself: the list legal play reads, the count perft
// reads, the test of one move that playMove reads and the test of whether any move exists must
// all agree, on the reference positions and on every position a few plies from them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/movegen.h"

namespace {

namespace mg = chess_movegen;

std::vector<std::string> referenceFens() {
    std::ifstream in(std::string(CHESS_TEST_DATA) + "/perft.epd");
    std::vector<std::string> fens;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) fens.push_back(line.substr(0, line.find(" ;")));
    return fens;
}

// The kind that becomes of a pawn in each entry of a promotion, in list order.
int promotionRank(int kind) {
    return kind == mg::QUEEN ? 0 : kind == mg::ROOK ? 1 : kind == mg::BISHOP ? 2 : 3;
}

void checkPosition(const std::string& fen) {
    SCOPED_TRACE(fen);
    mg::Board board;
    Game game;
    game.setFen(fen);
    board.load(
        game.getBoard(), game.getCurrentTurn(),
        (game.castlingAllowed(Chess::KING_SIDE, Chess::WHITE) ? mg::WHITE_KING_SIDE : 0u) |
            (game.castlingAllowed(Chess::QUEEN_SIDE, Chess::WHITE) ? mg::WHITE_QUEEN_SIDE : 0u) |
            (game.castlingAllowed(Chess::KING_SIDE, Chess::BLACK) ? mg::BLACK_KING_SIDE : 0u) |
            (game.castlingAllowed(Chess::QUEEN_SIDE, Chess::BLACK) ? mg::BLACK_QUEEN_SIDE : 0u),
        -1);
    // The en-passant target comes from the FEN text, which load reads as the game does.
    const std::string target = fen.substr(0, fen.rfind(' ', fen.rfind(' ') - 1));
    const std::string square = target.substr(target.rfind(' ') + 1);
    if (square != "-") board.enPassant = mg::squareOf(square[1] - '1', square[0] - 'a');

    mg::Move moves[mg::MAX_MOVES];
    const int count = mg::generate(board, moves);
    EXPECT_EQ(count, mg::countMoves(board));
    EXPECT_EQ(count > 0, mg::anyLegalMove(board));
    EXPECT_EQ(count, game.legalMoves().size());

    bool listed[64][64][mg::KINDS + 1] = {};
    for (int i = 0; i < count; ++i) {
        const mg::Move& m = moves[i];
        listed[m.from][m.to][m.type == mg::PROMOTION ? int(m.promotion) : int(mg::KINDS)] = true;
        // A castling is listed as the king onto its own rook, and found by that square and by
        // the king's destination.
        if (m.type == mg::CASTLING)
            for (const mg::CastlingPath& path : mg::kStandardCastling.path[board.side])
                if (path.rook == m.to) listed[m.from][path.kingTo][mg::KINDS] = true;
        if (i > 0) {
            const mg::Move& p = moves[i - 1];
            const bool ordered = p.from < m.from || (p.from == m.from && p.to < m.to) ||
                                 (p.from == m.from && p.to == m.to && m.type == mg::PROMOTION &&
                                  promotionRank(p.promotion) < promotionRank(m.promotion));
            EXPECT_TRUE(ordered) << "move " << i;
        }
    }
    for (int from = 0; from < 64; ++from)
        for (int to = 0; to < 64; ++to)
            for (const int promotion :
                 {int(mg::KINDS), int(mg::QUEEN), int(mg::ROOK), int(mg::BISHOP), int(mg::KNIGHT),
                  int(mg::PAWN), int(mg::KING)}) {
                mg::Move found{};
                const bool legal = mg::findLegal(board, from, to, promotion, &found);
                const bool wanted = promotion <= mg::KINDS && listed[from][to][promotion];
                ASSERT_EQ(legal, wanted) << from << "-" << to << " promotion " << promotion;
                if (!legal) continue;
                for (int i = 0; i < count; ++i)
                    if (moves[i].from == from && moves[i].to == found.to &&
                        (moves[i].type != mg::PROMOTION || moves[i].promotion == promotion)) {
                        EXPECT_EQ(found.type, moves[i].type);
                    }
            }
}

TEST(MoveGenerator, AgreesWithItselfOnTheReferencePositionsAndTheirChildren) {
    const std::vector<std::string> fens = referenceFens();
    ASSERT_FALSE(fens.empty());
    for (const std::string& fen : fens) {
        checkPosition(fen);
        Game game;
        game.setFen(fen);
        for (const Game::Move& move : game.legalMoves()) {
            Game child = game;
            child.playMove(move.text);
            checkPosition(child.getFen());
        }
    }
}

}  // namespace
