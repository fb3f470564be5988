/*
 * Collects what a sound file carries besides audio, writes it to another file, and names what
 * would be lost on the way. Metadata::read() takes the text tags and the broadcast, cart, cue and
 * instrument data through libsndfile, then has unreadParts() walk the raw bytes for items to
 * report by name only. leftOut() makes a trial file in memory with write(), reads it back and lets
 * lostFrom() compare the two; leftOutBut() does the same comparison against a filtered list of
 * tags without a trial file.
 */
#include "tools/brennic/metadata.h"

#include "tools/brennic/memory_file.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sndfile.h>
#include <unistd.h>

namespace zel::render {

// An empty optional means that the source had no such block, so write() skips it and lostFrom()
// does not report it.
struct Metadata::Blocks {
    std::optional<SF_BROADCAST_INFO> broadcast;
    std::optional<SF_CART_INFO> cart;
    std::optional<SF_CUES> cues;
    std::optional<SF_INSTRUMENT> instrument;
};

namespace {

const char* tagName(int type) {
    switch (type) {
    case SF_STR_TITLE:
        return "title";
    case SF_STR_COPYRIGHT:
        return "copyright";
    case SF_STR_SOFTWARE:
        return "software";
    case SF_STR_ARTIST:
        return "artist";
    case SF_STR_COMMENT:
        return "comment";
    case SF_STR_DATE:
        return "date";
    case SF_STR_ALBUM:
        return "album";
    case SF_STR_LICENSE:
        return "license";
    case SF_STR_TRACKNUMBER:
        return "track number";
    case SF_STR_GENRE:
        return "genre";
    default:
        return "text";
    }
}

// Keeps the order of first appearance; three unknown chunks with the same id give one entry.
void addOnce(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) {
        list.push_back(name);
    }
}

// Reads exactly `n` bytes at `offset`.
bool readAt(int fd, std::uint64_t offset, void* to, std::size_t n) {
    auto* p = static_cast<char*>(to);
    while (n > 0) {
        // pread leaves the descriptor's own file position alone, so a walk does not disturb
        // another reader of it. A short read continues with the rest; the end of the file or an
        // error makes the whole read fail, which is how the walks below end.
        const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

std::uint32_t little32(const unsigned char* b) {
    // The top byte is widened before its shift, since a value of 0x80 or more moved up 24 bits
    // does not fit a signed int. The bytes 10 02 00 00 (hex) give 0x210, which is 528.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
std::uint64_t little64(const unsigned char* b) {
    return little32(b) | (static_cast<std::uint64_t>(little32(b + 4)) << 32);
}
std::uint32_t big32(const unsigned char* b) {
    return (static_cast<std::uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

// A chunk's id as it may be shown: printable, trailing blanks dropped.
std::string chunkId(const unsigned char* id) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        text += std::isprint(id[i]) != 0 ? static_cast<char>(id[i]) : '?';
    }
    // Ids are padded with blanks to four characters, so "fmt " becomes "fmt". The lists of known
    // ids below have to use the trimmed form.
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

bool among(const std::string& id, std::initializer_list<const char*> ids) {
    return std::any_of(ids.begin(), ids.end(), [&](const char* known) { return id == known; });
}

constexpr int kMaxChunks = 4096; // a damaged file cannot keep the walk going

// RIFF, RF64 and BW64: the chunks and INFO tags libsndfile passes over.
void riffParts(int fd, std::vector<std::string>& found) {
    std::uint64_t dataSize = 0;
    // The first chunk follows the 12-byte header of id, size and form type.
    std::uint64_t at = 12;
    for (int count = 0; count < kMaxChunks; ++count) {
        unsigned char head[8];
        if (!readAt(fd, at, head, 8)) {
            return;
        }
        const std::string id = chunkId(head);
        std::uint64_t size = little32(head + 4);
        if (id == "ds64") {
            unsigned char sizes[16];
            if (readAt(fd, at + 8, sizes, 16)) {
                // The second 64-bit field of ds64 is the size of the data chunk. It is kept for
                // the data chunk further on, whose own 32-bit size is then only the marker
                // 0xFFFFFFFF.
                dataSize = little64(sizes + 8);
            }
        }
        if (id == "data" && size == 0xFFFFFFFF) {
            if (dataSize == 0) {
                return; // a stream of unknown length: nothing follows that can be found
            }
            size = dataSize;
        }
        if (id == "LIST") {
            unsigned char kind[4];
            if (size >= 4 && readAt(fd, at + 8, kind, 4)) {
                const std::string type = chunkId(kind);
                if (type == "INFO") {
                    // Steps through the tags inside the list, from behind its kind to the end of
                    // its content. With the list at 36 and a size of 26, tags start at 48 and the
                    // content ends at 70; one tag of 13 bytes takes 8 + 13 + 1 = 22 and lands
                    // exactly there.
                    for (std::uint64_t sub = at + 12; sub + 8 <= at + 8 + size;) {
                        unsigned char tag[8];
                        if (!readAt(fd, sub, tag, 8)) {
                            break;
                        }
                        const std::string tagId = chunkId(tag);
                        if (!among(tagId, {"INAM", "ICOP", "ISFT", "IART", "ICMT", "ICRD", "IPRD",
                                           "ITRK", "IPRT", "IGNR"})) {
                            addOnce(found, tagId + " tag");
                        }
                        const std::uint64_t length = little32(tag + 4);
                        sub += 8 + length + (length & 1);
                    }
                } else if (type == "adtl") {
                    addOnce(found, "cue labels (adtl)");
                } else {
                    addOnce(found, "LIST " + type + " chunk");
                }
            }
        } else if (!among(id, {"fmt", "data", "fact", "PEAK", "ds64", "JUNK", "junk", "PAD", "FLLR",
                               "pad", "bext", "cue", "smpl", "inst", "cart"})) {
            // The ids let through above are the audio and its description, padding, and the blocks
            // that Metadata::read() gets through libsndfile.
            addOnce(found, id + " chunk");
        }
        // Chunks start on even offsets, and the pad byte is not part of the stored size: a size of
        // 5 advances by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
}

// AIFF and AIFC: the chunks libsndfile passes over.
void aiffParts(int fd, std::vector<std::string>& found) {
    std::uint64_t at = 12;
    for (int count = 0; count < kMaxChunks; ++count) {
        unsigned char head[8];
        if (!readAt(fd, at, head, 8)) {
            return;
        }
        const std::string id = chunkId(head);
        // AIFF stores its sizes big-endian, unlike RIFF, but has the same 8-byte chunk heads and
        // the same padding to even offsets.
        const std::uint64_t size = big32(head + 4);
        if (id == "ID3" || id == "id3") {
            addOnce(found, "ID3 tag");
        } else if (!among(id, {"COMM", "SSND", "FVER", "MARK", "INST", "NAME", "AUTH", "(c)",
                               "ANNO", "PEAK"})) {
            addOnce(found, id + " chunk");
        }
        at += 8 + size + (size & 1);
    }
}

// FLAC: metadata blocks and Vorbis comments libsndfile passes over.
void flacParts(int fd, std::vector<std::string>& found) {
    std::uint64_t at = 0;
    unsigned char magic[10];
    if (!readAt(fd, 0, magic, 10)) {
        return;
    }
    if (std::memcmp(magic, "ID3", 3) == 0) {
        addOnce(found, "ID3 tag");
        // An ID3 size has seven bits to a byte and leaves out its own 10-byte header. Size bytes
        // 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the FLAC marker is looked for at 267.
        at = 10 + ((magic[6] & 0x7Fu) << 21 | (magic[7] & 0x7Fu) << 14 | (magic[8] & 0x7Fu) << 7 |
                   (magic[9] & 0x7Fu));
        if (!readAt(fd, at, magic, 4)) {
            return;
        }
    }
    if (std::memcmp(magic, "fLaC", 4) != 0) {
        return;
    }
    at += 4;
    for (int count = 0; count < kMaxChunks; ++count) {
        unsigned char head[4];
        if (!readAt(fd, at, head, 4)) {
            return;
        }
        // The low seven bits are the block type; the high bit marks the last block and is tested
        // at the end of the loop.
        const int type = head[0] & 0x7F;
        const std::uint32_t length = (head[1] << 16) | (head[2] << 8) | head[3];
        if (type == 2) {
            addOnce(found, "application block");
        } else if (type == 5) {
            addOnce(found, "cue sheet");
        } else if (type == 6) {
            addOnce(found, "picture");
        } else if (type == 4 && length < (1u << 24)) {
            std::vector<unsigned char> block(length);
            if (readAt(fd, at + 4, block.data(), length)) {
                std::size_t p = 0;
                // Takes the next length from the block and moves on, or fails without moving when
                // fewer than four bytes remain. These lengths are little-endian, although the FLAC
                // block heads around them are big-endian.
                const auto next32 = [&](std::uint32_t& v) {
                    if (p + 4 > block.size()) {
                        return false;
                    }
                    v = little32(block.data() + p);
                    p += 4;
                    return true;
                };
                std::uint32_t vendor = 0;
                std::uint32_t comments = 0;
                // The order of the conditions follows the layout: vendor length, vendor text, then
                // the number of comments. Stepping over the text is checked against the block's
                // end before the number is read.
                if (next32(vendor) && (p += vendor) <= block.size() && next32(comments)) {
                    for (std::uint32_t c = 0; c < comments; ++c) {
                        std::uint32_t len = 0;
                        // The stated number of comments may exceed what the block holds, so the
                        // loop also ends at the first one that does not fit.
                        if (!next32(len) || p + len > block.size()) {
                            break;
                        }
                        std::string key(reinterpret_cast<const char*>(block.data() + p), len);
                        p += len;
                        // Field names ignore case, so "Title=abc" is reduced to "Title" and
                        // compared as "TITLE". An entry without "=" is taken whole as the name.
                        key = key.substr(0, key.find('='));
                        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char ch) {
                            return static_cast<char>(std::toupper(ch));
                        });
                        if (!among(key, {"TITLE", "COPYRIGHT", "SOFTWARE", "ARTIST", "COMMENT",
                                         "DATE", "ALBUM", "LICENSE", "TRACKNUMBER", "GENRE"})) {
                            addOnce(found, key + " tag");
                        }
                    }
                }
            }
        } else if (type != 0 && type != 1 && type != 3) {
            addOnce(found, "metadata block " + std::to_string(type));
        }
        if ((head[0] & 0x80) != 0) {
            return;
        }
        // The length leaves out the 4-byte head, and FLAC blocks have no pad byte.
        at += 4 + length;
    }
}

} // namespace

std::vector<std::string> unreadParts(int fd, int format) {
    std::vector<std::string> found;
    if (fd < 0) {
        return found;
    }
    // The mask drops the sample encoding and byte order, leaving the container that decides which
    // walk fits. Other containers give an empty list.
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
        riffParts(fd, found);
        break;
    case SF_FORMAT_AIFF:
        aiffParts(fd, found);
        break;
    case SF_FORMAT_FLAC:
        flacParts(fd, found);
        break;
    default:
        break;
    }
    return found;
}

// These members are defined here because destroying the unique_ptr needs the complete Blocks type.
// A moved-from object has no blocks, so it may only be assigned to or destroyed: write() and
// lostFrom() dereference the pointer unchecked.
Metadata::Metadata() : blocks_(std::make_unique<Blocks>()) {}
Metadata::~Metadata() = default;
Metadata::Metadata(Metadata&&) noexcept = default;
Metadata& Metadata::operator=(Metadata&&) noexcept = default;

Metadata Metadata::read(sf_private_tag* file, int format, int raw) {
    Metadata m;
    for (int t = SF_STR_FIRST; t <= SF_STR_LAST; ++t) {
        // Empty texts are dropped, so they are neither written nor reported as lost.
        if (const char* text = sf_get_string(file, t); text != nullptr && *text != '\0') {
            m.strings.emplace_back(t, text);
        }
    }
    Blocks& b = *m.blocks_;
    if (SF_BROADCAST_INFO info{};
        sf_command(file, SFC_GET_BROADCAST_INFO, &info, sizeof info) == SF_TRUE) {
        b.broadcast = info;
    }
    if (SF_CART_INFO info{}; sf_command(file, SFC_GET_CART_INFO, &info, sizeof info) == SF_TRUE) {
        b.cart = info;
    }
    std::uint32_t cueCount = 0;
    if (sf_command(file, SFC_GET_CUE_COUNT, &cueCount, sizeof cueCount) == SF_TRUE &&
        cueCount > 0) {
        b.cues.emplace();
        // Filled in place and reset on failure, so that cues are present only when they were
        // really read.
        if (sf_command(file, SFC_GET_CUE, &*b.cues, sizeof *b.cues) != SF_TRUE) {
            b.cues.reset();
        }
    }
    if (SF_INSTRUMENT info{}; sf_command(file, SFC_GET_INSTRUMENT, &info, sizeof info) == SF_TRUE) {
        b.instrument = info;
    }
    m.unread_ = unreadParts(raw, format);
    return m;
}

void Metadata::write(sf_private_tag* file) const {
    for (const auto& [type, text] : strings) {
        sf_set_string(file, type, text.c_str());
    }
    // The blocks are reachable as non-const even in this const method, which sf_command needs
    // because it takes a plain void pointer.
    Blocks& b = *blocks_;
    if (b.broadcast) {
        sf_command(file, SFC_SET_BROADCAST_INFO, &*b.broadcast, sizeof *b.broadcast);
    }
    if (b.cart) {
        sf_command(file, SFC_SET_CART_INFO, &*b.cart, sizeof *b.cart);
    }
    if (b.cues) {
        sf_command(file, SFC_SET_CUE, &*b.cues, sizeof *b.cues);
    }
    if (b.instrument) {
        sf_command(file, SFC_SET_INSTRUMENT, &*b.instrument, sizeof *b.instrument);
    }
}

std::vector<std::string> Metadata::leftOut(int format, int rate, int channels) const {
    MemoryFile probe;
    std::string error;
    SNDFILE* f = probe.create(format, rate, channels, error);
    Metadata back;
    if (f != nullptr) {
        write(f);
        // A short run of 64 silent frames gives the trial file some audio; the vector holds one
        // sample per channel for each frame. The metadata goes in before it, as write() requires.
        const std::vector<float> silence(static_cast<std::size_t>(64 * channels), 0.0f);
        sf_writef_float(f, silence.data(), 64);
        if (SNDFILE* again = probe.reopen(error); again != nullptr) {
            // With -1 there is no raw search, so only what libsndfile itself reads back counts. If
            // the format is refused or the file cannot be reopened, `back` stays empty and
            // everything is reported as lost.
            back = read(again, format, -1);
        }
    }
    return lostFrom(back);
}

std::vector<std::string> Metadata::leftOutBut(const std::function<bool(int)>& holds) const {
    // Its blocks stay empty, so any broadcast, cart, cue or instrument data of this object is
    // reported along with the refused tags.
    Metadata kept;
    for (const auto& tag : strings) {
        if (holds(tag.first)) {
            kept.strings.push_back(tag);
        }
    }
    return lostFrom(kept);
}

std::vector<std::string> Metadata::lostFrom(const Metadata& back) const {
    const Blocks& b = *blocks_;
    std::vector<std::string> lost;
    for (const auto& [type, text] : strings) {
        // Only the type is compared: a tag counts as kept whatever text came back.
        const bool kept = std::any_of(back.strings.begin(), back.strings.end(),
                                      [type = type](const auto& s) { return s.first == type; });
        if (!kept) {
            addOnce(lost, std::string(tagName(type)) + " tag");
        }
    }
    const Blocks& kept = *back.blocks_;
    if (b.broadcast && !kept.broadcast) {
        lost.emplace_back("broadcast information (bext)");
    }
    if (b.cart && !kept.cart) {
        lost.emplace_back("cart chunk");
    }
    // Cue points are compared by number as well: 5 written and 3 read back count as a loss.
    if (b.cues && (!kept.cues || kept.cues->cue_count < b.cues->cue_count)) {
        lost.emplace_back("cue points");
    }
    if (b.instrument && !kept.instrument) {
        lost.emplace_back("instrument and loop data");
    }
    // Parts found by the raw search are never written, so they are listed whatever the output
    // format is.
    for (const auto& name : unread_) {
        addOnce(lost, name);
    }
    return lost;
}

} // namespace zel::render
