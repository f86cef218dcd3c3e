// wildcard_bench - cost of masks with many '*' against a long name a remote
// may choose, as ratios to the one-star mask "*b" on the same name.
//
// A matcher that backtracks through every split grows exponentially with
// the stars; this one stays within mask length times name length.
// Reports only; never fails on a number.
#include <chrono>
#include <cstdio>
#include <string>

#include "tools/wildcard.h"

namespace {

// seconds_per_match - mean time of one match, over enough rounds to be measurable.
double seconds_per_match(const std::string &mask, const std::string &text)
{
    using clock = std::chrono::steady_clock;
    long rounds = 1;
    for (;;) {
        int sink = 0;
        auto t0 = clock::now();
        for (long i = 0; i < rounds; ++i)
            sink += wildcard_match(mask, text, true);
        double spent = std::chrono::duration<double>(clock::now() - t0).count();
        if (spent > 0.2 || rounds > (1L << 30)) {
            if (sink < 0)
                std::puts("");
            return spent / static_cast<double>(rounds);
        }
        rounds *= 4;
    }
}

// stars_mask - "*a" repeated, then "*b": never matches a name of 'a's.
std::string stars_mask(int stars)
{
    std::string mask;
    for (int i = 0; i < stars; ++i)
        mask += "*a";
    return mask + "*b";
}

// star_run_mask - '*', run letters 'a', then 'b'.
std::string star_run_mask(int run)
{
    std::string mask(1, '*');
    mask.append(static_cast<std::size_t>(run), 'a');
    mask.push_back('b');
    return mask;
}

} // namespace

int main()
{
    const std::string name(255, 'a');
    const double baseline = seconds_per_match("*b", name);
    std::printf("wildcard: 255-character name, ratios to \"*b\" (%.3g s per match)\n", baseline);
    for (int stars : {3, 10, 27, 50, 127}) {
        double t = seconds_per_match(stars_mask(stars), name);
        std::printf("  %3d stars  x%.1f\n", stars + 1, t / baseline);
    }
    // The matcher's own worst case: one '*' before a long run that almost fits
    // at every position; linear in the run, not exponential in anything.
    for (int run : {8, 64}) {
        double t = seconds_per_match(star_run_mask(run), name);
        std::printf("  '*' and %2d letters  x%.1f\n", run, t / baseline);
    }
    return 0;
}
