#include "pgn_filter.h"

#include <sys/stat.h>  // mkdir: the folder of --output-by

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "engine/attacks.h"
#include "engine/movegen.h"
#include "engine/quoting.h"
#include "engine/san.h"
#include "pgn_input.h"
#include "pgn_jobs.h"
#include "pgn_output.h"

namespace mg = chess_movegen;

namespace {

// ---- Arguments ----

// "YYYY", "YYYY.MM" or "YYYY.MM.DD" as yyyymmdd, the first day of what it names or, with
// `last`, its last.
bool readBound(const std::string& text, bool last, int* date) {
    std::size_t parts[3] = {0, last ? 12u : 1u, last ? 31u : 1u};
    std::size_t at = 0;
    for (int part = 0; part < 3 && at <= text.size(); ++part) {
        std::size_t end = text.find('.', at);
        if (end == std::string::npos) end = text.size();
        if (!readWholeNumber(text.substr(at, end - at),
                             part == 0   ? 9999
                             : part == 1 ? 12
                                         : 31,
                             &parts[part]) ||
            (part > 0 && parts[part] == 0))
            return false;
        at = end + 1;
    }
    if (at <= text.size()) return false;  // a fourth part
    *date = static_cast<int>(parts[0] * 10000 + parts[1] * 100 + parts[2]);
    return true;
}

// "B20", or a prefix standing for every code it starts ("B" for B00 to B99).
bool readEco(const std::string& text, bool last, std::string* code) {
    if (text.empty() || text.size() > 3 || text[0] < 'A' || text[0] > 'E') return false;
    for (std::size_t i = 1; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    *code = text + std::string(3 - text.size(), last ? '9' : '0');
    return true;
}

// "MIN-MAX", "MIN-", "-MAX" or "N".
bool readRange(const std::string& text, std::optional<std::size_t>* low,
               std::optional<std::size_t>* high) {
    const std::size_t dash = text.find('-');
    const std::string from = text.substr(0, dash);
    const std::string to = dash == std::string::npos ? from : text.substr(dash + 1);
    std::size_t n = 0;
    if (from.empty() && to.empty()) return false;
    if (!from.empty()) {
        if (!readWholeNumber(from, 99999999, &n)) return false;
        *low = n;
    }
    if (!to.empty()) {
        if (!readWholeNumber(to, 99999999, &n)) return false;
        *high = n;
    }
    return !(*low && *high && **low > **high);
}

// One side of a material balance: piece letters, each with an optional count ("QR2P3"); kings
// may be named and are not counted.
bool readSide(const std::string& text, int (&count)[5]) {
    static constexpr char kLetters[] = "PNBRQ";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char letter = static_cast<char>(text[i] >= 'a' ? text[i] - 'a' + 'A' : text[i]);
        const char* kind = letter == '\0' ? nullptr : std::strchr(kLetters, letter);
        int n = 1;
        if (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') n = text[++i] - '0';
        if (letter == 'K') continue;
        if (kind == nullptr) return false;
        count[kind - kLetters] += n;
        if (count[kind - kLetters] > 16) return false;
    }
    return true;
}

bool readMaterial(const std::string& text, FilterConditions::Material* material) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    return readSide(text.substr(0, colon), material->count[0]) &&
           readSide(text.substr(colon + 1), material->count[1]);
}

// A tag value as asked for: "~TEXT" asks for a substring.
FilterConditions::TagTest tagTest(std::vector<std::string> names, const std::string& value) {
    const bool substring = !value.empty() && value[0] == '~';
    return FilterConditions::TagTest{std::move(names), substring ? value.substr(1) : value,
                                     substring};
}

// ---- Tags ----

bool matches(const PgnGame& game, const FilterConditions::TagTest& test) {
    for (const std::string& name : test.names) {
        const PgnTag* tag = game.findTag(name);
        if (tag == nullptr) continue;
        if (test.substring ? tag->value.find(test.value) != std::string::npos
                           : tag->value == test.value)
            return true;
    }
    return false;
}

// The days a PGN date may stand for, as yyyymmdd: "2020.??.??" is 20200101 to 20201231. A month
// or day that is not two digits in range ("2012.8.1", as some files write it) is taken as not
// known, and so is all but the year of a text that does not have the form. False when the
// year, four digits at the start, is not known.
bool dateSpan(const std::string& text, int* first, int* last) {
    std::size_t year = 0;
    if (text.size() < 4 || !readWholeNumber(text.substr(0, 4), 9999, &year)) return false;
    std::size_t month = 0;
    std::size_t day = 0;
    const bool form = text.size() == 10 && text[4] == '.' && text[7] == '.';
    const bool monthKnown = form && readWholeNumber(text.substr(5, 2), 12, &month) && month > 0;
    const bool dayKnown = monthKnown && readWholeNumber(text.substr(8, 2), 31, &day) && day > 0;
    const int base = static_cast<int>(year) * 10000;
    *first = base + (monthKnown ? static_cast<int>(month) : 1) * 100 +
             (dayKnown ? static_cast<int>(day) : 1);
    *last = base + (monthKnown ? static_cast<int>(month) : 12) * 100 +
            (dayKnown ? static_cast<int>(day) : 31);
    return true;
}

bool eloAtLeast(const PgnGame& game, int least) {
    for (const char* name : {"WhiteElo", "BlackElo"}) {
        const PgnTag* tag = game.findTag(name);
        std::size_t elo = 0;
        if (tag != nullptr && readWholeNumber(tag->value, 99999, &elo) &&
            static_cast<int>(elo) >= least)
            return true;
    }
    return false;
}

// `plies`: of the main line as written.
bool tagsMatch(const FilterConditions& c, const PgnGame& game, std::size_t plies) {
    for (const FilterConditions::TagTest& test : c.tags)
        if (!matches(game, test)) return false;
    if (c.result) {
        const PgnTag* tag = game.findTag("Result");
        if ((tag != nullptr ? tag->value : game.result) != *c.result) return false;
    }
    if (!c.ecoFrom.empty()) {
        const PgnTag* tag = game.findTag("ECO");
        std::string code;
        if (tag == nullptr || tag->value.size() != 3 || !readEco(tag->value, false, &code) ||
            code < c.ecoFrom || code > c.ecoTo)
            return false;
    }
    if (c.dateFrom || c.dateTo) {
        const PgnTag* tag = game.findTag("Date");
        int first = 0;
        int last = 0;
        if (tag == nullptr || !dateSpan(tag->value, &first, &last)) return false;
        if ((c.dateFrom && first < *c.dateFrom) || (c.dateTo && last > *c.dateTo)) return false;
    }
    if (c.minElo && !eloAtLeast(game, *c.minElo)) return false;
    return !(c.minPlies && plies < *c.minPlies) && !(c.maxPlies && plies > *c.maxPlies);
}

// ---- Positions ----

// What a position holds that the conditions on play look at.
struct View {
    mg::Bitboard occupied = 0;
    mg::Bitboard pawns[2] = {};
    int count[2][mg::KINDS] = {};
    int pieces[2] = {};  // kings too
};

View viewOf(const mg::Board& board) {
    View view;
    view.occupied = board.occupied;
    for (int colour = 0; colour < 2; ++colour) {
        view.pawns[colour] = board.pieces[colour][mg::PAWN];
        view.pieces[colour] = mg::popcount(board.colour[colour]);
        for (int kind = 0; kind < mg::KINDS; ++kind)
            view.count[colour][kind] = mg::popcount(board.pieces[colour][kind]);
    }
    return view;
}

constexpr mg::Bitboard kRank2 = 0xFF00ULL;
constexpr mg::Bitboard kRank7 = 0xFF000000000000ULL;

// Whether a position like `target` may still follow from `now`: pieces and pawns are never
// added, and a pawn never comes back to its starting square.
bool mayReach(const View& now, const View& target) {
    for (int colour = 0; colour < 2; ++colour)
        if (now.pieces[colour] < target.pieces[colour] ||
            now.count[colour][mg::PAWN] < target.count[colour][mg::PAWN])
            return false;
    return (target.pawns[0] & kRank2 & ~now.pawns[0]) == 0 &&
           (target.pawns[1] & kRank7 & ~now.pawns[1]) == 0;
}

bool sameMaterial(const View& view, const View& material) {
    for (int colour = 0; colour < 2; ++colour)
        for (int kind = mg::PAWN; kind < mg::KING; ++kind)
            if (view.count[colour][kind] != material.count[colour][kind]) return false;
    return true;
}

// The Polyglot key of a position as its FEN shows it: the en-passant file counts only when a
// pawn can take there legally, as FEN writers write the target (Polyglot counts it whenever a
// pawn stands beside the one that stepped, pinned or not), so that the FEN of a position finds
// it however it was written.
std::uint64_t fenKey(const mg::PositionValue& position) {
    const mg::Board& b = position.board;
    if (b.enPassant < 0) return position.key;
    const int stepped = b.enPassant + (b.side == 0 ? -8 : 8);
    const int column = mg::columnOf(stepped);
    const mg::Bitboard beside =
        (column > 0 ? mg::bit(stepped - 1) : 0) | (column < 7 ? mg::bit(stepped + 1) : 0);
    if ((beside & b.pieces[b.side][mg::PAWN]) == 0 || mg::enPassantCapturers(b) != 0)
        return position.key;
    return position.key ^ mg::enPassantKey(column);
}

// A position asked for: by the standard rules, else (castling rights that only Chess960 can
// have) by Chess960's. Throws std::invalid_argument for one that is neither.
void readPosition(const std::string& fen, mg::PositionValue* position) {
    try {
        mg::readFen(fen, mg::FenForm::LENIENT, position);
    } catch (const std::invalid_argument&) {
        try {
            mg::readFen(fen, mg::FenForm::LENIENT, position, nullptr, nullptr,
                        mg::FenRules::CHESS960);
        } catch (const std::invalid_argument&) {
            mg::readFen(fen, mg::FenForm::LENIENT, position);  // the standard reading's reason
        }
    }
}

std::uint64_t mix(std::uint64_t hash, std::uint64_t value, std::uint64_t multiplier) {
    hash ^= value;
    hash *= multiplier;
    return hash ^ (hash >> 29);
}

}  // namespace

