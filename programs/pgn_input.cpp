#include "pgn_input.h"

#include <sys/stat.h>  // fstat: a regular file may be read again from a point

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/quoting.h"
#include "pgn_jobs.h"

#if CHESS_PGN_GZIP
#include <zlib.h>
#endif
#if CHESS_PGN_ZSTD
#include <zstd.h>
#endif
#if CHESS_PGN_BZIP2
#include <bzlib.h>
#endif

namespace {

// How much of the compressed file is read at a time.
constexpr std::size_t kBlock = 128 * 1024;

// The bytes of the file, a block at a time; the first block is read to tell its format.
class Raw {
  public:
    explicit Raw(std::FILE* in) : file(in), buffer(kBlock) { fill(); }

    // Reads the next block once the last is used up; false at the end of the file.
    bool fill() {
        if (at < size) return true;
        if (ended) return false;
        at = 0;
        size = std::fread(buffer.data(), 1, buffer.size(), file);
        if (size < buffer.size()) {
            ended = true;
            if (std::ferror(file)) why = std::strerror(errno);
        }
        return size > 0;
    }

    unsigned char* data() { return buffer.data() + at; }
    std::size_t left() const { return size - at; }
    void use(std::size_t bytes) { at += bytes; }
    // What is left of the block, and then of the file, into `to`: straight from the file once
    // the block is used up.
    std::size_t copy(char* to, std::size_t bytes) {
        std::size_t done = 0;
        if (at == size && !ended) {
            done = std::fread(to, 1, bytes, file);
            if (done < bytes) {
                ended = true;
                if (std::ferror(file)) why = std::strerror(errno);
            }
            return done;
        }
        while (done < bytes && fill()) {
            const std::size_t n = std::min(bytes - done, left());
            std::copy_n(data(), n, to + done);
            use(n);
            done += n;
        }
        return done;
    }

    std::FILE* file;
    std::vector<unsigned char> buffer;
    std::size_t at = 0;
    std::size_t size = 0;
    bool ended = false;
    std::string why;  // a read error
};

PgnCompression formatOf(const Raw& raw) {
    const auto starts = [&](std::initializer_list<unsigned> bytes, std::size_t from = 0) {
        if (raw.size < from + bytes.size()) return false;
        std::size_t i = from;
        for (const unsigned byte : bytes)
            if (raw.buffer[i++] != byte) return false;
        return true;
    };
    // The gzip magic and its one method, deflate.
    if (starts({0x1f, 0x8b, 0x08})) return PgnCompression::GZIP;
    // A zstd frame, or a skippable frame (its first byte 0x50 to 0x5f).
    if (starts({0x28, 0xb5, 0x2f, 0xfd})) return PgnCompression::ZSTD;
    if (raw.size >= 4 && (raw.buffer[0] & 0xf0) == 0x50 && starts({0x2a, 0x4d, 0x18}, 1))
        return PgnCompression::ZSTD;
    // "BZh", the block size, then the magic of a block or of the stream's end: ten bytes that
    // text hardly starts with.
    if (starts({'B', 'Z', 'h'}) && raw.size >= 10 && raw.buffer[3] >= '1' && raw.buffer[3] <= '9' &&
        (starts({0x31, 0x41, 0x59, 0x26, 0x53, 0x59}, 4) ||
         starts({0x17, 0x72, 0x45, 0x38, 0x50, 0x90}, 4)))
        return PgnCompression::BZIP2;
    return PgnCompression::NONE;
}

// What every decompressing input shares: the compressed bytes and why reading failed.
class Decoder : public PgnInput {
  public:
    explicit Decoder(std::unique_ptr<Raw> bytes, PgnCompression of)
        : raw(std::move(bytes)), format(of) {}
    const std::string& failure() const override { return why; }

