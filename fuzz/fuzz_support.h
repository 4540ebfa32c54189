#pragma once

// Helpers shared by the fuzz targets: a front-to-back byte reader (so that hand-made seeds
// read in the order they are written), the byte-to-square-letter mapping, a sink for the
// diagnostics the path walks print, and a check that aborts so that libFuzzer records the
// input that broke it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

#include "game.h"

namespace fuzz {

// Aborts with the failed condition: libFuzzer saves the input as a crash artifact.
#define FUZZ_CHECK(cond, what)                                                                   \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            std::fprintf(stderr, "FUZZ CHECK FAILED: %s (%s) at %s:%d\n", what, #cond, __FILE__, \
                         __LINE__);                                                              \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

// Reads the input from the front; an exhausted input reads as zero bytes.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    int32_t int32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | byte();
        return static_cast<int32_t>(value);
    }
    // A string of `length` bytes (fewer when the input runs out).
    std::string bytes(size_t length) {
        const size_t n = length < size_ - pos_ ? length : size_ - pos_;
        std::string text(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return text;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Piece letters and the space stand for themselves, so that seeds can be written as text;
// every other byte picks from a table in which empty squares, pieces and stray characters
// (NUL, letters that are no piece, digits, bytes above 127) all occur.
inline char squareLetter(uint8_t b) {
    if (b != 0 && std::strchr("KQRBNPkqrbnp ", b) != nullptr) return static_cast<char>(b);
    static constexpr char kTable[32] = {' ', ' ', ' ',    ' ',    ' ',    ' ',    ' ',  ' ',
                                        'K', 'Q', 'R',    'B',    'N',    'P',    'k',  'q',
                                        'r', 'b', 'n',    'p',    '\0',   'x',    'Z',  'a',
                                        '.', '1', '\x7f', '\x80', '\xff', '\xe9', '\t', '?'};
    return kTable[b % 32];
}

// The first 64 bytes, row 0 (rank 1) first, each row from column 0 (file A).
inline void readBoard(Reader& in, char (&board)[8][8]) {
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            board[row][column] = squareLetter(in.byte());
}

inline Chess::Position square(uint8_t b) {
    return Chess::Position{(b / 8) % 8, b % 8};
}

inline bool onBoard(Chess::Position p) {
    return p.row >= 0 && p.row < 8 && p.column >= 0 && p.column < 8;
}

// The engine's path walks write diagnostics to std::cout; the targets send them nowhere.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

inline void silenceStdout() {
    static NullBuffer sink;
    std::cout.rdbuf(&sink);
}

inline bool sameBoard(const char (&a)[8][8], const char (&b)[8][8]) {
    return std::memcmp(a, b, sizeof a) == 0;
}

}  // namespace fuzz
