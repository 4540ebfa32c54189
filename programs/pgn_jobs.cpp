#include "pgn_jobs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>   // F_DUPFD_CLOEXEC
#include <unistd.h>  // pread, close

#include <chess_rules/game.h>
#include <chess_rules/pgn.h>
#include "engine/pgn_bytes.h"
#include "engine/quoting.h"
#include "pgn_input.h"

// How the chunks are cut. Reading is sequential: a game ends where the reader, in whatever state
// the text before left it, stops. Some places end a game whatever came before (a line starting
// with "[" after a blank line, but for a tag section, which goes on past blank lines); a chunk
// cut there is read as the whole input would be. Elsewhere (files without tags, CR line ends,
// long runs of blank lines) a chunk is cut after white space or punctuation, and its reading
// tells whether it ended between games: its last game read to its result, or it held none,
// with no "%" line running on past its end. If not, its last game is read again with the text
// that follows, from the game's first token, so that every game is read whole. A chunk is read
// as if the whole input led up to it: counted from where it starts in its line, and after a
// space when it does not start a line (so that "%" and a byte-order mark are not taken for a
// line's start).

namespace {

// At most this many chunks wait or are worked on at once (a few per thread), so that memory
// stays bounded however many threads are asked for.
constexpr std::size_t kMostInFlight = 256;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t npos = std::string_view::npos;

// The reader's classes of bytes: white space parts tokens, and a run of symbol bytes is one
// token (a move, a number or a result). Looked up once per byte where no cut is known.
using chess_pgn_bytes::kClasses;
using chess_pgn_bytes::SPACE;
using chess_pgn_bytes::SYMBOL;

bool isSpace(char c) {
    return (kClasses.of[static_cast<unsigned char>(c)] & SPACE) != 0;
}
bool isSymbol(char c) {
    return (kClasses.of[static_cast<unsigned char>(c)] & SYMBOL) != 0;
}

bool startsWithMark(std::string_view text) {
    return text.substr(0, kByteOrderMark.size()) == kByteOrderMark;
}

// Where a piece of an input starts, as a reader of the whole input counts it.
struct Start {
    bool input = true;         // at the input's first byte
    bool line = true;          // at a line's first byte
    std::uint64_t column = 0;  // the bytes before it on its line (a byte-order mark aside)
    bool afterGame = false;    // where the reader ends any game (a cut of End::GAME)
};

// How a chunk ends.
enum class End {
    OPEN,   // anywhere else: its reading tells whether it ended between games
    GAME,   // where the reader ends a game whatever came before
    INPUT,  // at the input's end
};

// A bad game, or a warning about a game, with its place counted within its chunk.
struct Fault {
    PgnPlace place;
    decltype(PgnGame::number) game;  // within the chunk, from 1
    std::string white;               // as shownName() shows them
    std::string black;
    std::string move;
    std::string why;
    bool counts;  // as a bad game: every error, and one warning of a game in a strict check
};

// One game of a chunk: where it lies and what came before it in the chunk's results.
struct GameMark {
    PgnPlace place;                // its first token, as the chunk's reader counts
    PgnPlace resultPlace;          // line 0 when it has no result
    std::size_t resultLength = 0;  // of its result, as the reader gives it
    std::size_t start = 0;         // the offsets in the chunk's text of its first token
    std::size_t end = npos;        // and of the byte after its result; npos without one
    std::size_t outBefore = 0;     // the chunk's output, faults and plies before it
    std::size_t faultsBefore = 0;
    std::uint64_t pliesBefore = 0;
    std::string white;  // shown names, kept where the chunk is longer than a game may be
    std::string black;
};

// A descriptor of its own for a file that chunks are read from, open while they are.
struct FileHandle {
    explicit FileHandle(int given) : descriptor(given) {}
    ~FileHandle() {
        if (descriptor >= 0) ::close(descriptor);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    const int descriptor;
};

struct Task {
    // A space and the chunk's bytes, when they are not read where they lie; bytes that follow
    // them in a buffer the chunk was read into may come after.
    std::string storage;
    std::string_view text;
    // Or, for a chunk of a regular file read where it lies, the file and where its bytes are:
    // the chunk's thread reads them into `storage` (see readRange).
    std::shared_ptr<const FileHandle> file;
    std::uint64_t offset = 0;
    std::size_t size = 0;
    std::string readFailure;  // why its bytes could not be read
    std::string room;         // storage of an earlier chunk, its bytes kept: no need to clear
    int input = 0;            // which input it belongs to
    Start start;
    End end = End::OPEN;
    bool done = false;
    std::exception_ptr failure;  // what processing threw
    // What processing gave.
    bool processed = false;
    bool spaced = false;  // read after a space
    std::string out;
    std::vector<Fault> faults;
    std::vector<GameMark> games;
    std::uint64_t plies = 0;
    std::uint64_t lines = 0;  // line breaks in the chunk
};

// Counted in blocks whose sums fit a byte, which the compiler does many bytes at a time: a
// search for each line break costs more than its line.
std::uint64_t countLines(std::string_view text) {
    std::uint64_t lines = 0;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        const char* const stop = at + std::min<std::ptrdiff_t>(end - at, 255);
        unsigned char block = 0;
        for (; at < stop; ++at)
            block = static_cast<unsigned char>(block + (*at == '\n'));
        lines += block;
    }
    return lines;
}

// The offset after the result that starts at `at` of `text`: the reader reads "1/2" as
// "1/2-1/2", and the game ends where the token as written ends.
// `length`: of the result the reader gives.
std::size_t resultEnd(std::string_view text, std::size_t at, std::size_t length) {
    constexpr std::string_view kDraw = "1/2-1/2";
    if (length == kDraw.size() && text.substr(at, length) != kDraw) return at + 3;
    return at + length;
}

// Where the piece that starts at `at` of the task's text starts in its input.
Start startAt(const Task& task, std::size_t at) {
    if (at == 0) return task.start;
    const std::size_t newline = task.text.rfind('\n', at - 1);
    if (newline != npos) return Start{false, newline + 1 == at, at - newline - 1};
    const std::size_t mark =
        task.start.input && startsWithMark(task.text) ? kByteOrderMark.size() : 0;
    return Start{false, false, task.start.column + at - std::min(at, mark)};
}

// Reads the bytes of a chunk that lies in a file into its storage, after a space. A file cut
// short since the chunk was cut is a failure: the chunk cannot be read as it was cut.
void readRange(Task* task) {
    if (!task->file) return;
    if (task->room.size() > task->storage.size()) task->storage.swap(task->room);
    task->storage.resize(task->size + 1);
    task->storage[0] = ' ';
    std::size_t got = 0;
    while (got < task->size) {
        const ssize_t n = ::pread(task->file->descriptor, &task->storage[1 + got], task->size - got,
                                  static_cast<off_t>(task->offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            task->readFailure =
                n < 0 ? std::strerror(errno) : std::string("the file was cut short while read");
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    task->text = std::string_view(task->storage).substr(1, got);
    task->file.reset();
}

// Keeps `bytes` in the task's storage, after the space its reading may need.
void own(Task* task, std::string_view bytes) {
    task->storage.reserve(bytes.size() + 1);
    task->storage.assign(1, ' ');
    task->storage += bytes;
    task->text = std::string_view(task->storage).substr(1);
}

// A task of the text from `at` of `task` on, with a copy of its bytes.
std::unique_ptr<Task> restOf(const Task& task, std::size_t at) {
    auto rest = std::make_unique<Task>();
    own(rest.get(), task.text.substr(at));
    rest->input = task.input;
    rest->start = startAt(task, at);
    rest->end = task.end;
    return rest;
}

// ---- Cutting ----

// Whether the reader, whatever it was reading, ends a game just before the "[" that starts the
// line at `at` and starts the next there. It does after a blank line: the movetext, a comment
// and the skipping after a fault all end there. A tag section does not: it goes on over blank
// lines and "%" lines, so the last line of text before must not end with "]" (and a "%" line
// may have been skipped: the one before it decides). Not when that line lies before `text`.
bool endsAnyGame(std::string_view text, std::size_t at) {
    const auto blank = [](std::string_view line) {
        return std::all_of(line.begin(), line.end(), isSpace);
    };
    const auto lineBefore = [&](std::size_t end) {
        const std::size_t newline = end == 0 ? npos : text.rfind('\n', end - 1);
        return newline == npos ? 0 : newline + 1;
    };
    std::size_t end = at - 1;  // the line break before the "["
    std::size_t start = lineBefore(end);
    if (start == 0 || !blank(text.substr(start, end - start))) return false;
    while (start > 0) {
        end = start - 1;
        start = lineBefore(end);
        const std::string_view line = text.substr(start, end - start);
        const auto last = std::find_if_not(line.rbegin(), line.rend(), isSpace);
        if (last == line.rend()) continue;
        if (*last == ']') return false;
        // A line at the text's start may start before it, with a "%".
        if (start == 0) return false;
        if (line[0] != '%') return true;
    }
    return false;
}

// Whether the token that ends just before `end` is a result.
bool resultEndsAt(std::string_view text, std::size_t end) {
    if (end > 0 && text[end - 1] == '*') return true;
    std::size_t start = end;
    while (start > 0 && isSymbol(text[start - 1]))
        --start;
    const std::string_view token = text.substr(start, end - start);
    return token == "1-0" || token == "0-1" || token == "1/2-1/2";
}

// Where to cut an input whose next chunk starts `text`, a cut at `at` keeping text[0 .. at).
struct Cut {
    std::size_t at = npos;  // npos: read on
    End end = End::OPEN;
};

class Chunker {
  public:
    explicit Chunker(std::size_t bytes)
        : chunk(std::max<std::size_t>(bytes, 1)), window(chunk + std::max(chunk, kPast)) {}

    // The next cut of the chunk whose bytes from `from` on `text` holds (the rest of the input
    // when `atEnd`). `from` is at most skippable(): what lies before it never decides a cut, as
    // a line that starts before the text is not taken to end a game.
    Cut next(std::string_view text, bool atEnd, std::size_t from = 0) {
        const std::size_t size = from + text.size();
        if (size <= least()) return atEnd ? Cut{size, End::INPUT} : Cut{};
        // A "[" is rarer than a line break.
        const std::string_view near = text.substr(0, window + 1 - from);
        for (std::size_t at = near.find('[', std::max(least(), searched) - from); at != npos;
             at = near.find('[', at + 1))
            if (near[at - 1] == '\n' && endsAnyGame(near, at)) return Cut{from + at, End::GAME};
        searched = from + near.size();
        if (!atEnd && size < window) return Cut{};
        if (atEnd && size <= window) return Cut{size, End::INPUT};
        return Cut{from + looseCut(text, least() - from, window - from), End::OPEN};
    }

    // How many of a chunk's first bytes next() may be given without; 0 for the input's first.
    std::size_t skippable() const { return first || least() < 2 ? 0 : least() - 2; }
    // The bytes from a chunk's start that always decide its cut: a text that long is cut
    // without reading more.
    std::size_t reach() const { return window + 1; }

    // Where the first cut may be: the first chunk holds the byte-order mark and the byte after
    // it, which it changes.
    std::size_t least() const { return std::max(chunk, first ? kByteOrderMark.size() + 1 : 1); }

    // Called once the cut is made.
    void cut() {
        first = false;
        searched = 0;
    }

  private:
    // How far a chunk may grow past its size while a cut is looked for: enough that a run of
    // symbol bytes over a forced cut is longer than any token the reader takes.
    static constexpr std::size_t kPast = 128;

    // The best of the places in [least, window] to cut where no game is known to end: after
    // the white space that follows a result, else after a line break, else after white space,
    // else after any byte that cannot be part of a token; else at the window's end, inside a
    // run of symbol bytes too long to be a token.
    std::size_t looseCut(std::string_view text, std::size_t earliest, std::size_t most) const {
        const std::size_t last = std::min(most, text.size());
        std::size_t lineBreak = npos;
        for (std::size_t at = std::max<std::size_t>(earliest, 2); at <= last; ++at) {
            const char c = text[at - 1];
            if (!isSpace(c)) continue;
            if (!isSpace(text[at - 2]) && resultEndsAt(text, at - 1)) return at;
            // A CR LF is one line end: a cut goes after it.
            const bool breaks = c == '\n' || (c == '\r' && at < text.size() && text[at] != '\n');
            if (breaks && lineBreak == npos) lineBreak = at;
        }
        if (lineBreak != npos) return lineBreak;
        std::size_t other = npos;
        for (std::size_t at = earliest; at <= last; ++at) {
            if (isSpace(text[at - 1])) return at;
            if (other == npos && !isSymbol(text[at - 1])) other = at;
        }
        return other != npos ? other : last;
    }

    const std::size_t chunk;
    const std::size_t window;  // where a chunk is cut at the latest
    bool first = true;
    std::size_t searched = 0;  // no game ends for certain before here
};

// ---- Reading a chunk ----

// A player's name as a report shows it: escaped, and cut where quote() cuts, so that a report
// stays one short line whatever the file holds.
std::string shownName(const PgnGame& game, std::string_view tag) {
    const PgnTag* found = game.findTag(tag);
    const std::string_view name = found ? std::string_view(found->value) : "?";
    if (name.size() <= chess_text::kQuotedLength) return chess_text::escape(name);
    return chess_text::escape(name.substr(0, chess_text::kQuotedLength)) + "...";
}

// The offsets of places in a text whose first line starts at `firstLine`, asked for in their
// order from its start, or (for places on its last lines) from its end.
class Offsets {
  public:
    Offsets(std::string_view of, std::size_t firstLine) : text(of), lineStart(firstLine) {}

    std::size_t of(const PgnPlace& place) {
        for (; line < static_cast<std::uint64_t>(place.line); ++line)
            lineStart = text.find('\n', lineStart) + 1;
        return lineStart + static_cast<std::size_t>(place.column) - 1;
    }

    // `lines`: the line breaks in the text.
    std::size_t fromEnd(const PgnPlace& place, std::uint64_t lines) const {
        const auto at = static_cast<std::uint64_t>(place.line);
        std::size_t start = lineStart;
        if (at > 1) {
            start = text.size() + 1;
            for (std::uint64_t n = lines + 2 - at; n > 0; --n)
                start = text.rfind('\n', start - 2) + 1;
        }
        return start + static_cast<std::size_t>(place.column) - 1;
    }

  private:
    std::string_view text;
    std::size_t lineStart;
    std::uint64_t line = 1;
};

// A game's fault as a report shows it, or its data as output.
void record(const PgnGame& game, const std::optional<PgnError>& error, const std::string& data,
            Task* task) {
    if (error) {
        task->faults.push_back(Fault{error->place, game.number, shownName(game, "White"),
                                     shownName(game, "Black"), error->move, error->why, true});
        return;  // a bad game gives no data
    }
    task->out += data;
}

// Gives a job each game with its text. A game without a result ends where the next starts, so
// it waits for the next game (or the chunk's end) to be read.
class JobGames {
  public:
    JobGames(const PgnGameJob& of, std::string_view text, std::size_t firstLine, Task* into)
        : job(of), chunk(text), spans(text, firstLine), task(into) {}

    // Called with the place of each game read or passed by, before its mark is made.
    void before(const PgnPlace& next) {
        if (open) finish(spans.of(next));
    }
    void add(PgnGame& game) {
        if (game.error) {
            record(game, game.error, "", task);
            return;
        }
        const std::size_t start = spans.of(game.place);
        if (game.resultPlace.line == 0) {
            std::swap(waiting, game);
            waitingStart = start;
            open = true;
            return;
        }
        run(game, start, resultEnd(chunk, spans.of(game.resultPlace), game.result.size()));
    }
    void end() {
        if (open) finish(chunk.size());
    }

  private:
    void finish(std::size_t next) {
        while (next > waitingStart && isSpace(chunk[next - 1]))
            --next;
        open = false;
        run(waiting, waitingStart, next);
    }
    void run(const PgnGame& game, std::size_t start, std::size_t end) {
        data.clear();
        const std::optional<PgnError> error =
            job.game(game, chunk.substr(start, end - start), &task->plies, &data);
        record(game, error, data, task);
    }

    const PgnGameJob& job;
    std::string_view chunk;
    Offsets spans;
    Task* task;
    PgnGame waiting;
    std::size_t waitingStart = 0;
    bool open = false;
    std::string data;
};

// ---- Plain games ----

// A game read without the reader, to be passed by: see PgnGameJob::passesBy.
struct PlainGame {
    PgnGame tags;  // its tags and result only
    std::vector<std::string_view> moves;
    std::size_t resultAt = 0;  // the offset of its result in its text
};

// The offset after the line end (LF or CR LF) at `at`, or npos.
std::size_t lineEnd(std::string_view text, std::size_t at) {
    if (at < text.size() && text[at] == '\r') ++at;
    return at < text.size() && text[at] == '\n' ? at + 1 : npos;
}

// The tag pairs at the start of `text`, one to a line as [Name "value"]; the offset after the
// blank lines that follow them, or npos for anything else (which the reader reads).
std::size_t readPlainTags(std::string_view text, PgnGame* game) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < text.size() && text[at] == '[') {
        std::size_t end = ++at;
        while (end < text.size() && isSymbol(text[end]))
            ++end;
        if (end == at || end + 1 >= text.size() || text[end] != ' ' || text[end + 1] != '"')
            return npos;
        if (game->tags.size() == count) game->tags.emplace_back();
        PgnTag& tag = game->tags[count++];
        tag.name.assign(text.data() + at, end - at);
        tag.value.clear();
        // The value ends at the first '"' before "]"; a '"' before anything else is the
        // reader's to judge.
        // A run without escapes is taken whole.
        std::size_t run = end + 2;
        for (at = run; at < text.size() && text[at] != '"'; ++at) {
            const char c = text[at];
            if (c == '\n' || c == '\r') return npos;
            if (c == '\\' && at + 1 < text.size() &&
                (text[at + 1] == '"' || text[at + 1] == '\\')) {
                tag.value.append(text.data() + run, at - run);
                run = ++at;
            }
        }
        tag.value.append(text.data() + run, at - run);
        if (at + 1 >= text.size() || text[at + 1] != ']') return npos;
        at += 2;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        at = lineEnd(text, at);
        if (at == npos) return npos;
    }
    game->tags.resize(count);
    if (count == 0 || lineEnd(text, at) == npos) return npos;
    while (at < text.size() && isSpace(text[at]) && text[at] != '\r')
        ++at;
    return at;
}

// The last byte of the comment that starts at `open` (its "}", or the line end of a ";"
// comment), or null where the reader may read it otherwise: not closed, or over lines one of
// which starts with "[" (perhaps after white space), which ends it.
const char* commentEnd(const char* open, const char* end) {
    const auto find = [end](const char* from, char c) {
        return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
    };
    if (*open == ';') return find(open, '\n');
    const char* close = find(open, '}');
    if (close == nullptr) return nullptr;
    for (const char* line = open; (line = find(line, '\n')) != nullptr && line < close;) {
        while (++line < close && isSpace(*line)) {
        }
        if (line < close && *line == '[') return nullptr;
    }
    return close;
}

// Whether the movetext `text` (after a plain game's tags) holds one game, ended by its last
// token, and which result: found without reading the moves. A result token holds "-" before a
// digit, or "/", and any other byte that may end a game early, or start a game or a line the
// reader skips, is one of a few that are not in moves; at any of those the reading is left to
// the reader. (A fault in a game skips to the next line that starts with "[", the part's end,
// so faults do not make more games.)
bool endsPlainly(std::string_view text, PlainGame* game) {
    static constexpr auto kPlain = [] {
        std::array<bool, 256> plain{};
        for (int c = 0; c < 256; ++c)
            plain[static_cast<std::size_t>(c)] =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        for (const char c : {' ', '\n', '\t', '.', '+', '#', '=', '!', '?', ':', '_', '$'})
            plain[static_cast<unsigned char>(c)] = true;
        return plain;
    }();
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const auto plain = [](const char* at) {
        return static_cast<unsigned>(kPlain[static_cast<unsigned char>(*at)]);
    };
    int depth = 0;
    for (const char* at = begin; at < end; ++at) {
        // Eight bytes at a time, with one branch: most are plain.
        while (end - at >= 8 &&
               (plain(at) & plain(at + 1) & plain(at + 2) & plain(at + 3) & plain(at + 4) &
                plain(at + 5) & plain(at + 6) & plain(at + 7)) != 0)
            at += 8;
        if (at == end) break;
        if (plain(at)) continue;
        switch (*at) {
            case '{':
            case ';':
                at = commentEnd(at, end);
                if (at == nullptr) return false;
                continue;
            case '(':
                ++depth;
                continue;
            case ')':
                if (--depth < 0) return false;
                continue;
            case '\r':
                if (at + 1 == end || at[1] != '\n') return false;
                continue;
            case '-':
                // "O-O", "--" and the like: a result's "-" has a digit after it.
                if (at + 1 == end || at[1] < '0' || at[1] > '9') continue;
                break;
            case '/':
            case '*':
                break;
            default:
                return false;
        }
        // A result, or what the reader judges.
        const char* start = at;
        while (start > begin && (kClasses.of[static_cast<unsigned char>(start[-1])] & SYMBOL))
            --start;
        const char* stop = *at == '*' ? at + 1 : at;
        while (*at != '*' && stop < end &&
               (kClasses.of[static_cast<unsigned char>(*stop)] & SYMBOL))
            ++stop;
        if (*at == '*' && start != at) return false;  // "e4*": the reader splits it
        // A move number before it, as the reader strips it ("12.1-0").
        const char* digits = start;
        while (digits < stop && *digits >= '0' && *digits <= '9')
            ++digits;
        if (digits > start && digits < stop && *digits == '.') {
            while (digits < stop && *digits == '.')
                ++digits;
            start = digits;
        }
        const std::string_view token(start, static_cast<std::size_t>(stop - start));
        if (!(token == "*" || token == "1-0" || token == "0-1" || token == "1/2-1/2" ||
              token == "1/2") ||
            depth != 0)
            return false;
        for (const char* rest = stop; rest < end; ++rest)
            if (!isSpace(*rest)) return false;
        game->tags.result = token == "1/2" ? "1/2-1/2" : std::string(token);
        game->resultAt = static_cast<std::size_t>(start - begin);
        return true;
    }
    return false;  // no result
}

// Reads `text` as one plain game, or says it is not one. Out of line: inlined in process(),
// its loop lost its registers and a filter on tags took half as long again.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
bool readPlainGame(std::string_view text, bool moves, PlainGame* game) {
    game->moves.clear();
    game->tags.result.clear();
    const std::size_t from = readPlainTags(text, &game->tags);
    if (from == npos) return false;
    if (!moves) {
        if (!endsPlainly(text.substr(from), game)) return false;
        game->resultAt += from;
        return true;
    }
    // By pointer: this reading is most of what a filter on tags costs.
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const auto of = [](char c) { return kClasses.of[static_cast<unsigned char>(c)]; };
    int depth = 0;
    bool moved = false;  // a move stands before: a variation or NAG may follow
    for (const char* at = begin + from; at < end;) {
        const char c = *at;
        if (of(c) & SPACE) {
            if (c == '\r' && (at + 1 == end || at[1] != '\n')) return false;
            ++at;
            continue;
        }
        if (of(c) & chess_pgn_bytes::SYMBOL_START || c == '*') {
            const char* stop = at + 1;
            if (c != '*')
                while (stop < end && (of(*stop) & SYMBOL))
                    ++stop;
            if (stop - at > 64) return false;
            const char* start = at;
            at = stop;
            // Move numbers, with the move glued to them or not.
            const char* digits = start;
            while (digits < stop && *digits >= '0' && *digits <= '9')
                ++digits;
            if (digits == stop) continue;
            if (digits > start && *digits == '.') {
                while (digits < stop && *digits == '.')
                    ++digits;
                if (digits == stop) continue;
                if (*digits >= '0' && *digits <= '9') return false;
                start = digits;
            }
            std::string_view token(start, static_cast<std::size_t>(stop - start));
            if (token[0] == '*' || token[0] == '0' || token[0] == '1') {
                if (!(token == "*" || token == "1-0" || token == "0-1" || token == "1/2-1/2" ||
                      token == "1/2"))
                    return false;  // "0-0", or a number the reader judges
                // The result: the last token, at the top level.
                if (depth != 0) return false;
                for (const char* rest = stop; rest < end; ++rest)
                    if (!(of(*rest) & SPACE)) return false;
                game->tags.result = token == "1/2" ? "1/2-1/2" : std::string(token);
                game->resultAt = static_cast<std::size_t>(start - begin);
                return true;
            }
            if (token[0] == 'e' && token == "e.p.") continue;
            while (!token.empty() && (token.back() == '!' || token.back() == '?'))
                token.remove_suffix(1);
            const char first = token.empty() ? '\0' : token[0];
            if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
            if (depth == 0) game->moves.push_back(token);
            moved = true;
            continue;
        }
        switch (c) {
            case '{':
            case ';':
                at = commentEnd(at, end);
                if (at == nullptr) return false;
                ++at;
                break;
            case '(':
                if (!moved) return false;
                ++depth;
                ++at;
                break;
            case ')':
                if (--depth < 0) return false;
                ++at;
                break;
            case '$': {
                if (!moved) return false;
                const char* digits = at + 1;
                while (digits < end && *digits >= '0' && *digits <= '9')
                    ++digits;
                if (digits == at + 1 || digits - at > 5) return false;
                at = digits;
                break;
            }
            default:
                return false;
        }
    }
    return false;  // no result
}

GameMark& markGame(Task* task, const PgnGame& game, PgnPlace place, PgnPlace resultPlace,
                   bool named) {
    GameMark& mark = task->games.emplace_back();
    mark.place = place;
    mark.resultPlace = resultPlace;
    mark.resultLength = game.result.size();
    mark.outBefore = task->out.size();
    mark.faultsBefore = task->faults.size();
    mark.pliesBefore = task->plies;
    if (named) {
        mark.white = shownName(game, "White");
        mark.black = shownName(game, "Black");
    }
    return mark;
}

// A job's games. Where the job passes games by, the chunk is read in parts, cut where any
// game ends (so that each part reads as it would within the chunk): a part that holds a
// plain game the job passes by or takes as it stands is not read; the first and last parts,
// which may run on from or past the chunk, always are.
void readJobGames(const PgnGameJob& job, std::string_view text, std::size_t firstLine, bool named,
                  Task* task) {
    JobGames games(job, text, firstLine, task);
    PgnGame game;
    const auto read = [&](std::size_t from, std::size_t to, std::uint64_t line) {
        PgnReader reader(
            text.substr(from, to - from), line,
            static_cast<int>(std::min<std::size_t>(task->games.size(), INT_MAX - 1)) + 1);
        while (reader.next(game)) {
            games.before(game.place);
            markGame(task, game, game.place, game.resultPlace, named);
            games.add(game);
        }
    };
    std::size_t unread = 0;  // the text from here on is yet to be read
    std::uint64_t unreadLine = 1;
    if (job.passesBy()) {
        const bool moves = job.passesByMoves();
        PlainGame plain;
        // The last place where any game ends: the chunk's start too when it starts there.
        std::size_t cut = task->start.input || task->start.afterGame ? 0 : npos;
        std::uint64_t cutLine = 1;
        // The part from `cut` to `next`, where any game ends too.
        std::string data;
        const auto part = [&](std::size_t next, std::uint64_t nextLine) {
            const std::string_view piece =
                cut == npos ? std::string_view() : text.substr(cut, next - cut);
            data.clear();
            if (cut != npos && readPlainGame(piece, moves, &plain) &&
                job.plainGame(
                    plain.tags, plain.moves,
                    piece.substr(0, resultEnd(piece, plain.resultAt, plain.tags.result.size())),
                    &data) != PgnGameJob::Plain::READ) {
                read(unread, cut, unreadLine);
                const PgnPlace place{cutLine, 1};
                const std::string_view before = piece.substr(0, plain.resultAt);
                const std::size_t lineStart = before.rfind('\n') + 1;
                // Counted back from the next part: what follows the result is short.
                const PgnPlace result{nextLine - countLines(piece.substr(plain.resultAt)),
                                      plain.resultAt - lineStart + 1};
                games.before(place);
                markGame(task, plain.tags, place, result, named);
                task->out += data;
                unread = next;
                unreadLine = nextLine;
            }
            cut = next;
            cutLine = nextLine;
        };
        std::size_t counted = 0;  // lines are counted up to here
        std::uint64_t line = 1;
        // A "[" is rarer than a line break.
        // A "[" is rarer than a line break; one after a line that is not blank (a tag's "]"
        // ends it) starts no game.
        for (std::size_t at = text.find('['); at != npos; at = text.find('[', at + 1)) {
            if (at < 2 || text[at - 1] != '\n' || !isSpace(text[at - 2]) || !endsAnyGame(text, at))
                continue;
            line += countLines(text.substr(counted, at - counted));
            counted = at;
            part(at, line);
        }
        const std::uint64_t last = line + countLines(text.substr(counted));
        task->lines = last - 1;
        // The last part, unless its game may run on past the chunk.
        if (task->end != End::OPEN) part(text.size(), last);
    }
    read(unread, text.size(), unreadLine);
    games.end();
}

// A tag value as a field of a labelled line: control bytes (a tab, a line break) written \xHH
// and a backslash \\, so that a line stays one line of fields; a missing tag is empty.
// A game without a Result tag has the result its movetext ends with.
void addField(const PgnGame& game, const std::string& tag, std::string* line) {
    const PgnTag* found = game.findTag(tag);
    const std::string* value = found != nullptr  ? &found->value
                               : tag == "Result" ? &game.result
                                                 : nullptr;
    if (value != nullptr) {
        for (const char c : *value) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7f) {
                static const char kHex[] = "0123456789abcdef";
                *line += "\\x";
                *line += kHex[byte >> 4];
                *line += kHex[byte & 15];
            } else {
                if (c == '\\') *line += '\\';
                *line += c;
            }
        }
    }
    *line += '\t';
}

