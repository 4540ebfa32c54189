#pragma once

// A PgnVisitor that builds from its calls the games they describe, kept apart from the
// reader's own building so that the tests and the PGN fuzz targets can hold the two against
// each other. Nothing here recurses on variations.

#include <string>
#include <string_view>
#include <vector>

#include "pgn.h"

namespace fuzz {

class PgnRebuilder : public PgnVisitor {
  public:
    std::vector<PgnGame> games;
    // False once a game began inside another or ended without beginning.
    bool paired = true;

    void beginGame(int number, PgnPlace place) override {
        paired = paired && !open;
        open = true;
        games.emplace_back();
        games.back().number = number;
        games.back().place = place;
        lines.assign(1, Line{&games.back().comments, &games.back().moves});
    }
    void tag(const PgnTag& tag) override { games.back().tags.push_back(tag); }
    void comment(std::string_view text) override {
        Line& line = lines.back();
        (line.moves->empty() ? *line.comments : line.moves->back().comments).emplace_back(text);
    }
    void move(std::string_view san, PgnPlace place) override {
        lines.back().moves->emplace_back();
        lines.back().moves->back().san = std::string(san);
        lines.back().moves->back().place = place;
    }
    void nag(int nag) override { lines.back().moves->back().nags.push_back(nag); }
    void beginVariation(PgnPlace) override {
        PgnMove& last = lines.back().moves->back();
        last.variations.emplace_back();
        last.variations.back().commentsBefore = last.comments.size();
        lines.push_back(Line{&last.variations.back().comments, &last.variations.back().moves});
    }
    void endVariation() override { lines.pop_back(); }
    void endGame(std::string_view result, PgnPlace resultPlace, const PgnError* error,
                 const std::vector<PgnError>& warnings) override {
        paired = paired && open;
        open = false;
        PgnGame& game = games.back();
        game.result = std::string(result);
        game.resultPlace = resultPlace;
        if (error) game.error = *error;
        game.warnings = warnings;
    }

  private:
    struct Line {
        std::vector<std::string>* comments;
        std::vector<PgnMove>* moves;
    };
    std::vector<Line> lines;
    bool open = false;
};

}  // namespace fuzz
