/*
 * Checks the text helpers and the binary streamer that plug-in state and host strings depend on.
 * The string tests convert between UTF-8 and UTF-16, copy into small buffers and print or scan
 * numbers, with malformed and null input among the cases. The streamer tests write values into a
 * MemoryStream, inspect its raw bytes, rewind it and read the values back in the same order, then
 * make transfers fail on purpose.
 */
#include "tests/host/memory_stream.h"
#include "vst3/ibstreamer.h"
#include "vst3/ustring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace zel::vst;
using zel::testhost::MemoryStream;

TEST(VstStrings, Utf8RoundTripsThroughUtf16) {
    // The samples need one to four UTF-8 bytes per character. The third literal is split because a
    // hex escape takes in all hex digits that follow, so the "e" would become part of \x9F.
    const char* cases[] = {"", "Input",
                           ("Gr\xC3\xB6\xC3\x9F"
                            "e"),
                           "\xE2\x82\xAC 5", "\xF0\x9F\x8E\xA4 mic"};
    for (const char* s : cases) {
        String128 buf{};
        utf8ToUtf16(s, buf, 128);
        EXPECT_EQ(utf16ToUtf8(buf), s);
        EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(s)), s);
    }
    EXPECT_EQ(utf8ToUtf16("\xF0\x9F\x8E\xA4").size(), 2u); // a surrogate pair
}