  protected:
    // Stops the reading with a reason, once; what was decompressed before is still given.
    void fail(const std::string& reason) {
        if (why.empty()) why = reason;
    }
    // The end of the compressed bytes inside a stream.
    void truncated() {
        fail(!raw->why.empty()
                 ? raw->why
                 : std::string("the ") + compressionName(format) + " data is truncated");
    }
    void corrupt(const char* detail) {
        std::string reason = std::string("the ") + compressionName(format) + " data is corrupt";
        if (detail != nullptr && *detail != '\0') reason += std::string(" (") + detail + ")";
        fail(reason);
    }

    std::unique_ptr<Raw> raw;
    PgnCompression format;
    std::string why;
};

class Plain : public PgnInput {
  public:
    // `offset`: where a regular file's bytes for the input start, or -1.
    explicit Plain(std::unique_ptr<Raw> bytes, long long offset = -1)
        : raw(std::move(bytes)), start(offset) {}
    std::size_t read(char* to, std::size_t size) override {
        start = -1;
        return raw->copy(to, size);
    }
    const std::string& failure() const override { return raw->why; }
    int fileAt(std::uint64_t* offset) const override {
        if (start < 0) return -1;
        *offset = static_cast<std::uint64_t>(start);
        return ::fileno(raw->file);
    }

  private:
    std::unique_ptr<Raw> raw;
    long long start;
};

// An input that fails on its first read.
class Failed : public PgnInput {
  public:
    explicit Failed(std::string reason) : why(std::move(reason)) {}
    std::size_t read(char*, std::size_t) override { return 0; }
    const std::string& failure() const override { return why; }

  private:
    std::string why;
};

std::unique_ptr<PgnInput> unavailable(PgnCompression format) {
    return std::make_unique<Failed>(std::string("the input is ") + compressionName(format) +
                                    "-compressed, and this pgn was built without " +
                                    compressionName(format));
}

#if CHESS_PGN_GZIP
// Members one after another, as gzip writes appended files, are read as one.
class Gzip : public Decoder {
  public:
    explicit Gzip(std::unique_ptr<Raw> bytes) : Decoder(std::move(bytes), PgnCompression::GZIP) {
        // 16: a gzip header and trailer, whose CRC and length are checked.
        if (inflateInit2(&stream, 15 + 16) != Z_OK) fail("out of memory for gzip");
    }
    ~Gzip() override { inflateEnd(&stream); }

    std::size_t read(char* to, std::size_t size) override {
        if (!why.empty()) return 0;
        stream.next_out = reinterpret_cast<Bytef*>(to);
        stream.avail_out = static_cast<uInt>(size);
        while (stream.avail_out > 0) {
            if (raw->left() == 0 && !raw->fill()) {
                if (inMember) truncated();
                break;
            }
            if (!inMember) {
                if (inflateReset(&stream) != Z_OK) {
                    corrupt(nullptr);
                    break;
                }
                inMember = true;
            }
            stream.next_in = raw->data();
            stream.avail_in = static_cast<uInt>(raw->left());
            const int status = inflate(&stream, Z_NO_FLUSH);
            raw->use(raw->left() - stream.avail_in);
            if (status == Z_STREAM_END) {
                inMember = false;
            } else if (status == Z_BUF_ERROR && stream.avail_in == 0) {
                continue;  // wants more input
            } else if (status != Z_OK) {
                status == Z_MEM_ERROR ? fail("out of memory for gzip") : corrupt(stream.msg);
                break;
            }
        }
        return size - stream.avail_out;
    }

  private:
    z_stream stream{};
    bool inMember = false;
};
#endif

#if CHESS_PGN_ZSTD
// Frames one after another are read as one.
class Zstd : public Decoder {
  public:
    explicit Zstd(std::unique_ptr<Raw> bytes)
        : Decoder(std::move(bytes), PgnCompression::ZSTD), context(ZSTD_createDCtx()) {
        if (context == nullptr) fail("out of memory for zstd");
    }
    ~Zstd() override { ZSTD_freeDCtx(context); }

