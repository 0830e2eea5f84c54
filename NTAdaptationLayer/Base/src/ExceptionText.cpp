/*
 * Turns the exception in flight into text, using each known type's own message accessor and what()
 * for the rest.
 */
#include <NTAL/Base/Detail/ExceptionText.h>

#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/NeskOcaPropertyException.h>

#include <Common/IDevice.h>

#include <exception>

namespace NTAL::Detail
{
std::string CurrentExceptionText()
{
    try
    {
        // Rethrows the current exception, so this must be called from inside a catch handler.
        throw;
    }
    catch (NTALObjectException const& error)
    {
        return error.GetMessage();
    }
    catch (NeskOcaPropertyException const& error)
    {
        return error.Describe();
    }
    catch (Common::IDevice::DeviceException const& error)
    {
        return error.GetMessage();
    }
    catch (std::exception const& error)
    {
        return error.what();
    }
    catch (...)
    {
        return "unknown exception";
    }
}
} // namespace NTAL::Detail
