#include "LogCapture.h"
#include "LogFileProblem.h"
#include "Logger.h"
#include "ScratchFolder.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <atomic>

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

namespace {

// While set, every folder read through readdir ends in an I/O error in place
// of its end, as a failing disk gives it.
std::atomic<bool> gFolderReadFails{false};

// Back to the test logger (the file's asynchronous writer goes on with what it holds).
void BackToTheTestLogger()
{
    Logger::Options test;
    test.level = LogLevel::Trace;
    test.asynchronous = false;
    test.extraSinks.push_back(TestLog::CaptureSink());
    Logger::Init(test);
}

// The file's content once it holds `text` (or after the wait's limit).
std::string WaitForText(const std::filesystem::path& file, const std::string& text)
{
    std::string content;
    WaitUntil([&] {
        std::ifstream in(file);
        std::stringstream buffer;
        buffer << in.rdbuf();
        content = buffer.str();
        return content.find(text) != std::string::npos;
    });
    return content;
}

// The program's file log at WARNING: its asynchronous writer, rotating its
// files at `fileBytes` and keeping `rotated` of them.
Logger::Options FileLog(const std::filesystem::path& file, std::size_t fileBytes, std::size_t rotated)
{
    Logger::Options production;
    production.file = file;
    production.level = LogLevel::Warning;
    production.asynchronous = true;
    production.maxFileBytes = fileBytes;
    production.rotatedFiles = rotated;
    return production;
}

void WriteFile(const std::filesystem::path& path, std::size_t bytes) { std::ofstream(path) << std::string(bytes, 'x'); }

std::uintmax_t FolderBytes(const std::filesystem::path& dir, const std::string& prefix)
{
    std::uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) total += entry.file_size();
    return total;
}

}  // namespace

// The C library's readdir, standing in for it in this program (the standard
// library's folder iterator reads through it).
extern "C" struct dirent* readdir(DIR* dir)
{
    using Readdir = struct dirent* (*)(DIR*);
    static const auto real = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
    errno = 0;
    struct dirent* entry = real(dir);
    if (entry == nullptr && errno == 0 && gFolderReadFails.load()) errno = EIO;
    return entry;
}

TEST(LoggerTest, LinesStartWithCallSiteAndUseLevelNames)
{
    LogCapture log;
    const int line = __LINE__ + 1;
    LOG_WARNING("value {} of {}", 1, "two");
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "value 1 of two");
    EXPECT_EQ(lines[0].level, LogLevel::Warning);
    const std::string prefix = "[LoggerTest.cpp:" + std::to_string(line) + "] ";
    EXPECT_EQ(lines[0].formatted.rfind(prefix, 0), 0u) << lines[0].formatted;
    EXPECT_NE(lines[0].formatted.find("[WARNING]"), std::string::npos);
}

TEST(LoggerTest, FileLoggerFiltersBelowItsLevel)
{
    // A folder of this process's own: another run of these tests may be busy in its own.
    const ScratchFolder scratch("corvalen-logger-test-");
    const auto& dir = scratch.Path();
    const auto file = Logger::MakeTimestampedPath((dir / "log").string());
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(log-\d{13}\.txt)")));

    Logger::Options production;
    production.file = file;
    production.level = LogLevel::Warning;
    production.asynchronous = true;
    Logger::Init(production);
    LOG_INFO("not written");
    LOG_WARNING("written {}", 1);
    LOG_CRITICAL("written {}", 2);
    Logger::Flush();
    BackToTheTestLogger();

    const std::string content = WaitForText(file, "written 2");
    EXPECT_EQ(content.find("not written"), std::string::npos);
    EXPECT_NE(content.find("[WARNING] "), std::string::npos);
    EXPECT_NE(content.find("[CRITICAL] "), std::string::npos);
    EXPECT_NE(content.find("written 1"), std::string::npos);
    EXPECT_EQ(content.rfind("[LoggerTest.cpp:", 0), 0u) << content;
}

