#pragma once

// Collects the records of the process-wide logging core while it lives, each
// as "<severity>|<text after the File.cpp:LINE> prefix>", in arrival order
// (severity names of Boost.Log's trivial levels: error, warning, ...).
// Boost.Log stays in LogLines.cpp.

#include <memory>
#include <string>
#include <vector>

namespace Testing
{
class LogLines
{
public:
    LogLines();
    ~LogLines();
    LogLines(LogLines const&) = delete;
    LogLines& operator=(LogLines const&) = delete;

    std::vector<std::string> Get() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
} // namespace Testing
