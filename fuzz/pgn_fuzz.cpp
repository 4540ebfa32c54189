// The PGN reader, replay, export and Game::loadPgn on any bytes (fuzz/pgn_checks.h says what
// must hold). Inputs up to 1 MiB are taken, enough for variations nested many thousand deep;
// pgn_nesting_fuzz builds deeper ones from short inputs.
#include <string>

#include "pgn_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    fuzz::checkPgnText(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
