// Force-included into a build of the checkmate runner: replaces Game with a game whose verdict
// is always CHESS_STANDIN_VERDICT, so that a test can read the runner's failure report.
#pragma once

#include "engine/game.h"

class StandInGame : public Game {
  public:
    bool isCheckMate() { return CHESS_STANDIN_VERDICT; }
};

#define Game StandInGame
