#include "pgn_analyse.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <chess_rules/game.h>
#include <chess_rules/pgn.h>
#include "engine/quoting.h"
#include "pgn_input.h"

namespace {

using chess_uci::Score;

// One game on its way through the run: read in order, analysed by any job, written in order.
struct Item {
    std::string file;
    PgnGame game;
    std::string text;    // the game as written, empty for a game left out
    std::string report;  // why it was left out
};

// A player's name as a report shows it: escaped and short.
std::string shownName(const PgnGame& game, const char* tag) {
    std::string name = game.tagValue(tag, "?");
    if (name.size() > chess_text::kQuotedLength) name = name.substr(0, chess_text::kQuotedLength);
    return chess_text::escape(name) +
           (game.tagValue(tag, "?").size() > chess_text::kQuotedLength ? "..." : "");
}

std::string reportOf(const Item& item, const PgnError& fault) {
    std::string text = chess_text::escape(item.file) + ":" + std::to_string(fault.place.line) +
                       ":" + std::to_string(fault.place.column) + ": game " +
                       std::to_string(item.game.number) + " (" + shownName(item.game, "White") +
                       " - " + shownName(item.game, "Black") + "): ";
    if (!fault.move.empty()) text += "move " + chess_text::quote(fault.move) + ": ";
    return text + fault.why + "\n";
}

// The score as [%eval] writes it: White's view, pawns with two decimals, or "#N" for a mate
// in N moves (negative when Black mates).
std::string evalText(const Score& score, int mover) {
    const int sign = mover == Chess::WHITE ? 1 : -1;
    if (score.kind == Score::Kind::MATE) return "#" + std::to_string(sign * score.value);
    const int cp = sign * score.value;
    char text[32];
    std::snprintf(text, sizeof text, "%s%d.%02d", cp < 0 ? "-" : "", std::abs(cp) / 100,
                  std::abs(cp) % 100);
    return text;
}

// A move's comments without the [%eval ...] an earlier analysis left; emptied ones go.
void dropEvals(std::vector<std::string>& comments) {
    for (std::string& comment : comments) {
        for (std::size_t at = comment.find("[%eval"); at != std::string::npos;
             at = comment.find("[%eval", at)) {
            const std::size_t end = comment.find(']', at);
            if (end == std::string::npos) break;
            std::size_t from = at;
            std::size_t to = end + 1;
            while (to < comment.size() && comment[to] == ' ')
                ++to;
            if (to == comment.size())
                while (from > 0 && comment[from - 1] == ' ')
                    --from;
            comment.erase(from, to - from);
            at = from;
        }
    }
    comments.erase(std::remove_if(comments.begin(), comments.end(),
                                  [](const std::string& c) { return c.empty(); }),
                   comments.end());
}

class Analysis {
  public:
    Analysis(const AnalyseSettings& settings, std::FILE* out, std::FILE* err)
        : settings_(settings), out_(out), err_(err) {
        limits_.depth = settings.depth;
        limits_.movetime = settings.movetime;
    }

    // Reads one input; false when it cannot be read.
    bool read(std::istream& in, const std::string& name) {
        PgnReader reader(in);
        for (;;) {
            auto item = std::make_unique<Item>();
            item->file = name;
            if (!reader.next(item->game)) break;
            std::unique_lock<std::mutex> lock(mutex_);
            // Memory stays bounded: at most so many games a job are read ahead of the one
            // next to be written. Enough that a long game being analysed does not hold up
            // the others, and that the longest of those read are there to start first.
            const std::size_t most = static_cast<std::size_t>(settings_.jobs) * 32;
            for (;;) {
                writeReady(lock);
                if (failure_ || outError_ != 0) return true;
                if (read_ - written_ < most) break;
                waitForWork(lock);
            }
            pending_.emplace_back(read_++, std::move(item));
            // Another engine only when those started are all at work.
            if (idleJobs_ < pending_.size() &&
                jobs_.size() < static_cast<std::size_t>(settings_.jobs))
                jobs_.emplace_back([this] { job(); });
            work_.notify_one();
        }
        return !in.bad();
    }

    // Waits for every game, writes them and says what went wrong; the exit status.
    int finish() {
        std::unique_lock<std::mutex> lock(mutex_);
        closing_ = true;
        work_.notify_all();
        while (!failure_ && outError_ == 0 && written_ < read_) {
            writeReady(lock);
            if (written_ < read_) waitForWork(lock);
        }
        writeReady(lock);
        lock.unlock();
        for (std::thread& job : jobs_)
            job.join();
        if (progressShown_) std::fprintf(err_, "\r%60s\r", "");
        if (outError_ != 0) {
            std::fprintf(err_, "pgn: cannot write the output: %s\n", std::strerror(outError_));
            return 2;
        }
        if (failure_) {
            std::fprintf(err_, "pgn: %s\n", failure_->c_str());
            return 2;
        }
        return leftOut_ ? 1 : 0;
    }

  private:
    void waitForWork(std::unique_lock<std::mutex>& lock) {
        done_.wait_for(lock, std::chrono::milliseconds(250));
        showProgress();
    }

    // Writes the games that are next in order and done.
    void writeReady(std::unique_lock<std::mutex>&) {
        for (auto at = finished_.find(written_); at != finished_.end();
             at = finished_.find(written_)) {
            const Item& item = *at->second;
            if (!item.report.empty()) {
                std::fputs(item.report.c_str(), err_);
                leftOut_ = true;
            }
            if (outError_ == 0 && !item.text.empty() &&
                std::fwrite(item.text.data(), 1, item.text.size(), out_) != item.text.size())
                outError_ = errno != 0 ? errno : EIO;
            finished_.erase(at);
            ++written_;
        }
    }