// The positions and balances looked for, as views to compare and to prune with.
struct GameFilter::Targets {
    struct Target {
        View view;
        std::uint64_t key = 0;
        bool material = false;  // compared by counts, not by key
    };
    std::vector<Target> all;
};

namespace {

// One game's search along its main line: which targets were met, and whether the verdict is in.
class Search {
  public:
    Search(const FilterConditions& c, const GameFilter::Targets& t) : conditions(c), targets(t) {
        const std::size_t n = targets.all.size();
        missing = n == 0 ? 0 : n == 64 ? ~0ULL : (1ULL << n) - 1;
        needsEnd = c.mate || c.stalemate || c.dedupe;
    }

    // Looks at a position of the main line; `key` gives its key when asked. True once the
    // rest of the game cannot change the verdict.
    template <typename Key>
    bool look(const View& view, const Key& key) {
        for (std::uint64_t left = missing; left != 0; left &= left - 1) {
            const int i = mg::lsb(left);
            const GameFilter::Targets::Target& target = targets.all[static_cast<std::size_t>(i)];
            const bool met = target.material
                                 ? sameMaterial(view, target.view)
                                 : view.occupied == target.view.occupied && key() == target.key;
            if (met) missing &= ~(1ULL << i);
        }
        if (missing == 0) return !needsEnd;
        for (std::uint64_t left = missing; left != 0; left &= left - 1)
            if (!mayReach(view, targets.all[static_cast<std::size_t>(mg::lsb(left))].view))
                return (given = true);
        return false;
    }