    std::size_t read(char* to, std::size_t size) override {
        if (!why.empty()) return 0;
        ZSTD_outBuffer out{to, size, 0};
        while (out.pos < out.size) {
            const bool more = raw->left() > 0 || raw->fill();
            // At the end a frame's last bytes may still wait inside the decoder.
            if (!more && !inFrame) break;
            ZSTD_inBuffer in{raw->data(), more ? raw->left() : 0, 0};
            const std::size_t before = out.pos;
            const std::size_t hint = ZSTD_decompressStream(context, &out, &in);
            raw->use(in.pos);
            if (ZSTD_isError(hint)) {
                corrupt(ZSTD_getErrorName(hint));
                break;
            }
            inFrame = hint != 0;
            if (!more && inFrame && out.pos == before) {
                truncated();
                break;
            }
        }
        return out.pos;
    }

  private:
    ZSTD_DCtx* context;
    bool inFrame = false;
};
#endif

#if CHESS_PGN_BZIP2
// Streams one after another, as parallel compressors write them, are read as one.
class Bzip2 : public Decoder {
  public:
    explicit Bzip2(std::unique_ptr<Raw> bytes) : Decoder(std::move(bytes), PgnCompression::BZIP2) {}
    ~Bzip2() override {
        if (inStream) BZ2_bzDecompressEnd(&stream);
    }

    std::size_t read(char* to, std::size_t size) override {
        if (!why.empty()) return 0;
        stream.next_out = to;
        stream.avail_out = static_cast<unsigned>(size);
        while (stream.avail_out > 0) {
            if (raw->left() == 0 && !raw->fill()) {
                if (inStream) truncated();
                break;
            }
            if (!inStream) {
                if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
                    fail("out of memory for bzip2");
                    break;
                }
                inStream = true;
            }
            stream.next_in = reinterpret_cast<char*>(raw->data());
            stream.avail_in = static_cast<unsigned>(raw->left());
            const int status = BZ2_bzDecompress(&stream);
            raw->use(raw->left() - stream.avail_in);
            if (status == BZ_STREAM_END) {
                BZ2_bzDecompressEnd(&stream);
                inStream = false;
            } else if (status != BZ_OK) {
                status == BZ_MEM_ERROR ? fail("out of memory for bzip2") : corrupt(nullptr);
                break;
            }
        }
        return size - stream.avail_out;
    }

  private:
    bz_stream stream{};
    bool inStream = false;
};
#endif

#if CHESS_PGN_BZIP2
// bzip2 on several threads. A stream is a header ("BZh" and the block size in hundreds of
// kilobytes), blocks that each start with a 48-bit magic at any bit offset and hold their own
// CRC, and an end: another magic and the CRC of the blocks' CRCs, padded to a byte. Files hold
// several streams one after another when parallel compressors write them. Each block is
// decompressed on a worker as a stream of its own, its bits between a header and an end made
// for it, and given out in order once libbz2 has read that stream to its end, CRC checked.
//
// A magic may also stand inside compressed data by chance: a block cut there does not read
// whole, and any such doubt (a block that does not read, a stream whose end does not check,
// bytes that are not a stream, the end of the file or a read error) hands the rest to the
// serial decoder, from the start of the stream in question, past the bytes already given out.
// Those bytes are what the serial decoder gives for them, so the output, and the error at the
// end if any, are the serial decoder's for every file.
class Bzip2OnThreads : public PgnInput {
  public:
    Bzip2OnThreads(std::unique_ptr<Raw> bytes, long long offset, int threads)
        : raw(std::move(bytes)),
          workers(static_cast<std::size_t>(std::min(threads, kMostWorkers))) {
        data.assign(raw->data(), raw->data() + raw->left());
        dataStart = static_cast<std::uint64_t>(offset);
        streamStart = dataStart;
        ended = raw->ended;
        if (!raw->why.empty()) ended = true;
    }
    ~Bzip2OnThreads() override { stop(); }

