#pragma once

// The catch boundary of the "ntal" face's verbs (NTAdaptationLayer.cpp),
// reachable on its own so that every verb's answer to every failure can be
// checked without a row that fails that way.

#include <Common/RequestResult.h>

#include <functional>
#include <string>

namespace NTAL::Detail
{
enum class Verb
{
    Get,
    Put,
    Post,
    Delete,
};

// Runs `serve` and turns whatever it throws into the verb's result, with the
// verb's log line (see NTAdaptationLayer::Get).
Common::RequestResult AnswerFailures(Verb verb, std::string const& target,
                                     std::function<Common::RequestResult()> const& serve);
} // namespace NTAL::Detail
