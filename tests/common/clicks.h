// The click check of both plug-in formats: output switched at every block
// may step from sample to sample no more than the two steady outputs it
// moves between do.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zel::test {

// Largest sample-to-sample step of x over [from, to).
inline double largestStep(const std::vector<double>& x, std::size_t from, std::size_t to) {
    double m = 0.0;
    for (std::size_t n = std::max<std::size_t>(from, 1); n < to; ++n) {
        m = std::max(m, std::abs(x[n] - x[n - 1]));
    }
    return m;
}

// Channels of `switched` against those of the steady runs `a` and `b`, from
// `settle` on: a and b really differ, and switching adds no larger step.
inline void expectNoClicks(const std::vector<std::vector<double>>& switched,
                           const std::vector<std::vector<double>>& a,
                           const std::vector<std::vector<double>>& b, std::size_t settle,
                           const char* name) {
    for (std::size_t c = 0; c < switched.size(); ++c) {
        const std::size_t end = switched[c].size();
        double apart = 0.0;
        for (std::size_t n = settle; n < end; ++n) {
            apart = std::max(apart, std::abs(a[c][n] - b[c][n]));
        }
        EXPECT_GT(apart, 0.01) << name;
        const double own = std::max(largestStep(a[c], settle, end), largestStep(b[c], settle, end));
        EXPECT_LE(largestStep(switched[c], settle, end), 1.25 * own) << name << " channel " << c;
    }
}

} // namespace zel::test
