// What a test's run of the pgn program's work writes to its streams, caught in memory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// A stream whose bytes end up in a string.
class Capture {
  public:
    Capture() : stream(open_memstream(&data, &size)) {}
    ~Capture() {
        if (stream) std::fclose(stream);
        std::free(data);
    }
    std::FILE* file() const { return stream; }
    std::string text() {
        std::fclose(stream);
        stream = nullptr;
        return std::string(data, size);
    }

  private:
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* stream;
};
