/*
 * Checks how the effect's state is written to and read from a byte stream, with an in-memory
 * stream in place of the host's. The layout is magic, version and bypass as 32-bit integers,
 * followed in version 2 by the amount as a double. Writing appends at the end and leaves the read
 * position alone, so a freshly filled stream can be read at once without rewinding. Reading either
 * fills both values or refuses the stream and leaves the caller's values as they were.
 */
#include "plugin/state_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace zel::oneknob {
namespace {

// Little-endian bytes in memory, with an optional error code on the probe.
struct Bytes {
    std::vector<unsigned char> data;
    std::size_t pos = 0;
    // Makes atEnd report false even when all bytes have been consumed.
    bool brokenEnd = false;

    bool take(void* out, std::size_t n) {
        // pos never passes the size, so the subtraction can't wrap. A short read uses up the rest
        // and leaves the output untouched: with 3 bytes left, asking for 4 moves to the end and
        // fails.
        if (data.size() - pos < n) {
            pos = data.size();
            return false;
        }
        std::memcpy(out, data.data() + pos, n);
        pos += n;
        return true;
    }
    bool readInt32(std::int32_t& v) { return take(&v, 4); }
    bool readDouble(double& v) { return take(&v, 8); }
    bool atEnd() const { return !brokenEnd && pos == data.size(); }
    bool writeInt32(std::int32_t v) { return put(&v, 4); }
    bool writeDouble(double v) { return put(&v, 8); }
    bool put(const void* p, std::size_t n) {
        const std::size_t old = data.size();
        data.resize(old + n);
        // The address is taken after the resize, which may have moved the buffer. Bytes are copied
        // in native order, so the layout is little-endian only on such a machine.
        std::memcpy(data.data() + old, p, n);
        return true;
    }
};

// These twelve bytes are already a complete version 1 stream.
Bytes stream(std::int32_t magic, std::int32_t version, std::int32_t bypass) {
    Bytes b;
    b.writeInt32(magic);
    b.writeInt32(version);
    b.writeInt32(bypass);
    return b;
}

Bytes stream2(std::int32_t bypass, double amount) {
    Bytes b = stream(state_stream::kMagic, 2, bypass);
    b.writeDouble(amount);
    return b;
}

TEST(StateStream, WritesTwentyBytes) {
    Bytes b;
    ASSERT_TRUE(state_stream::write(b, {false, 0.5}));
    ASSERT_EQ(b.data.size(), 20u);
    EXPECT_EQ(std::memcmp(b.data.data(), "ZEB1", 4), 0);
    const unsigned char tail[] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F};
    EXPECT_EQ(std::memcmp(b.data.data() + 4, tail, sizeof tail), 0);
}

TEST(StateStream, ReadsVersionOneAndTwo) {
    Bytes v1 = stream(state_stream::kMagic, 1, 1);
    // Starts with values that differ from the expected ones, so read has to set both. Version 1
    // carries no amount, and it must become 0.5 instead of staying at 0.9.
    state_stream::Values out{false, 0.9};
    ASSERT_TRUE(state_stream::read(v1, out));
    EXPECT_TRUE(out.bypass);
    EXPECT_EQ(out.amount, 0.5);

    Bytes v2 = stream2(0, 0.125);
    ASSERT_TRUE(state_stream::read(v2, out));
    EXPECT_FALSE(out.bypass);
    EXPECT_EQ(out.amount, 0.125);
}

TEST(StateStream, RefusesMalformedStreams) {
    std::vector<Bytes> bad;
    // Amounts just outside 0 to 1 are refused, not clamped as in setParamNormalized.
    bad.push_back(stream2(0, 1.0000001));
    bad.push_back(stream2(0, -0.0000001));
    bad.push_back(stream2(0, std::nan("")));
    bad.push_back(stream2(0, INFINITY));
    // Only 0 and 1 are valid for bypass; other integers don't count as true.
    bad.push_back(stream2(2, 0.5));
    bad.push_back(stream2(-1, 0.5));
    {
        Bytes b = stream(state_stream::kMagic, 3, 0);
        b.writeDouble(0.5);
        bad.push_back(b);
    }
    {
        // Version, length and values are fine here, so only the first word can cause the refusal.
        Bytes b = stream(0x3142455B, 2, 0);
        b.writeDouble(0.5);
        bad.push_back(b);
    }
    {
        Bytes b = stream2(0, 0.5);
        // Leaves 19 bytes, so the read of the amount runs short.
        b.data.pop_back();
        bad.push_back(b);
    }
    {
        Bytes b = stream2(0, 0.5);
        // Makes 21 bytes: every field reads well and only the end check can object. The version 1
        // case below does the same with 13.
        b.data.push_back(0);
        bad.push_back(b);
    }
    {
        Bytes b = stream(state_stream::kMagic, 1, 0);
        b.data.push_back(0);
        bad.push_back(b);
    }
    {
        Bytes b = stream2(0, 0.5);
        b.brokenEnd = true;
        bad.push_back(b);
    }
    bad.push_back(Bytes{});
    for (std::size_t i = 0; i < bad.size(); ++i) {
        // Preset to values that must survive, so a partly applied stream is caught. The index in
        // the message tells which case failed.
        state_stream::Values out{true, 0.77};
        EXPECT_FALSE(state_stream::read(bad[i], out)) << i;
        EXPECT_TRUE(out.bypass) << i;
        EXPECT_EQ(out.amount, 0.77) << i;
    }
}

TEST(StateStream, RoundTrip) {
    // Both ends of the range are valid. The amounts are compared exactly because the full double
    // is stored, with no rounding to float.
    for (const state_stream::Values v :
         {state_stream::Values{true, 0.0}, state_stream::Values{false, 1.0},
          state_stream::Values{true, 0.3141592653589793}}) {
        Bytes b;
        ASSERT_TRUE(state_stream::write(b, v));
        state_stream::Values out;
        ASSERT_TRUE(state_stream::read(b, out));
        EXPECT_EQ(out.bypass, v.bypass);
        EXPECT_EQ(out.amount, v.amount);
    }
}

} // namespace
} // namespace zel::oneknob
