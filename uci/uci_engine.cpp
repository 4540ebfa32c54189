/*
 * Runs a chess program as a child process and talks UCI with it over two pipes. The constructor
 * starts the program and completes the handshake; after that a search goes through go(), then
 * wait() or stop(), while setOption(), isReady() and newGame() are refused until its bestmove has
 * been read. Commands leave through send() and answers come back through readLine(), both under
 * deadlines. When the program hangs, floods or ends, the process is reaped, the error is kept in
 * failure_ and thrown, and later commands throw it again. Moves the engine names are checked
 * against a copy of the position searched.
 */
#include "uci_engine.h"

#include <chess_rules/chess960.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "engine/quoting.h"

// POSIX leaves this declaration to the program; through it the engine gets the host's environment.
extern char** environ;

namespace chess_uci {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = EngineError::Kind;
using std::chrono::milliseconds;

// Compared as text with a game's start FEN, so that an ordinary game is sent as the short
// "startpos".
const char kStartFen[] = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The words of a line, split at runs of spaces and tabs as UCI allows.
std::vector<std::string_view> words(std::string_view line) {
    // The views point into the caller's line, so they go stale once line_ is overwritten by the
    // next readLine().
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            ++end;
        // At trailing blanks `end` equals `at`, so no empty word is stored: "info  depth 3 " gives
        // three words.
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

// The words from `from` up to (not including) `to`, joined by single spaces.
std::string joined(const std::vector<std::string_view>& w, std::size_t from, std::size_t to) {
    // A `to` past the last word is cut to the end, and an empty range gives an empty string.
    std::string out;
    for (std::size_t i = from; i < to && i < w.size(); ++i) {
        if (!out.empty()) out += ' ';
        out.append(w[i]);
    }
    return out;
}

// A move in UCI's own form ("e2e4", "e7e8q"): readMove alone would also take SAN.
bool uciShaped(std::string_view text) {
    if (text.size() != 4 && text.size() != 5) return false;
    // Steps over the two squares, the file letter at i and the rank digit at i + 1. This checks
    // the shape alone; whether the move is legal is left to readMove.
    for (int i = 0; i < 4; i += 2)
        if (text[i] < 'a' || text[i] > 'h' || text[i + 1] < '1' || text[i + 1] > '8') return false;
    // The promotion letter must be lower case: "e7e8q" passes and "e7e8Q" does not.
    return text.size() == 4 || std::string_view("qrbn").find(text[4]) != std::string_view::npos;
}

// A whole number, or nothing when the text is not one.
std::optional<long long> number(std::string_view text) {
    // Eighteen characters keep the value below 10^18, which fits a long long, so the
    // multiplication below cannot overflow.
    if (text.empty() || text.size() > 18) return std::nullopt;
    // Skips a sign: "-12" starts at 1, builds 1 and then 12, and is negated at the end. A sign
    // alone is refused.
    std::size_t at = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (at == text.size()) return std::nullopt;
    long long value = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return text[0] == '-' ? -value : value;
}

// UCI option names do not depend on case. Letters outside ASCII are compared byte for byte,
// whatever the locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Turns a status from waitpid into the verb phrase that died() puts after "the engine".
std::string describe(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = strsignal(sig);
        return "was killed by signal " + std::to_string(sig) +
               (name != nullptr ? std::string(" (") + name + ")" : std::string());
    }
    return "ended";
}

std::string ms(milliseconds time) {
    return std::to_string(time.count()) + " ms";
}

// The info keywords that end a run of values (a pv, a string of words).
bool infoKeyword(std::string_view w) {
    // readInfo() reads a pv up to one of these words, so a keyword left out here would be taken
    // for a broken move and its value lost.
    static const char* const kKeys[] = {
        "depth",  "seldepth", "time",           "nodes",      "pv",       "multipv",
        "score",  "currmove", "currmovenumber", "hashfull",   "nps",      "tbhits",
        "sbhits", "cpuload",  "string",         "refutation", "currline", "wdl"};
    for (const char* key : kKeys)
        if (w == key) return true;
    return false;
}

// Waits for the child to end until `deadline`; its status, or nothing if it still runs.
std::optional<int> reapBy(pid_t pid, Clock::time_point deadline) {
    // Polls with a growing pause, 0.2 ms, 0.4 ms and so on up to 10 ms: a quick exit is noticed
    // quickly and a slow one costs little. The child is checked once even when the deadline has
    // already passed.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        // Happens when the host has reaped the child itself, for example. The real status is lost
        // then, and 0 reads as a normal exit.
        if (done < 0 && errno != EINTR) return 0;  // not ours to wait for any more
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, milliseconds(10));
    }
}

