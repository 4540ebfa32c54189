#include "pgn_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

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

constexpr std::size_t kBlock = 128 * 1024;
constexpr int kZstdThreads = 4;

// What one call of a compressor did.
struct Step {
    std::size_t used = 0;   // input bytes taken
    std::size_t made = 0;   // output bytes written
    bool finished = false;  // the stream's end is written
    bool failed = false;
};

// A compressor in front of the file it writes: the stream the program writes to is a stdio
// stream whose bytes go through it (glibc's fopencookie), so the writing is the same as to a
// plain file.
class Encoder {
  public:
    virtual ~Encoder() = default;
    std::FILE* sink = nullptr;
    bool sync = false;  // fsync the file before it is closed

    // Compresses `size` bytes (and with `end` writes the end of the stream) into the file.
    bool feed(const char* data, std::size_t size, bool end) {
        if (!end && size == 0) return true;
        for (;;) {
            const Step step = next(data, size, out.data(), out.size(), end);
            if (step.failed) {
                errno = ENOMEM;
                return false;
            }
            data += step.used;
            size -= step.used;
            if (step.made > 0 && std::fwrite(out.data(), 1, step.made, sink) != step.made)
                return false;
            if (end ? step.finished : size == 0 && step.made < out.size()) return true;
        }
    }

  protected:
    virtual Step next(const char* in, std::size_t inSize, char* to, std::size_t toSize,
                      bool end) = 0;

  private:
    std::vector<char> out = std::vector<char>(kBlock);
};

#if CHESS_PGN_GZIP
class GzipEncoder : public Encoder {
  public:
    GzipEncoder() {
        ready = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                             Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~GzipEncoder() override {
        if (ready) deflateEnd(&stream);
    }
    bool ready = false;

  protected:
    Step next(const char* in, std::size_t inSize, char* to, std::size_t toSize, bool end) override {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        stream.avail_in = static_cast<uInt>(std::min<std::size_t>(inSize, UINT_MAX));
        stream.next_out = reinterpret_cast<Bytef*>(to);
        stream.avail_out = static_cast<uInt>(toSize);
        const uInt given = stream.avail_in;
        const int status = deflate(&stream, end ? Z_FINISH : Z_NO_FLUSH);
        Step step;
        step.used = given - stream.avail_in;
        step.made = toSize - stream.avail_out;
        step.finished = status == Z_STREAM_END;
        step.failed = status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR;
        return step;
    }

  private:
    z_stream stream{};
};
#endif

#if CHESS_PGN_ZSTD
class ZstdEncoder : public Encoder {
  public:
    ZstdEncoder() : context(ZSTD_createCCtx()) {
        ready = context != nullptr;
        // Compressing on threads of the library's own keeps up with the writing, where one
        // thread halves its speed; a library built without them compresses on this one.
        if (ready) ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, kZstdThreads);
    }
    ~ZstdEncoder() override { ZSTD_freeCCtx(context); }
    bool ready = false;

  protected:
    Step next(const char* in, std::size_t inSize, char* to, std::size_t toSize, bool end) override {
        ZSTD_inBuffer input{in, inSize, 0};
        ZSTD_outBuffer output{to, toSize, 0};
        const std::size_t left =
            ZSTD_compressStream2(context, &output, &input, end ? ZSTD_e_end : ZSTD_e_continue);
        Step step;
        step.used = input.pos;
        step.made = output.pos;
        step.failed = ZSTD_isError(left) != 0;
        step.finished = end && !step.failed && left == 0;
        return step;
    }

  private:
    ZSTD_CCtx* context;
};
#endif

#if CHESS_PGN_BZIP2
class Bzip2Encoder : public Encoder {
  public:
    // Blocks of 900 KB, as bzip2 writes by default.
    Bzip2Encoder() { ready = BZ2_bzCompressInit(&stream, 9, 0, 0) == BZ_OK; }
    ~Bzip2Encoder() override {
        if (ready) BZ2_bzCompressEnd(&stream);
    }
    bool ready = false;

  protected:
    Step next(const char* in, std::size_t inSize, char* to, std::size_t toSize, bool end) override {
        Step step;
        // Running on without input is a usage error to the library; the output it still holds
        // is written later.
        if (!end && inSize == 0) return step;
        stream.next_in = const_cast<char*>(in);
        stream.avail_in = static_cast<unsigned>(std::min<std::size_t>(inSize, UINT_MAX));
        stream.next_out = to;
        stream.avail_out = static_cast<unsigned>(toSize);
        const unsigned given = stream.avail_in;
        const int status = BZ2_bzCompress(&stream, end ? BZ_FINISH : BZ_RUN);
        step.used = given - stream.avail_in;
        step.made = toSize - stream.avail_out;
        step.finished = status == BZ_STREAM_END;
        step.failed = status != BZ_RUN_OK && status != BZ_FINISH_OK && status != BZ_STREAM_END;
        return step;
    }

  private:
    bz_stream stream{};
};
#endif

// The stdio side of an encoder. Writes take every byte or fail (returning 0, errno set).
ssize_t writeEncoded(void* cookie, const char* data, std::size_t size) {
    return static_cast<Encoder*>(cookie)->feed(data, size, false) ? static_cast<ssize_t>(size) : 0;
}