// Far more than the bound written (as the program writes: asynchronously):
// the file rotates, the oldest rotated file goes, and the files of earlier
// runs are cut down at the start to what one run may write; another
// program's files are left alone.
TEST(LoggerTest, TheLogFolderStaysWithinItsBound)
{
    const ScratchFolder scratch("corvalen-logger-bound-");
    const auto& dir = scratch.Path();
    constexpr std::size_t kFileBytes = 4096;
    constexpr std::size_t kRotated = 2;
    constexpr std::size_t kRunBytes = kFileBytes * (kRotated + 1);
    // Earlier runs, newest first: two files that fit the bound, then the oldest that does not.
    WriteFile(dir / "log-1000000000002.txt", 2000);
    WriteFile(dir / "log-1000000000002.1.txt", kFileBytes);
    WriteFile(dir / "log-1000000000001.txt", kRunBytes);
    WriteFile(dir / "UpdaterLog-1000000000000.txt", 5 * kRunBytes);

    const auto file = Logger::MakeTimestampedPath((dir / "log").string());
    Logger::Init(FileLog(file, kFileBytes, kRotated));
    const std::string filler(100, 'y');
    for (int i = 0; i < 2000; ++i) LOG_WARNING("line {} {}", i, filler);  // about 50 times the bound
    Logger::Flush();
    BackToTheTestLogger();

    // The newest lines are in the file of the run's own name.
    ASSERT_NE(WaitForText(file, "line 1999 ").find("line 1999 "), std::string::npos);
    EXPECT_LE(FolderBytes(dir, "log-"), 2 * kRunBytes);
    const std::string run = file.stem().string();
    for (const std::string& name :
         {run + ".txt", run + ".1.txt", run + ".2.txt", std::string("log-1000000000002.txt"),
          std::string("log-1000000000002.1.txt"), std::string("UpdaterLog-1000000000000.txt")})
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    for (const std::string& name : {run + ".3.txt", std::string("log-1000000000001.txt")})
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
}

// A file that cannot be opened (its folder is a file here) leaves the run
// without one: Init does not throw, and the lines go to stderr, the first
// saying why, even where no echo was asked for, and none speaking of the
// folder it could not make. The reason stays for the window to show.
TEST(LoggerTest, WithoutItsFileTheLogGoesToStderr)
{
    const ScratchFolder scratch("corvalen-logger-nofile-");
    std::ofstream(scratch.Path() / "Log") << "not a folder\n";
    Logger::Options production;
    production.file = scratch.Path() / "Log" / "log-1.txt";
    production.level = LogLevel::Info;
    production.echoToConsole = false;
    production.asynchronous = false;
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(Logger::Init(production));
    LOG_INFO("still written");
    Logger::Flush();
    const std::string err = testing::internal::GetCapturedStderr();
    BackToTheTestLogger();

    EXPECT_NE(err.find("[WARNING] "), std::string::npos) << err;
    EXPECT_NE(err.find("Cannot open the log file " + production.file.string() + ": "), std::string::npos) << err;
    EXPECT_NE(err.find("this run logs to the console (stderr) only"), std::string::npos) << err;
    // The file once, then the system's own reason.
    EXPECT_NE(err.find(production.file.string() + ": Not a directory; this run"), std::string::npos) << err;
    EXPECT_EQ(err.find(production.file.string()), err.rfind(production.file.string())) << err;
    EXPECT_NE(err.find("still written"), std::string::npos) << err;
    EXPECT_EQ(err.find("log folder"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_regular_file(scratch.Path() / "Log"));

    production.file = scratch.Path() / "Log" / "log-2.txt";
    testing::internal::CaptureStderr();
    Logger::Init(production);
    testing::internal::GetCapturedStderr();
    const std::string problem = Logger::FileProblem();
    const auto noFile = Logger::WhyNoFile();
    BackToTheTestLogger();
    EXPECT_EQ(problem.rfind(production.file.string() + ": ", 0), 0u) << problem;
    ASSERT_TRUE(noFile);
    EXPECT_EQ(noFile->file, production.file);
    EXPECT_EQ(noFile->reason, "Not a directory");
    EXPECT_FALSE(Logger::WhyNoFile());
    EXPECT_EQ(Logger::FileProblem(), "") << "a run given no file has no problem with it";
}

// The log folder fails to be read to its end: the start goes on with its
// file, the earlier runs' files that were read are pruned, and a WARNING in
// the new file says the folder could not be read.
TEST(LoggerTest, AFolderThatCannotBeReadToItsEndStillStartsTheLog)
{
    const ScratchFolder scratch("corvalen-logger-unread-");
    const auto& dir = scratch.Path();
    constexpr std::size_t kFileBytes = 4096;
    WriteFile(dir / "log-1000000000002.txt", kFileBytes);
    WriteFile(dir / "log-1000000000001.txt", 2 * kFileBytes);

    const auto file = Logger::MakeTimestampedPath((dir / "log").string());
    const Logger::Options production = FileLog(file, kFileBytes, 1);
    gFolderReadFails = true;
    EXPECT_NO_THROW(Logger::Init(production));
    gFolderReadFails = false;
    LOG_WARNING("after the start");
    Logger::Flush();
    BackToTheTestLogger();

    const std::string content = WaitForText(file, "after the start");
    EXPECT_NE(content.find("[WARNING] "), std::string::npos) << content;
    EXPECT_NE(content.find("Cannot read the log folder " + dir.string() + " to its end ("), std::string::npos)
        << content;
    EXPECT_NE(content.find("after the start"), std::string::npos) << content;
    EXPECT_TRUE(std::filesystem::exists(dir / "log-1000000000002.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "log-1000000000001.txt"));
}