    // Starts the threads; without them, the serial decoder reads it all.
    void start() {
        try {
            scanner = std::thread([this] {
                try {
                    scan();
                } catch (const std::bad_alloc&) {
                    std::lock_guard<std::mutex> lock(mutex);
                    scanFailed = true;
                    changed.notify_all();
                }
            });
            for (std::thread& worker : workers)
                worker = std::thread([this] { decode(); });
        } catch (const std::system_error&) {
            serialFrom(streamStart);
        }
    }

    std::size_t read(char* to, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            if (serial) {
                const std::size_t got = serial->read(to + done, size - done);
                done += got;
                if (got == 0) break;
                continue;
            }
            if (at == current.size()) {
                if (!next()) break;
                continue;
            }
            const std::size_t n = std::min(size - done, current.size() - at);
            std::copy_n(current.data() + at, n, to + done);
            at += n;
            done += n;
            given += n;
        }
        return done;
    }
    const std::string& failure() const override { return serial ? serial->failure() : none; }

  private:
    static constexpr std::uint64_t kBlockMagic = 0x314159265359;
    static constexpr std::uint64_t kEndMagic = 0x177245385090;
    static constexpr std::uint64_t kMask = (std::uint64_t{1} << 48) - 1;
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    static constexpr std::size_t kRead = 1024 * 1024;  // bytes read from the file at a time
    // Each worker has two blocks in hand at most, a megabyte or two each: a bound on memory,
    // past the threads a reading keeps busy.
    static constexpr int kMostWorkers = 16;

    // A block to decompress, or where the blocks end: cleanly, or in doubt.
    struct Piece {
        enum Kind { BLOCK, DOUBT, END } kind = BLOCK;
        std::uint64_t stream = 0;  // the offset in the file of the block's stream
        std::string in;            // the block as a stream of its own
        std::string out;
        bool done = false;
        bool read = false;  // libbz2 read it to its end, CRCs checked
    };

    // The bytes that can stand second in the 64 bits that start at a magic's byte.
    static const std::array<bool, 256>& secondBytes() {
        static const std::array<bool, 256> table = [] {
            std::array<bool, 256> maybe{};
            for (const std::uint64_t magic : {kBlockMagic, kEndMagic})
                for (int shift = 0; shift < 8; ++shift)
                    maybe[static_cast<std::size_t>((magic >> (32 + shift)) & 0xff)] = true;
            return maybe;
        }();
        return table;
    }

    // ---- The scanning thread ----

    // Whether the data holds the byte at `end` - 1 of the file, reading on as needed.
    bool holds(std::uint64_t end) {
        while (dataStart + data.size() < end && !ended) {
            const std::size_t had = data.size();
            data.resize(had + kRead);
            const std::size_t got = std::fread(data.data() + had, 1, kRead, raw->file);
            data.resize(had + got);
            if (got < kRead) ended = true;
        }
        return dataStart + data.size() >= end;
    }

    // `count` bits (at most 48) from the bit `bit` of the file on, or kNone past its end.
    std::uint64_t bits(std::uint64_t bit, int count) {
        if (!holds((bit + static_cast<std::uint64_t>(count) + 7) / 8)) return kNone;
        std::uint64_t value = 0;
        for (std::uint64_t byte = bit / 8; byte < (bit + static_cast<std::uint64_t>(count) + 7) / 8;
             ++byte)
            value = value << 8 | data[static_cast<std::size_t>(byte - dataStart)];
        const std::uint64_t read =
            ((bit + static_cast<std::uint64_t>(count) + 7) / 8 - bit / 8) * 8;
        value >>= read - (bit % 8) - static_cast<std::uint64_t>(count);
        return value & ((std::uint64_t{1} << count) - 1);
    }

    // The first bit at or after `from` where either magic starts, or kNone.
    std::uint64_t findMagic(std::uint64_t from) {
        const std::array<bool, 256>& maybe = secondBytes();
        std::uint64_t byte = from / 8;
        for (;;) {
            const std::uint64_t end = dataStart + data.size();
            for (; byte + 8 <= end; ++byte) {
                const unsigned char* bytes = data.data() + (byte - dataStart);
                if (!maybe[bytes[1]]) continue;
                std::uint64_t window = 0;
                for (int i = 0; i < 8; ++i)
                    window = window << 8 | bytes[i];
                for (int shift = 0; shift < 8; ++shift) {
                    const std::uint64_t value = (window >> (16 - shift)) & kMask;
                    if ((value == kBlockMagic || value == kEndMagic) &&
                        byte * 8 + static_cast<std::uint64_t>(shift) >= from)
                        return byte * 8 + static_cast<std::uint64_t>(shift);
                }
            }
            if (ended) break;
            holds(end + 1);
        }
        // The last bytes, a magic's 48 bits wholly inside them.
        const std::uint64_t end = dataStart + data.size();
        for (std::uint64_t bit = std::max(from, byte * 8); bit + 48 <= end * 8; ++bit) {
            const std::uint64_t value = bits(bit, 48);
            if (value == kBlockMagic || value == kEndMagic) return bit;
        }
        return kNone;
    }

    // Hands a piece on in order, once fewer than a few a worker wait; false when stopping.
    bool put(std::unique_ptr<Piece> piece) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stopping || pieces.size() < 2 * workers.size() + 2; });
        if (stopping) return false;
        if (piece->kind == Piece::BLOCK) todo.push_back(piece.get());
        pieces.push_back(std::move(piece));
        changed.notify_all();
        return true;
    }

    // The block from bit `from` to bit `to` as a stream of its own, of blocks of `level`.
    std::string oneBlockStream(std::uint64_t from, std::uint64_t to, char level) {
        std::string out = {'B', 'Z', 'h', level};
        out.reserve(static_cast<std::size_t>((to - from) / 8 + 20));
        std::uint64_t pending = 0;  // bits not yet written, at most 63
        int count = 0;
        const auto write = [&](std::uint64_t value, int n) {
            pending = pending << n | value;
            count += n;
            while (count >= 8) {
                count -= 8;
                out += static_cast<char>((pending >> count) & 0xff);
            }
        };
        std::uint64_t bit = from;
        for (; bit + 32 <= to; bit += 32)
            write(bits(bit, 32), 32);
        if (bit < to) write(bits(bit, static_cast<int>(to - bit)), static_cast<int>(to - bit));
        // The end: its magic and the CRC of one block's CRC, which is that CRC.
        write(kEndMagic, 48);
        write(bits(from + 48, 32), 32);
        if (count > 0) write(0, 8 - count);
        return out;
    }

    // Drops the bytes before `byte`, once they are many.
    void forget(std::uint64_t byte) {
        if (byte - dataStart < 8 * kRead) return;
        data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(byte - dataStart));
        dataStart = byte;
    }

    void scan() {
        const auto doubt = [&](std::uint64_t stream) {
            auto piece = std::make_unique<Piece>();
            piece->kind = Piece::DOUBT;
            piece->stream = stream;
            put(std::move(piece));
        };
        std::uint64_t stream = dataStart;  // where the stream being scanned starts
        for (;;) {
            if (!holds(stream + 1)) {
                // The end of the file, between streams; a read error is the serial decoder's
                // to report.
                if (std::ferror(raw->file)) return doubt(stream);
                auto end = std::make_unique<Piece>();
                end->kind = Piece::END;
                end->stream = stream;
                put(std::move(end));
                return;
            }
            const std::uint64_t header = bits(stream * 8, 32);
            if (header == kNone || (header >> 8) != 0x425a68 || (header & 0xff) < '1' ||
                (header & 0xff) > '9')
                return doubt(stream);
            const char level = static_cast<char>(header & 0xff);
            // No block holds more than this many bytes compressed.
            const std::uint64_t longest = static_cast<std::uint64_t>(level - '0') * 125000 + 4096;
            std::uint64_t block = (stream + 4) * 8;
            std::uint32_t combined = 0;
            for (;;) {
                const std::uint64_t magic = bits(block, 48);
                if (magic == kEndMagic) break;
                if (magic != kBlockMagic) return doubt(stream);
                const std::uint64_t next = findMagic(block + 48);
                if (next == kNone || (next - block) / 8 > longest) return doubt(stream);
                const auto crc = static_cast<std::uint32_t>(bits(block + 48, 32));
                combined = (combined << 1 | combined >> 31) ^ crc;
                auto piece = std::make_unique<Piece>();
                piece->stream = stream;
                piece->in = oneBlockStream(block, next, level);
                if (!put(std::move(piece))) return;
                block = next;
                forget(block / 8);
            }
            const std::uint64_t stored = bits(block + 48, 32);
            if (stored == kNone || stored != combined) return doubt(stream);
            stream = (block + 80 + 7) / 8;
        }
    }

    // ---- The workers ----

    void decode() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || !todo.empty(); });
            if (stopping) return;
            Piece* piece = todo.front();
            todo.pop_front();
            lock.unlock();
            try {
                piece->read = decompress(piece);
            } catch (const std::bad_alloc&) {
                piece->read = false;  // the serial decoder tries again
            }
            std::string().swap(piece->in);
            lock.lock();
            piece->done = true;
            changed.notify_all();
        }
    }

    // Whether libbz2 reads the piece's stream to its end, all of it, its CRCs checked.
    static bool decompress(Piece* piece) {
        bz_stream stream{};
        if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return false;
        stream.next_in = &piece->in[0];
        stream.avail_in = static_cast<unsigned>(piece->in.size());
        std::size_t size = 0;
        int status = BZ_OK;
        while (status == BZ_OK) {
            if (size == piece->out.size())
                piece->out.resize(std::max<std::size_t>(2 * size, 1024 * 1024));
            stream.next_out = &piece->out[size];
            stream.avail_out = static_cast<unsigned>(piece->out.size() - size);
            status = BZ2_bzDecompress(&stream);
            size = piece->out.size() - stream.avail_out;
            if (status == BZ_OK && stream.avail_in == 0 && stream.avail_out > 0) break;
        }
        BZ2_bzDecompressEnd(&stream);
        piece->out.resize(size);
        return status == BZ_STREAM_END && stream.avail_in == 0;
    }

    // ---- The reading thread ----

    // Takes the next piece in order; false at the end.
    bool next() {
        if (finished) return false;
        std::unique_ptr<Piece> piece;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] {
                return pieces.empty()
                           ? scanFailed
                           : pieces.front()->kind != Piece::BLOCK || pieces.front()->done;
            });
            if (pieces.empty()) {
                lock.unlock();
                serialFrom(streamStart);
                return true;
            }
            piece = std::move(pieces.front());
            pieces.pop_front();
            changed.notify_all();
        }
        if (piece->stream != streamStart) {
            streamStart = piece->stream;
            given = 0;
        }
        if (piece->kind == Piece::END) {
            finished = true;
            return false;
        }
        if (piece->kind == Piece::DOUBT || !piece->read) {
            serialFrom(streamStart);
            return true;
        }
        current = std::move(piece->out);
        at = 0;
        return true;
    }

    // The rest is the serial decoder's, from the stream at `offset` on, past what was given.
    void serialFrom(std::uint64_t offset) {
        stop();
        current.clear();
        at = 0;
        if (::fseeko(raw->file, static_cast<off_t>(offset), SEEK_SET) != 0) {
            serial = std::make_unique<Failed>(std::strerror(errno));
            return;
        }
        std::clearerr(raw->file);
        serial = std::make_unique<Bzip2>(std::make_unique<Raw>(raw->file));
        std::vector<char> skipped(64 * 1024);
        while (given > 0) {
            const std::size_t got =
                serial->read(skipped.data(), std::min<std::uint64_t>(given, skipped.size()));
            if (got == 0) break;
            given -= got;
        }
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (scanner.joinable()) scanner.join();
        for (std::thread& worker : workers)
            if (worker.joinable()) worker.join();
    }

    std::unique_ptr<Raw> raw;
    // The scanning thread's: the compressed bytes from dataStart on.
    std::vector<unsigned char> data;
    std::uint64_t dataStart = 0;
    bool ended = false;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Piece>> pieces;  // in order
    std::deque<Piece*> todo;                    // blocks for the workers
    bool stopping = false;
    bool scanFailed = false;  // out of memory: no piece is to come
    std::thread scanner;
    std::vector<std::thread> workers;

    // The reading thread's.
    std::string current;  // the block being given out
    std::size_t at = 0;
    std::uint64_t streamStart = 0;  // the stream the last piece belongs to
    std::uint64_t given = 0;        // bytes of it given out
    bool finished = false;          // the end was taken
    std::unique_ptr<PgnInput> serial;
    const std::string none;
};
#endif