// The position a game starts from, as the FENs after its moves are written (Chess960's castling
// in X-FEN); the FEN tag as the reader kept it for a game that does not load.
std::string startFen(const PgnGame& game) {
    static const std::string kStandard = Game().getFen();
    const PgnTag* fen = game.findTag("FEN");
    if (fen == nullptr) return kStandard;
    Game start;
    try {
        start.loadPgn(game, 0);
    } catch (const std::invalid_argument&) {
        return fen->value;
    }
    return start.getFen();
}

// A ply's part of the output: its FEN line, after `label`, or its move in the game's UCI line.
void addPly(const PgnPly& ply, bool fen, const std::string& label, std::string* out) {
    if (fen) {
        // A line in one piece.
        char line[PgnPly::kFenRoom + 1];
        std::size_t length = ply.writeFen(line);
        line[length++] = '\n';
        if (!label.empty()) *out += label;
        out->append(line, length);
    } else {
        // The space before all but the first.
        char move[PgnPly::kUciRoom + 1];
        const std::size_t space = ply.ply() > 1 ? 1 : 0;
        move[0] = ' ';
        out->append(move + 1 - space, ply.writeUci(move + 1) + space);
    }
}

// The FEN or UCI lines of the games without labels, replayed as they are read: no game's
// movetext is kept. The lines go straight into the output, and are taken back for a bad game.
void replayGames(PgnCommand command, PgnReader& reader, bool named, Task* task) {
    const bool fen = command == PgnCommand::FEN;
    std::string& out = task->out;
    const PgnReplayer* replayer = nullptr;
    std::uint64_t plies = 0;  // the game's
    const std::string none;
    PgnReplayer replay([&](const PgnPly& ply) {
        ++plies;
        // The start first, once the tags are known (for a game without moves, at its end).
        if (fen && ply.ply() == 1) {
            out += startFen(replayer->game());
            out += '\n';
        }
        addPly(ply, fen, none, &out);
    });
    replayer = &replay;
    for (std::size_t before = out.size(); reader.next(replay); before = out.size()) {
        const PgnGame& game = replay.game();
        const std::optional<PgnError>& error = replay.error();
        markGame(task, game, game.place, game.resultPlace, named).outBefore = before;
        // A game with a fault of syntax is not replayed: none of its plies count.
        if (!game.error) task->plies += plies;
        plies = 0;
        if (error) {
            out.resize(before);
        } else {
            if (fen && out.size() == before) {
                out += startFen(game);
                out += '\n';
            }
            out += '\n';
        }
        record(game, error, none, task);
    }
}

