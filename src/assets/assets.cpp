/*
 * Finds embedded files by exact key and returns them decompressed, and collects the script and
 * style hashes that apply to a page. The constructor indexes the entries once; get then goes from
 * key to entry to a byte range of the blob, which decompress turns back into the file. Nothing is
 * cached, so a repeated get decompresses again.
 */
#include "assets/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace assets {

AssetTable::AssetTable(const unsigned char* blob, std::span<const Entry> entries,
                       std::span<const CspHash> global_hashes, std::span<const PageHashes> pages,
                       std::span<const CspHash> page_hashes)
    : blob_(blob),
      entries_(entries),
      global_hashes_(global_hashes),
      pages_(pages),
      page_hashes_(page_hashes) {
    index_.reserve(entries.size());
    // The index points into the caller's entry array, so that array must stay put. emplace keeps
    // the first entry when a key repeats.
    for (const Entry& e : entries_) index_.emplace(e.key, &e);
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    const Entry& e = *it->second;
    return decompress(std::span(blob_ + e.offset, e.size));
}

std::vector<CspHash> AssetTable::csp_hashes(std::string_view page) const {
    std::vector<CspHash> out(global_hashes_.begin(), global_hashes_.end());
    for (const PageHashes& p : pages_) {
        if (p.page != page) continue;
        auto own = page_hashes_.subspan(p.first, p.count);
        out.insert(out.end(), own.begin(), own.end());
    }
    return out;
}

std::optional<std::string> decompress(std::span<const unsigned char> stored) {
    constexpr std::size_t kBuffer = 4096;
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;

    std::string out;
    out.reserve(stored.size());
    unsigned char in_buf[kBuffer];
    unsigned char out_buf[kBuffer];
    std::size_t pos = 0;
    std::size_t avail_in = 0;
    const unsigned char* next_in = in_buf;
    for (;;) {
        // Refills only once the decoder has used up the buffer, or unread bytes would be
        // overwritten: 10000 stored bytes arrive as 4096, 4096 and 1808.
        if (avail_in == 0 && pos < stored.size()) {
            avail_in = std::min(kBuffer, stored.size() - pos);
            std::copy_n(stored.data() + pos, avail_in, in_buf);
            pos += avail_in;
            next_in = in_buf;
        }
        std::size_t avail_out = kBuffer;
        unsigned char* next_out = out_buf;
        auto rc =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(out_buf), kBuffer - avail_out);
        switch (rc) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream mean a damaged entry.
                if (avail_in != 0 || pos != stored.size()) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // All input is used up but the stream has not ended, so it is truncated or empty;
                // without this return the loop would never finish.
                if (pos == stored.size() && avail_in == 0) return std::nullopt;
                break;
            // The next round offers an emptied output buffer, while next_in and avail_in keep
            // their place.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
    }
}

}  // namespace assets