// Decompression on a thread of its own, a few blocks ahead of the reader: one core decompresses
// while the reading thread cuts chunks and writes what they gave, the two of which share it
// otherwise. Memory stays at those few blocks.
class ReadAhead : public PgnInput {
  public:
    explicit ReadAhead(std::unique_ptr<PgnInput> source) : from(std::move(source)) {}
    ~ReadAhead() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (worker.joinable()) worker.join();
    }

    // Starts the thread; the input back when the system gives none, to be read as it is.
    std::unique_ptr<PgnInput> start() {
        try {
            worker = std::thread([this] { decompress(); });
        } catch (const std::system_error&) {
            return std::move(from);
        }
        return nullptr;
    }

    std::size_t read(char* to, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            if (at == current.size()) {
                std::unique_lock<std::mutex> lock(mutex);
                if (!current.empty()) spare.push_back(std::move(current));
                current.clear();
                at = 0;
                changed.notify_all();
                changed.wait(lock, [&] { return !ready.empty() || finished; });
                if (ready.empty()) break;
                current = std::move(ready.front());
                ready.pop_front();
            }
            const std::size_t n = std::min(size - done, current.size() - at);
            std::copy_n(current.data() + at, n, to + done);
            at += n;
            done += n;
        }
        return done;
    }
    // Read once read() has come short, when the thread is done.
    const std::string& failure() const override { return why; }

  private:
    static constexpr std::size_t kAhead = 4;           // blocks decompressed and not read
    static constexpr std::size_t kSize = 1024 * 1024;  // bytes in a block

    void decompress() {
        for (;;) {
            std::string block;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stopping || ready.size() < kAhead; });
                if (stopping) return;
                if (!spare.empty()) {
                    block = std::move(spare.back());
                    spare.pop_back();
                }
            }
            std::string failed;
            std::size_t got = 0;
            try {
                block.resize(kSize);
                got = from->read(&block[0], kSize);
                failed = got < kSize ? from->failure() : "";
            } catch (const std::bad_alloc&) {
                failed = "out of memory";
            }
            block.resize(got);
            std::lock_guard<std::mutex> lock(mutex);
            if (got > 0) ready.push_back(std::move(block));
            if (got < kSize) {
                why = failed;
                finished = true;
            }
            changed.notify_all();
            if (finished) return;
        }
    }

    std::unique_ptr<PgnInput> from;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> ready;   // decompressed blocks in order
    std::vector<std::string> spare;  // read blocks, their room kept
    bool finished = false;
    bool stopping = false;
    std::string why;
    std::string current;  // the block being read, owned by the reader
    std::size_t at = 0;
    std::thread worker;
};

