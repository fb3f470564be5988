// The command line: each argument list and the outcome it must give, the
// conventions of sound tools (option forms, "-" for the standard streams,
// batch tallies, exit statuses) and the help matching the manual page.
#include "tests/tools/render_fixture.h"

#include <set>

namespace {

using CommandLineTest = zel::test::RenderFixture;
using zel::test::Audio;

using zel::test::has;

// Each row runs as a shell line in one shared folder, and files made by earlier rows stay there
// for later ones. A new row that succeeds therefore needs an output name of its own, or -f.
TEST_F(CommandLineTest, ArgumentListsAndTheirOutcomes) {
    struct Case {
        const char* name;
        std::string line; // run in the test's folder; "brennic" is the program
        // This is the status of the whole shell line, so a pipe reports its last command. The row
        // with the trailing slash expects 1 because grep finds no double slash, and the refused
        // AIFF stream expects 0 because sed succeeds.
        int status;
        std::string err;   // in standard error ("" : anything)
        std::string out;   // in standard output ("" : anything)
        std::string made;  // a file that must exist afterwards ("" : none asked)
        // In this table the hint goes with usage errors, status 2, and not with runtime errors,
        // status 1. A row that leaves it false also requires that the hint is absent.
        bool hint = false; // the usage hint "(see brennic ...)" is printed
    };
    // The row where standard output is the input appends with ">>" on purpose: a plain ">" would
    // make the shell empty in.wav before the program starts, and the rows after it still read that
    // file. The row for input checked before output names a missing input and an existing output
    // together, so status 1 instead of 2 shows which check came first.
    const std::vector<Case> cases = {
        {"equals form", "brennic render --amount=+50 in.wav a.wav", 0, "amount +50", "", "a.wav"},
        {"short amount, value apart", "brennic render -a -100 in.wav b.wav", 0, "amount -100", "",
         "b.wav"},
        {"short amount, value attached", "brennic render -a+25 in.wav c.wav", 0, "amount +25", "",
         "c.wav"},
        {"default amount named", "brennic render in.wav d.wav", 0, "amount Auto", "", "d.wav"},
        {"-- ends the options", "brennic render -q -- -dash.wav e.wav", 0, "", "", "e.wav"},
        {"-o names the output", "brennic render -q in.wav -o f.wav", 0, "", "", "f.wav"},
        {"--output=", "brennic render -q --output=g.wav in.wav", 0, "", "", "g.wav"},
        {"-f replaces", "brennic render -q -f in.wav exists.wav", 0, "", "", "exists.wav"},
        {"existing output refused", "brennic render -q in.wav exists.wav", 2, "already exists", "",
         "", true},
        {"input checked before the output", "brennic render -q missing.wav exists.wav", 1,
         "cannot open missing.wav", "", ""},
        {"runtime errors give no hint", "brennic render -q missing.wav i.wav", 1, "cannot open", "",
         ""},
        {"unknown option", "brennic render --loud in.wav j.wav", 2, "unknown option --loud", "", "",
         true},
        {"flag with a value", "brennic render --force=yes in.wav j.wav", 2, "takes no value", "",
         "", true},
        {"value missing", "brennic render in.wav j.wav --amount", 2, "--amount needs a value", "",
         "", true},
        {"a file named twice", "brennic render in.wav -o j.wav -o i.wav", 2,
         "--output was given twice", "", "", true},
        {"a folder named twice", "brennic render --out-dir j --out-dir i in.wav", 2,
         "--out-dir was given twice", "", "", true},
        {"an empty folder name", "brennic render --out-dir '' in.wav", 2,
         "--out-dir needs a folder name", "", "", true},
        {"bad amount", "brennic render in.wav j.wav -a loud", 2, "cannot read the amount", "", "",
         true},
        {"bad bits", "brennic render in.wav j.wav --bits 12", 2, "--bits takes 16, 24, 32", "", "",
         true},
        {"bad format", "brennic render in.wav j.wav --format mp4", 2, "--format takes wav", "", "",
         true},
        {"format against the name", "brennic render in.wav j.wav --format flac", 2,
         "the name j.wav asks for WAV, --format for FLAC", "", "", true},
        {"removed part in its own format", "brennic render -q in.wav j.flac --removed r.wav", 0, "",
         "", "r.wav"},
        {"removed part in the output's format", "brennic render -q in.wav j2.flac --removed r.flac",
         0, "", "", "r.flac"},
        {"plot in an unknown format", "brennic render in.wav j.wav --plot p.jpg", 2,
         "use .png, .svg or .pdf", "", "", true},
        {"one file only", "brennic render in.wav", 2, "an input and an output", "", "", true},
        {"batch creates its folder and tallies",
         "brennic render -j 2 --out-dir new/sub -- in.wav -dash.wav", 0, "2 rendered, 0 failed", "",
         "new/sub/-dash.wav"},
        {"a folder named with its slash", "brennic render --out-dir new4/ in.wav 2>&1 | grep '//'",
         1, "", "", "new4/in.wav"},
        {"batch failure counted", "brennic render -q --out-dir new2 in.wav missing.wav", 1,
         "1 rendered, 1 failed", "", "new2/in.wav"},
        {"batch with a plot", "brennic render --out-dir new3 --plot p.png in.wav", 2,
         "--plot renders one file", "", "", true},
        {"standard input, a pipe", "cat in.wav | brennic render -q - k.wav", 0, "", "", "k.wav"},
        {"a named pipe as input",
         "mkfifo q; cat in.wav > q & w=$!; brennic render -q q m.wav; s=$?; kill $w; exit $s", 0,
         "", "", "m.wav"},
        {"/dev/stdin, a pipe", "cat in.wav | brennic render -q /dev/stdin n.wav", 0, "", "",
         "n.wav"},
        {"standard input, a file", "brennic render -q - l.wav < in.wav", 0, "", "", "l.wav"},
        {"standard input, a device that never ends",
         "ulimit -f 2000; brennic render -q - j.wav < /dev/zero", 1, "is a device", "", ""},
        {"standard input closed", "brennic render -q - j.wav <&-", 1, "standard input is closed",
         "", ""},
        {"standard output closed", "brennic render -q in.wav - --format flac >&-", 1,
         "standard output is closed", "", ""},
        {"standard input is the output", "brennic render -q -f - exists.wav < exists.wav", 2,
         "is the input", "", "", true},
        {"standard output is the input", "brennic render -q in.wav - >> in.wav", 2,
         "standard output is the input", "", "", true},
        {"standard output, a streaming format",
         "brennic render -q in.wav - --format flac | cat > piped.flac", 0, "", "", "piped.flac"},
        {"standard output, a WAV streams", "brennic render -q in.wav - | cat > piped.wav", 0, "",
         "", "piped.wav"},
        {"standard output, a format that cannot stream",
         "mkfifo fifo; cat fifo >/dev/null & brennic render -q in.wav - --format w64 >fifo", 2,
         "cannot be written to a pipe", "", "", true},
        {"standard output, AIFF refused before a byte",
         "brennic render -q in.wav - --format aiff | wc -c | sed 's/^/bytes /'", 0,
         "cannot be written to a pipe", "bytes 0\n", "", true},
        {"standard output to a file can seek", "brennic render -q in.wav - > seek.wav", 0, "", "",
         "seek.wav"},
        {"render -h", "brennic render -h", 0, "", "--quiet", ""},
        {"the help says what happens to links", "brennic render -h", 0, "",
         "a\nsymbolic link is kept and names the new file, while the other names of a file\nwith "
         "hard links keep the old content",
         ""},
        {"the help says what streams", "brennic render -h", 0, "",
         "which may be a pipe for\nWAV (RF64 past 4 GiB), AU, FLAC and Ogg (Vorbis, Opus), not for "
         "AIFF, W64,\nCAF or MP3",
         ""},
        {"help command", "brennic help", 0, "", "Commands:", ""},
        {"help for render", "brennic help render", 0, "", "--out-dir", ""},
        {"--help lists the options", "brennic --help", 0, "", "--quiet", ""},
        {"unknown command lists the commands", "brennic frobnicate", 2,
         "render     repair sound files", "", "", true},
        {"info takes no arguments", "brennic info x", 2, "(see brennic info --help)", "", "", true},
        {"info", "brennic info", 0, "", "latency", ""},
    };
    // At 48000 Hz, 0.1 s is 4800 frames. The file with the leading dash has the same length
    // because its renders are also measured against in.wav.
    write(path("in.wav"), makeSignal(48000, 1, 0.1));
    write(path("-dash.wav"), makeSignal(48000, 1, 0.1));
    // Half as long as in.wav, 2400 frames against 4800, so the frame count tells a replaced file
    // from one left alone.
    write(path("exists.wav"), makeSignal(48000, 1, 0.05));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = shell(c.line);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_TRUE(has(o.err, c.err)) << o.err;
        EXPECT_TRUE(has(o.out, c.out)) << o.out;
        // Compared for equality, not just presence, so a hint printed where none belongs fails as
        // well.
        EXPECT_EQ(has(o.err, "(see brennic"), c.hint) << o.err;
        if (!c.made.empty()) {
            // Matching frame counts show a complete, readable result; for exists.wav they also
            // show that -f really replaced the old content.
            EXPECT_EQ(read(path(c.made)).frames(), read(path("in.wav")).frames()) << c.made;
        }
    }
    // Nothing failed left anything behind: no hidden files, no stray outputs.
    for (const auto& name : listing()) {
        EXPECT_NE(name[0], '.') << name;
        // The rows above use j.wav and i.wav as targets just where the render must fail, so either
        // name in the folder means a failed run left its output. Keep both names out of rows that
        // succeed.
        EXPECT_NE(name, "j.wav");
        EXPECT_NE(name, "i.wav");
    }
    // This runs outside the table because an empty string there means anything goes, while a quiet
    // success must print nothing at all on either stream.
    const auto quiet = shell("brennic render --quiet in.wav quiet.wav");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err + quiet.out, "");
}

