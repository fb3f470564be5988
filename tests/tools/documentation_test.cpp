// The documentation's examples run: every brennic command of the README's
// shell blocks and of the manual page's EXAMPLES, taken from the files
// themselves, in a folder holding the files they name.
#include "tests/tools/render_fixture.h"

namespace {

using DocumentationTest = zel::test::RenderFixture;

std::string trimmed(const std::string& line) {
    const auto first = line.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : line.substr(first);
}

bool isCommand(const std::string& line) {
    return line.rfind("brennic ", 0) == 0 || line.find("| brennic ") != std::string::npos;
}

// The README's lines inside ```sh blocks that run brennic.
std::vector<std::string> readmeExamples(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            inBlock = !inBlock && line == "```sh";
            continue;
        }
        if (inBlock && isCommand(trimmed(line))) {
            lines.push_back(trimmed(line));
        }
    }
    return lines;
}

// The manual page's EXAMPLES: the lines between .nf and .fi, roff's "\-" as "-".
std::vector<std::string> manualExamples(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    bool inExamples = false;
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH", 0) == 0) {
            inExamples = line == ".SH EXAMPLES";
        } else if (inExamples && line == ".nf") {
            inBlock = true;
        } else if (line == ".fi") {
            inBlock = false;
        } else if (inExamples && inBlock) {
            std::string plain;
            for (std::size_t at = 0; at < line.size(); ++at) {
                const bool dash = line.compare(at, 2, "\\-") == 0;
                plain += dash ? '-' : line[at];
                at += dash ? 1 : 0;
            }
            lines.push_back(plain);
        }
    }
    return lines;
}

TEST_F(DocumentationTest, EveryExampleRuns) {
    const auto readme = readmeExamples(slurp(BRENNIC_README));
    const auto manual = manualExamples(slurp(BRENNIC_MAN_PAGE));
    EXPECT_GE(readme.size(), 5u);
    EXPECT_GE(manual.size(), 4u);
    ::mkdir(path("demo").c_str(), 0755);
    ::mkdir(path("takes").c_str(), 0755);
    const auto voice = speechLike(48000, 2, 1.0);
    for (const char* name :
         {"demo/input.wav", "voice.wav", "takes/a.wav", "takes/b.wav", "in.wav"}) {
        write(path(name), voice);
    }
    write(path("in.flac"), voice, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    std::vector<std::string> all = readme;
    all.insert(all.end(), manual.begin(), manual.end());
    for (const auto& line : all) {
        SCOPED_TRACE(line);
        // A comment after the command stays in the document.
        const auto o = shell(line.substr(0, line.find(" # ")));
        EXPECT_EQ(o.status, 0) << o.err;
    }
}

} // namespace