// Kills the engine's process group (the program and what it started) and reaps the program.
int killAndReap(pid_t pid) {
    // The negative pid names the group, which exists under this number because the constructor
    // starts the child with process group 0.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    int status = 0;
    // Waits without a deadline, which works because SIGKILL cannot be caught or ignored. A signal
    // that interrupts the wait only repeats it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

Engine::Engine(const std::string& program, const std::vector<std::string>& arguments,
               const Timeouts& timeouts, const OutputLimits& limits)
    : timeouts_(timeouts), outputLimits_(limits) {
    // In each pair index 0 is the end to read from and index 1 the end to write to. Close-on-exec
    // keeps the host's ends out of the engine; holding the write end of its own input, it would
    // not see that input close.
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0)
        throw EngineError(Kind::START_FAILED,
                          std::string("cannot make a pipe: ") + std::strerror(errno));
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        // Saved first, since the close calls may change errno.
        const int error = errno;
        close(toChild[0]);
        close(toChild[1]);
        throw EngineError(Kind::START_FAILED,
                          std::string("cannot make a pipe: ") + std::strerror(error));
    }

    std::vector<char*> argv;
    // posix_spawn wants pointers to non-const characters. The strings belong to the caller and
    // outlast the call, and the list must end with a null pointer.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made by dup2 do not carry close-on-exec, so they survive into the program
    // while the original descriptors close. Standard error is not redirected and stays the host's.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group keeps the terminal's signals away from it; the host's blocked or
    // ignored signals are not handed on.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGTERM);
    // Group 0 means a new group numbered by the child's own pid, which killAndReap() relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without its flag, each of the three attributes set above would be ignored.
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // As in a shell, a name without a slash is looked up in PATH and one with a slash is taken as
    // a path.
    const bool searchPath = program.find('/') == std::string::npos;
    const int error =
        searchPath
            ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
            : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The host must let go of the child's ends. With the write end of the output still open here,
    // read would not report the end when the engine exits.
    close(toChild[0]);
    close(fromChild[1]);
    if (error != 0) {
        close(toChild[1]);
        close(fromChild[0]);
        throw EngineError(
            Kind::START_FAILED,
            "cannot start the engine " + chess_text::quote(program) + ": " + std::strerror(error));
    }
    // The members are filled in once the start has succeeded, so the error paths above have to
    // close the pipes themselves.
    pid_ = pid;
    toEngine_ = toChild[1];
    fromEngine_ = fromChild[0];
    // Neither direction may block, because send() and readLine() keep their deadlines with poll. A
    // full pipe would otherwise hold write for as long as the engine does not read.
    fcntl(toEngine_, F_SETFL, fcntl(toEngine_, F_GETFL) | O_NONBLOCK);
    fcntl(fromEngine_, F_SETFL, fcntl(fromEngine_, F_GETFL) | O_NONBLOCK);
    try {
        handshake();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the process and
        // pipes are released here. After fail() or died() the call finds pid_ at -1 and does
        // nothing.
        shutDown(false);
        throw;
    }
}

Engine::~Engine() {
    shutDown(true);
}

void Engine::quit() {
    shutDown(true);
}

