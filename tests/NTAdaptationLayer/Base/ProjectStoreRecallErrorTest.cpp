/*
 * Checks that NTAL::FormatProjectStoreRecallError turns a Common::ProjectStoreRecallException into
 * one message: a fixed lead, the cause text for its failure kind, and a Details part only when
 * details are given.
 */
#include <NTAL/Base/ProjectStoreRecallError.h>

#include <Common/ProjectStoreRecallException.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(ProjectStoreRecallError, FormatsProjectFailuresByKind)
{
    using Kind = Common::ProjectFailureKind;
    // The kind is a plain int cast at use, so a number such as 7 can be formatted as well as those
    // the other rows use.
    struct Case
    {
        int kind;
        std::string details;
        std::string expected;
    };
    for (auto const& test : {
             // Empty details drop the Details part entirely, as the kind-7 row also shows.
             Case{0, "", "Project store/recall failed! Cause: Function Not implemented"},
             Case{1, "Bad XML.", "Project store/recall failed! Cause: Malformed payload Details: Bad XML."},
             Case{2, "vell", "Project store/recall failed! Cause: Component error Details: vell"},
             Case{3, "Unable to initialize from history.",
                  "Project store/recall failed! Cause: Internal error Details: Unable to initialize from history."},
             Case{7, "", "Project store/recall failed! Cause: Internal error"},
             // A component's refusal of its settings quotes them: cut.
             Case{1, "last read: '" + std::string(300000, 's') + "'",
                  "Project store/recall failed! Cause: Malformed payload Details: last read: '" + std::string(200, 's') +
                      "\xE2\x80\xA6[cut: 300000 characters]'"},
         })
    {
        // Two rows share kind 1, so a failure there is told apart only by the expected text
        // printed beside it.
        SCOPED_TRACE(test.kind);
        Common::ProjectStoreRecallException const error(static_cast<Kind>(test.kind), test.details);
        EXPECT_EQ(NTAL::FormatProjectStoreRecallError(error), test.expected);
    }
}
} // namespace
