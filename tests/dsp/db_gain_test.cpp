// The bracketed attenuation gain against pow, sample for sample.
#include "dsp/db_gain.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace zel::dsp {
namespace {

// The reference value: the product is formed in double and rounded to float once, at the return. A
// positive db attenuates, so 20 dB multiplies by 0.1.
float withPow(float x, double db) {
    return static_cast<float>(static_cast<double>(x) * std::pow(10.0, -db / 20.0));
}

TEST(DbGain, DecidedResultsEqualThePowProduct) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> anyDb(1e-9, 54.0);
    std::uniform_int_distribution<std::uint32_t> anyBits;
    const float special[] = {0.0f,
                             -0.0f,
                             1.0f,
                             -1.0f,
                             std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::min(),
                             std::numeric_limits<float>::max(),
                             -std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
    int decided = 0;
    const int trials = 200000;
    for (int i = 0; i < trials; ++i) {
        // The distribution's range leaves out its upper end, so each fiftieth trial sets 54.0
        // itself and the last accepted value is tested too.
        const double db = i % 50 == 0 ? 54.0 : anyDb(random);
        // Random bit patterns cover every exponent and the rounding edges.
        float left = std::bit_cast<float>(anyBits(random));
        // Since 7 and 10 share no factor, the multiples of 7 step through all ten special values:
        // i = 0, 7, 14, 21 pick entries 0, 7, 4, 1.
        float right =
            i % 7 == 0 ? special[i % std::size(special)] : std::bit_cast<float>(anyBits(random));
        // Both references are taken before the call, because a decided call overwrites left and
        // right in place.
        const float wantLeft = withPow(left, db);
        const float wantRight = withPow(right, db);
        if (scaleByAttenuation(db, left, right)) {
            ++decided;
            // Comparing bits tells -0.0 from 0.0 and lets a NaN equal the same NaN, which a float
            // comparison would refuse.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(left), std::bit_cast<std::uint32_t>(wantLeft))
                << db;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(right), std::bit_cast<std::uint32_t>(wantRight))
                << db;
        }
    }
    // The bracket is narrow: nearly every pair is settled without pow.
    EXPECT_GT(decided, trials * 9 / 10);
}

TEST(DbGain, LeavesTheSamplesOutsideItsRange) {
    for (double db : {0.0, -1.0, 54.5, 1e300, std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity()}) {
        float left = 0.25f;
        float right = -3.0f;
        // A refusal has to leave both samples as they were, so the two checks below are exact.
        EXPECT_FALSE(scaleByAttenuation(db, left, right)) << db;
        EXPECT_EQ(left, 0.25f);
        EXPECT_EQ(right, -3.0f);
    }
}

} // namespace
} // namespace zel::dsp
