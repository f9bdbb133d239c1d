#include "CheckedStream.h"

#include "FileStart.h"

#include <archive.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace CheckedStream {

namespace {

// Bytes of input not decoded yet, and room for decoded ones.
struct Buffers
{
    const uint8_t *in = nullptr;
    size_t inSize = 0;
    uint8_t *out = nullptr;
    size_t outSize = 0;
};

enum class Step {
    going, // decoded what it could: give it more input or more room
    ended, // a whole stream ended: another may follow
    failed,
};

// One compression format's decoder.
class Codec
{
public:
    virtual ~Codec() = default;
    // Decodes what it can; `inputEnded`: no more input follows.
    virtual Step decode(Buffers &buffers, bool inputEnded) = 0;
    // Whether the bytes after a stream that ended begin another; the codec
    // is then ready for it.
    virtual bool beginsAnother(std::string_view) { return false; }
    virtual std::string storedName() const { return {}; }
    // The library's code of the compression (ARCHIVE_FILTER_*).
    virtual int filterCode() const = 0;

    void cutShort(const char *reason)
    {
        failure = reason;
        endedEarly = true;
    }

    // Why the last step failed, and whether the input ended too early.
    std::string failure;
    bool endedEarly = false;
};

constexpr std::string_view gzipMagic("\x1f\x8b\x08", 3);
constexpr std::string_view xzMagic("\xfd"
                                   "7zXZ\0",
                                   6);
constexpr std::string_view zstdMagic("\x28\xb5\x2f\xfd", 4);
constexpr std::string_view lz4Magic("\x04\x22\x4d\x18", 4);

// Every member of the stream, each checked against its CRC and length.
class Gzip final : public Codec
{
public:
    Gzip()
    {
        m_ready = inflateInit2(&m_stream, 15 + 16) == Z_OK;
        m_header.name = m_name.data();
        m_header.name_max = uInt(m_name.size() - 1);
        m_ready = m_ready && inflateGetHeader(&m_stream, &m_header) == Z_OK;
    }
    ~Gzip() override { inflateEnd(&m_stream); }

    Step decode(Buffers &buffers, bool inputEnded) override
    {
        if (!m_ready) {
            failure = "out of memory";
            return Step::failed;
        }
        m_stream.next_in = const_cast<Bytef *>(buffers.in);
        m_stream.avail_in = uInt(buffers.inSize);
        m_stream.next_out = buffers.out;
        m_stream.avail_out = uInt(buffers.outSize);
        const int status = inflate(&m_stream, Z_NO_FLUSH);
        buffers.in = m_stream.next_in;
        buffers.inSize = m_stream.avail_in;
        buffers.out = m_stream.next_out;
        buffers.outSize = m_stream.avail_out;
        if (status == Z_STREAM_END)
            return Step::ended;
        if (status == Z_OK || (status == Z_BUF_ERROR && !inputEnded))
            return Step::going;
        if (status == Z_BUF_ERROR) {
            cutShort("truncated gzip input");
            return Step::failed;
        }
        const std::string_view message = m_stream.msg ? m_stream.msg : "";
        failure = message == "incorrect data check" || message == "incorrect length check" ? checksumMismatch
                                                                                           : std::string(message);
        return Step::failed;
    }

    bool beginsAnother(std::string_view next) override
    {
        // The first member's header names the file: later ones are not read.
        return next.starts_with(gzipMagic.substr(0, 2)) && inflateReset(&m_stream) == Z_OK;
    }

    int filterCode() const override { return ARCHIVE_FILTER_GZIP; }