void process(PgnCommand command, const PgnGameJob* job, bool strict, std::size_t gameBytes,
             const PgnLabels* labels, Task* task) {
    task->processed = true;
    // A job that passes games by counts the lines as it goes.
    if (job == nullptr || !job->passesBy()) task->lines = countLines(task->text);
    task->spaced = !task->start.input && (!task->start.line || startsWithMark(task->text));
    std::string spaced;
    std::string_view text = task->text;
    if (task->spaced && !task->storage.empty()) {
        text = std::string_view(task->storage).substr(0, task->text.size() + 1);
    } else if (task->spaced) {
        spaced.reserve(text.size() + 1);
        spaced = " ";
        spaced += text;
        text = spaced;
    }
    const bool named = task->text.size() > gameBytes;
    // The reader counts the first line from after a byte-order mark it skipped.
    const std::size_t firstLine = !task->spaced && startsWithMark(text) ? kByteOrderMark.size() : 0;
    PgnReader reader(job != nullptr ? std::string_view() : text);
    PgnGame game;
    std::string data;
    if (job != nullptr) readJobGames(*job, text, firstLine, named, task);
    // Checked as they are read: no game's movetext is kept.
    PgnChecker checker;
    while (command == PgnCommand::CHECK && reader.next(checker)) {
        const PgnGame& checked = checker.game();
        markGame(task, checked, checked.place, checked.resultPlace, named);
        const PgnCheck& check = checker.check();
        task->plies += check.plies;
        for (const PgnError& warning : check.warnings)
            task->faults.push_back(Fault{warning.place, checked.number, shownName(checked, "White"),
                                         shownName(checked, "Black"), warning.move,
                                         "warning: " + warning.why,
                                         strict && !check.error && &warning == &check.warnings[0]});
        record(checked, check.error, data, task);
    }
    // Without labels, which need a game's result, known at its end, before its lines.
    const bool replayed =
        labels == nullptr && (command == PgnCommand::FEN || command == PgnCommand::UCI);
    if (replayed) replayGames(command, reader, named, task);
    while (command != PgnCommand::CHECK && !replayed && reader.next(game)) {
        markGame(task, game, game.place, game.resultPlace, named);
        std::optional<PgnError> error;
        data.clear();
        switch (command) {
            case PgnCommand::CHECK:
                break;  // by the checker above
            case PgnCommand::FEN:
            case PgnCommand::UCI: {
                const bool fen = command == PgnCommand::FEN;
                // A labelled line starts with the tags asked for; its game's number, known only
                // in the order of the input, goes before them as it is written.
                std::string label;
                if (labels != nullptr)
                    for (const std::string& tag : labels->tags)
                        addField(game, tag, &label);
                // Written where they go, and taken back for a bad game, whose lines are dropped
                // whole. The start first, so that a game without moves has its line too.
                std::string& out = task->out;
                const std::size_t before = out.size();
                out += label;
                if (fen) {
                    out += startFen(game);
                    out += '\n';
                }
                error = replayPgnGame(game, [&](const PgnPly& ply) {
                    ++task->plies;
                    addPly(ply, fen, label, &out);
                });
                if (error) {
                    out.resize(before);
                    break;
                }
                if (!fen || labels == nullptr) out += '\n';
                break;
            }
            case PgnCommand::EXPORT: {
                const PgnCheck check = normalizePgnGame(game);
                task->plies += check.plies;
                error = check.error;
                if (!error) data = toPgn(game);
                break;
            }
            case PgnCommand::JOB:
                break;  // readJobGames
        }
        record(game, error, data, task);
    }
    const std::size_t space = task->spaced ? 1 : 0;
    Offsets offsets(text, firstLine);
    if (named) {
        for (GameMark& mark : task->games) {
            mark.start = offsets.of(mark.place) - space;
            if (mark.resultPlace.line != 0)
                mark.end = resultEnd(text, offsets.of(mark.resultPlace), mark.resultLength) - space;
        }
    } else if (!task->games.empty()) {
        // Only the last game's place may be asked for.
        GameMark& mark = task->games.back();
        mark.start = offsets.fromEnd(mark.place, task->lines) - space;
        if (mark.resultPlace.line != 0)
            mark.end =
                resultEnd(text, offsets.fromEnd(mark.resultPlace, task->lines), mark.resultLength) -
                space;
    }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string sizeText(std::size_t bytes) {
    constexpr std::size_t kMegabyte = 1024 * 1024;
    return bytes % kMegabyte == 0 ? std::to_string(bytes / kMegabyte) + " MB"
                                  : std::to_string(bytes) + " bytes";
}

}  // namespace

