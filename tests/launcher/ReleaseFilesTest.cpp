#include "FileHash.h"
#include "LogCapture.h"
#include "ReleaseEntry.h"
#include "ReleaseServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(FileHash, HashesWholeFileAsLowercaseHex)
{
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    WriteFile(root / "abc", "abc");
    WriteFile(root / "empty", "");
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    WriteFile(root / "big", big);

    LogCapture log;
    EXPECT_EQ(CalculateFileSha256(dir.filePath("abc")), kAbcSha256);
    EXPECT_EQ(CalculateFileSha256(dir.filePath("empty")), kEmptySha256);
    EXPECT_EQ(CalculateFileSha256(dir.filePath("big")), Sha256Hex(QByteArray::fromStdString(big)));
    EXPECT_EQ(Sha256Hex(QByteArray("abc")), kAbcSha256);
    // A missing file has no hash and is not worth a log line.
    EXPECT_EQ(CalculateFileSha256(dir.filePath("missing")), "");
    EXPECT_EQ(log.Lines().size(), 0u) << log.Dump();
}

TEST(FileHash, ComparisonIgnoresCaseAndNeverMatchesEmpty)
{
    struct Case {
        const char* local;
        const char* published;
        bool match;
    } cases[] = {
        {kAbcSha256, kAbcSha256, true},
        {kAbcSha256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
        {kAbcSha256, kEmptySha256, false},
        {kAbcSha256, "ba7816bf", false},
        {"", "", false},
        {"", kAbcSha256, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HashesMatch(c.local, c.published), c.match) << c.local << " vs " << c.published;
}

TEST(ReleaseEntry, TakesElementZeroOfANonEmptyArrayOnly)
{
    struct Case {
        const char* body;
        nlohmann::json expected;
        bool logsParseError;
    } cases[] = {
        {R"([{"sha256":"a"},{"sha256":"b"}])", {{"sha256", "a"}}, false},
        {R"(["text"])", "text", false},
        {"", nlohmann::json::object(), false},
        {"[]", nlohmann::json::object(), false},
        {R"({"sha256":"a"})", nlohmann::json::object(), false},
        {"not json", nlohmann::json::object(), true},
        {R"([{"sha256":"a"}] trailing)", nlohmann::json::object(), true},
        {R"([{"sha256":"a"} /* note */])", nlohmann::json::object(), true},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(ParseFirstJsonEntry(QByteArray(c.body)), c.expected) << c.body;
        EXPECT_EQ(log.CountContaining(LogLevel::Error, "JSON Parse Error: "), c.logsParseError ? 1 : 0)
            << c.body << "\n"
            << log.Dump();
    }
}

}  // namespace
