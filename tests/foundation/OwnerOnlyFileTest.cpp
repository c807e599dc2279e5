#include "OwnerOnlyFile.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

fs::perms PermissionsOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

}  // namespace

TEST(OwnerOnlyFileTest, CreatesOrTightensAndKeepsTheContent)
{
    const fs::path dir = fs::temp_directory_path() / ("corvalen-owner-only-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const mode_t previous = ::umask(022);

    const fs::path fresh = dir / "fresh";
    ASSERT_TRUE(OwnerOnlyFile::Prepare(fresh));
    EXPECT_TRUE(fs::is_regular_file(fresh));
    EXPECT_EQ(fs::file_size(fresh), 0u);
    EXPECT_EQ(PermissionsOf(fresh), kOwnerOnly);

    const fs::path shared = dir / "shared";
    std::ofstream(shared) << "kept";
    fs::permissions(shared, kOwnerOnly | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(OwnerOnlyFile::Prepare(shared));
    EXPECT_EQ(PermissionsOf(shared), kOwnerOnly);
    std::stringstream content;
    content << std::ifstream(shared).rdbuf();
    EXPECT_EQ(content.str(), "kept");

    LogCapture log;
    EXPECT_FALSE(OwnerOnlyFile::Prepare(dir / "missing-folder" / "file"));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "for its owner only"), 1) << log.Dump();

    ::umask(previous);
    fs::remove_all(dir);
}