    void move(std::string_view uci) {
        if (!conditions.dedupe) return;
        std::uint64_t word = 0;
        std::memcpy(&word, uci.data(), std::min<std::size_t>(uci.size(), sizeof word));
        hash[0] = mix(hash[0], word, 0x9E3779B97F4A7C15ULL);
        hash[1] = mix(hash[1], word, 0xC2B2AE3D27D4EB4FULL);
    }
    void start(std::uint64_t key) {
        hash[0] = mix(0x243F6A8885A308D3ULL, key, 0x9E3779B97F4A7C15ULL);
        hash[1] = mix(0x13198A2E03707344ULL, key, 0xC2B2AE3D27D4EB4FULL);
    }

    // The verdict, with the end of the main line when it was reached.
    FilterVerdict verdict(bool mate, bool stalemate) const {
        FilterVerdict v;
        v.kept = !given && missing == 0 && (!conditions.mate || mate) &&
                 (!conditions.stalemate || stalemate);
        v.moves[0] = hash[0];
        v.moves[1] = hash[1];
        return v;
    }

  private:
    const FilterConditions& conditions;
    const GameFilter::Targets& targets;
    std::uint64_t missing = 0;
    bool needsEnd = false;
    bool given = false;  // a target can no longer be met
    std::uint64_t hash[2] = {};
};

bool replays(const FilterConditions& c) {
    return !c.positions.empty() || !c.materials.empty() || c.mate || c.stalemate || c.dedupe;
}

}  // namespace

GameFilter::GameFilter(const FilterConditions& c) : conditions(c), targets(new Targets) {
    for (const std::string& fen : c.positions) {
        mg::PositionValue position;
        readPosition(fen, &position);
        targets->all.push_back(Targets::Target{viewOf(position.board), fenKey(position), false});
    }
    for (const FilterConditions::Material& material : c.materials) {
        Targets::Target target;
        target.material = true;
        for (int colour = 0; colour < 2; ++colour) {
            for (int kind = mg::PAWN; kind < mg::KING; ++kind) {
                target.view.count[colour][kind] = material.count[colour][kind];
                target.view.pieces[colour] += material.count[colour][kind];
            }
            ++target.view.pieces[colour];  // the king
        }
        targets->all.push_back(target);
    }
}