struct PgnRun::State {
    PgnCommand command;
    PgnGameJob* job = nullptr;  // for JOB
    bool strict = false;
    PgnLimits limits;
    bool labelled = false;
    PgnLabels labels;
    std::string labelledOut;   // a task's labelled lines, its room kept
    std::size_t inFlight = 0;  // the most chunks read and not yet written
    std::FILE* out;
    std::FILE* err;
    bool progress;
    PgnTotals totals;

    // Per input: its name and how many lines and games it held before what is written next.
    struct Input {
        std::string name;
        std::uint64_t lines = 0;
        std::uint64_t games = 0;
    };
    std::vector<Input> inputs;

    std::mutex mutex;
    std::condition_variable workToDo;
    std::condition_variable workDone;
    std::deque<std::unique_ptr<Task>> tasks;  // in input order, oldest first
    std::size_t started = 0;                  // tasks[0 .. started) are taken by a thread
    bool stopping = false;
    std::vector<std::thread> threads;

    // What the writer does with the next chunk of the input `modeInput`: write it; add it to
    // `carry`, the text from the start of a game that went on past its chunk, to be read again
    // once it holds `carryTarget` bytes; or pass it by up to a line start, or up to a line that
    // starts with "[".
    enum class Mode { WRITE, CARRY, SKIP_LINE, SKIP_TO_TAGS };
    Mode mode = Mode::WRITE;
    int modeInput = -1;
    std::unique_ptr<Task> carry;
    std::size_t carryTarget = 0;
    // The threads leave a chunk unread while the writer passes chunks by (which may go on to
    // the input's end); the writer reads it if it needs it after all.
    std::atomic<bool> passing{false};
    int failedInput = -1;  // an input read at offsets whose chunk could not be read
    bool readFailed = false;

