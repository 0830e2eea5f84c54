#pragma once

// Who runs this server, as the front end's session user ID: the name-based
// (version 5, SHA-1) UUID of the environment variable USER in the fixed
// namespace 02010101-0101-0101-0100-010203040506, written as 36 lower-case
// characters, so one user name gives the same ID in every run; "unknown"
// when USER is not set. Worked out and logged at Info once, when the
// adaptation layer is built; never changed afterwards, so any thread may
// read it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace NTAL
{
class NTALSessionInfo
{
public:
    static constexpr char const* kUnknownUser = "unknown";

    // The ID of the user named by USER.
    NTALSessionInfo();
    // The ID of `user`; nullopt is a user that is not set.
    explicit NTALSessionInfo(std::optional<std::string_view> user);

    std::string const& GetUserID() const { return *userID_; }

    static std::string MakeUserID(std::optional<std::string_view> user);

private:
    std::shared_ptr<std::string const> userID_;
};
} // namespace NTAL
