#include <VellExtension/Core/Instance.h>

#include <VellExtension/Core/VellManager.h>

#include <Logger/SeverityLogger.h>

namespace VellExtension
{
std::shared_ptr<Common::IExtension> Instance()
{
    Common::SeverityLogger::SetFilterLevel(Common::Debug);
    return std::make_shared<VellManager>();
}
} // namespace VellExtension