void Engine::shutDown(bool polite) {
    // Makes a second call harmless: quit() followed by the destructor, or a shutdown after a
    // failure.
    if (pid_ < 0) return;
    if (polite && !failure_) {
        try {
            if (searching_) send("stop");
            send("quit");
        } catch (const EngineError&) {
            // It is gone already, and died() has reaped it.
        }
        // A failed send() has already cleaned up through fail() or died(), so the descriptors
        // below are closed.
        if (pid_ < 0) return;
    }
    // Closed before the wait, so that an engine which missed quit still sees its input end.
    close(toEngine_);
    toEngine_ = -1;
    // A polite shutdown can hold the caller, the destructor included, for up to the reply timeout
    // before the engine is killed.
    if (!polite || !reapBy(pid_, Clock::now() + timeouts_.reply)) killAndReap(pid_);
    close(fromEngine_);
    fromEngine_ = -1;
    pid_ = -1;
    searching_ = false;
}

// Does not return. The process is gone before the error is stored, and the stored copy makes later
// calls report this first cause.
void Engine::fail(Kind kind, const std::string& message) {
    shutDown(false);
    failure_.emplace(kind, message);
    throw *failure_;
}

void Engine::send(const std::string& command) {
    // Checked before pid_, which is also -1 after a failure; in the other order the real cause
    // would be hidden behind "has quit".
    if (failure_) throw *failure_;
    if (pid_ < 0) throw std::logic_error("the engine has quit");
    const std::string text = command + '\n';
    // SIGPIPE is blocked in this thread for the write; one the write raised is taken back
    // before the mask is restored, so the host never sees it.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was pending before the write belongs to the host and must not be swallowed
    // below.
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    std::size_t written = 0;
    int error = 0;
    // One deadline covers the whole command, however many partial writes it takes.
    const Clock::time_point deadline = Clock::now() + timeouts_.reply;
    while (written < text.size()) {
        const ssize_t n = write(toEngine_, text.data() + written, text.size() - written);
        if (n > 0) {
            // A pipe may accept part of the text; the next round goes on from here.
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // Rounds down, so less than a millisecond left counts as run out. EAGAIN left in
            // `error` then marks the timeout.
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                error = EAGAIN;
                break;
            }
            pollfd p{toEngine_, POLLOUT, 0};
            // The result is not needed: the loop tries the write again and looks at the clock if
            // the pipe is still full.
            poll(&p, 1, static_cast<int>(left));
            continue;
        }
        error = errno;
        break;
    }
    if (error == EPIPE && !alreadyPending) {
        // A zero timeout takes the pending signal if there is one and does not wait for it.
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // Throwing has to wait until the signal mask is restored above, or the host's thread would be
    // left with SIGPIPE blocked.
    if (error == EAGAIN) fail(Kind::TIMEOUT, "the engine read no input for " + ms(timeouts_.reply));
    if (error != 0) died(("its input, " + chess_text::quote(command)).c_str());
}

