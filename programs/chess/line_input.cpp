#include "line_input.h"

#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>

#if defined(CHESS_HAVE_LIBEDIT)
#include <histedit.h>
#endif

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void noteInterrupt(int) {
    interrupted = 1;
}

// SIGINT sets the flag and, without SA_RESTART, ends a read waiting for input.
void catchInterrupt() {
    struct sigaction action {};
    action.sa_handler = noteInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

bool takeInterrupt() {
    const bool was = interrupted != 0;
    interrupted = 0;
    return was;
}

}  // namespace

bool LineInput::interruptPending() {
    return interrupted != 0;
}

namespace {

void dropCarriageReturn(std::string* line) {
    if (!line->empty() && line->back() == '\r') line->pop_back();
}

// A read error is told from the end of the input by the stream's error flag: standard input
// that is a directory fails to read rather than ending.
LineInput::Result readPlain(const std::string& prompt, std::string* line, int* error) {
    using Result = LineInput::Result;
    if (takeInterrupt()) return Result::INTERRUPTED;
    std::cout << prompt << std::flush;
    if (std::getline(std::cin, *line)) {
        dropCarriageReturn(line);
        return Result::LINE;
    }
    *error = errno;
    if (takeInterrupt()) {
        std::cin.clear();
        std::clearerr(stdin);
        return Result::INTERRUPTED;
    }
    return std::ferror(stdin) ? Result::ERROR : Result::END;
}

}  // namespace

#if defined(CHESS_HAVE_LIBEDIT)

struct LineInput::Editor {
    EditLine* line = nullptr;
    History* history = nullptr;
    std::string prompt;

    static char* promptOf(EditLine* editLine) {
        void* data = nullptr;
        el_get(editLine, EL_CLIENTDATA, &data);
        return const_cast<char*>(static_cast<Editor*>(data)->prompt.c_str());
    }
};

// Reads one character for the editor; a read cut short by SIGINT ends the line with an error.
int readCharacter(EditLine* editLine, wchar_t* character) {
    (void)editLine;
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 1) {
            *character = static_cast<unsigned char>(byte);
            return 1;
        }
        if (got == 0) return 0;
        if (errno != EINTR || interrupted != 0) return -1;
    }
}

LineInput::LineInput() {
    catchInterrupt();
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
    EditLine* line = el_init("chess", stdin, stdout, stderr);
    if (line == nullptr) return;
    editor_ = new Editor;
    editor_->line = line;
    editor_->history = history_init();
    HistEvent event;
    history(editor_->history, &event, H_SETSIZE, 500);
    history(editor_->history, &event, H_SETUNIQUE, 1);
    el_set(line, EL_CLIENTDATA, static_cast<void*>(editor_));
    el_set(line, EL_PROMPT, &Editor::promptOf);
    el_set(line, EL_EDITOR, "emacs");
    el_set(line, EL_HIST, history, editor_->history);
    el_set(line, EL_SIGNAL, 1);
    el_set(line, EL_GETCFN, &readCharacter);
    // The keys terminals send for Home, End and Delete, in their common forms.
    const char* const bindings[][2] = {
        {"\033[H", "ed-move-to-beg"},       {"\033OH", "ed-move-to-beg"},
        {"\033[1~", "ed-move-to-beg"},      {"\033[F", "ed-move-to-end"},
        {"\033OF", "ed-move-to-end"},       {"\033[4~", "ed-move-to-end"},
        {"\033[3~", "ed-delete-next-char"},
    };
    for (const auto& binding : bindings)
        el_set(line, EL_BIND, binding[0], binding[1], static_cast<const char*>(nullptr));
}

LineInput::~LineInput() {
    if (editor_ == nullptr) return;
    history_end(editor_->history);
    el_end(editor_->line);
    delete editor_;
}

LineInput::Result LineInput::read(const std::string& prompt, std::string* line, int* error) {
    if (editor_ == nullptr) return readPlain(prompt, line, error);
    if (takeInterrupt()) return Result::INTERRUPTED;
    std::cout.flush();
    editor_->prompt = prompt;
    int count = 0;
    errno = 0;
    const char* text = el_gets(editor_->line, &count);
    if (takeInterrupt()) {
        // The editor gave the terminal back on the signal; a reset drops the half-typed line
        // and its idea of the terminal's mode, so the next read takes the terminal afresh.
        el_reset(editor_->line);
        return Result::INTERRUPTED;
    }
    if (count < 0) {
        *error = errno;
        return Result::ERROR;
    }
    if (text == nullptr || count == 0) return Result::END;
    line->assign(text, static_cast<std::size_t>(count));
    if (!line->empty() && line->back() == '\n') line->pop_back();
    dropCarriageReturn(line);
    if (line->find_first_not_of(" \t") != std::string::npos) {
        HistEvent event;
        history(editor_->history, &event, H_ENTER, line->c_str());
    }
    return Result::LINE;
}

#else

LineInput::LineInput() {
    catchInterrupt();
}
LineInput::~LineInput() = default;

LineInput::Result LineInput::read(const std::string& prompt, std::string* line, int* error) {
    return readPlain(prompt, line, error);
}

#endif
