#pragma once

// The captured data of the live platform at <source>/../shared/fixtures
// (CORVALEN_SOURCE_DIR). Where that folder exists the tests on it must find
// their files; without it they are skipped, and the program says so once.
//
// Each captured file is a case of its own:
//
//   class CapturedSendGift : public SendGiftTest, public ::testing::WithParamInterface<std::filesystem::path> {};
//   TEST_P(CapturedSendGift, IsHandled) { ASSERT_CAPTURED(GetParam()); ... }
//   INSTANTIATE_TEST_SUITE_P(Captured, CapturedSendGift, ::testing::ValuesIn(SharedFixtures::Messages("SEND_GIFT")),
//                            SharedFixtures::CaseName);
//   GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CapturedSendGift);  // no cases without the fixtures

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace SharedFixtures {

std::filesystem::path Root();
// Whether Root() exists; the first call that finds it missing says so on stderr.
bool Present();

// The files below Root()/`folder` (recursively) that `match` accepts, sorted.
// No cases without the fixtures; one empty path, which ASSERT_CAPTURED fails
// on, when they are there but nothing matched.
std::vector<std::filesystem::path> Cases(const std::string& folder,
                                         const std::function<bool(const std::filesystem::path&)>& match);
// The captured messages messages/**/<cmd>.json and <cmd>__*.json.
std::vector<std::filesystem::path> Messages(const std::string& cmd);

// The file's path below Root(), with every character outside [A-Za-z0-9] as "_".
std::string CaseName(const ::testing::TestParamInfo<std::filesystem::path>& info);

}  // namespace SharedFixtures

#define ASSERT_CAPTURED(file) \
    ASSERT_FALSE((file).empty()) << "the shared fixtures at " << SharedFixtures::Root() << " hold no file for this test"

// For tests on one named file: skips without the fixtures, fails when they lack the file.
#define REQUIRE_FIXTURE(path)                                                                               \
    do {                                                                                                    \
        if (!SharedFixtures::Present()) GTEST_SKIP() << "no shared fixtures at " << SharedFixtures::Root(); \
        ASSERT_TRUE(std::filesystem::exists(path)) << "missing from the shared fixtures: " << (path);       \
    } while (false)
