// Times the strict JSON reader on objects of 10^4, 10^5 and 10^6 members and
// on a body of about 1 MB. Prints the median time per member for each size
// and the ratio of the largest to the smallest: a reader that stays linear
// keeps that ratio near 1.
//
//   bench_json_strict [rounds]     (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json_strict.h"
#include "tools/cli/args.h"

namespace {

std::string object_of(std::size_t members) {
    std::string text = "{";
    for (std::size_t i = 0; i < members; ++i) {
        if (i) text += ',';
        text += "\"m" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

double median_seconds(const std::string& text, int rounds) {
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        auto parsed = base::json::parse_strict(text);
        const auto took = std::chrono::steady_clock::now() - start;
        if (!parsed) {
            std::fprintf(stderr, "parse failed: %s\n", parsed.error().to_string().c_str());
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double>(took).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const cli::Syntax syntax("usage: bench_json_strict [ROUNDS]", 0, 1);
    const cli::Args args = cli::parse(syntax, argc, argv);
    const int rounds = args.plain.empty() ? 5 : cli::positive(syntax, "ROUNDS", args.plain[0]);
    double first_per_member = 0, last_per_member = 0;
    for (std::size_t members : {10'000u, 100'000u, 1'000'000u}) {
        const std::string text = object_of(members);
        const double seconds = median_seconds(text, rounds);
        const double per_member = seconds / static_cast<double>(members);
        if (first_per_member == 0) first_per_member = per_member;
        last_per_member = per_member;
        std::printf("%8zu members  %9zu bytes  %9.2f ms  %7.1f ns/member\n", members, text.size(),
                    seconds * 1e3, per_member * 1e9);
    }
    std::printf("per-member ratio 10^6 / 10^4: %.2f\n", last_per_member / first_per_member);

    std::string body = object_of(1);
    std::size_t members = 1;
    while (body.size() < 1'000'000) body = object_of(members += members / 10 + 1);
    std::printf("1 MB body (%zu bytes, %zu members): %.2f ms\n", body.size(), members,
                median_seconds(body, rounds) * 1e3);
    return 0;
}
