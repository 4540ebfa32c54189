// Perft on the reference positions at their deepest listed depths (and one less), the usual
// measure of a move generator. Each iteration is one whole perft; the nodes_per_second counter
// gives the leaf nodes counted per second, and a wrong count stops the benchmark with an error.
//
//   perft_bench [benchmark flags] [--positions=FILE]
// The positions file (one EPD line each: a FEN, then ";D1 n ;D2 n ...") may also be named in
// CHESS_PERFT_EPD.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/game.h"

namespace {

struct Reference {
    std::string fen;
    std::vector<std::uint64_t> counts;  // depth 1, 2, ...
};

std::vector<Reference> readReferences(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::vector<Reference> references;
    for (std::string line; std::getline(file, line);) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        Reference reference;
        std::getline(fields, reference.fen, ';');
        while (!reference.fen.empty() && reference.fen.back() == ' ')
            reference.fen.pop_back();
        for (std::string field; std::getline(fields, field, ';');) {
            std::istringstream entry(field);
            std::string depth;
            std::uint64_t count = 0;
            entry >> depth >> count;
            reference.counts.push_back(count);
        }
        references.push_back(reference);
    }
    return references;
}

void perft(benchmark::State& state, const Reference* reference, int depth) {
    Game game;
    game.setFen(reference->fen);
    const std::uint64_t expected = reference->counts[static_cast<std::size_t>(depth) - 1];
    std::uint64_t nodes = 0;
    for (auto _ : state) {
        nodes = game.perft(depth);
        benchmark::DoNotOptimize(nodes);
    }
    if (nodes != expected) {
        state.SkipWithError("wrong perft count");
        return;
    }
    state.counters["nodes"] = static_cast<double>(expected);
    state.counters["nodes_per_second"] =
        benchmark::Counter(static_cast<double>(expected) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string path = CHESS_PERFT_EPD;
    if (const char* env = std::getenv("CHESS_PERFT_EPD")) path = env;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--positions=", 12) == 0) {
            path = argv[i] + 12;
        } else {
            std::fprintf(stderr, "%s: unknown argument %s\n", argv[0], argv[i]);
            return 2;
        }
    }

    std::vector<Reference> references;
    try {
        references = readReferences(path);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 2;
    }

    for (std::size_t i = 0; i < references.size(); ++i) {
        const Reference& reference = references[i];
        const int deepest = static_cast<int>(reference.counts.size());
        for (int depth = deepest - 1; depth <= deepest; ++depth) {
            if (depth < 1) continue;
            const std::string name =
                "perft/position" + std::to_string(i + 1) + "/depth" + std::to_string(depth);
            benchmark::RegisterBenchmark(name.c_str(), perft, &reference, depth)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
