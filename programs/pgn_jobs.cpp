#include "pgn_jobs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/pgn.h"
#include "engine/quoting.h"

namespace {

// The size a chunk grows to before it is cut at the next game boundary: enough work to make
// handing it to a thread cheap, small enough to keep every thread busy on a few megabytes.
constexpr std::size_t kChunk = 128 * 1024;

// At most this many chunks wait or are worked on at once (a few per thread), so that memory
// stays bounded however many threads are asked for.
constexpr std::size_t kMostInFlight = 256;

// A bad game, with its place counted within its chunk.
struct Fault {
    PgnPlace place;
    int game;           // within the chunk, from 1
    std::string white;  // as shownName() shows them
    std::string black;
    std::string move;
    std::string why;
};

struct Task {
    std::string storage;  // the chunk's bytes when read from a file
    std::string_view text;
    int input = 0;  // which input it belongs to
    bool done = false;
    std::exception_ptr failure;  // what processing threw
    // What processing gave.
    std::string out;
    std::vector<Fault> faults;
    std::uint64_t games = 0;
    std::uint64_t plies = 0;
    std::uint64_t lines = 0;  // line breaks in the chunk
};

bool isBlank(std::string_view line) {
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// The start of the line that ends just before `end` (at a line break or the text's start).
std::size_t lineStart(std::string_view text, std::size_t end) {
    const std::size_t before = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    return before == std::string_view::npos ? 0 : before + 1;
}

// Where a chunk may end, at or after `from`: a line starting with "[" after a blank line,
// whose last line of text before does not start with "[" (that would be a tag section with a
// blank line in it). The reader ends a game at such a line whatever came before, so a game
// never spans two chunks. npos when there is none with a byte after it.
std::size_t boundary(std::string_view text, std::size_t from) {
    for (std::size_t at = text.find("\n[", from); at != std::string_view::npos;
         at = text.find("\n[", at + 1)) {
        const std::size_t start = at + 1;
        const std::size_t previous = lineStart(text, at);
        if (previous == 0 || !isBlank(text.substr(previous, at - previous))) continue;
        std::size_t line = previous;
        while (line > 0) {
            const std::size_t end = line - 1;
            line = lineStart(text, end);
            const std::string_view content = text.substr(line, end - line);
            if (isBlank(content)) continue;
            if (content[0] != '[') return start;
            break;
        }
    }
    return std::string_view::npos;
}

// A player's name as a report shows it: escaped, and cut where quote() cuts, so that a report
// stays one short line whatever the file holds.
std::string shownName(const PgnGame& game, std::string_view tag) {
    const PgnTag* found = game.findTag(tag);
    const std::string_view name = found ? std::string_view(found->value) : "?";
    if (name.size() <= chess_text::kQuotedLength) return chess_text::escape(name);
    return chess_text::escape(name.substr(0, chess_text::kQuotedLength)) + "...";
}

void process(PgnCommand command, Task* task) {
    const char* const end = task->text.data() + task->text.size();
    for (const char* at = task->text.data();
         at < end &&
         (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at))));
         ++at)
        ++task->lines;
    PgnReader reader(task->text);
    PgnGame game;
    std::string data;
    while (reader.next(game)) {
        ++task->games;
        std::optional<PgnError> error;
        data.clear();
        switch (command) {
            case PgnCommand::CHECK: {
                const PgnCheck check = checkPgnGame(game);
                task->plies += check.plies;
                error = check.error;
                break;
            }
            case PgnCommand::FEN:
            case PgnCommand::UCI: {
                const bool fen = command == PgnCommand::FEN;
                error = replayPgnGame(game, [&](const PgnPly& ply) {
                    ++task->plies;
                    if (fen) {
                        data += ply.fen();
                        data += '\n';
                    } else {
                        if (ply.ply() > 1) data += ' ';
                        data += ply.uci();
                    }
                });
                if (fen && !data.empty()) data += '\n';
                if (!fen) data += '\n';
                break;
            }
            case PgnCommand::EXPORT: {
                const PgnCheck check = normalizePgnGame(game);
                task->plies += check.plies;
                error = check.error;
                if (!error) data = toPgn(game);
                break;
            }
        }
        if (error) {
            task->faults.push_back(Fault{error->place, game.number, shownName(game, "White"),
                                         shownName(game, "Black"), error->move, error->why});
            continue;  // a bad game gives no data
        }
        task->out += data;
    }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

struct PgnRun::State {
    PgnCommand command;
    std::size_t inFlight = 0;  // the most chunks read and not yet written
    std::FILE* out;
    std::FILE* err;
    bool progress;
    PgnTotals totals;

