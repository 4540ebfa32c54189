// The bytes of a PGN input as the `pgn` program reads them: a plain file or standard input, or
// one compressed with gzip, zstd or bzip2, told by its first bytes and not by its name, and
// decompressed as it is read, so that memory stays small whatever its size.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

// Which formats the build found libraries for (set by the build for the pgn program).
#ifndef CHESS_PGN_GZIP
#define CHESS_PGN_GZIP 0
#endif
#ifndef CHESS_PGN_ZSTD
#define CHESS_PGN_ZSTD 0
#endif
#ifndef CHESS_PGN_BZIP2
#define CHESS_PGN_BZIP2 0
#endif

// A source of bytes read from its start to its end.
class PgnInput {
  public:
    virtual ~PgnInput() = default;
    // Up to `size` bytes into `to`; fewer only at the end or on a failure.
    virtual std::size_t read(char* to, std::size_t size) = 0;
    // Why reading failed (the data is truncated or corrupt, the file cannot be read), or empty.
    virtual const std::string& failure() const = 0;
    // For a plain regular file, before any read(): a descriptor of it and the offset in it of
    // the input's first byte, so that a reader may take its bytes at any offset with pread;
    // -1 for any other input. The descriptor is the input's: a reader that needs it for
    // longer duplicates it.
    virtual int fileAt(std::uint64_t* /*offset*/) const { return -1; }
};

// A file read as it is.
class PgnFileInput : public PgnInput {
  public:
    explicit PgnFileInput(std::FILE* in) : file(in) {}
    std::size_t read(char* to, std::size_t size) override {
        const std::size_t got = std::fread(to, 1, size, file);
        if (got < size && std::ferror(file) && why.empty()) why = std::strerror(errno);
        return got;
    }
    const std::string& failure() const override { return why; }

  private:
    std::FILE* file;
    std::string why;
};

enum class PgnCompression { NONE, GZIP, ZSTD, BZIP2 };

// The name of a format, for messages ("gzip").
const char* compressionName(PgnCompression format);
// Whether this build reads and writes the format.
bool compressionBuiltIn(PgnCompression format);

// `in` (not closed), decompressed when its first bytes say it is compressed. A format this build
// does not have is a failure on the first read, so its bytes are never taken for games. With
// `threads` above 1, a regular file in bzip2 is decompressed on that many threads, and a plain
// regular file is offered to be read at offsets (PgnInput::fileAt).
std::unique_ptr<PgnInput> openPgnInput(std::FILE* in, int threads = 1);

class PgnRun;
// Reads every file of `names` ("-" for standard input) into `run` in turn, each as its first
// bytes say. False, with a line on standard error for each, when one could not be opened or
// read; the others are read all the same.
bool readPgnFiles(PgnRun& run, const std::vector<std::string>& names);

// An input as a std::istream, for readers of a stream (PgnReader). Truncated or corrupt data, or
// a read error, sets badbit, as a failing file does; failure() then says why.
class PgnInputStream : public std::istream {
  public:
    explicit PgnInputStream(std::unique_ptr<PgnInput> input);
    const std::string& failure() const { return buffer.from->failure(); }

  private:
    struct Buffer : std::streambuf {
        int_type underflow() override;
        std::unique_ptr<PgnInput> from;
        std::vector<char> bytes = std::vector<char>(64 * 1024);
    };
    Buffer buffer;
};
