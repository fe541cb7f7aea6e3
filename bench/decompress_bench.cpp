// Measures the gzip decompressors the system offers, decompressing a file's
// members block by block into a buffer of 256 KiB as the filter run does: zlib's
// inflate and ISA-L's, both streaming, and libdeflate, which cannot stream
// and decompresses each member whole into memory (for comparison only). Prints
// the best of five rounds for each, in MB of text a second.
//
//   strandel-decompress-bench FILE.gz

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

namespace {

constexpr size_t kBlock = size_t{256} << 10;

size_t withZlib(const std::string& in) {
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
            std::fprintf(stderr, "zlib: error %d\n", result);
            break;
        }
    }
    inflateEnd(&stream);
    return total;
}

size_t withIsal(const std::string& in) {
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
        total += out.size() - state->avail_out;
        if (result < 0) {
            std::fprintf(stderr, "isa-l: error %d\n", result);
            break;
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

size_t withLibdeflate(const std::string& in) {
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
            break;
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
    std::ifstream file(argv[1], std::ios::binary);
    const std::string in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::pair<const char*, std::function<size_t(const std::string&)>> ways[] = {
        {"zlib inflate, streaming", withZlib},
        {"ISA-L inflate, streaming", withIsal},
        {"libdeflate, whole members", withLibdeflate},
    };
    for (const auto& [name, way] : ways) {
        double best = 1e9;
        size_t total = 0;
        for (int round = 0; round < 5; ++round) {
            const auto start = std::chrono::steady_clock::now();
            total = way(in);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
        }
        std::printf("%-28s %8.3f s  %7.0f MB/s  (%zu bytes)\n", name, best, total / best / 1e6,
                    total);
    }
}
