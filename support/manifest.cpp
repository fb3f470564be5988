/*
 * Decides from the text of a release manifest whether a newer build suits the running one. The
 * text passes checks on its raw bytes, then a streaming pass in which Guard bounds nesting, counts
 * and string sizes, and is parsed into a tree only after that. The walk over the releases
 * validates an entry in full before asking whether it concerns this platform, so a flaw in another
 * system's entry also gives checkFailed. Sequence numbers decide what is newer, and select turns
 * exceptions into checkFailed.
 */
#include "support/manifest.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace zel::updates {
namespace {

using json = nlohmann::json;

// A valid manifest nests four deep: root object, releases array, release object, version array.
// The array limit also caps the number of releases at 64.
constexpr std::size_t maxDepth = 8;
constexpr std::size_t maxArrayElements = 64;
constexpr std::size_t maxObjectKeys = 16;
constexpr std::size_t maxStringBytes = 64;

// Sees strings after unescaping, so it also catches a NUL written as an escape, which the raw byte
// search in choose cannot find. The size is in bytes, not characters.
bool shortAndClean(const std::string& s) {
    return s.size() <= maxStringBytes && s.find('\0') == std::string::npos;
}

// Bounds the shape and size of the document while it streams past.
class Guard final : public nlohmann::json_sax<json> {
public:
    // Returning false from a handler stops the parse. Strings and unsigned integers are the only
    // scalars let through, so null, booleans, negative numbers and fractions such as 1.0 end it.
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool string(string_t& val) override {
        if (!shortAndClean(val)) {
            return false;
        }
        return scalar();
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return push(true); }
    bool key(string_t& val) override {
        if (depth_ == 0 || !stack_[depth_ - 1].object) {
            return false;
        }
        if (!shortAndClean(val)) {
            return false;
        }
        Record& top = stack_[depth_ - 1];
        ++top.count;
        if (top.count > maxObjectKeys) {
            return false;
        }
        // insert gives false for a key already seen in this object. The tree parse would accept a
        // repeated key and keep one value, so duplicates must be caught here.
        return top.keys.insert(val).second;
    }
    bool end_object() override { return pop(true); }
    bool start_array(std::size_t) override { return push(false); }
    bool end_array() override { return pop(false); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
    ~Guard() override = default;

private:
    struct Record {
        bool object = false;
        std::size_t count = 0;
        std::set<std::string> keys;
    };

    // Counts a scalar or container that sits in an array.
    bool countInArray() {
        // Members of an object were already counted by key(), and the root value has no container,
        // so neither is counted here.
        if (depth_ == 0 || stack_[depth_ - 1].object) {
            return true;
        }
        Record& top = stack_[depth_ - 1];
        ++top.count;
        return top.count <= maxArrayElements;
    }

    bool scalar() { return countInArray(); }

    bool push(bool object) {
        // depth_ is the number of open containers and also the index of the next free record. The
        // test must come before stack_[depth_] is used; a ninth nested container is refused.
        if (depth_ == maxDepth) {
            return false;
        }
        if (!countInArray()) {
            return false;
        }
        // Records are reused by later containers at the same depth, so the kind, count and keys of
        // the previous one must be reset.
        Record& r = stack_[depth_];
        r.object = object;
        r.count = 0;
        r.keys.clear();
        ++depth_;
        return true;
    }

    bool pop(bool object) {
        if (depth_ == 0 || stack_[depth_ - 1].object != object) {
            return false;
        }
        --depth_;
        stack_[depth_].keys.clear();
        return true;
    }

    std::array<Record, maxDepth> stack_{};
    std::size_t depth_ = 0;
};

// True when the value is an object with exactly the listed keys.
bool fields(const json& value, std::initializer_list<const char*> keys) {
    // The listed keys are distinct, so an equal count together with the presence of each one
    // leaves no room for an unknown key.
    if (!value.is_object() || value.size() != keys.size()) {
        return false;
    }
    return std::all_of(keys.begin(), keys.end(), [&](const char* k) { return value.contains(k); });
}

// True when the value is an array of three unsigned integers, each < 2^32
// and <= limit; stores them in order.
bool triplet(const json& value, Triplet& out, std::uint64_t limit) {
    if (!value.is_array() || value.size() != 3) {
        return false;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const json& v = value[i];
        if (!v.is_number_unsigned()) {
            return false;
        }
        const auto n = v.get<std::uint64_t>();
        // On failure out may already hold the first numbers, so a caller must not use it after
        // false.
        if (n > 0xFFFFFFFFull || n > limit) {
            return false;
        }
        out[i] = static_cast<std::uint32_t>(n);
    }
    return true;
}

bool atLeast(const Triplet& a, const Triplet& b) {
    // Arrays compare element by element from the front: {10, 15, 0} is at least {10, 9, 9},
    // because 15 against 9 settles it.
    return !(a < b);
}

// Accepts 1 to 64 lower-case letters, digits and single inner hyphens: "a-b" passes, "a--b" and
// "-a" do not.
bool validProduct(std::string_view p) {
    if (p.empty() || p.size() > 64 || p.front() == '-' || p.back() == '-') {
        return false;
    }
    char prev = 0;
    for (char c : p) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok || (c == '-' && prev == '-')) {
            return false;
        }
        prev = c;
    }
    return true;
}

bool oneOf(const std::string& s, std::initializer_list<const char*> values) {
    return std::any_of(values.begin(), values.end(), [&](const char* v) { return s == v; });
}

