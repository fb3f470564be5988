// A real host's scanner finds the built bundle: Debian's Ardour VST 3
// scanner runs on a copy of it, with HOME and the XDG folders pointing into a
// temporary folder so that nothing lands in the user's cache.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

// The folder name carries the major version, and LD_LIBRARY_PATH in the command below names the
// same folder, so the two have to change together.
const char* const kScanner = "/usr/lib/ardour7/ardour-vst3-scanner";

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "zel-scan-XXXXXX").string();
        // mkdtemp writes the final name into pattern and creates the folder. On failure path stays
        // empty, which the test checks before using it.
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~TempDir() {
        // With an error code remove_all reports a failure there instead of throwing, which a
        // destructor must not do.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Runs `command` through the shell; returns its output and exit status.
std::string run(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return out;
    }
    char buffer[4096];
    std::size_t n = 0;
    // fread returns 0 at the end of the output. Appending by length keeps any zero bytes.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    // pclose waits for the shell to end and returns its raw wait status. Only a normal exit
    // carries an exit code; anything else becomes -1.
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

std::string quoted(const fs::path& p) {
    // The quotes are needed because the bundle's name contains a space. The path itself must not
    // contain a single quote.
    return std::string("'") + p.string() + "'";
}

TEST(ArdourScanner, FindsOneEffect) {
    ASSERT_TRUE(fs::exists(kScanner)) << "install Debian's ardour package (scripts/setup.sh)";
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const fs::path bundle = dir.path / "ZEL Brennic.vst3";
    const fs::path home = dir.path / "home";
    fs::copy(ZEL_BRENNIC_BUNDLE, bundle, fs::copy_options::recursive);
    fs::create_directories(home);

    // env sets the variables for the scanner alone. The pipe carries only standard output, so 2>&1
    // is needed to get the error messages as well.
    const std::string command =
        "env HOME=" + quoted(home) + " XDG_CACHE_HOME=" + quoted(home / ".cache") +
        " XDG_CONFIG_HOME=" + quoted(home / ".config") +
        " XDG_DATA_HOME=" + quoted(home / ".local/share") + " LD_LIBRARY_PATH=/usr/lib/ardour7 " +
        kScanner + " -v -f " + quoted(bundle) + " 2>&1";
    int status = -1;
    const std::string out = run(command, status);
    ASSERT_EQ(status, 0) << out;

    const std::regex infoLine("<VST3Info ([^>]*)>");
    std::vector<std::map<std::string, std::string>> found;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), infoLine);
         it != std::sregex_iterator(); ++it) {
        // A named copy, because the inner iterator keeps pointing into the string while it runs.
        const std::string attrs = (*it)[1];
        const std::regex attr("([a-z_-]+)=\"([^\"]*)\"");
        std::map<std::string, std::string> fields;
        for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attr);
             a != std::sregex_iterator(); ++a) {
            fields[(*a)[1]] = (*a)[2];
        }
        found.push_back(fields);
    }
    // Has to stop the test here, as found[0] does not exist when nothing was found.
    ASSERT_EQ(found.size(), 1u) << out;
    // Not const, because operator[] may insert. A missing attribute reads as an empty string and
    // fails its comparison.
    auto& info = found[0];
    EXPECT_EQ(info["name"], "ZEL Brennic");
    EXPECT_EQ(info["vendor"], "Zelvane");
    EXPECT_EQ(info["category"], "Fx|Dynamics");
    EXPECT_EQ(info["version"], ZEL_VERSION);
    EXPECT_EQ(info["n_inputs"], "2");
    EXPECT_EQ(info["n_outputs"], "2");
    EXPECT_EQ(info["n_aux_inputs"], "0");
    EXPECT_EQ(info["n_aux_outputs"], "0");
    EXPECT_NE(out.find("Class count: 1"), std::string::npos) << out;

    // The scanner's cache stayed inside the temporary home.
    bool cached = false;
    // Searches all levels, so the check does not depend on the subfolder the scanner picks. home
    // was created above, since iterating over a missing folder would throw.
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        cached = cached || entry.path().extension() == ".v3i";
    }
    EXPECT_TRUE(cached);
}

} // namespace