    std::string storedName() const override
    {
        return m_header.done == 1 ? std::string(reinterpret_cast<const char *>(m_name.data())) : std::string();
    }

private:
    z_stream m_stream {};
    gz_header m_header {};
    // The name's bytes, always ended by a zero.
    std::array<Bytef, 1024> m_name {};
    bool m_ready = false;
};

// Concatenated streams with their checks, as the xz tool reads them.
class Xz final : public Codec
{
public:
    Xz() { m_ready = lzma_stream_decoder(&m_stream, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK; }
    ~Xz() override { lzma_end(&m_stream); }

    int filterCode() const override { return ARCHIVE_FILTER_XZ; }

    Step decode(Buffers &buffers, bool inputEnded) override
    {
        if (!m_ready) {
            failure = "out of memory";
            return Step::failed;
        }
        m_stream.next_in = buffers.in;
        m_stream.avail_in = buffers.inSize;
        m_stream.next_out = buffers.out;
        m_stream.avail_out = buffers.outSize;
        const lzma_ret status = lzma_code(&m_stream, inputEnded ? LZMA_FINISH : LZMA_RUN);
        buffers.in = m_stream.next_in;
        buffers.inSize = m_stream.avail_in;
        buffers.out = m_stream.next_out;
        buffers.outSize = m_stream.avail_out;
        switch (status) {
        case LZMA_STREAM_END:
            return Step::ended;
        case LZMA_OK:
            return Step::going;
        case LZMA_BUF_ERROR:
            if (!inputEnded)
                return Step::going;
            cutShort("truncated xz input");
            return Step::failed;
        case LZMA_DATA_ERROR:
            // The check of a block or of the index not matching its data
            // is one of the ways data is corrupt to the library.
            failure = "xz data is corrupt";
            return Step::failed;
        default:
            failure = "xz data cannot be decoded";
            return Step::failed;
        }
    }

private:
    lzma_stream m_stream = LZMA_STREAM_INIT;
    bool m_ready = false;
};

// Every frame, each with its checksum when it carries one.
class Zstd final : public Codec
{
public:
    Zstd()
        : m_context(ZSTD_createDStream())
    {
    }
    ~Zstd() override { ZSTD_freeDStream(m_context); }

    int filterCode() const override { return ARCHIVE_FILTER_ZSTD; }

    Step decode(Buffers &buffers, bool inputEnded) override
    {
        if (!m_context) {
            failure = "out of memory";
            return Step::failed;
        }
        ZSTD_inBuffer in {buffers.in, buffers.inSize, 0};
        ZSTD_outBuffer out {buffers.out, buffers.outSize, 0};
        const size_t hint = ZSTD_decompressStream(m_context, &out, &in);
        buffers.in += in.pos;
        buffers.inSize -= in.pos;
        buffers.out += out.pos;
        buffers.outSize -= out.pos;
        if (ZSTD_isError(hint)) {
            failure = ZSTD_getErrorCode(hint) == ZSTD_error_checksum_wrong ? checksumMismatch : ZSTD_getErrorName(hint);
            return Step::failed;
        }
        // A frame is whole, and its data given out, when it answers 0; with
        // nothing to read, it awaits the next frame's header.
        if (in.pos > 0 || out.pos > 0)
            m_frameOpen = hint != 0;
        if (!inputEnded || out.pos > 0)
            return Step::going;
        if (m_frameOpen) {
            cutShort("truncated zstd input");
            return Step::failed;
        }
        return Step::ended;
    }

private:
    ZSTD_DStream *m_context = nullptr;
    bool m_frameOpen = false;
};

// Every frame, each with its block and content checksums when it carries
// them.
class Lz4 final : public Codec
{
public:
    Lz4() { m_ready = !LZ4F_isError(LZ4F_createDecompressionContext(&m_context, LZ4F_VERSION)); }
    ~Lz4() override { LZ4F_freeDecompressionContext(m_context); }

    int filterCode() const override { return ARCHIVE_FILTER_LZ4; }

