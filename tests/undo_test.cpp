// undoLastMove: every kind of move taken back restores the whole game as it stood before the
// move (board, captured lists, all four castling rights, side to move, finished, log, en-passant
// target and counters), a move made without its text in the log too, and an undo with nothing
// to take back changes nothing and is announced by undoIsPossible.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "board_fixture.h"
#include "engine/game.h"
#include "game_state.h"

namespace {

using chess_test::at;
using chess_test::GameState;
using chess_test::kNoCastling;
using chess_test::kNoEnPassant;
using chess_test::kNoPromotion;
using chess_test::playLogged;
using chess_test::Ranks;
using chess_test::setRanks;
using chess_test::stateOf;

// One turn as a front end plays it, its squares read from the text.
void play(Game& game, const std::string& text, const Chess::EnPassant& enPassant = kNoEnPassant,
          const Chess::Castling& castling = kNoCastling,
          const Chess::Promotion& promotion = kNoPromotion) {
    Chess::Position from{};
    Chess::Position to{};
    Game::parseMove(text, &from, &to, nullptr);
    playLogged(game, text, from, to, enPassant, castling, promotion);
}

template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

const Ranks kStart{"rnbqkbnr", "pppppppp", "........", "........",
                   "........", "........", "PPPPPPPP", "RNBQKBNR"};
const Ranks kCaptures{"....k...", "........", "........", "r....n..",
                      "...B....", "p.......", "........", "....K..."};
const Ranks kWhiteEnPassant{"....k...", "........", "........", "...pP...",
                            "........", "........", "........", "....K..."};
const Ranks kBlackEnPassant{"....k...", "........", "........", "........",
                            "...pP...", "........", "........", "....K..."};
const Ranks kPromotions{"...r...r", "....P.P.", "k.......", "........",
                        "........", "K.......", ".p.p....", "R.B....."};
const Ranks kCastling{"r...k..r", "pppppppp", "........", "........",
                      "........", "........", "PPPPPPPP", "R...K..R"};
const Ranks kCorners{"r...k..r", "......B.", "........", ".......R",
                     "R.......", "........", ".b....q.", "R..RK..R"};

struct UndoCase {
    const char* name;
    Ranks board;
    int turn;
    const char* text;
    Chess::EnPassant enPassant;
    Chess::Castling castling;
    Chess::Promotion promotion;
};

class UndoLastMove : public testing::TestWithParam<UndoCase> {};

TEST_P(UndoLastMove, RestoresTheWholeStateBeforeTheMove) {
    const UndoCase& c = GetParam();
    Game game;
    setRanks(game, c.board);
    if (c.turn == Chess::BLACK) {
        // Black replies to a logged white move, so the log has an open row to complete.
        std::string white = "H2-H3";
        game.logMove(white);
        game.changeTurns();
    }
    const GameState before = stateOf(game);

    play(game, c.text, c.enPassant, c.castling, c.promotion);
    ASSERT_NE(stateOf(game).ranks, before.ranks);
    ASSERT_TRUE(game.undoIsPossible());

    game.undoLastMove();

    EXPECT_EQ(stateOf(game), before);
    EXPECT_FALSE(game.undoIsPossible());
    const Game::Undo& undo = game.getUndo();
    EXPECT_FALSE(undo.capturedLastMove);
    EXPECT_FALSE(undo.enPassant.applied);
    EXPECT_FALSE(undo.castling.applied);
    EXPECT_FALSE(undo.promotion.applied);
    // The rest of the record stays as the move left it, though nothing read it before the undo.
    EXPECT_TRUE(!c.enPassant.applied || undo.enPassant.pawnCaptured == c.enPassant.pawnCaptured);
    EXPECT_TRUE(!c.castling.applied || undo.castling.rookAfter == c.castling.rookAfter);
    EXPECT_TRUE(!c.promotion.applied || undo.promotion.after == c.promotion.after);
}

UndoCase plain(const char* name, const Ranks& board, int turn, const char* text) {
    return UndoCase{name, board, turn, text, kNoEnPassant, kNoCastling, kNoPromotion};
}
UndoCase enPassant(const char* name, const Ranks& board, int turn, const char* text,
                   const char* pawnCaptured) {
    UndoCase c = plain(name, board, turn, text);
    c.enPassant = Chess::EnPassant{true, at(pawnCaptured)};
    return c;
}
UndoCase castling(const char* name, int turn, const char* text, const char* rookBefore,
                  const char* rookAfter) {
    UndoCase c = plain(name, kCastling, turn, text);
    c.castling = Chess::Castling{true, at(rookBefore), at(rookAfter)};
    return c;
}
UndoCase promotion(const char* name, int turn, const char* text, char before, char after) {
    UndoCase c = plain(name, kPromotions, turn, text);
    c.promotion = Chess::Promotion{true, before, after};
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndoLastMove,
    testing::Values(plain("PawnPushFromTheStart", kStart, Chess::WHITE, "E2-E4"),
                    plain("BlackKnightTakesWhiteBishop", kCaptures, Chess::BLACK, "F5-D4"),
                    plain("WhiteBishopTakesBlackKnight", kCaptures, Chess::WHITE, "D4-F5"),
                    // The taken piece went to the list of its own colour and comes back from there.
                    plain("BlackRookTakesBlackPawn", kCaptures, Chess::BLACK, "A5-A3"),
                    enPassant("WhiteEnPassant", kWhiteEnPassant, Chess::WHITE, "E5-D6", "D5"),
                    enPassant("BlackEnPassant", kBlackEnPassant, Chess::BLACK, "D4-E3", "E4"),
                    promotion("WhitePromotion", Chess::WHITE, "E7-E8=Q", 'P', 'Q'),
                    promotion("WhitePromotionTakes", Chess::WHITE, "E7-D8=N", 'P', 'N'),
                    promotion("WhitePromotionTakesOnH8", Chess::WHITE, "G7-H8=Q", 'P', 'Q'),
                    promotion("BlackPromotionTakes", Chess::BLACK, "D2-C1=r", 'p', 'r'),
                    promotion("BlackPromotionTakesOnA1", Chess::BLACK, "B2-A1=q", 'p', 'q'),
                    castling("WhiteKingSideCastling", Chess::WHITE, "E1-G1", "H1", "F1"),
                    castling("WhiteQueenSideCastling", Chess::WHITE, "E1-C1", "A1", "D1"),
                    castling("BlackKingSideCastling", Chess::BLACK, "E8-G8", "H8", "F8"),
                    castling("BlackQueenSideCastling", Chess::BLACK, "E8-C8", "A8", "D8"),
                    // Plain king and rook moves clear rights; their undo gives them back.
                    plain("WhiteKingStep", kCorners, Chess::WHITE, "E1-E2"),
                    plain("BlackKingStep", kCorners, Chess::BLACK, "E8-D8"),
                    plain("WhiteRookLeavesH1", kCorners, Chess::WHITE, "H1-H2"),
                    plain("BlackRookLeavesA8", kCorners, Chess::BLACK, "A8-A7"),
                    // A capture on a corner clears the right of the rook that stood there.
                    plain("WhiteTakesOnH8", kCorners, Chess::WHITE, "G7-H8"),
                    plain("BlackTakesOnA1", kCorners, Chess::BLACK, "B2-A1"),
                    plain("BlackTakesOnH1", kCorners, Chess::BLACK, "G2-H1"),
                    plain("CornerRookTakesCornerRook", kCorners, Chess::WHITE, "A1-A8")),
    caseName<UndoCase>);

// The rights come back as they stood, not all true: a right lost two moves earlier stays lost.
TEST(UndoLastMoveRights, RestoresRightsAsTheyStoodBeforeTheCastling) {
    Game game;
    setRanks(game, kCastling);
    play(game, "A1-B1");
    play(game, "H7-H6");
    const GameState before = stateOf(game);
    ASSERT_EQ(before.rights, (chess_test::Rights{true, false, true, true}));

    play(game, "E1-G1", kNoEnPassant, Chess::Castling{true, at("H1"), at("F1")});
    game.undoLastMove();

    EXPECT_EQ(stateOf(game), before);
}

TEST(UndoLastMoveFinished, IsClearedByTheUndo) {
    Game game;
    setRanks(game, {"......k.", ".....ppp", "........", "........", "........", "........",
                    "........", "R.....K."});
    const GameState before = stateOf(game);
    play(game, "A1-A8");
    ASSERT_TRUE(game.isCheckMate());
    ASSERT_TRUE(game.isFinished());

    game.undoLastMove();

    EXPECT_FALSE(game.isFinished());
    EXPECT_EQ(stateOf(game), before);
}

// Black moving first on an empty log (a position set up with black to move) is taken back too.
TEST(UndoLastMoveLog, BlackMoveOnAnEmptyLogLeavesTheLogEmpty) {
    Game game;
    game.changeTurns();
    const GameState before = stateOf(game);

    play(game, "E7-E5");
    ASSERT_EQ(game.getMoves().size(), 1u);
    game.undoLastMove();

    EXPECT_EQ(stateOf(game), before);
}

struct NothingToUndoCase {
    const char* name;
    void (*prepare)(Game&);
};

class UndoWithNothingToTakeBack : public testing::TestWithParam<NothingToUndoCase> {};

TEST_P(UndoWithNothingToTakeBack, ChangesNothing) {
    Game game;
    GetParam().prepare(game);
    const GameState before = stateOf(game);
    EXPECT_FALSE(game.undoIsPossible());

    game.undoLastMove();

    EXPECT_EQ(stateOf(game), before);
}

const chess_test::Board kTwoKings = chess_test::makeBoard({"KE1", "kE8"});

INSTANTIATE_TEST_SUITE_P(
    Cases, UndoWithNothingToTakeBack,
    testing::Values(
        NothingToUndoCase{"NewGame", [](Game&) {}},
        // The record of the capture is spent: the capture before it cannot come back, and
        // its pieces must not move nor its captured pawn be lost.
        NothingToUndoCase{"SecondUndoInARow",
                          [](Game& game) {
                              play(game, "E2-E4");
                              play(game, "D7-D5");
                              play(game, "E4-D5");
                              game.undoLastMove();
                          }},
        NothingToUndoCase{
            "SecondUndoAfterACastling",
            [](Game& game) {
                setRanks(game, kCastling);
                play(game, "E1-G1", kNoEnPassant, Chess::Castling{true, at("H1"), at("F1")});
                play(game, "E8-C8", kNoEnPassant, Chess::Castling{true, at("A8"), at("D8")});
                game.undoLastMove();
            }},
        // A new board ends what could be taken back: the record describes the old one.
        NothingToUndoCase{"SetBoardAfterAMove",
                          [](Game& game) {
                              play(game, "E2-E4");
                              game.setBoard(kTwoKings.squares);
                          }},
        // A text logged after the move is not the move's own: the undo would take it too.
        NothingToUndoCase{"TextLoggedAfterTheMove",
                          [](Game& game) {
                              play(game, "E2-E4");
                              std::string reply = "E7-E5";
                              game.logMove(reply);
                          }},
        NothingToUndoCase{"LoggedTextTooShort",
                          [](Game& game) {
                              std::string text = "E2";
                              game.logMove(text);
                              game.movePiece(at("E2"), at("E4"), &kNoEnPassant, &kNoCastling,
                                             &kNoPromotion);
                          }}),
    caseName<NothingToUndoCase>);

// A move made without logMove is taken back from its record; the log keeps every row it had,
// whatever was logged before the move.
struct UnloggedCase {
    const char* name;
    void (*prepare)(Game&);
    const char* from;
    const char* to;
};

class UndoOfAMoveNotLogged : public testing::TestWithParam<UnloggedCase> {};

TEST_P(UndoOfAMoveNotLogged, RestoresTheGameAndLeavesTheLog) {
    const UnloggedCase& c = GetParam();
    Game game;
    c.prepare(game);
    const GameState before = stateOf(game);
    game.movePiece(at(c.from), at(c.to), &kNoEnPassant, &kNoCastling, &kNoPromotion);
    ASSERT_TRUE(game.undoIsPossible());

    game.undoLastMove();

    EXPECT_EQ(stateOf(game), before);
    EXPECT_FALSE(game.undoIsPossible());
}

INSTANTIATE_TEST_SUITE_P(Cases, UndoOfAMoveNotLogged,
                         testing::Values(UnloggedCase{"OnAnEmptyLog", [](Game&) {}, "G1", "F3"},
                                         UnloggedCase{"AfterALoggedWhiteMove",
                                                      [](Game& game) { play(game, "E2-E4"); }, "G8",
                                                      "F6"},
                                         UnloggedCase{"AfterALoggedRound",
                                                      [](Game& game) {
                                                          play(game, "E2-E4");
                                                          play(game, "E7-E5");
                                                      },
                                                      "G1", "F3"},
                                         UnloggedCase{"ACapture",
                                                      [](Game& game) {
                                                          play(game, "E2-E4");
                                                          play(game, "D7-D5");
                                                      },
                                                      "E4", "D5"}),
                         caseName<UnloggedCase>);

// A logged move after one that was not: its undo takes out exactly what its logMove did, even
// where that text took the place of an earlier one in the row.
class UndoAfterAMoveNotLogged : public testing::TestWithParam<UnloggedCase> {};

TEST_P(UndoAfterAMoveNotLogged, TakesOutOnlyTheMovesOwnText) {
    const UnloggedCase& c = GetParam();
    Game game;
    c.prepare(game);
    const GameState before = stateOf(game);
    play(game, std::string(c.from) + "-" + c.to);
    ASSERT_TRUE(game.undoIsPossible());

    game.undoLastMove();

    EXPECT_EQ(stateOf(game), before);
}

void unlogged(Game& game, const char* from, const char* to) {
    game.movePiece(at(from), at(to), &kNoEnPassant, &kNoCastling, &kNoPromotion);
}

INSTANTIATE_TEST_SUITE_P(Cases, UndoAfterAMoveNotLogged,
                         testing::Values(UnloggedCase{"BlackOnACompleteRow",
                                                      [](Game& game) {
                                                          play(game, "E2-E4");
                                                          play(game, "E7-E5");
                                                          unlogged(game, "G1", "F3");
                                                      },
                                                      "B8", "C6"},
                                         UnloggedCase{"BlackOnARowThatBlackOpened",
                                                      [](Game& game) {
                                                          game.changeTurns();
                                                          play(game, "E7-E5");
                                                          unlogged(game, "G1", "F3");
                                                      },
                                                      "B8", "C6"},
                                         UnloggedCase{"WhiteOnAnOpenRow",
                                                      [](Game& game) {
                                                          play(game, "E2-E4");
                                                          unlogged(game, "E7", "E5");
                                                      },
                                                      "G1", "F3"}),
                         caseName<UnloggedCase>);

}  // namespace