// A decompressing input, ahead on a thread when the system gives one.
std::unique_ptr<PgnInput> ahead(std::unique_ptr<PgnInput> decoder) {
    auto reader = std::make_unique<ReadAhead>(std::move(decoder));
    if (std::unique_ptr<PgnInput> alone = reader->start()) return alone;
    return reader;
}

}  // namespace

const char* compressionName(PgnCompression format) {
    switch (format) {
        case PgnCompression::GZIP:
            return "gzip";
        case PgnCompression::ZSTD:
            return "zstd";
        case PgnCompression::BZIP2:
            return "bzip2";
        case PgnCompression::NONE:
            break;
    }
    return "plain";
}

bool compressionBuiltIn(PgnCompression format) {
    switch (format) {
        case PgnCompression::GZIP:
            return CHESS_PGN_GZIP != 0;
        case PgnCompression::ZSTD:
            return CHESS_PGN_ZSTD != 0;
        case PgnCompression::BZIP2:
            return CHESS_PGN_BZIP2 != 0;
        case PgnCompression::NONE:
            break;
    }
    return true;
}

std::unique_ptr<PgnInput> openPgnInput(std::FILE* in, int threads) {
    // Where a regular file stands, for a decoder that may go back in it.
    struct stat file;
    const long long offset =
        threads > 1 && ::fstat(::fileno(in), &file) == 0 && S_ISREG(file.st_mode)
            ? static_cast<long long>(::ftello(in))
            : -1;
    auto raw = std::make_unique<Raw>(in);
    const PgnCompression format = formatOf(*raw);
    switch (format) {
#if CHESS_PGN_GZIP
        case PgnCompression::GZIP:
            return ahead(std::make_unique<Gzip>(std::move(raw)));
#endif
#if CHESS_PGN_ZSTD
        case PgnCompression::ZSTD:
            return ahead(std::make_unique<Zstd>(std::move(raw)));
#endif
#if CHESS_PGN_BZIP2
        case PgnCompression::BZIP2:
            if (offset >= 0) {
                auto decoder = std::make_unique<Bzip2OnThreads>(std::move(raw), offset, threads);
                decoder->start();
                return decoder;
            }
            return ahead(std::make_unique<Bzip2>(std::move(raw)));
#endif
        case PgnCompression::NONE:
            return std::make_unique<Plain>(std::move(raw), offset);
        default:
            break;
    }
    return unavailable(format);
}