GameFilter::~GameFilter() = default;

namespace {

// The rules a game's FEN tag is read by, as the engine's replay reads it.
mg::FenRules rulesOf(const PgnGame& game) {
    return game.isChess960() ? mg::FenRules::CHESS960 : mg::FenRules::STANDARD;
}

// The start of a game as the engine's replay takes it: its FEN tag, else the standard start;
// false for one it refuses.
bool startOf(const PgnGame& game, mg::PositionValue* start) {
    *start = mg::PositionValue::standard();
    if (const PgnTag* fen = game.findTag("FEN")) {
        try {
            std::string dropped;
            mg::readFen(fen->value, mg::FenForm::LENIENT, start, nullptr, &dropped, rulesOf(game));
        } catch (const std::invalid_argument&) {
            return false;
        }
        return true;
    }
    const PgnTag* setUp = game.findTag("SetUp");
    return setUp == nullptr || setUp->value != "1";
}

// A game's main line played from its start as far as the verdict needs.
class Walk {
  public:
    Walk(const FilterConditions& c, const GameFilter::Targets& targets,
         const mg::PositionValue& start)
        : conditions(c), search(c, targets), position(start) {
        search.start(position.key);
        look();
    }

    bool done() const { return decided; }
    const mg::Board& board() const { return position.board; }

    // False, the position as it was, when `san` is not a move of the position in SAN.
    bool playSan(std::string_view san) {
        mg::Move made;
        if (chess_san::resolve(position.board, san, &made) != chess_san::Outcome::NONE)
            return false;
        position.play(made);
        ++plies;
        if (conditions.dedupe) {
            char uci[chess_san::kUciRoom];
            search.move(std::string_view(uci, chess_san::writeUci(made, uci)));
        }
        look();
        return true;
    }

    // The verdict, from the end of the main line unless it was decided before.
    FilterVerdict verdict() const {
        const mg::Board& end = position.board;
        const bool none = !decided && !mg::anyLegalMove(end);
        FilterVerdict v = search.verdict(none && end.inCheck(), none && !end.inCheck());
        v.plies = plies;
        return v;
    }

  private:
    // The key only where the pieces stand on the squares of a position looked for.
    void look() {
        decided = search.look(viewOf(position.board), [this] { return fenKey(position); });
    }

    const FilterConditions& conditions;
    Search search;
    mg::PositionValue position;
    bool decided = false;
    std::uint64_t plies = 0;
};

}  // namespace

bool GameFilter::passesBy() const {
    return !conditions.tags.empty() || conditions.result || !conditions.ecoFrom.empty() ||
           conditions.dateFrom || conditions.dateTo || conditions.minElo || conditions.minPlies ||
           conditions.maxPlies || !targets->all.empty() || conditions.mate || conditions.stalemate;
}

bool GameFilter::passesByMoves() const {
    return conditions.minPlies || conditions.maxPlies || replays(conditions);
}

bool GameFilter::passBy(const PgnGame& tags, const std::vector<std::string_view>& moves) const {
    return plainVerdict(tags, moves) == std::optional<bool>(false);
}

std::optional<bool> GameFilter::plainVerdict(const PgnGame& tags,
                                             const std::vector<std::string_view>& moves) const {
    // The reader rewrites a FEN tag as the engine writes FEN, by the rules of the game's
    // variant: a condition on it, or a variant, waits for that.
    if (tags.findTag("Variant") != nullptr) return std::nullopt;
    const bool fen = tags.findTag("FEN") != nullptr;
    for (const FilterConditions::TagTest& test : conditions.tags)
        for (const std::string& name : test.names)
            if (name == "FEN" && fen) return std::nullopt;
    if (!tagsMatch(conditions, tags, moves.size())) return false;
    // Kept on its tags alone; but for a FEN tag that files it, which the reader may rewrite.
    if (!replays(conditions))
        return fen && conditions.outputBy == "FEN" ? std::nullopt : std::optional<bool>(true);
    mg::PositionValue start;
    if (!startOf(tags, &start)) return std::nullopt;
    Walk walk(conditions, *targets, start);
    for (std::size_t ply = 0; ply < moves.size() && !walk.done(); ++ply)
        if (!walk.playSan(moves[ply]))
            return std::nullopt;  // the reader and the engine's replay judge
    if (walk.verdict().kept) return std::nullopt;
    return false;
}

