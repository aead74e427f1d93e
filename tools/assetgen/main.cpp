// Build step: turns the front end's distribution folder into the embedded
// asset table.
//
//   assetgen [--quality N] <dist folder> <output folder>
//
// writes assets.bin (every file Brotli-compressed, identical files once),
// assets_blob.S (links assets.bin in with .incbin) and assets_table.cpp (the
// keys, where each one's bytes lie, and a 'sha256-…' CSP source per script).
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../cli/args.h"

namespace fs = std::filesystem;

namespace {

// Filled in stages by main: key and bytes while walking the folder, digest before the threads
// start, stored by a worker. For a duplicate, stored stays empty, so its bytes must be reached
// through the owner index.
struct File {
    std::string key;  // "/" + path relative to the folder, "/" separators
    std::string bytes;
    std::string digest;  // raw SHA-256 of bytes
    std::string stored;  // Brotli form
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "assetgen: " << message << "\n";
    std::exit(1);
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    std::ostringstream out;
    // An empty file sets the fail bit on out, not on in, so it passes the check below and yields
    // an empty string.
    out << in.rdbuf();
    if (!in.good() && !in.eof()) fail("cannot read " + path.string());
    return out.str();
}

// Rewrites a file only when its contents change, so an unchanged front end
// does not relink the executable.
void write_if_changed(const fs::path& path, const std::string& data) {
    std::error_code ec;
    // The size test comes first so that contents are read back only when the lengths agree. A
    // failed file_size returns the largest value, which cannot match, and the file is then
    // rewritten.
    if (fs::exists(path, ec) && fs::file_size(path, ec) == data.size() && read_all(path) == data) return;
    fs::path tmp = path;
    tmp += ".tmp";
    {
        // The inner scope closes and flushes the stream before the rename, so the temporary file
        // is complete when it takes the final name.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out) fail("cannot write " + tmp.string());
    }
    fs::rename(tmp, path, ec);
    if (ec) fail("cannot rename " + tmp.string() + ": " + ec.message());
}

// Returns 32 raw bytes, not hex. They may include zero bytes, which is why the string is built
// with an explicit length. The result serves both as the key for finding duplicates and as the
// input of the CSP sources.
std::string sha256(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr)) fail("SHA-256 failed");
    return std::string(reinterpret_cast<char*>(md), len);
}

std::string base64(const std::string& raw) {
    // Every 3 bytes, or part of 3, become 4 characters, and EVP_EncodeBlock also writes a closing
    // NUL. A 32-byte digest gives 4 * 11 + 1 = 45 bytes of room; the call returns 44, and the
    // resize drops the NUL.
    std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string brotli(const std::string& data, int quality) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    // The bound is 0 when it cannot be expressed in size_t; the fallback then gives the encoder
    // some room, and a result that does not fit ends in the failure below.
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    // size goes in as the room available and comes back as the length written, so out must be cut
    // to it afterwards.
    if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        fail("Brotli compression failed");
    out.resize(size);
    return out;
}

// A C++ string literal for any bytes: octal escapes cannot run into the
// characters that follow them, unlike \x.
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        // The question mark is escaped too, so no trigraph can form in the generated source.
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            // The padding to three digits matters: a newline followed by "7" becomes \0127, read
            // as \012 and then 7, whereas \127 would be the single letter W.
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

