/*
 * Builds a property failure's text: its message, then its key in parentheses.
 */
#include <NTAL/Base/NeskOcaPropertyException.h>

namespace NTAL
{
std::string NeskOcaPropertyException::Describe() const
{
    return message_ + "(" + key_ + ")";
}
} // namespace NTAL