// Gives LINE with the text in line_, NONE at the deadline, or END when the output has closed. A
// line already in the buffer is delivered even when the deadline has passed.
Engine::Line Engine::readLine(Clock::time_point deadline) {
    for (;;) {
        const std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            // Drops the carriage return of a CRLF ending: for "uciok\r\n" the newline is at 6 and
            // the length becomes 5.
            std::size_t length = end;
            if (length > 0 && buffer_[length - 1] == '\r') --length;
            if (length > outputLimits_.lineBytes)
                flood(("a line of " + std::to_string(length) + " bytes").c_str());
            line_.assign(buffer_, 0, length);
            buffer_.erase(0, end + 1);
            // Kept apart from line_ for the error messages of died() and handshake().
            lastOutput_ = line_;
            return Line::LINE;
        }
        // Bounds the memory an unfinished line can take: reading goes on only below this size, so
        // the buffer exceeds the limit by at most one chunk.
        if (buffer_.size() > outputLimits_.lineBytes)
            flood(("a line of more than " + std::to_string(outputLimits_.lineBytes) + " bytes")
                      .c_str());
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return Line::NONE;
        // Rounded up, since 0.4 ms cut to 0 would make poll return at once and the loop spin until
        // the deadline.
        const auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
        pollfd p{fromEngine_, POLLIN, 0};
        // An infinite search has the largest time point as its deadline, which does not fit poll's
        // int. The cap of 1 << 30 ms is about twelve days, after which the loop simply polls
        // again.
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (ready < 0 && errno != EINTR) return Line::END;
        if (ready <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(fromEngine_, chunk, sizeof chunk);
        // Zero bytes mean that no process holds the write end any more.
        if (n == 0) return Line::END;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Line::END;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

void Engine::flood(const char* what) {
    // Taken from what is still unread. When the flood is one of too many lines, those are already
    // out of the buffer, so the sample shows what followed them and may be empty.
    const std::string sample = buffer_.substr(0, chess_text::kQuotedLength + 1);
    fail(Kind::FLOOD, std::string("the engine floods its output: ") + what +
                          (sample.empty() ? "" : ", starting " + chess_text::quote(sample)));
}

void Engine::died(const char* waitingFor) {
    // The output closed: the program has ended or soon will.
    close(toEngine_);
    toEngine_ = -1;
    // Does its own clean-up instead of calling fail(), because shutDown() discards the exit status
    // that the message needs. A program that closed its output but still runs is given the reply
    // timeout and then killed.
    std::optional<int> status = reapBy(pid_, Clock::now() + timeouts_.reply);
    if (!status) status = killAndReap(pid_);
    close(fromEngine_);
    fromEngine_ = -1;
    pid_ = -1;
    searching_ = false;
    std::string message = "the engine " + describe(*status) + " while waiting for " + waitingFor;
    if (!lastOutput_.empty()) message += "; its last line: " + chess_text::quote(lastOutput_);
    failure_.emplace(Kind::EXITED, message);
    throw *failure_;
}

void Engine::handshake() {
    send("uci");
    // Set once for the whole exchange; lines that arrive do not extend it.
    const Clock::time_point deadline = Clock::now() + timeouts_.handshake;
    std::size_t idle = 0;
    for (;;) {
        const Line got = readLine(deadline);
        if (got == Line::NONE) {
            std::string message =
                "the engine did not answer uci with uciok within " + ms(timeouts_.handshake);
            if (!lastOutput_.empty())
                message += "; its last line: " + chess_text::quote(lastOutput_);
            fail(Kind::TIMEOUT, message);
        }
        if (got == Line::END) died("uciok");
        const std::vector<std::string_view> w = words(line_);
        // Blank lines are not counted as idle here; the deadline alone limits them.
        if (w.empty()) continue;
        if (w[0] == "uciok") break;
        if (w[0] == "id" && w.size() >= 2 && (w[1] == "name" || w[1] == "author")) {
            (w[1] == "name" ? name_ : author_) = joined(w, 2, w.size());
            idle = 0;
            continue;
        }
        // Once this many options are stored, further ones count as idle lines, so an endless list
        // of options ends as a flood.
        if (w[0] == "option" && options_.size() < outputLimits_.idleLines) {
            Option option;
            std::size_t i = 1;
            // Takes the words up to the next field keyword, leaving `i` on it. "type spin default
            // 16 min 1" yields "spin", "16" and "1" in turn.
            const auto field = [&](std::string* into) {
                const std::size_t from = i;
                while (i < w.size() && w[i] != "name" && w[i] != "type" && w[i] != "default" &&
                       w[i] != "min" && w[i] != "max" && w[i] != "var")
                    ++i;
                *into = joined(w, from, i);
            };
            while (i < w.size()) {
                const std::string_view key = w[i++];
                std::string value;
                if (key == "name") {
                    // A name may hold the words of the other fields but "type".
                    const std::size_t from = i;
                    while (i < w.size() && w[i] != "type")
                        ++i;
                    option.name = joined(w, from, i);
                    continue;
                }
                // Runs for an unknown key too, whose words are read and dropped.
                field(&value);
                if (key == "type") option.type = value;
                if (key == "default") option.defaultValue = value;
                if (key == "min") option.min = value;
                if (key == "max") option.max = value;
                if (key == "var") option.values.push_back(value);
            }
            if (!option.name.empty()) {
                if (equalsIgnoringCase(option.name, "MultiPV")) {
                    // Remembers the engine's own default, so that go() sends MultiPV only when the
                    // wanted number differs.
                    if (const auto n = number(option.defaultValue)) multipv_ = int(*n);
                }
                options_.push_back(std::move(option));
                idle = 0;
                continue;
            }
        }
        // Counts lines in a row without a usable id or option, since each of those sets the count
        // back to zero.
        if (++idle > outputLimits_.idleLines)
            flood((std::to_string(idle) + " lines without uciok").c_str());
    }
}

const Option* Engine::findOption(const std::string& name) const {
    for (const Option& option : options_)
        if (equalsIgnoringCase(option.name, name)) return &option;
    // A null pointer tells the caller that the engine declared no such option.
    return nullptr;
}

void Engine::setOption(const std::string& name, const std::string& value) {
    if (searching_) throw std::logic_error("setoption during a search");
    // A line break would end the command early and make the engine read the rest as another one.
    for (const std::string* text : {&name, &value})
        if (text->find_first_of("\r\n") != std::string::npos)
            throw std::invalid_argument("an option's name or value holds a line break: " +
                                        chess_text::quote(*text));
    // An empty value is sent without the word "value", the form UCI uses for buttons. UCI has no
    // answer to setoption, so nothing is awaited.
    send(value.empty() ? "setoption name " + name : "setoption name " + name + " value " + value);
    if (equalsIgnoringCase(name, "MultiPV")) {
        if (const auto n = number(value)) multipv_ = int(*n);
    }
}

void Engine::waitFor(const char* answer, milliseconds timeout) {
    // Other lines are skipped, and neither they nor blank ones extend this deadline or reset the
    // idle count.
    const Clock::time_point deadline = Clock::now() + timeout;
    std::size_t idle = 0;
    for (;;) {
        const Line got = readLine(deadline);
        if (got == Line::NONE)
            fail(Kind::TIMEOUT, std::string("the engine did not answer with ") + answer +
                                    " within " + ms(timeout));
        if (got == Line::END) died(answer);
        const std::vector<std::string_view> w = words(line_);
        if (!w.empty() && w[0] == answer) return;
        if (++idle > outputLimits_.idleLines)
            flood((std::to_string(idle) + " lines without " + answer).c_str());
    }
}

void Engine::isReady() {
    // waitFor() throws away lines it does not expect, so during a search it could lose the
    // bestmove.
    if (searching_) throw std::logic_error("isready during a search");
    send("isready");
    waitFor("readyok", timeouts_.reply);
}

void Engine::newGame() {
    if (searching_) throw std::logic_error("ucinewgame during a search");
    send("ucinewgame");
    // ucinewgame has no answer of its own; readyok shows that the engine has dealt with it.
    isReady();
}

std::string positionCommand(const Game& game) {
    // After 1. e4 from the usual start this gives "position startpos moves e2e4". Sending the
    // moves, not just the board, lets the engine know of repetitions.
    const std::string start = game.getStartFen();
    std::string command = start == kStartFen ? "position startpos" : "position fen " + start;
    // The moves are replayed, to be sure that they lead from the start to the board as it
    // stands (setBoard can change the board apart from them).
    Game replay;
    bool follows = true;
    std::string moves;
    try {
        if (chess960::isChess960(game))
            chess960::setUp(replay, start);
        else if (start != kStartFen)
            replay.setFen(start);
        for (const Game::Move move : game.history()) {
            const std::string uci = game.toUci(move);
            // Read again in the replayed position; a move that does not fit there throws and leads
            // to the plain FEN below.
            replay.playLegalMove(replay.readMove(uci));
            moves += ' ';
            moves += uci;
        }
        follows = replay.getFen() == game.getFen();
    } catch (const std::invalid_argument&) {
        follows = false;
    }
    // The current board alone is still correct, but the engine then learns nothing of the earlier
    // moves.
    if (!follows) return "position fen " + game.getFen();
    if (!moves.empty()) command += " moves" + moves;
    return command;
}

void Engine::go(const Game& game, const Limits& limits, const InfoCallback& onInfo) {
    if (searching_) throw std::logic_error("go during a search");
    if (failure_) throw *failure_;
    // Zero leaves the engine's present setting as it is.
    if (limits.multipv > 0 && limits.multipv != multipv_)
        setOption("MultiPV", std::to_string(limits.multipv));
    // A Chess960 game's FEN and castling (the king onto its rook) read as such only so.
    const bool chess960 = chess960::isChess960(game);
    if (chess960 != chess960_) {
        setOption("UCI_Chess960", chess960 ? "true" : "false");
        chess960_ = chess960;
    }
    std::string command = "go";
    // Limits that are zero or negative are left out: a depth of 12 alone gives "go depth 12".
    const auto add = [&](const char* key, long long value) {
        if (value > 0) command += std::string(" ") + key + " " + std::to_string(value);
    };
    add("depth", limits.depth);
    add("nodes", static_cast<long long>(limits.nodes));
    add("mate", limits.mate);
    add("movetime", limits.movetime);
    add("wtime", limits.wtime);
    add("btime", limits.btime);
    add("winc", limits.winc);
    add("binc", limits.binc);
    add("movestogo", limits.movestogo);
    if (limits.infinite || command == "go") command += " infinite";
    // The engine's moves are read against this copy, so the caller may change its game while the
    // search runs.
    position_ = game;
    limits_ = limits;
    // A search without limits was sent as infinite, and searchDeadline() must treat it so as well.
    if (command.find(" infinite") != std::string::npos) limits_.infinite = true;
    onInfo_ = onInfo;
    lines_.clear();
    idle_ = 0;
    stopSent_ = false;
    send(positionCommand(game));
    send(command);
    // Set after both commands are written, so a send that throws does not leave a search marked as
    // running.
    searching_ = true;
    started_ = lastHeard_ = Clock::now();
}

Clock::time_point Engine::searchDeadline() const {
    // Once stop is sent its deadline replaces the others, even for an infinite search.
    if (stopSent_) return stopDeadline_;
    if (limits_.infinite) return Clock::time_point::max();
    Clock::time_point deadline = lastHeard_ + timeouts_.silence;
    // The reply timeout is added as slack: a movetime of 1000 with a reply timeout of 500 allows
    // 1500 ms from the start, or less if the silence limit comes sooner.
    if (limits_.movetime > 0)
        deadline = std::min(deadline, started_ + milliseconds(limits_.movetime) + timeouts_.reply);
    const bool white = position_.getCurrentTurn() == Chess::WHITE;
    // Only the side to move is using its time, so the other clock sets no limit.
    const int clock = white ? limits_.wtime : limits_.btime;
    if (clock > 0)
        deadline = std::min(deadline, started_ + milliseconds(clock) +
                                          milliseconds(white ? limits_.winc : limits_.binc) +
                                          timeouts_.reply);
    return deadline;
}

std::optional<SearchResult> Engine::wait(milliseconds upTo) {
    if (failure_) throw *failure_;
    if (!searching_) throw std::logic_error("wait without a search");
    const Clock::time_point until = Clock::now() + upTo;
    for (;;) {
        // Worked out anew for each line, because the silence limit moves with lastHeard_.
        const Clock::time_point hang = searchDeadline();
        const Line got = readLine(std::min(until, hang));
        if (got == Line::END) died("bestmove");
        if (got == Line::NONE) {
            // The earlier of two times ran out. If it was the caller's, the search goes on and
            // wait() may be called again.
            if (Clock::now() < hang) return std::nullopt;
            std::string message = "the engine gave no bestmove ";
            if (stopSent_)
                message += "within " + ms(timeouts_.reply) + " of stop";
            else if (Clock::now() >= lastHeard_ + timeouts_.silence)
                message += "and wrote nothing for " + ms(timeouts_.silence);
            else
                message += "within its time and " + ms(timeouts_.reply) + " more";
            fail(Kind::TIMEOUT, message);
        }
        lastHeard_ = Clock::now();
        const std::vector<std::string_view> w = words(line_);
        if (!w.empty() && w[0] == "bestmove") return finish(line_);
        if (!w.empty() && w[0] == "info") {
            readInfo(line_);
            idle_ = 0;
            continue;
        }
        // Any line postpones the silence limit, so this count is what stops an engine that keeps
        // writing lines of no use.
        if (++idle_ > outputLimits_.idleLines)
            flood((std::to_string(idle_) + " lines without info or bestmove").c_str());
    }
}

void Engine::readInfo(const std::string& line) {
    const std::vector<std::string_view> w = words(line);
    Info info;
    bool scored = false;
    for (std::size_t i = 1; i < w.size();) {
        const std::string_view key = w[i++];
        const auto value = [&]() -> long long {
            if (i >= w.size()) return 0;
            const auto n = number(w[i]);
            // A word that is not a number stays unread: in "depth seldepth 20" depth becomes 0 and
            // seldepth is still read as a key.
            if (!n) return 0;
            ++i;
            return *n;
        };
        if (key == "depth")
            info.depth = int(value());
        else if (key == "seldepth")
            info.seldepth = int(value());
        else if (key == "multipv")
            info.multipv = int(value());
        else if (key == "nodes")
            info.nodes = std::uint64_t(std::max(0LL, value()));
        else if (key == "nps")
            info.nps = std::uint64_t(std::max(0LL, value()));
        else if (key == "time")
            info.timeMs = std::uint64_t(std::max(0LL, value()));
        else if (key == "score" && i < w.size()) {
            Score score;
            const std::string_view kind = w[i++];
            if (kind != "cp" && kind != "mate") continue;
            score.kind = kind == "cp" ? Score::Kind::CENTIPAWNS : Score::Kind::MATE;
            score.value = int(value());
            while (i < w.size() && (w[i] == "lowerbound" || w[i] == "upperbound"))
                (w[i++] == "lowerbound" ? score.lowerbound : score.upperbound) = true;
            info.score = score;
            scored = true;
        } else if (key == "pv") {
            // Each move has to be read in the position after the ones before it, so the line is
            // played out on a copy.
            Game played = position_;
            bool legal = true;
            for (; i < w.size() && !infoKeyword(w[i]); ++i) {
                if (!legal || !uciShaped(w[i])) {
                    // The remaining moves are still stepped over, so that the loop resumes at the
                    // next keyword. The legal moves before this one are kept.
                    legal = false;
                    continue;
                }
                try {
                    const Game::Move move = played.readMove(std::string(w[i]));
                    played.playLegalMove(move);
                    info.pv.push_back(move);
                } catch (const std::invalid_argument&) {
                    legal = false;  // the rest of the line is not read
                }
            }
        } else if (key == "string") {
            // The text runs to the end of the line, so keywords inside it are not read as fields.
            info.text = joined(w, i, w.size());
            i = w.size();
        }
    }
    // A line with only a currmove or a string must not overwrite the last real result.
    if (scored || !info.pv.empty()) {
        // Lines are numbered from 1, and a missing or zero number goes to the first slot.
        const std::size_t index = static_cast<std::size_t>(std::max(info.multipv, 1) - 1);
        // A line numbered past what was asked for is still kept, within reason.
        if (index < 256) {
            // May open empty slots between lines, which finish() removes. A later report for the
            // same number replaces the earlier one.
            if (lines_.size() <= index) lines_.resize(index + 1);
            lines_[index] = info;
        }
    }
    // Called for every info line, stored or not, from inside wait(). The search still counts as
    // running, so a callback that calls go() or setOption() gets a logic_error.
    if (onInfo_) onInfo_(info);
}

SearchResult Engine::finish(const std::string& line) {
    const std::vector<std::string_view> w = words(line);
    // bestmove ends the search in UCI, whatever it turns out to say.
    searching_ = false;
    if (w.size() < 2)
        fail(Kind::PROTOCOL,
             "the engine wrote bestmove without a move: " + chess_text::quote(line));
    SearchResult result;
    const Game::MoveList legal = position_.legalMoves();
    if (w[1] == "(none)" || w[1] == "0000") {
        // No move is accepted only when there is none to make, at mate or stalemate; result.best
        // then stays empty.
        if (!legal.empty())
            fail(Kind::ILLEGAL_MOVE, "the engine gave no move (" + chess_text::quote(w[1]) +
                                         ") in a position with legal moves: " + position_.getFen());
    } else {
        try {
            // Joins the path of an illegal move, so both end in the same error.
            if (!uciShaped(w[1])) throw std::invalid_argument("not UCI");
            result.best = position_.readMove(std::string(w[1]));
        } catch (const std::invalid_argument&) {
            fail(Kind::ILLEGAL_MOVE, "the engine's best move " + chess_text::quote(w[1]) +
                                         " is not legal in the position " + position_.getFen());
        }
        if (w.size() >= 4 && w[2] == "ponder" && uciShaped(w[3])) {
            // The ponder move is the expected reply, so it is legal only after the best move has
            // been played.
            Game after = position_;
            try {
                after.playLegalMove(*result.best);
                result.ponder = after.readMove(std::string(w[3]));
            } catch (const std::invalid_argument&) {
                // A ponder move is a suggestion; a wrong one is left out.
            }
        }
    }
    result.lines = std::move(lines_);
    // A vector that was moved from is in an unspecified state; this makes it empty for certain.
    lines_.clear();
    if (!result.lines.empty()) result.info = result.lines.front();
    // Lines the engine skipped (multipv 2 and 4 but not 3) are not lines.
    result.lines.erase(std::remove_if(result.lines.begin(), result.lines.end(),
                                      [](const Info& i) { return !i.score && i.pv.empty(); }),
                       result.lines.end());
    return result;
}

SearchResult Engine::search(const Game& game, const Limits& limits, const InfoCallback& onInfo) {
    go(game, limits, onInfo);
    // The second is just a slice of waiting; hangs are judged by searchDeadline(). With infinite
    // limits nothing here sends stop, so the return depends on the engine ending the search
    // itself.
    for (;;)
        if (std::optional<SearchResult> result = wait(milliseconds(1000))) return *result;
}

SearchResult Engine::stop() {
    if (failure_) throw *failure_;
    if (!searching_) throw std::logic_error("stop without a search");
    // A bestmove that was already on its way when stop is written is read as the answer all the
    // same.
    send("stop");
    stopSent_ = true;
    // Counted from after the write, so the engine has the full reply timeout to answer.
    stopDeadline_ = Clock::now() + timeouts_.reply;
    for (;;)
        if (std::optional<SearchResult> result = wait(timeouts_.reply)) return *result;
}

// The names are tried in order and the first one that can be run wins, so the caller lists the
// preferred program first.
std::string findProgram(const std::vector<std::string>& names) {
    const auto runnable = [](const std::string& path) {
        struct stat info;
        // Directories usually carry the execute bit too, hence the test for a regular file.
        return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               access(path.c_str(), X_OK) == 0;
    };
    for (const std::string& name : names) {
        if (name.empty()) continue;
        if (name.find('/') != std::string::npos) {
            if (runnable(name)) return name;
            // A name with a slash is a path and is not looked for in the folders.
            continue;
        }
        std::vector<std::string> folders;
        if (const char* path = std::getenv("PATH")) {
            std::string_view rest = path;
            for (;;) {
                const std::size_t colon = rest.find(':');
                const std::string_view folder = rest.substr(0, colon);
                // An empty entry in PATH means the current folder: "/bin::/usr/bin" gives "/bin",
                // "." and "/usr/bin".
                folders.emplace_back(folder.empty() ? "." : folder);
                if (colon == std::string_view::npos) break;
                rest.remove_prefix(colon + 1);
            }
        }
        // Searched after PATH, which therefore takes precedence; some systems install chess
        // engines in these folders without listing them there.
        folders.emplace_back("/usr/games");
        folders.emplace_back("/usr/local/games");
        for (const std::string& folder : folders) {
            const std::string candidate = folder + "/" + name;
            if (runnable(candidate)) return candidate;
        }
    }
    // Empty when no name could be found, so the caller must check before starting an Engine.
    return "";
}

}  // namespace chess_uci