FilterVerdict GameFilter::judge(const PgnGame& game) const {
    if (!tagsMatch(conditions, game, game.moves.size())) return FilterVerdict{};
    if (!replays(conditions)) {
        FilterVerdict kept;
        kept.kept = true;
        return kept;
    }
    mg::PositionValue start;
    if (!startOf(game, &start)) {
        // The engine's replay says why.
        FilterVerdict bad;
        bad.error = replayPgnGame(game, nullptr);
        if (!bad.error) bad.error = PgnError{game.place, "", "the start cannot be read"};
        return bad;
    }
    Walk walk(conditions, *targets, start);
    // SAN on the board itself, as the engine's replay reads it first.
    std::size_t ply = 0;
    while (ply < game.moves.size() && !walk.done() && walk.playSan(game.moves[ply].san))
        ++ply;
    if (!walk.done() && ply < game.moves.size()) {
        // A move in another form, or one that cannot be played: the engine's replay goes on
        // from there, each move given back in its SAN.
        bool lost = false;
        std::optional<PgnError> error = replayPgnGame(game, [&](const PgnPly& made) {
            if (!walk.done() && !lost && static_cast<std::size_t>(made.ply()) > ply)
                lost = !walk.playSan(made.san());
        });
        if (lost && !error)
            error = PgnError{game.place, "", "the filter cannot follow a move the replay made"};
        if (error) {
            FilterVerdict bad = walk.verdict();
            bad.kept = false;
            bad.error = error;
            return bad;
        }
    }
    return walk.verdict();
}

std::string readFilterArguments(const std::vector<std::string>& args, FilterConditions* c) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> given;
        const std::size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            given = name.substr(equals + 1);
            name.resize(equals);
        }
        const auto flag = [&](bool* set) {
            if (given) return false;
            *set = true;
            return true;
        };
        if (name == "--mate" || name == "-M") {
            if (!flag(&c->mate)) return name + " takes no value";
            continue;
        }
        if (name == "--stalemate") {
            if (!flag(&c->stalemate)) return name + " takes no value";
            continue;
        }
        if (name == "--dedupe" || name == "-D") {
            if (!flag(&c->dedupe)) return name + " takes no value";
            continue;
        }
        if (name == "--export") {
            if (!flag(&c->exportFormat)) return name + " takes no value";
            continue;
        }
        if (name == "-" || name.empty() || name[0] != '-') {
            c->files.push_back(name);
            continue;
        }
        static const std::set<std::string> kValued = {
            "--player",  "--white",     "--black",    "--event",     "--site",
            "--tag",     "--result",    "--eco",      "--date-from", "--date-to",
            "--min-elo", "--position",  "--material", "--plies",     "-p",
            "--split",   "--output-by", "-o",         "--output"};
        if (kValued.count(name) == 0) return "unknown option " + chess_text::quote(name);
        if (!given) {
            if (i + 1 == args.size()) return name + " needs a value";
            given = args[++i];
        }
        const std::string& v = *given;
        const std::string bad = chess_text::quote(v);
        if (name == "--player") {
            c->tags.push_back(tagTest({"White", "Black"}, v));
        } else if (name == "--white" || name == "--black" || name == "--event" ||
                   name == "--site") {
            std::string tag = name.substr(2);
            tag[0] = static_cast<char>(tag[0] - 'a' + 'A');
            c->tags.push_back(tagTest({tag}, v));
        } else if (name == "--tag") {
            const std::size_t at = v.find_first_of("=~");
            if (at == 0 || at == std::string::npos)
                return "--tag takes NAME=VALUE or NAME~TEXT, not " + bad;
            c->tags.push_back(
                FilterConditions::TagTest{{v.substr(0, at)}, v.substr(at + 1), v[at] == '~'});
        } else if (name == "--result") {
            if (v != "1-0" && v != "0-1" && v != "1/2-1/2" && v != "1/2" && v != "*")
                return "--result takes 1-0, 0-1, 1/2-1/2 or *, not " + bad;
            c->result = v == "1/2" ? "1/2-1/2" : v;
        } else if (name == "--eco") {
            const std::size_t dash = v.find('-');
            if (!readEco(v.substr(0, dash), false, &c->ecoFrom) ||
                !readEco(dash == std::string::npos ? v : v.substr(dash + 1), true, &c->ecoTo) ||
                c->ecoFrom > c->ecoTo)
                return "--eco takes a code or a range of codes such as B20-B99, not " + bad;
        } else if (name == "--date-from" || name == "--date-to") {
            const bool to = name == "--date-to";
            int date = 0;
            if (!readBound(v, to, &date))
                return name + " takes a date YYYY, YYYY.MM or YYYY.MM.DD, not " + bad;
            (to ? c->dateTo : c->dateFrom) = date;
        } else if (name == "--min-elo") {
            std::size_t elo = 0;
            if (!readWholeNumber(v, 99999, &elo)) return "--min-elo takes a number, not " + bad;
            c->minElo = static_cast<int>(elo);
        } else if (name == "--position") {
            try {
                mg::PositionValue position;
                readPosition(v, &position);
            } catch (const std::invalid_argument& why) {
                return "--position takes a FEN: " + std::string(why.what());
            }
            c->positions.push_back(v);
        } else if (name == "--material") {
            FilterConditions::Material material;
            if (!readMaterial(v, &material))
                return "--material takes WHITE:BLACK, pieces such as QR2P3:QR (kings aside), "
                       "not " +
                       bad;
            c->materials.push_back(material);
        } else if (name == "--plies" || name == "-p") {
            if (!readRange(v, &c->minPlies, &c->maxPlies))
                return name + " takes MIN-MAX, MIN-, -MAX or N, not " + bad;
        } else if (name == "--split") {
            if (!readWholeNumber(v, 999999999, &c->split) || c->split == 0)
                return "--split takes a number of games, not " + bad;
        } else if (name == "--output-by") {
            if (v.empty()) return "--output-by takes a tag name";
            c->outputBy = v;
        } else {
            c->output = v;  // -o, --output
        }
    }
    if (c->positions.size() + c->materials.size() > 64)
        return "at most 64 positions and material balances";
    if (c->files.empty()) return "filter needs a file (\"-\" for standard input)";
    if ((c->split != 0 || !c->outputBy.empty()) && c->output.empty())
        return std::string(c->split != 0 ? "--split" : "--output-by") +
               " needs -o (the file names' base, or the folder)";
    if (c->split != 0 && !c->outputBy.empty()) return "--split and --output-by go separately";
    if ((c->split != 0 || !c->outputBy.empty()) && c->output == "-")
        return "--split and --output-by write files, not standard output";
    return "";
}