int choose(std::string_view text, const Identity& identity, const Target& target) {
    // 1. Input checks.
    if (text.empty() || text.size() > maxManifestBytes) {
        return checkFailed;
    }
    if (text.find('\0') != std::string_view::npos) {
        return checkFailed;
    }
    // The JSON parser skips a leading UTF-8 byte order mark, so it has to be refused before
    // parsing.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF) {
        return checkFailed;
    }
    if (!validProduct(identity.product) || identity.sequence == 0) {
        return checkFailed;
    }

    // 2. Streaming pass.
    {
        Guard guard;
        // The strict flag makes text after the root value an error, and the last argument keeps
        // comments from being accepted.
        if (!json::sax_parse(text, &guard, json::input_format_t::json, true, false)) {
            return checkFailed;
        }
    }

    // 3. Full parse; throws on error.
    const json root = json::parse(text, nullptr, true, false);

    // 4. Root.
    if (!fields(root, {"schema", "product", "releases"})) {
        return checkFailed;
    }
    const json& schema = root["schema"];
    if (!schema.is_number_unsigned() || schema.get<std::uint64_t>() != 1) {
        return checkFailed;
    }
    const json& product = root["product"];
    // The type test comes first because get_ref throws when the value is not a string.
    if (!product.is_string() || product.get_ref<const std::string&>() != identity.product) {
        return checkFailed;
    }
    const json& releases = root["releases"];
    if (!releases.is_array()) {
        return checkFailed;
    }

    // 5. Releases, in document order.
    std::uint32_t best = 0;
    // confirmed means the running build is listed and its min_os is met; blocked means a newer
    // build exists that this system is too old for.
    bool confirmed = false;
    bool blocked = false;
    // One os, format and arch combination may have one release per channel, and may use a sequence
    // number once across both channels.
    std::set<std::tuple<std::string, std::string, std::string, std::string>> byChannel;
    std::set<std::tuple<std::string, std::string, std::string, std::uint32_t>> bySequence;
    for (const json& r : releases) {
        if (!fields(r, {"os", "format", "arch", "channel", "sequence", "version", "min_os"})) {
            return checkFailed;
        }
        const json& jos = r["os"];
        const json& jformat = r["format"];
        const json& jarch = r["arch"];
        const json& jchannel = r["channel"];
        if (!jos.is_string() || !jformat.is_string() || !jarch.is_string() ||
            !jchannel.is_string()) {
            return checkFailed;
        }
        const auto& os = jos.get_ref<const std::string&>();
        const auto& format = jformat.get_ref<const std::string&>();
        const auto& arch = jarch.get_ref<const std::string&>();
        const auto& channel = jchannel.get_ref<const std::string&>();
        if (!oneOf(os, {"windows", "macos", "linux"})) {
            return checkFailed;
        }
        if (!oneOf(format, {"vst3", "au"}) || (format == "au" && os != "macos") ||
            (os == "linux" && format != "vst3")) {
            return checkFailed;
        }
        if (!oneOf(arch, {"x86_64", "arm64"}) || (arch == "arm64" && os != "macos")) {
            return checkFailed;
        }
        if (!oneOf(channel, {"stable", "beta"})) {
            return checkFailed;
        }
        const json& jsequence = r["sequence"];
        if (!jsequence.is_number_unsigned()) {
            return checkFailed;
        }
        const auto seq64 = jsequence.get<std::uint64_t>();
        if (seq64 < 1 || seq64 > 0xFFFFFFFFull) {
            return checkFailed;
        }
        const auto sequence = static_cast<std::uint32_t>(seq64);
        Triplet version{};
        if (!triplet(r["version"], version, 999999999u)) {
            return checkFailed;
        }
        Triplet minOs{};
        if (!triplet(r["min_os"], minOs, 0xFFFFFFFFull)) {
            return checkFailed;
        }
        const bool beta = channel == "beta";
        // Major version 0 and the beta channel go together: 0.9.3 as stable or 1.0.0 as beta fails
        // the manifest.
        if (beta != (version[0] == 0)) {
            return checkFailed;
        }
        if (!byChannel.emplace(os, format, arch, channel).second) {
            return checkFailed;
        }
        if (!bySequence.emplace(os, format, arch, sequence).second) {
            return checkFailed;
        }

        if (os != target.os || format != target.format || arch != target.arch) {
            continue;
        }
        // A stable build ignores betas, while a beta build considers both channels.
        if (beta && !identity.beta) {
            continue;
        }
        if (sequence == identity.sequence) {
            // The same sequence must describe the same build, so a different channel or version
            // means the manifest contradicts the running one.
            if (beta != identity.beta || version != identity.version) {
                return checkFailed;
            }
            confirmed = atLeast(target.osVersion, minOs);
        } else if (sequence > identity.sequence) {
            // Sequence and version must rise together. For a running 2.0.0 with sequence 2, an
            // entry with sequence 3 and version 2.0.0 fails.
            if (!(version > identity.version)) {
                return checkFailed;
            }
            if (atLeast(target.osVersion, minOs)) {
                best = std::max(best, sequence);
            } else {
                blocked = true;
            }
        }
    }

    // 6. Verdict.
    if (best != 0) {
        // Sequences start at 1, so a best of 0 means none was found. A newer build that fits wins
        // even if another one is blocked.
        return updateAvailable;
    }
    // A blocked newer build rules out upToDate, and so does a running build that is not listed or
    // whose min_os is not met.
    if (confirmed && !blocked) {
        return upToDate;
    }
    return checkFailed;
}

} // namespace

int select(std::string_view text, const Identity& identity, const Target& target) noexcept {
    try {
        return choose(text, identity, target);
    } catch (...) {
        return checkFailed;
    }
}

} // namespace zel::updates