PgnInputStream::PgnInputStream(std::unique_ptr<PgnInput> input) : std::istream(nullptr) {
    buffer.from = std::move(input);
    rdbuf(&buffer);
}

PgnInputStream::Buffer::int_type PgnInputStream::Buffer::underflow() {
    const std::size_t got = from->read(bytes.data(), bytes.size());
    if (got == 0) {
        // The stream takes what its buffer throws for badbit.
        if (!from->failure().empty()) throw std::runtime_error(from->failure());
        return traits_type::eof();
    }
    setg(bytes.data(), bytes.data(), bytes.data() + got);
    return traits_type::to_int_type(bytes[0]);
}

bool readPgnFiles(PgnRun& run, const std::vector<std::string>& names) {
    bool read = true;
    for (const std::string& name : names) {
        if (name == "-") {
            read &= run.file(*openPgnInput(stdin, run.jobs()), "-");
            continue;
        }
        std::FILE* in = std::fopen(name.c_str(), "rb");
        if (in == nullptr) {
            std::fprintf(stderr, "pgn: cannot open %s: %s\n", chess_text::quote(name).c_str(),
                         std::strerror(errno));
            read = false;
            continue;
        }
        read &= run.file(*openPgnInput(in, run.jobs()), name);
        std::fclose(in);
    }
    return read;
}
