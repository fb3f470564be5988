// What a render did, told back: one line of JSON per file for --report, the
// file or standard output those lines go to, and a batch run's closing table.
#pragma once

#include "tools/brennic/render.h"
#include "tools/brennic/target.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zel::render {

// One file of a run: its input and output ("-": the standard streams).
struct ReportedFile {
    std::string input;
    std::string output;
};

// The report of one file's render, as one line of JSON without its newline.
std::string reportLine(const ReportedFile& file, const RenderOptions& options,
                       const RenderResult& result);

// Why the report may not be written to `path` ("-": standard output) beside
// the renders of `files`: it is one of their inputs or targets, standard
// output that holds the sound, or an existing file without `force`. Empty
// when it may.
std::string checkReport(const std::string& path, const std::vector<ReportedFile>& files,
                        const RenderOptions& options);

// The report's lines, written in the order of the files whatever order the
// renders end in: to standard output as they come, or to a private file put
// in place by commit.
class ReportFile {
public:
    bool open(const std::string& path, std::string& error);
    // The line of file `index` (0, 1, ...); safe from any thread. A file
    // that failed gives an empty line, which holds no place.
    void add(std::size_t index, std::string line);
    // Puts the file in place (a no-op for standard output); false with
    // `error` set when a line could not be written or the file not placed.
    bool commit(bool force, std::string& error);

private:
    bool write(const std::string& text);

    std::mutex mutex_;
    std::string path_;
    TempFile file_;
    int fd_ = -1;
    std::size_t next_ = 0;
    std::map<std::size_t, std::string> waiting_;
    std::string failure_;
};

// A batch run's closing table: a line for each file rendered, in the order given.
std::string batchTable(const std::vector<std::pair<ReportedFile, RenderResult>>& files);

} // namespace zel::render