    // The errno of the first write to `out` or `err` that failed; a stream that failed is not
    // written again, and once `out` has failed the run stops reading.
    int outError = 0;
    int errError = 0;

    std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown = begun;
    bool progressShown = false;

    // Ends the threads once they have taken every task.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        workToDo.notify_all();
        for (std::thread& thread : threads)
            thread.join();
        threads.clear();
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            workToDo.wait(lock, [&] { return stopping || started < tasks.size(); });
            if (started == tasks.size()) return;
            Task* task = tasks[started++].get();
            lock.unlock();
            // What went wrong (memory) is raised again where the task is written.
            try {
                readRange(task);
                if (task->readFailure.empty() && !passing.load(std::memory_order_relaxed))
                    process(command, job, strict, limits.gameBytes, labelsOrNull(), task);
            } catch (...) {
                task->failure = std::current_exception();
            }
            lock.lock();
            task->done = true;
            // The writer waits for the oldest task only.
            if (task == tasks.front().get()) workDone.notify_all();
        }
    }

    const PgnLabels* labelsOrNull() const { return labelled ? &labels : nullptr; }

    // The output of games [0, count) of a task, each line after its game's number in the input.
    void putLabelled(const Task& task, std::size_t count, std::size_t outEnd) {
        const std::uint64_t before = inputs[static_cast<std::size_t>(task.input)].games;
        labelledOut.clear();
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t end = i + 1 < count ? task.games[i + 1].outBefore : outEnd;
            const std::string number = std::to_string(before + i + 1) + '\t';
            for (std::size_t at = task.games[i].outBefore; at < end;) {
                const std::size_t line = task.out.find('\n', at) + 1;
                labelledOut += number;
                labelledOut.append(task.out, at, line - at);
                at = line;
            }
        }
        put(out, labelledOut);
    }

    void put(std::FILE* stream, std::string_view bytes) {
        int& error = stream == out ? outError : errError;
        if (stream == nullptr || error != 0 || bytes.empty()) return;
        if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
            error = errno != 0 ? errno : EIO;
    }

    // The report of an input that could not be read.
    void cannotRead(const std::string& name, const std::string& why) {
        put(err, "pgn: cannot read " + chess_text::escape(name) + ": " + why + "\n");
    }

    // What the games gave, to `out` or to the job.
    void putOut(std::string_view bytes) {
        if (job == nullptr) {
            put(out, bytes);
        } else if (outError == 0 && !bytes.empty()) {
            outError = job->write(bytes);
        }
    }

    void report(const Task& task, PgnPlace place, std::uint64_t game, const std::string& white,
                const std::string& black, const std::string& move, const std::string& why) {
        std::FILE* stream = command == PgnCommand::CHECK ? out : err;
        if (stream == nullptr) return;
        const Input& input = inputs[static_cast<std::size_t>(task.input)];
        const auto line = static_cast<std::uint64_t>(place.line);
        auto column = static_cast<std::uint64_t>(place.column);
        if (line == 1) column += task.start.column - (task.spaced ? 1 : 0);
        std::string text = chess_text::escape(input.name) + ":" +
                           std::to_string(input.lines + line) + ":" + std::to_string(column) +
                           ": game " + std::to_string(input.games + game) + " (" + white + " - " +
                           black + "): ";
        if (!move.empty()) text += "move " + chess_text::quote(move) + ": ";
        put(stream, text + why + "\n");
    }

    // Writes the first `count` games of a task.
    void emit(const Task& task, std::size_t count) {
        const bool all = count == task.games.size();
        const std::size_t outEnd = all ? task.out.size() : task.games[count].outBefore;
        const std::size_t faultEnd = all ? task.faults.size() : task.games[count].faultsBefore;
        if (labelled)
            putLabelled(task, count, outEnd);
        else
            putOut(std::string_view(task.out).substr(0, outEnd));
        std::size_t bad = 0;
        for (std::size_t i = 0; i < faultEnd; ++i) {
            const Fault& fault = task.faults[i];
            report(task, fault.place, static_cast<std::uint64_t>(fault.game), fault.white,
                   fault.black, fault.move, fault.why);
            bad += fault.counts ? 1 : 0;
        }
        Input& input = inputs[static_cast<std::size_t>(task.input)];
        input.games += count;
        totals.games += count;
        totals.plies += all ? task.plies : task.games[count].pliesBefore;
        totals.errors += bad;
    }

    // Counts the lines of a task's text up to `at` as read.
    void pass(const Task& task, std::size_t at) {
        inputs[static_cast<std::size_t>(task.input)].lines +=
            at == task.text.size() && task.processed ? task.lines
                                                     : countLines(task.text.substr(0, at));
    }

    // Where a line that starts with "[" starts in the task's text, at or after `from`.
    static std::size_t tagLine(const Task& task, std::size_t from) {
        if (from == 0 && task.start.line && !task.text.empty() && task.text[0] == '[') return 0;
        const std::size_t at = task.text.find("\n[", std::max<std::size_t>(from, 1) - 1);
        return at == npos ? npos : at + 1;
    }

    // Where the writer takes up a task it passes by, or npos.
    std::size_t resumption(const Task& task) const {
        if (mode == Mode::SKIP_TO_TAGS) return tagLine(task, 0);
        const std::size_t newline = task.text.find('\n');
        return newline == npos ? npos : newline + 1;
    }

    // A game longer than the limit: reported, and passed by up to a line that starts with "["
    // at least the limit after its start. What is left of the task to write, or null.
    std::unique_ptr<Task> skipLongGame(const Task& task, std::size_t game) {
        emit(task, game);
        const GameMark& mark = task.games[game];
        report(task, mark.place, 1, mark.white, mark.black, "",
               "the game is longer than " + sizeText(limits.gameBytes) +
                   "; skipped up to a line that starts with \"[\"");
        ++inputs[static_cast<std::size_t>(task.input)].games;
        ++totals.games;
        ++totals.errors;
        const std::size_t resume = tagLine(task, mark.start + limits.gameBytes);
        pass(task, resume == npos ? task.text.size() : resume);
        if (resume != npos) return restOf(task, resume);
        mode = Mode::SKIP_TO_TAGS;
        return nullptr;
    }

    // Writes what a task read; what is left of it to read and write, or null.
    std::unique_ptr<Task> conclude(std::unique_ptr<Task>& read) {
        const Task& task = *read;
        const std::vector<GameMark>& games = task.games;
        const std::size_t size = task.text.size();
        // Whether a game whose reading ended in the chunk is longer than a game may be.
        if (size > limits.gameBytes) {
            for (std::size_t i = 0; i < games.size(); ++i) {
                const bool last = i + 1 == games.size();
                if (last && games[i].end == npos && task.end == End::OPEN) break;
                const std::size_t end = games[i].end != npos ? games[i].end
                                        : last               ? size
                                                             : games[i + 1].start;
                if (end - games[i].start > limits.gameBytes) return skipLongGame(task, i);
            }
        }
        if (task.end != End::OPEN) {
            emit(task, games.size());
            pass(task, size);
            return nullptr;
        }
        if (!games.empty() && games.back().end == npos) {
            // The last game goes on past the chunk: it is read again with more text.
            const std::size_t start = games.back().start;
            if (size - start > limits.gameBytes) return skipLongGame(task, games.size() - 1);
            emit(task, games.size() - 1);
            pass(task, start);
            if (start == 0 && !task.storage.empty()) {
                // Its bytes stay where they are, one copy of a long game in memory.
                carry = std::make_unique<Task>();
                carry->storage = std::move(read->storage);
                carry->storage.resize(1 + task.text.size());
                carry->text = std::string_view(carry->storage).substr(1);
                carry->input = task.input;
                carry->start = task.start;
            } else {
                carry = restOf(task, start);
            }
            carryTarget = std::min(2 * carry->text.size(), limits.gameBytes + 1);
            mode = Mode::CARRY;
            return nullptr;
        }
        emit(task, games.size());
        pass(task, size);
        // Between games at the end: in white space, or in a "%" line that the reader skips to
        // its end, which starts after the last game's result (or at the chunk's start).
        const std::size_t from = games.empty() ? 0 : games.back().end;
        const std::size_t newline = task.text.rfind('\n');
        std::size_t line = npos;
        if (newline != npos && newline >= from)
            line = newline + 1;
        else if (from == 0 && task.start.input)
            line = startsWithMark(task.text) ? kByteOrderMark.size() : 0;
        else if (from == 0 && task.start.line)
            line = 0;
        if (line < size && task.text[line] == '%') mode = Mode::SKIP_LINE;
        return nullptr;
    }

    // Written tasks, whose room for text and output the next chunks take: memory from the
    // system is slow to come and go, page by page, and its lock is contended.
    std::vector<std::unique_ptr<Task>> spareTasks;

    // A task with nothing in it, on the writing thread.
    std::unique_ptr<Task> newTask() {
        if (spareTasks.empty()) return std::make_unique<Task>();
        std::unique_ptr<Task> task = std::move(spareTasks.back());
        spareTasks.pop_back();
        Task fresh;
        if (task->storage.size() > task->room.size()) task->storage.swap(task->room);
        fresh.room = std::move(task->room);
        fresh.storage = std::move(task->storage);
        fresh.storage.clear();
        fresh.out = std::move(task->out);
        fresh.out.clear();
        fresh.games = std::move(task->games);
        fresh.games.clear();
        *task = std::move(fresh);
        return task;
    }

    // Buffers that input was read into, of readSize bytes, for the next reads.
    std::vector<std::string> spareBuffers;
    std::size_t readSize = 0;

    // Keeps a written task for newTask(), unless its room is larger than chunks need.
    void recycle(std::unique_ptr<Task> task) {
        if (!task) return;
        if (task->storage.size() == readSize && spareBuffers.size() < 4)
            spareBuffers.push_back(std::move(task->storage));
        const std::size_t room = 4 * limits.chunkBytes + 4096;
        if (spareTasks.size() >= std::max<std::size_t>(16, inFlight + 2) ||
            task->storage.capacity() > room || task->room.capacity() > room ||
            task->out.capacity() > 4 * room)
            return;
        spareTasks.push_back(std::move(task));
    }
    void replace(std::unique_ptr<Task>& task, std::unique_ptr<Task> next) {
        std::swap(task, next);
        recycle(std::move(next));
    }

    // Writes a task in the order of the input; called without the lock.
    void settle(std::unique_ptr<Task> task) {
        if (task->failure) std::rethrow_exception(task->failure);
        // An input whose bytes could not be read ends there, as it does for a serial read.
        if (task->input == failedInput) return recycle(std::move(task));
        if (!task->readFailure.empty()) {
            cannotRead(inputs[static_cast<std::size_t>(task->input)].name, task->readFailure);
            failedInput = task->input;
            readFailed = true;
            return recycle(std::move(task));
        }
        if (task->input != modeInput) {
            mode = Mode::WRITE;
            carry.reset();
            modeInput = task->input;
        }
        while (task) {
            switch (mode) {
                case Mode::CARRY:
                    // Room for what is yet to come, so that the text is moved once.
                    if (carry->storage.size() + task->text.size() > carry->storage.capacity())
                        carry->storage.reserve(std::max(carry->storage.size(), carryTarget) +
                                               task->text.size() + 1);
                    carry->storage += task->text;
                    carry->text = std::string_view(carry->storage).substr(1);
                    carry->end = task->end;
                    if (task->end == End::OPEN && carry->text.size() < carryTarget)
                        return recycle(std::move(task));
                    replace(task, std::move(carry));
                    mode = Mode::WRITE;
                    break;
                case Mode::SKIP_LINE:
                case Mode::SKIP_TO_TAGS: {
                    const std::size_t resume = resumption(*task);
                    pass(*task, resume == npos ? task->text.size() : resume);
                    if (resume == npos) return recycle(std::move(task));
                    replace(task, restOf(*task, resume));
                    mode = Mode::WRITE;
                    break;
                }
                case Mode::WRITE:
                    if (!task->processed)
                        process(command, job, strict, limits.gameBytes, labelsOrNull(), task.get());
                    replace(task, conclude(task));
                    break;
            }
            passing = mode == Mode::SKIP_LINE || mode == Mode::SKIP_TO_TAGS;
        }
    }

    // Writes the finished tasks at the front; with `wait`, waits for the front one first.
    void drain(bool wait) {
        for (;;) {
            std::unique_ptr<Task> front;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (tasks.empty()) return;
                if (!tasks.front()->done) {
                    if (!wait) return;
                    workDone.wait_for(lock, std::chrono::milliseconds(250),
                                      [&] { return tasks.front()->done; });
                    if (!tasks.front()->done) {
                        lock.unlock();
                        showProgress();
                        continue;
                    }
                }
                front = std::move(tasks.front());
                tasks.pop_front();
                --started;
            }
            settle(std::move(front));
            showProgress();
            wait = false;
        }
    }

    void add(std::unique_ptr<Task> task) {
        if (threads.empty()) {
            settle(std::move(task));
            showProgress();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.push_back(std::move(task));
        }
        workToDo.notify_one();
        drain(false);
        // Keep a few chunks per thread in flight, and no more, so memory stays bounded.
        while (true) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (tasks.size() < inFlight) break;
            }
            drain(true);
        }
    }

    // Hands on the chunks of an input whose bytes `pending` holds from the last cut on, and
    // drops them from it; `atEnd` when it holds the rest. False when more must be read first,
    // or when `most` chunks were handed on.
    template <typename Keep>
    bool cut(Chunker* chunker, int input, Start* start, std::string_view pending, bool atEnd,
             std::size_t* taken, const Keep& keep, std::size_t most = npos) {
        *taken = 0;
        while (outError == 0) {
            const std::string_view rest = pending.substr(*taken);
            if (rest.empty() && !atEnd) return false;
            const Cut cut = rest.empty() ? Cut{0, End::INPUT} : chunker->next(rest, atEnd);
            if (cut.at == npos) return false;
            std::unique_ptr<Task> task = newTask();
            task->input = input;
            keep(task.get(), *taken, cut.at);
            task->start = *start;
            task->end = cut.end;
            *start = startAt(*task, cut.at);
            start->afterGame = cut.end == End::GAME;
            chunker->cut();
            *taken += cut.at;
            add(std::move(task));
            if (cut.end == End::INPUT) return true;
            if (--most == 0) return false;
        }
        return true;
    }

    // Hands on the chunks of a regular file, each read where it lies by the thread that takes
    // it: this thread reads only the bytes that decide the cuts, from a little before the
    // earliest place a chunk may be cut. False, with a line on `err`, when the file could not
    // be read here; a chunk that its thread cannot read is reported when it is written.
    bool byOffsets(const std::shared_ptr<const FileHandle>& file, std::uint64_t base,
                   const std::string& name, int input, Chunker* chunker) {
        Start start;
        std::uint64_t chunkAt = base;  // where the chunk to cut starts in the file
        std::string probe;             // its bytes from `from` on, as far as they are read
        std::size_t from = 0;
        bool atEnd = false;
        std::string why;
        // Reads the chunk's bytes up to `upTo` from its start; false on a read error.
        const auto readUpTo = [&](std::size_t upTo) {
            const std::size_t had = probe.size();
            probe.resize(upTo - from);
            std::size_t got = 0;
            while (had + got < probe.size()) {
                const ssize_t n =
                    ::pread(file->descriptor, &probe[had + got], probe.size() - had - got,
                            static_cast<off_t>(chunkAt + from + had + got));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) why = std::strerror(errno);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            probe.resize(had + got);
            atEnd = had + got < upTo - from;
            return why.empty();
        };
        while (outError == 0 && failedInput != input) {
            // Past the first chunk, lines that start a few kilobytes before its earliest cut are
            // enough to tell where a game ends; a line that starts before them is not taken to.
            const std::size_t skippable = chunker->skippable();
            from = skippable - std::min(skippable, std::min<std::size_t>(4096, skippable / 4));
            probe.clear();
            atEnd = false;
            // A little past the earliest cut first, then twice as much each time.
            std::size_t upTo =
                from + std::min<std::size_t>(chunker->least() - from + 4096, 64 * 1024);
            Cut cut;
            for (;;) {
                if (!atEnd && !readUpTo(std::min(upTo, chunker->reach()))) {
                    cannotRead(name, why);
                    return false;
                }
                cut = chunker->next(probe, atEnd, from);
                if (cut.at != npos) break;
                upTo = from + 2 * (upTo - from);
            }
            // Where the next chunk starts, as a reader of the whole file counts: from the last
            // line break before the cut, or from this chunk's start when it has none.
            const auto lastBreak = [&] {
                return cut.at > from ? probe.rfind('\n', cut.at - from - 1) : npos;
            };
            std::size_t line = lastBreak();
            if (line == npos && from > 0) {
                // The column counts the bytes of the whole chunk: they are read here.
                const std::string after = std::move(probe);
                probe.clear();
                const std::size_t skipped = from;
                from = 0;
                if (!readUpTo(skipped)) {
                    cannotRead(name, why);
                    return false;
                }
                probe += after;
                line = lastBreak();
            }
            std::unique_ptr<Task> task = newTask();
            task->input = input;
            task->start = start;
            task->end = cut.end;
            if (from == 0) {
                own(task.get(), std::string_view(probe).substr(0, cut.at));
            } else {
                task->file = file;
                task->offset = chunkAt;
                task->size = cut.at;
            }
            if (line != npos) {
                start = Start{false, from + line + 1 == cut.at, cut.at - from - line - 1};
            } else if (cut.at > 0) {
                const std::size_t mark =
                    start.input && startsWithMark(probe) ? kByteOrderMark.size() : 0;
                start = Start{false, false, start.column + cut.at - std::min(cut.at, mark)};
            }
            start.afterGame = cut.end == End::GAME;
            chunker->cut();
            chunkAt += cut.at;
            add(std::move(task));
            if (cut.end == End::INPUT) break;
        }
        return failedInput != input;
    }

    // Writes every task handed on.
    void settleAll() {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (tasks.empty()) return;
            }
            drain(true);
        }
    }

    void showProgress() {
        if (!progress || err == nullptr) return;
        const auto now = std::chrono::steady_clock::now();
        if (secondsSince(begun) < 1.0 || now - shown < std::chrono::milliseconds(250)) return;
        shown = now;
        progressShown = true;
        char line[96];
        std::snprintf(line, sizeof line, "\rpgn: %llu games, %llu plies, %llu errors ",
                      static_cast<unsigned long long>(totals.games),
                      static_cast<unsigned long long>(totals.plies),
                      static_cast<unsigned long long>(totals.errors));
        put(err, line);
    }
};

