#pragma once

// Reads back what the library logged into the test's own log folder.

#include <Logger/SeverityLogger.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string ReadAllLogs()
{
    std::string all;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(Common::LogPath(), error))
    {
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        all += text.str();
    }
    return all;
}
