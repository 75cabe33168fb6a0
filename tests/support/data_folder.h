#pragma once
// Fixes the process's data and log folders inside a temporary folder for one
// test, and empties the cells again afterwards.
#include <gtest/gtest.h>

#include "files/data_dir.h"
#include "files/log_fd.h"
#include "support/temp_dir.h"

namespace vyr::test {

class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_only::reset_folder_cells();
        testing_only::forget_lost_log_entries();
        set_data_dir(dir.path());
        std::filesystem::create_directories(dir.path() / "logs");
        set_log_dir(dir.path() / "logs");
    }
    void TearDown() override { testing_only::reset_folder_cells(); }

    std::filesystem::path logs() const { return dir.path() / "logs"; }

    TempDir dir;
};

}  // namespace vyr::test