bool ends_with(const std::string& s, const std::string& suffix) {
    // The length test must come first, or the subtraction would wrap for a string shorter than the
    // suffix.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly two plain arguments are required, and a usage error ends with status 1, the same as
    // fail().
    const cli::Syntax syntax("usage: assetgen [--quality N] <dist folder> <output folder>", 2, 2, 1,
                             {"--quality"});
    const cli::Args args = cli::parse(syntax, argc, argv);
    const int quality =
        args.value("--quality") ? cli::positive(syntax, "--quality", *args.value("--quality")) : 9;
    fs::path dist = args.plain[0];
    fs::path out_dir = args.plain[1];
    if (!fs::is_directory(dist)) fail(dist.string() + " is not a folder");
    fs::create_directories(out_dir);

    std::vector<File> files;
    for (auto it = fs::recursive_directory_iterator(dist); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        File f;
        f.key = "/" + fs::relative(it->path(), dist).generic_string();
        f.bytes = read_all(it->path());
        files.push_back(std::move(f));
    }
    // Directory iteration has no fixed order. Sorting makes the output repeatable, which
    // write_if_changed relies on, and settles which of several identical files is the owner.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    if (std::none_of(files.begin(), files.end(), [](const File& f) { return f.key == "/index.html"; }))
        fail("the folder has no index.html");

    // Identical files are compressed and stored once: the first of them owns it.
    std::map<std::string, std::size_t> owner_of;
    std::vector<std::size_t> owner(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i].digest = sha256(files[i].bytes);
        // emplace leaves an existing entry alone and returns it, so a repeat gets the first index.
        // Digests A, B, A give owners 0, 1, 0; a file is its own owner exactly when owner[i] == i.
        owner[i] = owner_of.emplace(files[i].digest, i).first->second;
    }

    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // Each index is handed out once, so no two threads write the same stored string, and the
        // vectors are not resized meanwhile. Every thread stops at its first index past the end.
        for (std::size_t i; (i = next++) < files.size();)
            if (owner[i] == i) files[i].stored = brotli(files[i].bytes, quality);
    };
    std::vector<std::thread> pool;
    // hardware_concurrency may return 0 when the count is unknown, so at least one thread is
    // forced.
    unsigned n = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
    for (unsigned t = 0; t < n; ++t) pool.emplace_back(work);
    // All workers must be finished before the stored strings are read below.
    for (auto& t : pool) t.join();

    std::string blob;
    std::vector<std::size_t> offset(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (owner[i] != i) continue;
        // Set for owners only; a duplicate's own slot stays 0 and must not be used. Owners with 10
        // and 4 stored bytes get offsets 0 and 10.
        offset[i] = blob.size();
        blob += files[i].stored;
    }

    std::ostringstream cpp;
    cpp << "// Generated by assetgen from the front end's distribution folder.\n"
        << "#include \"assets/embedded.h\"\n\n"
        << "extern \"C\" const unsigned char sw_assets_blob[];\n\n"
        << "namespace assets {\nnamespace {\n\n"
        << "constexpr Entry kEntries[] = {\n";
    std::size_t stored_total = 0, raw_total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // A duplicate's row repeats its owner's offset and size, so several keys can point at the
        // same bytes.
        const File& o = files[owner[i]];
        cpp << "    {" << literal(files[i].key) << ", " << offset[owner[i]] << ", " << o.stored.size()
            << "},  // " << files[i].bytes.size() << " bytes\n";
        raw_total += files[i].bytes.size();
    }
    stored_total = blob.size();
    cpp << "};\n\n";

    std::vector<std::string> script_hashes;
    std::vector<std::string> pages;
    for (const File& f : files) {
        // The digest covers the uncompressed bytes, which is what a browser hashes for a CSP
        // source. Identical scripts each add their own entry.
        if (ends_with(f.key, ".js") || ends_with(f.key, ".mjs"))
            script_hashes.push_back("'sha256-" + base64(f.digest) + "'");
        if (ends_with(f.key, ".html")) pages.push_back(f.key);
    }
    // C++ has no zero-length arrays, so without scripts the array is left out and the constructor
    // call below passes {} instead. kPages needs no such case, because index.html was required
    // above.
    if (!script_hashes.empty()) {
        cpp << "constexpr CspHash kGlobalHashes[] = {\n";
        for (const auto& h : script_hashes) cpp << "    {HashKind::Script, " << literal(h) << "},\n";
        cpp << "};\n\n";
    }
    // Pages carry no inline scripts or styles, so their own lists are empty.
    cpp << "constexpr PageHashes kPages[] = {\n";
    for (const auto& p : pages) cpp << "    {" << literal(p) << ", 0, 0},\n";
    cpp << "};\n\n}  // namespace\n\n"
        << "AssetTable embedded_table() {\n"
        << "    return AssetTable(sw_assets_blob, kEntries, "
        << (script_hashes.empty() ? "{}" : "kGlobalHashes") << ", kPages, {});\n"
        << "}\n\n}  // namespace assets\n";

    // The assembler looks up a relative .incbin path from its own working and include folders, so
    // the path is made absolute.
    std::string bin_path = fs::absolute(out_dir / "assets.bin").string();
    std::string quoted;
    for (char c : bin_path) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    std::ostringstream as;
    as << "# Generated by assetgen: the stored asset bytes, linked in as they are.\n"
       << "    .section .rodata.sw_assets,\"a\",@progbits\n"
       << "    .balign 16\n"
       << "    .globl sw_assets_blob\n"
       << "    .type sw_assets_blob, @object\n"
       << "sw_assets_blob:\n"
       << "    .incbin \"" << quoted << "\"\n"
       << "    .byte 0\n"
       << "    .size sw_assets_blob, . - sw_assets_blob\n"
       << "    .section .note.GNU-stack,\"\",@progbits\n";

    write_if_changed(out_dir / "assets.bin", blob);
    // This text holds only the path of assets.bin, so it stays the same when just the asset bytes
    // change.
    write_if_changed(out_dir / "assets_blob.S", as.str());
    write_if_changed(out_dir / "assets_table.cpp", cpp.str());
    std::cout << "assetgen: " << files.size() << " files, " << raw_total << " bytes stored as "
              << stored_total << ", " << script_hashes.size() << " script hashes\n";
    return 0;
}
