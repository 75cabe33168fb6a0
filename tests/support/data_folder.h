#pragma once
// Fixes the process's data and log folders inside a temporary folder for one
// test, and empties the cells again afterwards.
#include <gtest/gtest.h>

#include <regex>

#include "files/data_dir.h"
#include "files/fault_line.h"
#include "files/log_writer.h"
#include "support/temp_dir.h"

namespace vyr::test {

// The line that tells how many log entries could not be written.
inline const std::regex lost_line(R"(\[\d\d:\d\d:\d\d\.\d{3}\] log: (\d+) (entry|entries) could not be written\n)");

// A daily log as it stands once the log writer has written everything
// logged before the call.
inline std::string read_log(const std::filesystem::path& p) {
    EXPECT_TRUE(flush_logs()) << "the log writer did not finish in time";
    return read_file(p);
}

// How many times `needle` stands in `text` (a line in a log).
inline std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Removes a daily log once what was logged before is written, so a late
// entry of an earlier step cannot bring the file back.
inline void remove_log(const std::filesystem::path& p) {
    EXPECT_TRUE(flush_logs()) << "the log writer did not finish in time";
    std::filesystem::remove(p);
}

class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Entries of the test before land in its own folder, and its losses
        // are not told in this one's log.
        flush_logs();
        testing_only::forget_lost_log_entries();
        testing_only::end_fault_lines();
        testing_only::reset_folder_cells();
        set_data_dir(dir.path());
        std::filesystem::create_directories(dir.path() / "logs");
        set_log_dir(dir.path() / "logs");
    }
    void TearDown() override {
        flush_logs();
        testing_only::reset_folder_cells();
    }

    std::filesystem::path logs() const { return dir.path() / "logs"; }

    TempDir dir;
};

}  // namespace vyr::test