    Step decode(Buffers &buffers, bool inputEnded) override
    {
        if (!m_ready) {
            failure = "out of memory";
            return Step::failed;
        }
        size_t consumed = buffers.inSize;
        size_t produced = buffers.outSize;
        const size_t hint = LZ4F_decompress(m_context, buffers.out, &produced, buffers.in, &consumed, nullptr);
        buffers.in += consumed;
        buffers.inSize -= consumed;
        buffers.out += produced;
        buffers.outSize -= produced;
        if (LZ4F_isError(hint)) {
            const std::string_view name = LZ4F_getErrorName(hint);
            failure = name.find("Checksum") != std::string_view::npos ? checksumMismatch : std::string(name);
            return Step::failed;
        }
        if (hint == 0)
            return Step::ended;
        if (inputEnded && consumed == 0 && produced == 0) {
            cutShort("truncated lz4 input");
            return Step::failed;
        }
        return Step::going;
    }

    // A new frame starts the context afresh by itself.
    bool beginsAnother(std::string_view next) override { return next.starts_with(lz4Magic); }

private:
    LZ4F_dctx *m_context = nullptr;
    bool m_ready = false;
};

// Feeds raw blocks to a codec and hands out what it decodes, a block at a
// time.
class Decoder final : public InputDecoder
{
public:
    explicit Decoder(std::unique_ptr<Codec> codec)
        : m_codec(std::move(codec))
        , m_out(64 * 1024)
    {
    }

    ptrdiff_t read(archive *reader, const RawSource &source, const void **block) override
    {
        if (m_ended)
            return 0;
        if (!m_codec->failure.empty())
            return fail(reader);
        for (;;) {
            if (m_buffers.inSize == 0 && !m_inputEnded && !pull(source))
                return -1;
            m_buffers.out = m_out.data();
            m_buffers.outSize = m_out.size();
            const Step step = m_codec->decode(m_buffers, m_inputEnded);
            if (step == Step::failed)
                return fail(reader);
            if (step == Step::ended) {
                if (m_buffers.inSize == 0 && !m_inputEnded && !pull(source))
                    return -1;
                // Whatever follows the last stream is left unread, as the
                // library's decoders leave it.
                const std::string_view next(reinterpret_cast<const char *>(m_buffers.in), m_buffers.inSize);
                m_ended = next.empty() || !m_codec->beginsAnother(next);
            }
            const size_t decoded = m_out.size() - m_buffers.outSize;
            if (decoded > 0) {
                *block = m_out.data();
                return ptrdiff_t(decoded);
            }
            if (m_ended)
                return 0;
        }
    }

    std::string storedName() const override { return m_codec->storedName(); }
    int filterCode() const override { return m_codec->filterCode(); }

private:
    bool pull(const RawSource &source)
    {
        const void *raw = nullptr;
        const ptrdiff_t size = source(&raw);
        if (size < 0)
            return false;
        m_buffers.in = static_cast<const uint8_t *>(raw);
        m_buffers.inSize = size_t(size);
        m_inputEnded = size == 0;
        return true;
    }

    ptrdiff_t fail(archive *reader)
    {
        // Input that ends early is an incomplete archive, as the library
        // reports it, not damaged data.
        archive_set_error(reader, m_codec->endedEarly ? 0 : damagedData, "%s", m_codec->failure.c_str());
        return -1;
    }

    std::unique_ptr<Codec> m_codec;
    std::vector<uint8_t> m_out;
    Buffers m_buffers;
    bool m_inputEnded = false;
    bool m_ended = false;
};

} // namespace

std::unique_ptr<InputDecoder> decoderFor(const std::string &path)
{
    const std::string start = fileStart(path, xzMagic.size());
    std::unique_ptr<Codec> codec;
    if (start.starts_with(gzipMagic))
        codec = std::make_unique<Gzip>();
    else if (start.starts_with(xzMagic))
        codec = std::make_unique<Xz>();
    else if (start.starts_with(zstdMagic))
        codec = std::make_unique<Zstd>();
    else if (start.starts_with(lz4Magic))
        codec = std::make_unique<Lz4>();
    else
        return nullptr;
    return std::make_unique<Decoder>(std::move(codec));
}

} // namespace CheckedStream