namespace {

// ---- Output ----

// A tag value as a file name: letters, digits, "-" and "_" stand for themselves, every other
// byte as %XX, so that no value names a path elsewhere (no "/", no "..", no control byte) and
// two values never share a file. Empty or missing is "?". Long names are cut and end in a
// hash of the whole value.
std::string fileNameOf(const std::string& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string& text = value.empty() ? std::string("?") : value;
    std::string name;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '_') {
            name += c;
        } else {
            name += '%';
            name += kHex[byte >> 4];
            name += kHex[byte & 15];
        }
    }
    constexpr std::size_t kLongest = 160;
    if (name.size() > kLongest) {
        std::uint64_t hash = 0xCBF29CE484222325ULL;
        for (const char c : text)
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
        char tail[20];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
        name.resize(kLongest);
        name += tail;
    }
    return name + ".pgn";
}

// Each kept game goes to the output as a record: the hash of its moves, the value it is
// filed under and its text, so that the writer, which sees the games in input order, decides
// duplicates and files.
void putWord(std::string* out, std::uint64_t word) {
    out->append(reinterpret_cast<const char*>(&word), sizeof word);
}
std::uint64_t takeWord(std::string_view* in) {
    std::uint64_t word = 0;
    std::memcpy(&word, in->data(), sizeof word);
    in->remove_prefix(sizeof word);
    return word;
}
std::string_view takeBytes(std::string_view* in) {
    const auto size = static_cast<std::size_t>(takeWord(in));
    const std::string_view bytes = in->substr(0, size);
    in->remove_prefix(size);
    return bytes;
}

class FilterJob : public PgnGameJob {
  public:
    FilterJob(const FilterConditions& c, const GameFilter& f) : conditions(c), filter(f) {}
    ~FilterJob() override {
        for (auto& open : files)
            std::fclose(open.second);
        if (single != nullptr && single != stdout && output == nullptr) std::fclose(single);
    }

    std::optional<PgnError> game(const PgnGame& game, std::string_view text, std::uint64_t* plies,
                                 std::string* out) const override {
        const FilterVerdict verdict = filter.judge(game);
        *plies += verdict.plies;
        if (verdict.error) return verdict.error;
        if (!verdict.kept) return std::nullopt;
        putHead(game, verdict.moves, out);
        if (conditions.exportFormat) {
            PgnGame copy = game;
            const PgnCheck check = normalizePgnGame(copy);
            if (check.error) return check.error;
            const std::string pgn = toPgn(copy);
            putWord(out, pgn.size());
            *out += pgn;
        } else {
            putText(text, out);
        }
        return std::nullopt;
    }

