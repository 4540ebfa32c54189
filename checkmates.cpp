// Runs twelve fixed positions, white to move, against the checkmate verdict and stops with the
// assertion report at the first verdict that differs from the expected one.

// The checks are the program's whole purpose: keep them in every build type.
#undef NDEBUG
#include <cassert>
#include <initializer_list>
#include <memory>

#include <chess_rules/game.h>

// Fills `board` with the space, then puts each piece written as letter, file, rank ("qB4").
static void setUp(char (&board)[8][8], std::initializer_list<const char*> pieces) {
    // The list names only occupied squares, so the rest must already hold the space; `board`
    // arrives uninitialised.
    for (auto& row : board)
        for (char& square : row)
            square = ' ';
    // "rB7" goes to row '7' - '1' = 6, column 'B' - 'A' = 1.
    for (const char* piece : pieces)
        board[piece[2] - '1'][piece[1] - 'A'] = piece[0];
}

// The queen covers A3, B3, A5 and B5 by herself; the rook defends her down the B file.
void test_checkmate_black_queen_rook() {
    auto game = std::make_unique<Game>();
    char board[8][8];
    setUp(board, {"KA4", "qB4", "rB7", "kH1"});
    game->setBoard(board);
    assert(game->isCheckMate() == true);
}

void test_checkmate_black_queen_bishop() {
    auto game = std::make_unique<Game>();
    char board[8][8];
    setUp(board, {"KA4", "qB4", "bC5", "kH1"});
    game->setBoard(board);
    assert(game->isCheckMate() == true);
}

// Black pawns capture downwards, so the one on C5 defends B4.
void test_checkmate_black_queen_pawn() {
    auto game = std::make_unique<Game>();
    char board[8][8];
    setUp(board, {"KA4", "qB4", "pC5", "kH1"});
    game->setBoard(board);
    assert(game->isCheckMate() == true);
}

void test_checkmate_black_queen_king() {
    auto game = std::make_unique<Game>();
    char board[8][8];
    setUp(board, {"KA4", "qB4", "kC4"});
    game->setBoard(board);
    assert(game->isCheckMate() == true);
}

// The knight on C6 defends B4. This board has no black king, and the verdict must cope with that.
void test_checkmate_black_queen_knight() {
    auto game = std::make_unique<Game>();
    char board[8][8];
    setUp(board, {"KA4", "qB4", "nC6"});
    game->setBoard(board);
    assert(game->isCheckMate() == true);
}

// A double check: one rook along the rank, the other down the A file. A3 is covered only through
// the square the king leaves.
void test_checkmate_black_queen_rooks() {
    auto game = std::make_unique<Game>();
    char board[8][8];
    setUp(board, {"KA4", "rB4", "nC6", "rA7"});
    game->setBoard(board);
    assert(game->isCheckMate() == true);
}

// The pawn on B5 gives check and is defended by the rook on B1 through the empty B2, B3 and B4.
void test_checkmate_black_pawns() {
    auto game = std::make_unique<Game>();
    char board[8][8];
    setUp(board, {"KA4", "rB1", "rD3", "pB5", "pB6", "nC6"});
    game->setBoard(board);
    assert(game->isCheckMate() == true);
}

// The black king covers A7 and B7, the rook covers B8, and white has nothing to put between.
void test_checkmate_black_kings_protects() {
    auto game = std::make_unique<Game>();
    char board[8][8];
    setUp(board, {"KA8", "rH8", "kA6"});
    game->setBoard(board);
    assert(game->isCheckMate() == true);
}

// The rook on D3 does not reach B4, so the queen is undefended.
void test_no_checkmate_king_can_take() {
    auto game = std::make_unique<Game>();
    char board[8][8];
    setUp(board, {"KA4", "qB4", "rD3"});
    game->setBoard(board);
    assert(game->isCheckMate() == false);
}

// The rook on D4 defends the queen, so the king cannot take her, but the white rook comes down the
// open B file.
void test_no_checkmate_rook_can_take() {
    auto game = std::make_unique<Game>();
    char board[8][8];
    setUp(board, {"KA4", "RB8", "qB4", "rD4"});
    game->setBoard(board);
    assert(game->isCheckMate() == false);
}

void test_no_checkmate_pawn_can_take() {
    auto game = std::make_unique<Game>();
    char board[8][8];
    setUp(board, {"KA4", "PA3", "qB4", "rD4"});
    game->setBoard(board);
    assert(game->isCheckMate() == false);
}

// The same knight square as in the mates above, now white: it takes on B4 instead of defending it.
void test_no_checkmate_knight_can_take() {
    auto game = std::make_unique<Game>();
    char board[8][8];
    setUp(board, {"KA4", "NC6", "qB4", "rD4"});
    game->setBoard(board);
    assert(game->isCheckMate() == false);
}

// A failed assertion aborts the process, so later checks do not run and 0 is returned only after
// all of them held.
int main() {
    test_checkmate_black_queen_rook();
    test_checkmate_black_queen_bishop();
    test_checkmate_black_queen_pawn();
    test_checkmate_black_queen_king();
    test_checkmate_black_queen_knight();
    test_checkmate_black_queen_rooks();
    test_checkmate_black_pawns();
    test_checkmate_black_kings_protects();
    test_no_checkmate_king_can_take();
    test_no_checkmate_rook_can_take();
    test_no_checkmate_pawn_can_take();
    test_no_checkmate_knight_can_take();
    return 0;
}
