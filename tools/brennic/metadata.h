// What a sound file holds besides its audio: text tags, broadcast and cart
// information, cue points and instrument data are carried to the output
// where its format holds them; what cannot be carried is named.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct sf_private_tag;

namespace zel::render {

class Metadata {
public:
    Metadata();
    ~Metadata();
    Metadata(Metadata&&) noexcept;
    Metadata& operator=(Metadata&&) noexcept;

    // What libsndfile reads of `file`; `raw` (a file descriptor of the same
    // file, or -1) is searched for what it does not read (iXML, pictures, ...).
    static Metadata read(sf_private_tag* file, int format, int raw);
    // Before the first frame is written.
    void write(sf_private_tag* file) const;
    // What a file of `format` would not keep, tried in memory, and what no
    // output keeps: in words such as "album tag", "iXML chunk", "picture".
    std::vector<std::string> leftOut(int format, int rate, int channels) const;
    // The same for a header that holds only the text tags `holds` takes.
    std::vector<std::string> leftOutBut(const std::function<bool(int)>& holds) const;

    std::vector<std::pair<int, std::string>> strings; // libsndfile's string types

private:
    struct Blocks;
    std::vector<std::string> lostFrom(const Metadata& kept) const;

    std::unique_ptr<Blocks> blocks_;
    std::vector<std::string> unread_; // found in the file, read by nothing
};

// Names the chunks, blocks and tags of the file behind `fd` that libsndfile
// neither reads nor writes, for a file of `format`.
std::vector<std::string> unreadParts(int fd, int format);

} // namespace zel::render
