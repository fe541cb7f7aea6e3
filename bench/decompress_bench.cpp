// Measures the gzip decompressors the system offers, decompressing a file's
// members block by block into a buffer of 256 KiB as the filter run does: zlib's
// inflate and ISA-L's, both streaming, and libdeflate, which cannot stream
// and decompresses each member whole into memory (for comparison only). Prints
// the best of five rounds for each, in MB of text a second. A file it cannot
// read, an empty one, or one a decompressor fails on ends it with the cause
// and status 1.
//
//   strandel-decompress-bench FILE.gz

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

namespace {

constexpr size_t kBlock = size_t{256} << 10;

// Each way gives the bytes of text, or nothing when it fails (having said why).
using Way = std::function<std::optional<size_t>(const std::string&)>;

std::optional<size_t> withZlib(const std::string& in) {
    std::vector<char> out(kBlock);
    z_stream stream{};
    inflateInit2(&stream, 15 + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    size_t total = 0;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        total += out.size() - stream.avail_out;
        if (result == Z_STREAM_END) {
            if (stream.avail_in == 0)
                break;
            inflateReset(&stream);
        } else if (result != Z_OK) {
            std::fprintf(stderr, "zlib: %s\n",
                         result == Z_BUF_ERROR ? "unexpected end of data"
                                               : ("error " + std::to_string(result)).c_str());
            inflateEnd(&stream);
            return std::nullopt;
        }
    }
    inflateEnd(&stream);
    return total;
}

std::optional<size_t> withIsal(const std::string& in) {
    std::vector<char> out(kBlock);
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_GZIP;
    state->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data()));
    state->avail_in = static_cast<uint32_t>(in.size());
    size_t total = 0;
    for (;;) {
        state->next_out = reinterpret_cast<uint8_t*>(out.data());
        state->avail_out = static_cast<uint32_t>(out.size());
        const int result = isal_inflate(state.get());
        const size_t made = out.size() - state->avail_out;
        total += made;
        if (result < 0) {
            std::fprintf(stderr, "isa-l: error %d\n", result);
            return std::nullopt;
        }
        // All the input taken, no text given and the member not finished.
        if (state->block_state != ISAL_BLOCK_FINISH && state->avail_in == 0 && made == 0) {
            std::fprintf(stderr, "isa-l: unexpected end of data\n");
            return std::nullopt;
        }
        if (state->block_state == ISAL_BLOCK_FINISH) {
            if (state->avail_in == 0)
                break;
            uint8_t* next = state->next_in;
            const uint32_t left = state->avail_in;
            isal_inflate_reset(state.get());
            state->crc_flag = ISAL_GZIP;
            state->next_in = next;
            state->avail_in = left;
        }
    }
    return total;
}

std::optional<size_t> withLibdeflate(const std::string& in) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    // Room for the whole text, taken once and not cleared: what a reader that
    // cannot stream would need.
    static const size_t room = std::max<size_t>(in.size() * 16, kBlock);
    static const std::unique_ptr<char[]> out(new char[room]);
    size_t total = 0;
    size_t at = 0;
    while (at < in.size()) {
        size_t used = 0;
        size_t made = 0;
        if (libdeflate_gzip_decompress_ex(d, in.data() + at, in.size() - at, out.get() + total,
                                          room - total, &used, &made) != LIBDEFLATE_SUCCESS) {
            std::fprintf(stderr, "libdeflate: error\n");
            libdeflate_free_decompressor(d);
            return std::nullopt;
        }
        at += used;
        total += made;
    }
    libdeflate_free_decompressor(d);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: strandel-decompress-bench FILE.gz\n");
        return 2;
    }
    const char* const path = argv[1];
    std::string in;
    std::FILE* const file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "strandel-decompress-bench: cannot read %s: %s\n", path,
                     std::strerror(errno));
        return 1;
    }
    char block[1 << 16];
    while (const size_t got = std::fread(block, 1, sizeof block, file))
        in.append(block, got);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        std::fprintf(stderr, "strandel-decompress-bench: cannot read %s: %s\n", path,
                     std::strerror(error));
        return 1;
    }
    if (in.empty()) {
        std::fprintf(stderr, "strandel-decompress-bench: %s is empty\n", path);
        return 1;
    }
    const std::pair<const char*, Way> ways[] = {
        {"zlib inflate, streaming", withZlib},
        {"ISA-L inflate, streaming", withIsal},
        {"libdeflate, whole members", withLibdeflate},
    };
    int status = 0;
    for (const auto& [name, way] : ways) {
        double best = 1e9;
        std::optional<size_t> total;
        for (int round = 0; round < 5; ++round) {
            const auto start = std::chrono::steady_clock::now();
            total = way(in);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            if (!total)
                break;
            best = std::min(best, took.count());
        }
        if (!total) {
            std::fprintf(stderr, "strandel-decompress-bench: %s: %s cannot decompress it\n", path,
                         name);
            status = 1;
            continue;
        }
        std::printf("%-28s %8.3f s  %7.0f MB/s  (%zu bytes)\n", name, best, *total / best / 1e6,
                    *total);
    }
    return status;
}
