// The habits of users of other sound tools: -y, -v, combined short flags,
// --version anywhere, amounts out of range refused, one status for usage
// errors, a closed reader downstream, and messages in the user's words.
#include "tests/tools/render_fixture.h"

namespace {

using HabitsTest = zel::test::RenderFixture;

using zel::test::has;

// Runs a table of command lines through a shell and checks the exit status and what reached
// standard output and standard error. The inputs are written once, before the loop, while
// exists.wav is written afresh for each row, since some rows replace it. Other files stay in the
// folder from row to row, so rows that reuse an output name pass -y. Two checks hold for every row
// whatever its outcome: the pointer to the help appears exactly with status 2, and no library or
// system wording reaches the user.
TEST_F(HabitsTest, CommandLinesAndTheirOutcomes) {
    struct Case {
        const char* name;
        // A full shell line, so a row can prepare its own files with ln, mkdir or printf. The
        // fixture replaces each "brennic" in it with the program's path, so the word cannot be
        // used in a file name here.
        std::string line;
        // 0 is success, 1 an input that cannot be rendered, 2 a usage error. 141 is 128 + 13, the
        // shell's number for SIGPIPE.
        int status;
        std::string err;    // in standard error ("" : anything)
        std::string out;    // in standard output ("" : anything)
        // Needed because an empty `err` is found in any text and so checks nothing; this flag
        // demands that standard error be empty.
        bool quiet = false; // nothing at all on standard error
    };
    // In the closed-reader rows the renderer's status goes through the file "s", because a
    // pipeline reports the status of its last command. In the last row the octal \042 is 34, the
    // length of a STREAMINFO body, so the file opens like a FLAC but has filler where its
    // properties should be.
    const std::vector<Case> cases = {
        {"-y replaces", "brennic render -q -y in.wav exists.wav", 0, "", "", true},
        {"-qf combine", "brennic render -qf in.wav exists.wav", 0, "", "", true},
        {"-fq combine", "brennic render -fq in.wav exists.wav", 0, "", "", true},
        {"a value at the end of a cluster", "brennic render -qfa+50 in.wav exists.wav", 0, "", "",
         true},
        {"a value after a cluster", "brennic render -qfa -50 in.wav exists.wav", 0, "", "", true},
        {"-qfo names the output", "brennic render -qfo exists.wav in.wav", 0, "", "", true},
        {"an unknown letter in a cluster", "brennic render -qx in.wav a.wav", 2,
         "unknown option -x in -qx", ""},
        {"a flag with a value", "brennic render -q=1 in.wav a.wav", 2, "--quiet takes no value",
         ""},
        {"--version after the files", "brennic render in.wav a.wav --version", 0, "",
         "brennic " ZEL_VERSION "\n", true},
        {"--version after a command", "brennic info --version", 0, "", "brennic " ZEL_VERSION "\n",
         true},
        {"--version alone", "brennic --version", 0, "", "brennic " ZEL_VERSION "\n", true},
        {"--version after -- is a name", "brennic render -q -- in.wav --version", 0, "", "", true},
        {"-v names each stage", "brennic render -qv in.wav -y v.flac --bits 16", 0,
         "read: in.wav: WAV, 24-bit PCM, 48000 Hz mono, 4800 frames (0.1 s)\nrepair: amount "
         "Auto, latency of 27103 frames taken off, ",
         ""},
        {"-v names the conversions", "brennic render -q --verbose low.wav -y v.wav", 0,
         "convert: 22050 Hz to 48000 Hz for the repair chain and back; the dry signal stays at "
         "22050 Hz\n",
         ""},
        {"-v names the dither and the output", "brennic render -qv in.wav -y v.flac --bits 16", 0,
         "write: v.flac: FLAC, 16-bit, with TPDF dither\n", ""},
        {"-v names the removed part's dither apart from the output's",
         "brennic render -qv f.wav -y v.ogg --removed r.flac", 0,
         "write: v.ogg: Ogg Vorbis\nwrite: r.flac (removed part): FLAC, 24-bit, with TPDF dither",
         ""},
        {"-v names the output's dither apart from the removed part's",
         "brennic render -qv f.wav -y v.flac --removed r.ogg", 0,
         "write: v.flac: FLAC, 24-bit, with TPDF dither\nwrite: r.ogg (removed part): Ogg "
         "Vorbis\n",
         ""},
        {"an amount above the range", "brennic render -a 150 in.wav a.wav", 2,
         "the amount 150 is out of range: use -100 to +100, or Auto", ""},
        {"an amount below the range", "brennic render -a -100.5 in.wav a.wav", 2, "is out of range",
         ""},
        {"a percentage above the range", "brennic render -a 101% in.wav a.wav", 2,
         "is out of range", ""},
        {"an exponent above the range", "brennic render -a 1e3 in.wav a.wav", 2, "is out of range",
         ""},
        {"the ends themselves", "brennic render -q -a +100 in.wav a1.wav", 0, "", "", true},
        {"the input by name", "brennic render in.wav in.wav", 2, "is the input", ""},
        {"the input by another name", "brennic render in.wav ./in.wav", 2, "is the input", ""},
        {"the input by its full name", "brennic render in.wav \"$PWD/in.wav\"", 2, "is the input",
         ""},
        {"the input through a link", "ln -s in.wav link.wav; brennic render in.wav link.wav", 2,
         "is the input", ""},
        {"an existing output", "brennic render in.wav exists.wav", 2, "already exists", ""},
        {"a folder as output", "mkdir -p d; brennic render in.wav d", 2, "", ""},
        {"a reader that stops early",
         "{ brennic render -q long.wav - --format flac; echo $? > s; } | head -c 10 >/dev/null; "
         "exit $(cat s)",
         141, "", "", true},
        {"a reader that never reads",
         "{ brennic render -q long.wav - --format flac; echo $? > s; } | true; exit $(cat s)", 141,
         "", "", true},
        {"not a sound file", "echo text > t.wav; brennic render t.wav a.wav", 1,
         "cannot read t.wav: it is not a sound file in a format brennic reads", ""},
        {"an empty file", ": > e.wav; brennic render e.wav a.wav", 1,
         "cannot read e.wav: the file is empty", ""},
        {"a FLAC without frames",
         "printf 'fLaC\\000\\000\\000\\042xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' > b.flac; brennic "
         "render b.flac a.wav",
         1, "brennic: b.flac", ""},
    };
    // The -v row quotes this file's properties: the fixture's default 24-bit PCM, and 0.1 s at
    // 48000 Hz, which is 4800 frames.
    write(path("in.wav"), makeSignal(48000, 1, 0.1));
    // A rate other than 48000 Hz, so that the conversion message has something to report.
    write(path("low.wav"), makeSignal(22050, 1, 0.1));
    // Float, so that writing 24-bit FLAC lowers the depth and brings in dither; the 24-bit in.wav
    // would keep its depth there.
    write(path("f.wav"), makeSignal(48000, 1, 0.1), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // More than a pipe holds, so the reader is gone before the last write.
    write(path("long.wav"), makeSignal(48000, 2, 3.0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the file that "already exists" depends on and that the replacing rows
        // overwrite, so no row depends on what an earlier one left in it.
        write(path("exists.wav"), makeSignal(48000, 1, 0.05));
        const auto o = shell(c.line);
        // The checks are EXPECTs, so a failing row still lets the later ones run, and the trace
        // names the row.
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_TRUE(has(o.err, c.err)) << o.err;
        EXPECT_TRUE(has(o.out, c.out)) << o.out;
        if (c.quiet) {
            EXPECT_EQ(o.err, "");
        }
        // Usage errors point to the help; nothing else does.
        EXPECT_EQ(has(o.err, "(see brennic render --help)"), c.status == 2) << o.err;
        // Words from libsndfile or the system that would mean a raw error was passed on. The match
        // is case-sensitive and covers successful rows too.
        for (const char* internal :
             {"System error", "SF_INFO", "decoder", "Error :", "Broken pipe", "libsndfile"}) {
            EXPECT_FALSE(has(o.err, internal)) << o.err;
        }
    }
}

} // namespace