PgnRun::PgnRun(PgnCommand command, int jobs, std::FILE* out, std::FILE* err, bool progress,
               const PgnLimits& limits, bool strict)
    : state(new State{}) {
    state->command = command;
    state->strict = strict;
    state->limits = limits;
    state->limits.gameBytes = std::max<std::size_t>(limits.gameBytes, 1);
    state->out = out;
    state->err = err;
    state->progress = progress;
    if (jobs < 2) return;
    // A system that refuses a thread is short of memory or of threads, and the ones it did
    // start would leave too little for the work: the run does not begin.
    for (int i = 0; i < jobs; ++i) {
        try {
            state->threads.emplace_back([s = state.get()] { s->work(); });
        } catch (const std::system_error& refused) {
            state->stop();
            throw std::runtime_error("cannot start " + std::to_string(jobs) + " threads (" +
                                     std::to_string(i) + " could be): " + refused.what());
        }
    }
    state->inFlight = std::min<std::size_t>(4 * state->threads.size(), kMostInFlight);
}

PgnRun::PgnRun(PgnGameJob* job, int jobs, std::FILE* err, bool progress, const PgnLimits& limits)
    : PgnRun(PgnCommand::JOB, jobs, nullptr, err, progress, limits) {
    // Set before any chunk is handed to the threads.
    state->job = job;
}