    bool passesBy() const override { return filter.passesBy(); }
    bool passesByMoves() const override { return filter.passesByMoves(); }
    bool passBy(const PgnGame& tags, const std::vector<std::string_view>& moves) const override {
        return filter.passBy(tags, moves);
    }
    // A game kept on its tags is written as it stands, unread.
    Plain plainGame(const PgnGame& tags, const std::vector<std::string_view>& moves,
                    std::string_view text, std::string* out) const override {
        const std::optional<bool> verdict = filter.plainVerdict(tags, moves);
        if (!verdict) return Plain::READ;
        if (!*verdict) return Plain::PASSED_BY;
        if (conditions.exportFormat) return Plain::READ;
        putHead(tags, {0, 0}, out);
        putText(text, out);
        return Plain::TAKEN;
    }

    int write(std::string_view records) override {
        while (!records.empty()) {
            const std::pair<std::uint64_t, std::uint64_t> moves{takeWord(&records),
                                                                takeWord(&records)};
            const std::string_view route = takeBytes(&records);
            const std::string_view text = takeBytes(&records);
            if (conditions.dedupe && !seen.insert(moves).second) continue;
            std::FILE* to = fileFor(route);
            if (to == nullptr) return failure;
            if (std::fwrite(text.data(), 1, text.size(), to) != text.size()) {
                failed = currentName;
                return errno != 0 ? errno : EIO;
            }
            ++kept;
        }
        return 0;
    }

    // Opens the one output file as the other commands write theirs: whole or not at all, and
    // compressed by its name. False, with the reason, when it cannot be.
    bool begin(std::string* why) {
        if (conditions.split != 0 || !conditions.outputBy.empty() || conditions.output.empty() ||
            conditions.output == "-")
            return true;
        output = PgnOutput::open(conditions.output, why);
        if (output == nullptr) return false;
        single = output->stream();
        currentName = conditions.output;
        return true;
    }

    // Closes what it wrote and, with `keep`, puts the output file in its place. False, with the
    // file and the reason, when any of it cannot be written.
    bool close(bool keep, std::string* why) {
        bool written = true;
        const auto fail = [&](const std::string& name, const std::string& reason) {
            if (written)
                *why = (name.empty() ? "the output" : chess_text::quote(name)) + ": " + reason;
            written = false;
        };
        for (auto& open : files)
            if (std::fclose(open.second) != 0)
                fail(conditions.output + "/" + open.first, std::strerror(errno));
        files.clear();
        std::string reason;
        if (output != nullptr) {
            if (keep && !output->commit(&reason)) fail(conditions.output, reason);
        } else if (single == stdout) {
            if (std::fflush(stdout) != 0) fail("", std::strerror(errno));
        } else if (single != nullptr && std::fclose(single) != 0) {
            fail(currentName, std::strerror(errno));
        }
        single = nullptr;
        output.reset();
        return written;
    }

    std::uint64_t keptGames() const { return kept; }
    // The file that could not be opened or written, "" for standard output.
    const std::string& failedFile() const { return failed; }

  private:
    // A kept game's record: the hash of its moves, its route and its text, each by its size.
    void putHead(const PgnGame& game, const std::uint64_t (&moves)[2], std::string* out) const {
        putWord(out, moves[0]);
        putWord(out, moves[1]);
        if (conditions.outputBy.empty()) {
            putWord(out, 0);
            return;
        }
        const PgnTag* route = game.findTag(conditions.outputBy);
        const std::string_view value = route != nullptr ? std::string_view(route->value) : "";
        putWord(out, value.size());
        *out += value;
    }
    static void putText(std::string_view text, std::string* out) {
        putWord(out, text.size() + 2);
        *out += text;
        *out += "\n\n";
    }

