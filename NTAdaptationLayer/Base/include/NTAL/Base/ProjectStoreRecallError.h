#pragma once

// The text of a failed project store or recall as the "ntal" face answers it
// and the model adapter passes it on: "Project store/recall failed!", the
// cause by kind (" Cause: Function Not implemented", " Cause: Malformed
// payload", " Cause: Component error"; any other kind " Cause: Internal
// error"), then " Details: " and the message when there is one.

#include <string>

namespace Common
{
class ProjectStoreRecallException;
}

namespace NTAL
{
std::string FormatProjectStoreRecallError(Common::ProjectStoreRecallException const& error);
} // namespace NTAL