    void showProgress() {
        if (!settings_.progress) return;
        progressShown_ = true;
        std::fprintf(err_, "\rpgn: %zu of %zu games analysed, %llu positions ",
                     written_ + finished_.size(), read_,
                     static_cast<unsigned long long>(positions_));
        std::fflush(err_);
    }

    void job() {
        std::optional<chess_uci::Engine> engine;
        try {
            engine.emplace(settings_.engine, settings_.arguments, settings_.timeouts);
        } catch (const chess_uci::EngineError& error) {
            fail(error.what());
            return;
        }
        for (;;) {
            std::pair<std::size_t, std::unique_ptr<Item>> next;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ++idleJobs_;
                work_.wait(lock, [this] { return !pending_.empty() || closing_ || failure_; });
                --idleJobs_;
                if (failure_ || pending_.empty()) return;
                // The longest game first: the last to finish are then short ones, and the
                // jobs end close together.
                auto longest = pending_.begin();
                for (auto at = pending_.begin(); at != pending_.end(); ++at)
                    if (at->second->game.moves.size() > longest->second->game.moves.size())
                        longest = at;
                next = std::move(*longest);
                pending_.erase(longest);
            }
            try {
                analyse(*engine, *next.second);
            } catch (const chess_uci::EngineError& error) {
                fail(std::string(error.what()) + ", analysing game " +
                     std::to_string(next.second->game.number) + " of " +
                     chess_text::quote(next.second->file));
                return;
            } catch (const std::exception& error) {
                // Out of memory, or a game the replay took and the position did not: that
                // game is left out, reported, and the run goes on.
                next.second->text.clear();
                next.second->report =
                    reportOf(*next.second, {next.second->game.place, "", error.what()});
            }
            std::lock_guard<std::mutex> lock(mutex_);
            finished_.emplace(next.first, std::move(next.second));
            done_.notify_all();
        }
    }

    void fail(const std::string& why) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = why;
        work_.notify_all();
        done_.notify_all();
    }

    void analyse(chess_uci::Engine& engine, Item& item) {
        PgnGame& game = item.game;
        if (game.error) {
            item.report = reportOf(item, *game.error);
            return;
        }
        const PgnCheck check = normalizePgnGame(game);
        if (check.error) {
            item.report = reportOf(item, *check.error);
            return;
        }
        Game position;
        position.loadPgn(game, 0);
        engine.newGame();
        for (PgnMove& move : game.moves) {
            position.playMove(move.san);
            std::string eval;
            const Game::Status status = position.status();
            if (status == Game::Status::CHECKMATE) {
                eval = "#0";
            } else if (status != Game::Status::IN_PLAY && status != Game::Status::FIFTY_MOVE_RULE &&
                       status != Game::Status::THREEFOLD_REPETITION) {
                eval = "0.00";  // drawn by the rules, whatever an engine would say
            } else {
                const chess_uci::SearchResult result = engine.search(position, limits_);
                // An engine that gives no score is taken as seeing the game level.
                eval = result.info.score ? evalText(*result.info.score, position.getCurrentTurn())
                                         : "0.00";
            }
            dropEvals(move.comments);
            move.comments.push_back("[%eval " + eval + "]");
            std::lock_guard<std::mutex> lock(mutex_);
            ++positions_;
        }
        item.text = toPgn(game);
    }

    const AnalyseSettings& settings_;
    chess_uci::Limits limits_;
    std::FILE* out_;
    std::FILE* err_;
    std::vector<std::thread> jobs_;

    std::mutex mutex_;
    std::condition_variable work_;  // a game to analyse, or the end
    std::condition_variable done_;  // a game analysed, or a failure
    std::deque<std::pair<std::size_t, std::unique_ptr<Item>>> pending_;
    std::map<std::size_t, std::unique_ptr<Item>> finished_;
    std::size_t idleJobs_ = 0;  // jobs with their engine, waiting for a game
    std::size_t read_ = 0;
    std::size_t written_ = 0;
    std::uint64_t positions_ = 0;
    bool closing_ = false;
    bool leftOut_ = false;
    bool progressShown_ = false;
    int outError_ = 0;
    std::optional<std::string> failure_;
};

}  // namespace

int analysePgn(const std::vector<std::string>& files, const AnalyseSettings& settings,
               std::FILE* out, std::FILE* err) {
    Analysis analysis(settings, out, err);
    bool readError = false;
    for (const std::string& file : files) {
        // Plain or compressed, as every command reads its files.
        std::FILE* bytes = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
        if (bytes == nullptr) {
            std::fprintf(err, "pgn: cannot open %s: %s\n", chess_text::quote(file).c_str(),
                         std::strerror(errno));
            readError = true;
            continue;
        }
        PgnInputStream in(openPgnInput(bytes));
        if (!analysis.read(in, file)) {
            const std::string why = in.failure().empty() ? "" : ": " + in.failure();
            std::fprintf(err, "pgn: cannot read %s%s\n", chess_text::quote(file).c_str(),
                         why.c_str());
            readError = true;
        }
        if (bytes != stdin) std::fclose(bytes);
    }
    const int status = analysis.finish();
    if (std::fflush(out) != 0) {
        std::fprintf(err, "pgn: cannot write the output: %s\n", std::strerror(errno));
        return 2;
    }
    return readError ? 2 : status;
}
