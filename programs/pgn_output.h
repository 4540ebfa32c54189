// Where the `pgn` program writes its output when it is given a file: the file is written whole or
// not at all, into a temporary file beside it that takes its place once everything is written,
// and compressed when its name ends in ".gz", ".zst" or ".bz2".
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "pgn_input.h"

// The format a file's name asks for: by its last extension, in any case.
PgnCompression compressionOfName(const std::string& path);

class PgnOutput {
  public:
    // Opens `path` for writing; null, with the reason in `why`, when it cannot be. A path that
    // names something other than a regular file (a device, a pipe) is written in place; a link
    // to a file, the file it points to.
    static std::unique_ptr<PgnOutput> open(const std::string& path, std::string* why);
    // Removes the temporary file unless commit() put it in place.
    ~PgnOutput();
    PgnOutput(const PgnOutput&) = delete;
    PgnOutput& operator=(const PgnOutput&) = delete;

    // Where the output goes; the compressor, if any, behind it.
    std::FILE* stream() const { return file; }
    // Finishes the writing and puts the file in place. False, with the reason in `why`, when
    // any of it cannot be written; the file that was there is then left as it was.
    bool commit(std::string* why);

  private:
    PgnOutput() = default;
    // Games are written one by one: to the system a block at a time, not a page.
    void buffer();

    std::FILE* file = nullptr;
    std::string target;     // the file to replace
    std::string temporary;  // empty when written in place
    bool compressed = false;
    std::unique_ptr<char[]> room;  // the stream's buffer, freed after the stream is closed
};
