#include "pgn_input.h"

#include <algorithm>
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
    // Stops the reading with a reason, once.
    std::size_t fail(const std::string& reason) {
        if (why.empty()) why = reason;
        return 0;
    }
    // The end of the compressed bytes inside a stream.
    std::size_t truncated() {
        return fail(!raw->why.empty()
                        ? raw->why
                        : std::string("the ") + compressionName(format) + " data is truncated");
    }
    std::size_t corrupt(const char* detail) {
        std::string reason = std::string("the ") + compressionName(format) + " data is corrupt";
        if (detail != nullptr && *detail != '\0') reason += std::string(" (") + detail + ")";
        return fail(reason);
    }

    std::unique_ptr<Raw> raw;
    PgnCompression format;
    std::string why;
};

class Plain : public PgnInput {
  public:
    explicit Plain(std::unique_ptr<Raw> bytes) : raw(std::move(bytes)) {}
    std::size_t read(char* to, std::size_t size) override { return raw->copy(to, size); }
    const std::string& failure() const override { return raw->why; }

  private:
    std::unique_ptr<Raw> raw;
};

class Unavailable : public PgnInput {
  public:
    explicit Unavailable(PgnCompression format)
        : why(std::string("the input is ") + compressionName(format) +
              "-compressed, and this pgn was built without " + compressionName(format)) {}
    std::size_t read(char*, std::size_t) override { return 0; }
    const std::string& failure() const override { return why; }

  private:
    std::string why;
};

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
                if (inMember) return truncated();
                break;
            }
            if (!inMember) {
                if (inflateReset(&stream) != Z_OK) return corrupt(nullptr);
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
                return status == Z_MEM_ERROR ? fail("out of memory for gzip") : corrupt(stream.msg);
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
            if (ZSTD_isError(hint)) return corrupt(ZSTD_getErrorName(hint));
            inFrame = hint != 0;
            if (!more && inFrame && out.pos == before) return truncated();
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
                if (inStream) return truncated();
                break;
            }
            if (!inStream) {
                if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
                    return fail("out of memory for bzip2");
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
                return status == BZ_MEM_ERROR ? fail("out of memory for bzip2") : corrupt(nullptr);
            }
        }
        return size - stream.avail_out;
    }

  private:
    bz_stream stream{};
    bool inStream = false;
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

std::unique_ptr<PgnInput> openPgnInput(std::FILE* in) {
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
            return ahead(std::make_unique<Bzip2>(std::move(raw)));
#endif
        case PgnCompression::NONE:
            return std::make_unique<Plain>(std::move(raw));
        default:
            break;
    }
    return std::make_unique<Unavailable>(format);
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
            read &= run.file(*openPgnInput(stdin), "-");
            continue;
        }
        std::FILE* in = std::fopen(name.c_str(), "rb");
        if (in == nullptr) {
            std::fprintf(stderr, "pgn: cannot open %s: %s\n", chess_text::quote(name).c_str(),
                         std::strerror(errno));
            read = false;
            continue;
        }
        read &= run.file(*openPgnInput(in), name);
        std::fclose(in);
    }
    return read;
}