int closeEncoded(void* cookie) {
    std::unique_ptr<Encoder> encoder(static_cast<Encoder*>(cookie));
    bool written = encoder->feed(nullptr, 0, true) && std::fflush(encoder->sink) == 0;
    if (written && encoder->sync) written = fsync(fileno(encoder->sink)) == 0;
    const int error = errno;
    const bool closed = std::fclose(encoder->sink) == 0;
    if (!written) errno = error;
    return written && closed ? 0 : EOF;
}

// A compressor, or null when it cannot start (for want of memory).
template <typename Kind>
std::unique_ptr<Encoder> started() {
    auto encoder = std::make_unique<Kind>();
    if (!encoder->ready) return nullptr;
    return encoder;
}

std::unique_ptr<Encoder> encoderFor(PgnCompression format) {
    switch (format) {
#if CHESS_PGN_GZIP
        case PgnCompression::GZIP:
            return started<GzipEncoder>();
#endif
#if CHESS_PGN_ZSTD
        case PgnCompression::ZSTD:
            return started<ZstdEncoder>();
#endif
#if CHESS_PGN_BZIP2
        case PgnCompression::BZIP2:
            return started<Bzip2Encoder>();
#endif
        default:
            break;
    }
    return nullptr;
}

bool endsWith(const std::string& text, const char* end) {
    const std::size_t size = std::strlen(end);
    if (text.size() < size) return false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[text.size() - size + i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != end[i]) return false;
    }
    return true;
}

std::string errorText() {
    return std::strerror(errno);
}

}  // namespace

PgnCompression compressionOfName(const std::string& path) {
    if (endsWith(path, ".gz")) return PgnCompression::GZIP;
    if (endsWith(path, ".zst")) return PgnCompression::ZSTD;
    if (endsWith(path, ".bz2")) return PgnCompression::BZIP2;
    return PgnCompression::NONE;
}

std::unique_ptr<PgnOutput> PgnOutput::open(const std::string& path, std::string* why) {
    const PgnCompression format = compressionOfName(path);
    if (!compressionBuiltIn(format)) {
        *why = std::string("this pgn was built without ") + compressionName(format);
        return nullptr;
    }
    std::unique_ptr<PgnOutput> output(new PgnOutput());
    output->target = path;
    struct stat status {};
    const bool exists = stat(path.c_str(), &status) == 0;
    std::FILE* sink = nullptr;
    if (exists && !S_ISREG(status.st_mode)) {
        // A device or a pipe cannot be replaced: it takes the bytes as they come.
        sink = std::fopen(path.c_str(), "wb");
        if (sink == nullptr) {
            *why = errorText();
            return nullptr;
        }
    } else {
        if (exists) {
            // Through a link, the file it points to is the one replaced.
            char* real = realpath(path.c_str(), nullptr);
            if (real != nullptr) {
                output->target = real;
                std::free(real);
            }
        }
        const std::size_t slash = output->target.rfind('/');
        const std::string folder =
            slash == std::string::npos ? std::string() : output->target.substr(0, slash + 1);
        const std::string base =
            slash == std::string::npos ? output->target : output->target.substr(slash + 1);
        std::string name = folder + "." + base + ".XXXXXX";
        const int descriptor = mkstemp(&name[0]);
        if (descriptor < 0) {
            *why = errorText();
            return nullptr;
        }
        output->temporary = name;
        // The permissions of the file replaced, or of a new file.
        mode_t mode = status.st_mode & 07777;
        if (!exists) {
            const mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        if (fchmod(descriptor, mode) != 0 || (sink = fdopen(descriptor, "wb")) == nullptr) {
            *why = errorText();
            close(descriptor);
            return nullptr;
        }
    }
    if (format == PgnCompression::NONE) {
        output->file = sink;
        output->buffer();
        return output;
    }
    std::unique_ptr<Encoder> encoder = encoderFor(format);
    if (encoder == nullptr) {
        *why = std::string("cannot start the ") + compressionName(format) + " compressor";
        std::fclose(sink);
        return nullptr;
    }
    encoder->sink = sink;
    encoder->sync = !output->temporary.empty();
    cookie_io_functions_t functions{};
    functions.write = writeEncoded;
    functions.close = closeEncoded;
    output->file = fopencookie(encoder.get(), "wb", functions);
    if (output->file == nullptr) {
        *why = errorText();
        std::fclose(sink);
        return nullptr;
    }
    encoder.release();  // closeEncoded owns it
    output->compressed = true;
    output->buffer();
    return output;
}

PgnOutput::~PgnOutput() {
    if (file != nullptr) std::fclose(file);
    if (!temporary.empty()) unlink(temporary.c_str());
}

void PgnOutput::buffer() {
    // Without a buffer of its own, the C library takes a page (setvbuf's size alone does not).
    room.reset(new char[kBlock]);
    setvbuf(file, room.get(), _IOFBF, kBlock);
}

bool PgnOutput::commit(std::string* why) {
    std::FILE* closing = file;
    file = nullptr;
    bool written = std::fflush(closing) == 0;
    // Compressed, the stream's own close writes the end and syncs the file.
    if (written && !temporary.empty() && !compressed) written = fsync(fileno(closing)) == 0;
    const int error = errno;
    const bool closed = std::fclose(closing) == 0;
    if (!written || !closed) {
        if (!written) errno = error;
        *why = errorText();
        return false;
    }
    if (!temporary.empty() && std::rename(temporary.c_str(), target.c_str()) != 0) {
        *why = errorText();
        return false;
    }
    temporary.clear();
    return true;
}
