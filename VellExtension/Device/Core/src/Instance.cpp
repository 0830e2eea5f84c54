#include <VellExtension/Core/Instance.h>

#include <VellExtension/Core/VellManager.h>

#include <Logger/SeverityLogger.h>

namespace VellExtension
{
namespace
{
// Ends the server's share of the manager: its network stops there and then
// (Unload has normally stopped it already), on the server's thread; the
// manager itself goes with its last device instance.
struct ServerShareRelease
{
    std::shared_ptr<VellManager> manager;

    void operator()(Common::IExtension*) noexcept
    {
        manager->StopForRelease();
        manager.reset();
    }
};
} // namespace

std::shared_ptr<Common::IExtension> Instance()
{
    Common::SeverityLogger::SetFilterLevel(Common::Debug);
    auto manager = std::make_shared<VellManager>();
    // The server's reference has a count of its own: its weak references
    // (the project manager's list of loaded components) expire when the
    // server lets go, however long device instances keep the manager.
    Common::IExtension* const extension = manager.get();
    return std::shared_ptr<Common::IExtension>(extension, ServerShareRelease{std::move(manager)});
}
} // namespace VellExtension
