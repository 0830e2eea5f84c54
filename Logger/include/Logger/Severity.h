#pragma once

namespace Common
{
// Severity of a log statement. Values outside 0..5 are treated as Fatal.
enum Severity : int
{
    Fatal = 0,
    Error = 1,
    Warning = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
};
} // namespace Common
