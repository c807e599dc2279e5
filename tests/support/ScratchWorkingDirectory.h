#pragma once

// A test environment that runs the whole test program in a fresh working
// directory below the system's temporary folder (files the code under test
// makes next to itself land there), and removes it at the end.
//
//   const auto* env = ::testing::AddGlobalTestEnvironment(new ScratchWorkingDirectory("corvalen-api-"));

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <string>

class ScratchWorkingDirectory : public ::testing::Environment {
public:
    explicit ScratchWorkingDirectory(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() / (prefix_ + std::to_string(::getpid()));
        // A folder of this name is a dead program's (a crash left it): the
        // run starts without its files.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
        std::filesystem::remove_all(dir_, ignored);
    }

private:
    std::string prefix_;
    std::filesystem::path dir_;
};