    // Per input: its name and how many lines and games its written chunks held.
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
                process(command, task);
            } catch (...) {
                task->failure = std::current_exception();
            }
            lock.lock();
            task->done = true;
            workDone.notify_all();
        }
    }

    void put(std::FILE* stream, std::string_view bytes) {
        int& error = stream == out ? outError : errError;
        if (stream == nullptr || error != 0 || bytes.empty()) return;
        if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
            error = errno != 0 ? errno : EIO;
    }

    // Writes a finished task; called without the lock.
    void write(const Task& task) {
        if (task.failure) std::rethrow_exception(task.failure);
        Input& input = inputs[static_cast<std::size_t>(task.input)];
        put(out, task.out);
        std::FILE* report = command == PgnCommand::CHECK ? out : err;
        const std::string name = chess_text::escape(input.name);
        for (const Fault& fault : task.faults) {
            if (report == nullptr) continue;
            std::string line =
                name + ":" + std::to_string(input.lines + fault.place.line) + ":" +
                std::to_string(fault.place.column) + ": game " +
                std::to_string(input.games + static_cast<std::uint64_t>(fault.game)) + " (" +
                fault.white + " - " + fault.black + "): ";
            if (!fault.move.empty()) line += "move " + chess_text::quote(fault.move) + ": ";
            line += fault.why + "\n";
            put(report, line);
        }
        input.lines += task.lines;
        input.games += task.games;
        totals.games += task.games;
        totals.plies += task.plies;
        totals.errors += task.faults.size();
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
            write(*front);
            showProgress();
            wait = false;
        }
    }

    void add(std::unique_ptr<Task> task) {
        if (threads.empty()) {
            process(command, task.get());
            write(*task);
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

PgnRun::PgnRun(PgnCommand command, int jobs, std::FILE* out, std::FILE* err, bool progress)
    : state(new State{}) {
    state->command = command;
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

PgnRun::~PgnRun() {
    state->stop();
}

bool PgnRun::file(std::FILE* in, const std::string& name) {
    state->inputs.push_back(State::Input{name});
    const int input = static_cast<int>(state->inputs.size()) - 1;
    std::string pending;
    std::size_t searched = 0;  // no boundary before this offset of `pending`
    bool end = false;
    while ((!end || !pending.empty()) && state->outError == 0) {
        if (!end && pending.size() < kChunk + searched) {
            const std::size_t had = pending.size();
            pending.resize(had + kChunk);
            const std::size_t got = std::fread(&pending[had], 1, kChunk, in);
            pending.resize(had + got);
            if (got < kChunk) {
                if (std::ferror(in)) {
                    state->put(state->err, "pgn: cannot read " + chess_text::escape(name) + ": " +
                                               std::strerror(errno) + "\n");
                    return false;
                }
                end = true;
            }
            if (!end) continue;
        }
        if (pending.empty()) break;
        std::size_t cut =
            end ? std::string::npos : boundary(pending, std::max(searched, kChunk) - 1);
        if (cut == std::string::npos && !end) {
            // A game larger than a chunk: read on.
            searched = pending.size() > 1 ? pending.size() - 1 : 0;
            continue;
        }
        auto task = std::make_unique<Task>();
        task->input = input;
        if (cut == std::string::npos || cut >= pending.size()) {
            task->storage = std::move(pending);
            pending.clear();
        } else {
            task->storage = pending.substr(0, cut);
            pending.erase(0, cut);
        }
        task->text = task->storage;
        searched = 0;
        state->add(std::move(task));
    }
    return true;
}

void PgnRun::text(std::string_view text, const std::string& name) {
    state->inputs.push_back(State::Input{name});
    const int input = static_cast<int>(state->inputs.size()) - 1;
    while (!text.empty() && state->outError == 0) {
        const std::size_t cut =
            text.size() <= kChunk ? std::string_view::npos : boundary(text, kChunk - 1);
        auto task = std::make_unique<Task>();
        task->input = input;
        task->text = text.substr(0, cut);
        text.remove_prefix(task->text.size());
        state->add(std::move(task));
    }
}

void PgnRun::finish() {
    state->drain(true);
    while (true) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->tasks.empty()) break;
        }
        state->drain(true);
    }
    if (state->progressShown) state->put(state->err, "\r" + std::string(60, ' ') + "\r");
}

const PgnTotals& PgnRun::totals() const {
    return state->totals;
}

int PgnRun::outError() const {
    return state->outError;
}

int PgnRun::errError() const {
    return state->errError;
}
