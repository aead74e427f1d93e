// The front end's files, compiled into the executable: a constant map from
// "/"-prefixed path to Brotli-compressed bytes, plus the script hashes the
// page's content-security policy must allow.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace assets {

// One key; `offset` and `size` locate its stored (compressed) bytes in the
// table's blob. Keys that hold identical files share one stored range.
struct Entry {
    std::string_view key;
    std::size_t offset = 0;
    std::size_t size = 0;
};

enum class HashKind { Script, Style };

// A CSP source such as "'sha256-…='".
struct CspHash {
    HashKind kind = HashKind::Script;
    std::string_view source;
};

// The hashes that belong to one page alone: `count` items of the table's
// page-hash list from `first`.
struct PageHashes {
    std::string_view page;
    std::size_t first = 0;
    std::size_t count = 0;
};

// Everything points into constant storage that outlives the table (the
// generated constants, or a test's own buffers). Immutable after
// construction, so any thread may read it without locks.
class AssetTable {
  public:
    AssetTable(const unsigned char* blob, std::span<const Entry> entries,
               std::span<const CspHash> global_hashes, std::span<const PageHashes> pages,
               std::span<const CspHash> page_hashes);

    // The decompressed bytes, or none when the key is absent or its stored
    // bytes do not decompress. Exact keys only.
    std::optional<std::string> get(std::string_view key) const;
    bool contains(std::string_view key) const { return index_.count(key) != 0; }

    // The global list followed by the page's own list.
    std::vector<CspHash> csp_hashes(std::string_view page) const;

    std::span<const Entry> entries() const { return entries_; }

  private:
    const unsigned char* blob_;
    std::span<const Entry> entries_;
    std::span<const CspHash> global_hashes_;
    std::span<const PageHashes> pages_;
    std::span<const CspHash> page_hashes_;
    std::unordered_map<std::string_view, const Entry*> index_;
};

// Brotli, streamed through 4 KiB buffers into a buffer first sized to the
// input. None on any decoder error or a truncated stream.
std::optional<std::string> decompress(std::span<const unsigned char> stored);

}  // namespace assets
