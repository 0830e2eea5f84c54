/*
 * Turns each client request, given by operation and target, into a RequestResult. Enter splits the
 * target and answers a target outside "api" with the operation's code from kOperationRules. For
 * GET only, it answers "api/version" with the build version. It then requires "v1" and hands the
 * rest of the path to the operation's V1 method, turning any exception from below into a result.
 * Get, Put, Post and Delete go on through Dispatch, which finds a route by method and path, reads
 * its arguments and calls its handler. KeysOf and SubscriptionKeysOf check the same "api/v1"
 * prefix but answer no keys where Enter would answer an error.
 */
#include <BackendAPI/API.h>

#include "FailureResult.h"
#include "RouteTable.h"

#include <Serialization/JSONText.h>

#include <Common/ResultCodes.h>
#include <Common/SplitRequestTarget.h>
#include <BuildVersion.h>

#include <nlohmann/json.hpp>

namespace BackendAPI
{
namespace
{
// RuleOf indexes kOperationRules by this enumerator's value, so the order here must match the
// table's rows, and a new operation needs a row at the same position.
enum class Operation
{
    Get,
    Put,
    Post,
    Delete,
    Subscribe,
    Unsubscribe,
};

// How each operation treats the first two path segments.
struct OperationRule
{
    Operation operation;
    char const* name;
    // The answer when the path is empty or does not start with "api".
    std::int32_t notApiCode;
    // Whether "api/version" answers the build version.
    bool answersVersion;
};

// Outside "api", GET and PUT answer NotFound and the other operations answer NotAllowed; only the
// GET row answers the version.
constexpr OperationRule kOperationRules[] = {
    {Operation::Get, "GET", Common::ResultCode::NotFound, true},
    {Operation::Put, "PUT", Common::ResultCode::NotFound, false},
    {Operation::Post, "POST", Common::ResultCode::NotAllowed, false},
    {Operation::Delete, "DELETE", Common::ResultCode::NotAllowed, false},
    {Operation::Subscribe, "Subscribe", Common::ResultCode::NotAllowed, false},
    {Operation::Unsubscribe, "Unsubscribe", Common::ResultCode::NotAllowed, false},
};

OperationRule const& RuleOf(Operation operation)
{
    return kOperationRules[static_cast<int>(operation)];
}

// Splits the target, checks "api" (and "version") and "v1", and hands the
// rest of the path on. Nothing thrown below leaves this function.
template <typename Next>
Common::RequestResult Enter(API& api, Operation operation, std::string const& target, Next const& next) noexcept
{
    OperationRule const& rule = RuleOf(operation);
    try
    {
        Common::SplitTarget const split = Common::SplitRequestTarget(target);
        Segments path = split.path;
        if (path.empty() || path.front() != "api")
        {
            return Common::ResultCode::Only(rule.notApiCode);
        }
        path = path.subspan(1);
        // Only the segment after "api" is checked, so a GET of "api/version/x" also answers the
        // version. A PUT of "api/version" falls through to the "v1" test and gets
        // UnsupportedVersion, as do a bare "api" and "api/v2/...".
        if (rule.answersVersion && !path.empty() && path.front() == "version")
        {
            return api.GetBuildVersion();
        }
        if (path.empty() || path.front() != "v1")
        {
            return Common::ResultCode::Only(Common::ResultCode::UnsupportedVersion);
        }
        // For "api/v1/devices" the handler sees the single segment "devices".
        return next(path.subspan(1));
    }
    catch (...)
    {
        // catch (...) turns every exception, including those from route handlers, into a result
        // carrying the operation name and target; that is what lets Enter be noexcept.
        return Detail::ResultFromCurrentException(rule.name, target);
    }
}

Common::RequestResult Dispatch(API& api, Detail::Method method, Segments path, std::string const& body)
{
    // A missing route for this method and path answers NotFound, so a path known only under
    // another method is NotFound as well.
    Detail::Route const* const route = Detail::FindRoute(method, path);
    if (route == nullptr)
    {
        return Common::ResultCode::Only(Common::ResultCode::NotFound);
    }
    Detail::RouteArgs args;
    try
    {
        // Only invalid_argument is caught here; any other exception from ReadArgs or from the
        // handler reaches Enter's catch.
        args = Detail::ReadArgs(route->pattern, path);
    }
    catch (std::invalid_argument const&)
    {
        // An ID that is not a UUID or a number without digits names nothing.
        return Common::ResultCode::Only(Common::ResultCode::NotFound);
    }
    return route->handler(api, args, body);
}

// The keys `next` gives for the path after "api" and "v1"; none for a target
// outside them, or one that cannot be read (it is refused without waiting).
template <typename Next>
Common::RequestKeys KeysOfV1(std::string const& target, Next const& next) noexcept
{
    try
    {
        Common::SplitTarget const split = Common::SplitRequestTarget(target);
        Segments const path = split.path;
        // Fewer than two segments, or any prefix other than "api" then "v1", gives no keys, so
        // "api/version" has none.
        if (path.size() < 2 || path[0] != "api" || path[1] != "v1")
        {
            return {};
        }
        return next(path.subspan(2));
    }
    catch (std::exception const&)
    {
        return {};
    }
}

// Passed as the body to the GET and DELETE routes, which receive no body from the client.
std::string const kNoBody;
} // namespace

void API::Dispose() {}

Common::RequestResult API::Get(std::string const& target)
{
    return Enter(*this, Operation::Get, target, [this](Segments path) { return GetV1(path); });
}

Common::RequestResult API::Put(std::string const& target, std::string const& body)
{
    return Enter(*this, Operation::Put, target, [&](Segments path) { return PutV1(path, body); });
}

Common::RequestResult API::Post(std::string const& target, std::string const& body)
{
    return Enter(*this, Operation::Post, target, [&](Segments path) { return PostV1(path, body); });
}

Common::RequestResult API::Delete(std::string const& target)
{
    return Enter(*this, Operation::Delete, target, [this](Segments path) { return DeleteV1(path); });
}

Common::RequestResult API::Subscribe(std::string const& target, std::string const& body,
                                     std::weak_ptr<Common::IEventHandler> const& handler)
{
    return Enter(*this, Operation::Subscribe, target,
                 [&](Segments path) { return SubscribeV1(path, body, handler); });
}

Common::RequestResult API::Unsubscribe(std::string const& target, std::weak_ptr<Common::IEventHandler> const& handler)
{
    return Enter(*this, Operation::Unsubscribe, target, [&](Segments path) { return UnsubscribeV1(path, handler); });
}

Common::RequestKeys API::KeysOf(std::string const& method, std::string const& target, std::string const& body)
{
    // A method name that MethodNamed does not know gives no keys, without the target being looked
    // at.
    auto const verb = Detail::MethodNamed(method);
    if (!verb)
    {
        return {};
    }
    return KeysOfV1(target, [&](Segments path) { return Detail::KeysOfRoute(*verb, path, body); });
}

Common::RequestKeys API::SubscriptionKeysOf(std::string const& target)
{
    return KeysOfV1(target, [](Segments path) { return SubscriptionKeysOfV1(path); });
}

Common::RequestResult API::GetBuildVersion()
{
    // Answers {"build_version": <build text>} with Done; Enter reaches this for GET "api/version"
    // before any "v1" check.
    nlohmann::json const answer{{"build_version", Common::kBuildVersionText}};
    return Common::RequestResult{Common::ResultCode::Done, Serialization::DumpJSON(answer), {}};
}

Common::RequestResult API::GetV1(Segments path)
{
    return Dispatch(*this, Detail::Method::Get, path, kNoBody);
}

Common::RequestResult API::PutV1(Segments path, std::string const& body)
{
    return Dispatch(*this, Detail::Method::Put, path, body);
}

Common::RequestResult API::PostV1(Segments path, std::string const& body)
{
    return Dispatch(*this, Detail::Method::Post, path, body);
}

Common::RequestResult API::DeleteV1(Segments path)
{
    return Dispatch(*this, Detail::Method::Delete, path, kNoBody);
}
} // namespace BackendAPI