TEST(VstStrings, MalformedInputBecomesReplacement) {
    // A bad byte is replaced on its own and decoding goes on with the next one, so the "z"
    // survives and the two overlong bytes further down give two replacements.
    EXPECT_EQ(utf8ToUtf16("a\xFFz"), u"a\uFFFDz");
    EXPECT_EQ(utf8ToUtf16("\xC3"), u"\uFFFD");           // cut short
    EXPECT_EQ(utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD"); // overlong
    // A high surrogate without its low half becomes U+FFFD, which is EF BF BD in UTF-8.
    const char16 lone[] = {0xD800, u'x', 0};
    EXPECT_EQ(utf16ToUtf8(lone), "\xEF\xBF\xBDx");
}

TEST(VstStrings, BoundedCopiesTerminateAndKeepPairsWhole) {
    char16 small[4];
    // The size counts the terminator, so four units hold three characters of text.
    utf8ToUtf16("abcdef", small, 4);
    EXPECT_EQ(std::u16string(small), u"abc");
    utf8ToUtf16("ab\xF0\x9F\x8E\xA4", small, 4); // the pair does not fit after "ab"
    EXPECT_EQ(std::u16string(small), u"ab");
    copyString16(small, 4, u"wxyz");
    EXPECT_EQ(std::u16string(small), u"wxy");
    // A null source still writes the terminator, clearing what the buffer held.
    copyString16(small, 4, nullptr);
    EXPECT_EQ(small[0], 0);
    // The same rule for a UTF-16 source: three units would fit "ab" and 0xD83C, but half a pair is
    // not valid text, so the copy stops after "ab".
    const char16 pair[] = {u'a', u'b', 0xD83C, 0xDFA4, 0};
    copyString16(small, 4, pair);
    EXPECT_EQ(std::u16string(small), u"ab");
    char eight[3];
    copyString8(eight, 3, "xyz");
    EXPECT_STREQ(eight, "xy");
    copyString8(nullptr, 3, "xyz"); // ignored
    EXPECT_EQ(length16(u"abc"), 3);
    EXPECT_EQ(length16(u"abc", 2), 2);
    EXPECT_EQ(length16(nullptr), 0);
    EXPECT_TRUE(equals16(u"On", u"On"));
    EXPECT_FALSE(equals16(u"On", u"Off"));
    EXPECT_TRUE(equals16(nullptr, u""));
}

TEST(VstStrings, NumbersReadAndWriteTheSameEverywhere) {
    String128 buf{};
    ASSERT_TRUE(printFloat(0.5, 4, buf, 128));
    EXPECT_EQ(std::u16string(buf), u"0.5000");
    ASSERT_TRUE(printFloat(-12.345, 1, buf, 128));
    EXPECT_EQ(std::u16string(buf), u"-12.3");
    // On failure the buffer is emptied, so the "-12.3" from the call before cannot be taken for
    // the result.
    EXPECT_FALSE(printFloat(std::numeric_limits<double>::quiet_NaN(), 2, buf, 128));
    EXPECT_EQ(buf[0], 0);
    char16 tiny[3];
    // "100" needs four units with its terminator, one more than there are.
    EXPECT_FALSE(printFloat(100.0, 0, tiny, 3));

    struct Case {
        const char16* text;
        bool ok;
        double value;
    };
    // Spaces around the number, a plus sign and an exponent are accepted; the whole text must be
    // one number, with a point as the decimal mark.
    const Case cases[] = {{u"1.5", true, 1.5},  {u"  -2 ", true, -2.0}, {u"+3e2", true, 300.0},
                          {u"", false, 0.0},    {u"1,5", false, 0.0},   {u"2x", false, 0.0},
                          {u"1 2", false, 0.0}, {u"\u00e9", false, 0.0}};
    for (const auto& c : cases) {
        // The -99 start value shows that a failed scan leaves the output untouched.
        double v = -99.0;
        EXPECT_EQ(scanFloat(c.text, v), c.ok) << utf16ToUtf8(c.text);
        EXPECT_DOUBLE_EQ(v, c.ok ? c.value : -99.0);
    }
    double v = 0;
    EXPECT_FALSE(scanFloat(nullptr, v));
}

TEST(VstStreamer, WritesInTheChosenByteOrder) {
    for (const int16 order : {kLittleEndian, kBigEndian}) {
        auto stream = owned<MemoryStream>();
        IBStreamer s(stream.get(), order);
        ASSERT_TRUE(s.writeInt32(0x01020304));
        ASSERT_TRUE(s.writeInt8(-2));
        ASSERT_TRUE(s.writeDouble(0.5));
        ASSERT_TRUE(s.writeInt16(-3));
        ASSERT_TRUE(s.writeInt64(-5));
        ASSERT_TRUE(s.writeFloat(1.25f));
        const auto& b = stream->bytes();
        // The int32 takes bytes 0 to 3, the int8 byte 4 and the double bytes 5 to 12, so the
        // double's top byte is at 12 in little endian and at 5 in big endian.
        ASSERT_EQ(b.size(), 4u + 1 + 8 + 2 + 8 + 4);
        EXPECT_EQ(b[0], order == kLittleEndian ? 4 : 1);
        EXPECT_EQ(b[4], 0xFE);
        // 0.5 is 0x3FE0000000000000.
        EXPECT_EQ(b[order == kLittleEndian ? 12 : 5], 0x3F);
        stream->rewind();
        int32 i = 0;
        int8 c = 0;
        double d = 0;
        int16 h = 0;
        int64 l = 0;
        float f = 0;
        // The && chain fixes the order of the reads, which has to repeat the order of the writes
        // because the stream holds no type marks.
        EXPECT_TRUE(s.readInt32(i) && s.readInt8(c) && s.readDouble(d) && s.readInt16(h) &&
                    s.readInt64(l) && s.readFloat(f));
        EXPECT_EQ(i, 0x01020304);
        EXPECT_EQ(c, -2);
        EXPECT_EQ(d, 0.5);
        EXPECT_EQ(h, -3);
        EXPECT_EQ(l, -5);
        EXPECT_EQ(f, 1.25f);
        EXPECT_EQ(s.tell(), static_cast<int64>(b.size()));
        // A failed read zeroes its output: c held -2 before.
        EXPECT_FALSE(s.readInt8(c)); // at the end
        EXPECT_EQ(c, 0);
    }
}

TEST(VstStreamer, ShortAndFailedTransfersAreRefused) {
    // Three bytes are one short of an int32, so the read fails and gives no partial value.
    auto stream = owned<MemoryStream>(std::vector<std::uint8_t>{1, 2, 3});
    IBStreamer s(stream.get(), kLittleEndian);
    int32 i = 7;
    EXPECT_FALSE(s.readInt32(i));
    EXPECT_EQ(i, 0);
    stream->rewind();
    // The bytes are there again after the rewind, so this failure comes from the stream's result
    // code alone.
    stream->setReadResult(kInternalError);
    int8 c = 1;
    EXPECT_FALSE(s.readInt8(c));
    stream->setWriteLimit(2);
    stream->rewind();
    EXPECT_FALSE(s.writeInt32(1));
    EXPECT_TRUE(s.writeInt16(1));
    // Without a stream every call below fails, but a read still zeroes its output.
    IBStreamer none(nullptr);
    EXPECT_FALSE(none.writeInt32(1));
    double d = 1.0;
    EXPECT_FALSE(none.readDouble(d));
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(none.tell(), -1);
    EXPECT_FALSE(none.seek(0, IBStream::kIBSeekSet));
}

} // namespace