// A file cut short after its header was written renders what it holds and
// succeeds, as sound tools do, but the summary says how much was missing;
// a streamed header that does not know its length is no cut.
TEST_F(CommandLineTest, ACutShortInputRendersWithAWarning) {
    struct Case {
        const char* name;
        int format;
    };
    const std::vector<Case> cases = {
        {"short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"short.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"short.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"short.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
    };
    // One second is 48000 frames of 4 bytes in 16-bit stereo, 192000 bytes of sound. Cutting the
    // file to 100000 bytes leaves a little under 25000 frames after the header.
    const Audio whole = makeSignal(48000, 2, 1.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(path(c.name), whole, c.format);
        ASSERT_EQ(::truncate(path(c.name).c_str(), 100000), 0);
        // The expected count is read back from the cut file, since the header size, and with it
        // the number of frames that still fit, differs between formats.
        const std::int64_t held = read(path(c.name)).frames();
        // Both bounds make sure the cut fell inside the sound; otherwise the warning checked below
        // would have nothing to report.
        ASSERT_GT(held, 0);
        ASSERT_LT(held, whole.frames());
        const std::string warning =
            "input ended after " + std::to_string(held) + " of 48000 frames";
        // Without -q the warning is joined to the summary after a semicolon. The output name is
        // the same for every format, so -f is needed from the second run on.
        const auto o = shell(std::string("brennic render -f ") + c.name + " out.wav");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(has(o.err, "; warning: " + warning)) << o.err;
        EXPECT_EQ(read(path("out.wav")).frames(), held);
        // With -q there is no summary to carry the warning, so it must still appear by itself and
        // name the file.
        const auto quiet = shell(std::string("brennic render -q -f ") + c.name + " out.wav");
        EXPECT_EQ(quiet.status, 0);
        EXPECT_TRUE(has(quiet.err, std::string("warning: ") + c.name + ": " + warning))
            << quiet.err;
    }

    // Both sizes of a WAV streamed to a pipe stand at their largest value.
    write(path("streamed.wav"), whole, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::string bytes = slurp(path("streamed.wav"));
    // The first "data" in the file is taken as the tag of the sound chunk, whose 4-byte size
    // follows it directly.
    const auto data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    // Bytes 4 to 7 hold the RIFF size. Overwriting four bytes with four keeps the file's length
    // and all its sound, so the full 48000 frames must still come out below.
    bytes.replace(4, 4, 4, '\xff');
    bytes.replace(data + 4, 4, 4, '\xff');
    std::ofstream(path("streamed.wav"), std::ios::binary) << bytes;
    const auto streamed = shell("cat streamed.wav | brennic render -f - out.wav");
    EXPECT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_FALSE(has(streamed.err, "warning")) << streamed.err;
    EXPECT_EQ(read(path("out.wav")).frames(), whole.frames());
    // The control case: the same sound with a correct header must not trigger the warning either.
    write(path("in.wav"), whole);
    const auto intact = shell("brennic render -f in.wav out.wav");
    EXPECT_FALSE(has(intact.err, "warning")) << intact.err;
}

// Ctrl-C, SIGTERM and SIGHUP each stop the render at once, with 128 + the
// signal's number, and leave none of the targets or their temporary files.
TEST_F(CommandLineTest, SignalsStopWithTheirStatusAndLeaveNothing) {
    // Two minutes of sound, 5,760,000 frames, so that the render still has work left when the
    // signal reaches it.
    write(path("long.wav"), makeSignal(48000, 2, 120.0));
    struct Case {
        const char* signal;
        int status;
    };
    // The signals are numbered 2, 15 and 1, which gives 128 + 2 = 130, 128 + 15 = 143 and 128 + 1
    // = 129.
    for (const Case c : {Case{"INT", 130}, Case{"TERM", 143}, Case{"HUP", 129}}) {
        SCOPED_TRACE(c.signal);
        // The plot and the removed part give the render two targets on disk besides the stream, so
        // there is something to clean up when it is stopped.
        const auto o = signalStuck(outputStopsBeingRead("brennic render -q long.wav - --format "
                                                        "flac --plot p.svg --removed r.flac"),
                                   c.signal);
        EXPECT_EQ(o.status, c.status) << o.err;
        // The whole listing is compared, so a finished target, a partial one or a temporary file
        // under any listed name fails the test.
        EXPECT_EQ(listing(), std::vector<std::string>{"long.wav"});
    }
}

// A signal stops the render even while it waits on a pipe: standard input
// that trickles in, standard output that nobody reads. (The timeout only
// keeps a hang from holding up the tests: it would end as 137.)
TEST_F(CommandLineTest, SignalsStopARenderWaitingOnAPipe) {
    write(path("in.wav"), makeSignal(48000, 2, 1.0));
    write(path("long.wav"), makeSignal(48000, 2, 120.0));
    struct Case {
        const char* name;
        std::string start;
    };
    // The first case blocks the render in reading and the second in writing; a stop that is
    // noticed just between blocks of work would hang in both.
    const std::vector<Case> cases = {
        {"standard input trickles in",
         inputKeptOpen("in.wav", "timeout -s KILL 60 brennic render -q - out.wav")},
        {"standard output is not read",
         outputStopsBeingRead("timeout -s KILL 60 brennic render -q long.wav - --format flac")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = signalStuck(c.start, "TERM");
        EXPECT_EQ(o.status, 143) << o.err;
        // The message must appear although both commands run with -q.
        EXPECT_NE(o.err.find("interrupted"), std::string::npos) << o.err;
        auto names = listing();
        // The two inputs are all that may remain; in the first case this also covers out.wav,
        // which the render had been asked to write.
        EXPECT_EQ(names, (std::vector<std::string>{"in.wav", "long.wav"}));
    }
}

// The long option a line introduces: the first "--name" (roff: "\-\-name")
// when it is the line's first option, else "".
std::string optionOf(const std::string& line, const std::string& dashes) {
    // The caller passes the dashes as its text spells them, plain for the help and with
    // backslashes for the page.
    const auto at = line.find(dashes);
    // Text before the option may consist of spaces, dashes, backslashes, commas, lowercase letters
    // and the capitals of roff's font marks. "  -a, --amount" passes, while a bracket, digit or
    // full stop before the option rejects the line. When no other character exists the search
    // gives npos, which is never less than the position. Lowercase prose would pass too, so the
    // callers first narrow down the lines they hand over.
    if (at == std::string::npos ||
        line.find_first_not_of(" \\-abcdefghijklmnopqrstuvwxyz,fBR") < at) {
        return {};
    }
    std::string name;
    for (std::size_t i = at + dashes.size(); i < line.size(); ++i) {
        const char c = line[i];
        // Just the backslash is skipped; the dash after it is added on the next turn. So
        // "\-\-out\-dir\fR" yields "out-dir", and the backslash of the closing font mark ends the
        // name.
        if (c == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
            continue; // roff's "\-"
        }
        // An equals sign, space, digit or capital letter also ends the name, so "--amount=" gives
        // "amount".
        if (c != '-' && (c < 'a' || c > 'z')) {
            break;
        }
        name += c;
    }
    return name;
}

// The manual page documents exactly the options the program's help lists.
TEST_F(CommandLineTest, ManualPageListsTheOptionsOfTheHelp) {
    const auto help = shell("brennic --help");
    ASSERT_EQ(help.status, 0);
    // In the help: an option starts a line ("  -a, --amount", "      --bypass").
    std::set<std::string> fromHelp;
    // Starting at "options:" leaves out the usage lines before it. If the heading were gone,
    // substr would throw on npos and the test would fail instead of comparing nothing.
    std::istringstream helpLines(help.out.substr(help.out.find("options:")));
    for (std::string line; std::getline(helpLines, line);) {
        // Option lines are indented by 2 to 7 columns: "  -a" starts at 2 and "      --bypass" at
        // 6. Description text indented by 8 or more is passed over, so an option mentioned there
        // is not counted.
        if (line.rfind("  ", 0) == 0 && line.find_first_not_of(' ') < 8) {
            if (auto name = optionOf(line, "--"); !name.empty()) {
                fromHelp.insert(name);
            }
        }
    }
    // In the page: each option is a tagged paragraph, ".TP" then "\fB\-\-name\fR".
    const std::string page = slurp(BRENNIC_MAN_PAGE);
    ASSERT_FALSE(page.empty()) << BRENNIC_MAN_PAGE;
    std::set<std::string> fromPage;
    std::istringstream pageLines(page);
    // The loop's step copies the line after the body has run, so previous is the line just above
    // the current one, and empty at the first.
    for (std::string line, previous; std::getline(pageLines, line); previous = line) {
        // Just the line directly below ".TP" is a tag; options named in running text must not
        // count as documented.
        if (previous == ".TP") {
            if (auto name = optionOf(line, "\\-\\-"); !name.empty()) {
                fromPage.insert(name);
            }
        }
    }
    // Two empty sets would be equal, so this floor catches a change of layout that makes both
    // scans find nothing.
    EXPECT_GE(fromHelp.size(), 10u);
    // Equality works both ways: an option missing from the page fails, and so does one the help no
    // longer lists. Being sets, they ignore order and repeats.
    EXPECT_EQ(fromHelp, fromPage);
}

} // namespace
