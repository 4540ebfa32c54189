// Deeply nested PGN from short inputs: the first line is a count N (at most 20,000), the rest
// five pieces split at "|": head, open, middle, close and tail. The text head + open N times +
// middle + close N times + tail goes through the checks of fuzz/pgn_checks.h, so that
// variations, comments and faults nested as deep as N are read, replayed, written, copied and
// freed.
#include <string>
#include <string_view>

#include "pgn_checks.h"

namespace {

constexpr std::size_t kMostLevels = 20000;
constexpr std::size_t kMostBytes = 4u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t levels = 0;
    while (!input.empty() && input[0] >= '0' && input[0] <= '9') {
        levels = std::min(levels * 10 + static_cast<std::size_t>(input[0] - '0'), kMostLevels);
        input.remove_prefix(1);
    }
    if (!input.empty() && input[0] == '\n') input.remove_prefix(1);
    std::string_view pieces[5];
    for (std::string_view& piece : pieces) {
        const std::size_t bar = input.find('|');
        piece = input.substr(0, bar);
        input.remove_prefix(bar == std::string_view::npos ? input.size() : bar + 1);
    }
    const auto& [head, open, middle, close, tail] = pieces;
    if (head.size() + middle.size() + tail.size() + levels * (open.size() + close.size()) >
        kMostBytes)
        return 0;
    std::string text(head);
    for (std::size_t i = 0; i < levels; ++i)
        text += open;
    text += middle;
    for (std::size_t i = 0; i < levels; ++i)
        text += close;
    text += tail;
    fuzz::checkPgnText(text);
    return 0;
}
