#include <NTAL/Base/ProjectStoreRecallError.h>

#include <Common/ProjectStoreRecallException.h>
#include <Common/RefusalText.h>

#include <array>
#include <cstddef>

namespace NTAL
{
namespace
{
// The cause of a store or recall failure by its kind; any kind past the
// table is an internal error.
constexpr std::array<char const*, 3> kFailureCauses{
    " Cause: Function Not implemented", // NotImplemented
    " Cause: Malformed payload",        // Malformed
    " Cause: Component error",          // ComponentFailed
};
constexpr char const* kInternalErrorCause = " Cause: Internal error";
} // namespace

std::string FormatProjectStoreRecallError(Common::ProjectStoreRecallException const& error)
{
    auto const kind = static_cast<int>(error.kind);
    bool const known = kind >= 0 && kind < static_cast<int>(kFailureCauses.size());
    std::string text = "Project store/recall failed!";
    text += known ? kFailureCauses[static_cast<std::size_t>(kind)] : kInternalErrorCause;
    if (!error.message.empty())
    {
        // A component's refusal of the package's settings quotes them.
        text += " Details: " + Common::CutQuotedText(error.message);
    }
    return text;
}
} // namespace NTAL
