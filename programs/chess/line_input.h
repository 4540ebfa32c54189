// How the chess program reads its input: one line at a time from standard input. When both
// standard input and standard output are terminals and the program was built with libedit, the
// line can be edited (arrows, Home, End, backspace, delete) and earlier lines recalled with up
// and down; otherwise lines are read as they come, so that scripted input stays plain.
#pragma once

#include <string>

class LineInput {
  public:
    enum class Result {
        LINE,         // `line` holds the next line, without its end
        END,          // the input has ended
        ERROR,        // reading failed: `error` holds the errno value
        INTERRUPTED,  // Ctrl-C (SIGINT) came while reading, or since the last read; the line
                      // typed so far is dropped
    };

    // Catches SIGINT for as long as the object lives, so that read() reports it.
    LineInput();
    ~LineInput();
    LineInput(const LineInput&) = delete;
    LineInput& operator=(const LineInput&) = delete;

    // Writes `prompt` to standard output and reads one line. A final "\r" is dropped.
    Result read(const std::string& prompt, std::string* line, int* error);

    // Whether Ctrl-C has come since the last read, which will report it: for work done between
    // reads (an engine's thinking) to end early.
    static bool interruptPending();

  private:
    struct Editor;
    Editor* editor_ = nullptr;
};