PgnRun::~PgnRun() {
    state->stop();
}

bool PgnRun::file(std::FILE* in, const std::string& name) {
    PgnFileInput bytes(in);
    return file(bytes, name);
}

bool PgnRun::file(PgnInput& in, const std::string& name) {
    state->inputs.push_back(State::Input{name});
    const int input = static_cast<int>(state->inputs.size()) - 1;
    Chunker chunker(state->limits.chunkBytes);
    std::uint64_t offset = 0;
    const int descriptor = state->threads.empty() ? -1 : in.fileAt(&offset);
    if (descriptor >= 0) {
        // A descriptor of the run's own: the caller may close the file once this returns.
        const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        if (own >= 0)
            return state->byOffsets(std::make_shared<FileHandle>(own), offset, name, input,
                                    &chunker);
    }
    Start start;
    constexpr std::size_t block = 64 * 1024;
    // The bytes read from the last cut on, after a space, in a buffer of which `filled` bytes
    // are read. A chunk that starts the buffer takes it whole as its storage, and what follows
    // the chunk is copied to the next buffer: most bytes are moved once, by the read.
    State& s = *state;
    // Room for a chunk at its longest (see Chunker) and a read, up to a few megabytes: a buffer
    // grows beyond that as it fills (a limit of a gigabyte made every buffer two).
    constexpr std::size_t kLargestBuffer = 4 * 1024 * 1024;
    s.readSize = std::max(
        s.readSize,
        std::min(2 * std::max<std::size_t>(s.limits.chunkBytes, 128) + block + 2, kLargestBuffer));
    const auto buffer = [&s] {
        std::string bytes;
        if (!s.spareBuffers.empty()) {
            bytes = std::move(s.spareBuffers.back());
            s.spareBuffers.pop_back();
        }
        bytes.resize(s.readSize);
        bytes[0] = ' ';
        return bytes;
    };
    std::string pending = buffer();
    std::size_t filled = 1;
    bool end = false;
    for (;;) {
        std::size_t taken = 0;
        const std::string_view bytes = std::string_view(pending).substr(1, filled - 1);
        // One chunk at a time: it takes the buffer, and what follows it is copied to the next
        // before the chunk is handed on (when its buffer may go).
        std::string next;
        const bool done = s.cut(
            &chunker, input, &start, bytes, end, &taken,
            [&](Task* task, std::size_t, std::size_t size) {
                next = buffer();
                const std::string_view rest = bytes.substr(size);
                if (next.size() < 1 + rest.size() + block) next.resize(1 + rest.size() + block);
                std::copy(rest.begin(), rest.end(), next.begin() + 1);
                task->storage.swap(pending);
                task->text = std::string_view(task->storage).substr(1, size);
            },
            1);
        if (taken > 0) {
            pending.swap(next);
            filled -= taken;
        }
        if (done) return true;
        if (taken > 0) continue;  // perhaps another chunk without reading more
        if (done) return true;
        if (filled + block > pending.size()) pending.resize(filled + block);
        const std::size_t got = in.read(&pending[filled], block);
        filled += got;
        if (got < block) {
            if (!in.failure().empty()) {
                state->cannotRead(name, in.failure());
                return false;
            }
            end = true;
        }
    }
}

void PgnRun::text(std::string_view text, const std::string& name) {
    state->inputs.push_back(State::Input{name});
    const int input = static_cast<int>(state->inputs.size()) - 1;
    Chunker chunker(state->limits.chunkBytes);
    Start start;
    std::size_t taken = 0;
    state->cut(&chunker, input, &start, text, true, &taken,
               [&](Task* task, std::size_t from, std::size_t size) {
                   task->text = text.substr(from, size);
               });
}

void PgnRun::finish() {
    state->settleAll();
    if (state->progressShown) state->put(state->err, "\r" + std::string(60, ' ') + "\r");
}

void PgnRun::label(const PgnLabels& labels) {
    state->labelled = true;
    state->labels = labels;
}

const PgnTotals& PgnRun::totals() const {
    return state->totals;
}

int PgnRun::jobs() const {
    return std::max<int>(1, static_cast<int>(state->threads.size()));
}

bool PgnRun::readFailed() const {
    return state->readFailed;
}

int PgnRun::outError() const {
    return state->outError;
}

int PgnRun::errError() const {
    return state->errError;
}