// ---- Memory held by the game ----
//
// This program counts the bytes that operator new hands out and that are not yet given back,
// and the calls, so that a test can tell whether a loop of calls leaves the game holding more.

namespace {

std::size_t liveBytes = 0;
std::size_t allocations = 0;
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    liveBytes += size;
    ++allocations;
    return static_cast<char*>(block) + kHeader;
}

void operator delete(void* pointer) noexcept {
    if (pointer == nullptr) return;
    char* block = static_cast<char*>(pointer) - kHeader;
    liveBytes -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}

namespace {

// A front end that moves without logging and takes each move back: every pair leaves the game
// as it was, holding no more memory than after the first.
TEST(UndoOfAMoveNotLoggedRepeated, KeepsThePiecesAndTheMemory) {
    Game game;
    play(game, "E2-E4");
    play(game, "E7-E5");
    const GameState before = stateOf(game);
    std::size_t afterFirstPair = 0;
    for (int pair = 0; pair < 100000; ++pair) {
        game.movePiece(at("G1"), at("F3"), &kNoEnPassant, &kNoCastling, &kNoPromotion);
        game.undoLastMove();
        if (pair == 0) afterFirstPair = liveBytes;
    }
    EXPECT_EQ(stateOf(game), before);
    EXPECT_EQ(liveBytes, afterFirstPair);
    EXPECT_EQ(game.status(), Game::Status::IN_PLAY);
}

// The moves that keep more than a plain move's record (en passant, castling, promotion) give it
// back with their take-back: replayed many times over, they hold no more memory.
TEST(TakeBackOfSpecialMovesRepeated, KeepsTheMemory) {
    Game game;
    game.setFen("r3k2r/1P6/8/3pP3/8/8/8/R3K2R w KQkq d6 0 1");
    const char* const line[] = {"exd6", "O-O", "b8=Q", "Rfxb8", "O-O-O"};
    std::size_t afterFirst = 0;
    for (int round = 0; round < 1000; ++round) {
        for (const char* san : line)
            game.playMove(san);
        if (round == 0) afterFirst = liveBytes;
        for (int ply = 0; ply < 5; ++ply)
            ASSERT_TRUE(game.takeBack());
    }
    EXPECT_EQ(game.getFen(), "r3k2r/1P6/8/3pP3/8/8/8/R3K2R w KQkq d6 0 1");
    for (const char* san : line)
        game.playMove(san);
    EXPECT_EQ(liveBytes, afterFirst);
}

// A new game holds little memory and grows as it is played: its log and history ask the heap
// now and then (blocks that double), never once a ply, and a stretch taken back and played
// again asks nothing more.
TEST(PlayingAGame, StartsSmallAndGrowsAsItPlays) {
    const std::size_t beforeGame = liveBytes;
    const std::size_t allocationsBefore = allocations;
    Game game;
    EXPECT_LE(liveBytes - beforeGame, 6144u);  // the log's first slab, its map and its pool
    for (int ply = 0; ply < 256; ++ply)
        chess_test::shuffleKnights(game, 1);
    EXPECT_EQ(game.getMoves().size(), 128u);
    EXPECT_LE(allocations - allocationsBefore, 16u);  // 256 plies
    const std::size_t played = liveBytes;
    const std::size_t allocationsPlayed = allocations;
    for (int ply = 0; ply < 64; ++ply)
        ASSERT_TRUE(game.takeBack());
    for (int ply = 0; ply < 64; ++ply)
        chess_test::shuffleKnights(game, 1);
    EXPECT_EQ(liveBytes, played);
    EXPECT_EQ(allocations, allocationsPlayed);
}

}  // namespace