    struct PairHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const {
            return static_cast<std::size_t>(p.first ^ (p.second >> 1));
        }
    };

    std::FILE* open(const std::string& name, const char* mode) {
        std::FILE* file = std::fopen(name.c_str(), mode);
        if (file == nullptr) {
            failed = name;
            failure = errno != 0 ? errno : EIO;
        }
        currentName = name;
        return file;
    }

    std::FILE* fileFor(std::string_view route) {
        if (!conditions.outputBy.empty()) return fileByValue(std::string(route));
        if (conditions.split != 0) {
            if (single == nullptr || inFile == conditions.split) {
                if (single != nullptr && std::fclose(single) != 0) {
                    single = nullptr;
                    failed = currentName;
                    failure = errno;
                    return nullptr;
                }
                single = open(splitName(++splitFiles), "wb");
                inFile = 0;
            }
            ++inFile;
            return single;
        }
        if (single == nullptr) {
            single = stdout;
            currentName.clear();
        }
        return single;
    }

    // "games.pgn" is split into games-1.pgn, games-2.pgn, ...
    std::string splitName(std::size_t n) const {
        std::string base = conditions.output;
        const std::string suffix = ".pgn";
        if (base.size() > suffix.size() &&
            base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0)
            base.resize(base.size() - suffix.size());
        return base + "-" + std::to_string(n) + suffix;
    }

    std::FILE* fileByValue(const std::string& value) {
        const std::string name = fileNameOf(value);
        const auto open = files.find(name);
        if (open != files.end()) {
            currentName = conditions.output + "/" + name;
            return open->second;
        }
        if (!folderMade) {
            if (::mkdir(conditions.output.c_str(), 0777) != 0 && errno != EEXIST) {
                failed = conditions.output;
                failure = errno;
                return nullptr;
            }
            folderMade = true;
        }
        // Few files stay open at once; one closed is opened again to append.
        constexpr std::size_t kMostOpen = 128;
        if (files.size() == kMostOpen) {
            for (auto& file : files)
                if (std::fclose(file.second) != 0) {
                    failed = conditions.output + "/" + file.first;
                    failure = errno;
                    files.clear();
                    return nullptr;
                }
            files.clear();
        }
        const bool fresh = made.insert(name).second;
        std::FILE* file = this->open(conditions.output + "/" + name, fresh ? "wb" : "ab");
        if (file != nullptr) files.emplace(name, file);
        return file;
    }

    const FilterConditions& conditions;
    const GameFilter& filter;
    std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, PairHash> seen;
    std::uint64_t kept = 0;
    std::unique_ptr<PgnOutput> output;  // the one output file
    std::FILE* single = nullptr;        // the output, or the split file being written
    std::size_t inFile = 0;
    std::size_t splitFiles = 0;
    std::map<std::string, std::FILE*> files;  // by file name, under the folder
    std::set<std::string> made;               // the files this run has begun
    bool folderMade = false;
    std::string currentName;
    std::string failed;
    int failure = 0;
};

}  // namespace

int runFilter(const std::vector<std::string>& args, int jobs, bool progress) {
    FilterConditions conditions;
    const std::string problem = readFilterArguments(args, &conditions);
    if (!problem.empty()) {
        std::fprintf(stderr,
                     "pgn: %s\nusage: pgn [--jobs N] filter FILE... [conditions] [-o OUT]\n",
                     problem.c_str());
        return 2;
    }
    // Opening the output empties it: not when it is one of the inputs.
    struct stat output;
    if (conditions.split == 0 && conditions.outputBy.empty() && conditions.output != "-" &&
        !conditions.output.empty() && ::stat(conditions.output.c_str(), &output) == 0) {
        for (const std::string& file : conditions.files) {
            struct stat input;
            if (file != "-" && ::stat(file.c_str(), &input) == 0 && input.st_dev == output.st_dev &&
                input.st_ino == output.st_ino) {
                std::fprintf(stderr, "pgn: the output %s is an input\n",
                             chess_text::quote(conditions.output).c_str());
                return 2;
            }
        }
    }
    const GameFilter filter(conditions);
    FilterJob job(conditions, filter);
    std::string why;
    if (!job.begin(&why)) {
        std::fprintf(stderr, "pgn: cannot write %s: %s\n",
                     chess_text::quote(conditions.output).c_str(), why.c_str());
        return 2;
    }
    bool fileError = false;
    PgnTotals totals;
    int outError = 0;
    int errError = 0;
    {
        PgnRun run(&job, jobs, stderr, progress);
        fileError = !readPgnFiles(run, conditions.files);
        run.finish();
        fileError = fileError || run.readFailed();
        totals = run.totals();
        outError = run.outError();
        errError = run.errError();
    }
    std::fprintf(stderr, "pgn: %llu games read, %llu kept, %llu bad\n",
                 static_cast<unsigned long long>(totals.games),
                 static_cast<unsigned long long>(job.keptGames()),
                 static_cast<unsigned long long>(totals.errors));
    // A file given for the output takes the place of the old one only once it is complete.
    const bool keep = outError == 0 && errError == 0 && !fileError;
    if (!job.close(keep, &why)) {
        std::fprintf(stderr, "pgn: cannot write %s\n", why.c_str());
        return 2;
    }
    if (outError != 0) {
        const std::string& name = job.failedFile();
        std::fprintf(stderr, "pgn: cannot write %s: %s\n",
                     name.empty() ? "the output" : chess_text::quote(name).c_str(),
                     std::strerror(outError));
        return 2;
    }
    if (!keep && conditions.split == 0 && conditions.outputBy.empty() &&
        !conditions.output.empty() && conditions.output != "-")
        std::fprintf(stderr, "pgn: %s is left as it was, as the run failed\n",
                     chess_text::quote(conditions.output).c_str());
    if (errError != 0) return 2;
    if (fileError) return 2;
    return totals.errors == 0 ? 0 : 1;
}
