#include "SharedFixtures.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace SharedFixtures {

std::filesystem::path Root()
{
    const char* source = std::getenv("CORVALEN_SOURCE_DIR");
    return (std::filesystem::path(source ? source : ".") / ".." / "shared" / "fixtures").lexically_normal();
}

bool Present()
{
    std::error_code error;
    const bool present = std::filesystem::is_directory(Root(), error);
    static std::once_flag told;
    if (!present) {
        std::call_once(told, [] {
            std::cerr << "No shared fixtures at " << Root() << ": the tests on captured data are skipped.\n";
        });
    }
    return present;
}

std::vector<std::filesystem::path> Cases(const std::string& folder,
                                         const std::function<bool(const std::filesystem::path&)>& match)
{
    if (!Present()) return {};
    std::vector<std::filesystem::path> files;
    std::error_code error;
    const auto base = Root() / folder;
    if (std::filesystem::is_directory(base, error)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(base, error))
            if (entry.is_regular_file() && match(entry.path())) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) files.emplace_back();
    return files;
}

std::vector<std::filesystem::path> Messages(const std::string& cmd)
{
    return Cases("messages", [&](const std::filesystem::path& file) {
        const std::string name = file.filename().string();
        return file.extension() == ".json" && (name == cmd + ".json" || name.starts_with(cmd + "__"));
    });
}

std::string CaseName(const ::testing::TestParamInfo<std::filesystem::path>& info)
{
    if (info.param.empty()) return "NoneFound";
    std::string name = info.param.lexically_relative(Root()).string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

}  // namespace SharedFixtures
