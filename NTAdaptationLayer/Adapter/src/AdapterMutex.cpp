#include <NTAL/Adapter/AdapterMutex.h>

#include <stdexcept>
#include <string>

namespace NTAL
{
void AdapterMutex::lock()
{
    mutex_.lock();
    owner_ = std::this_thread::get_id();
}

bool AdapterMutex::try_lock()
{
    if (!mutex_.try_lock())
    {
        return false;
    }
    owner_ = std::this_thread::get_id();
    return true;
}

void AdapterMutex::unlock()
{
    owner_ = std::thread::id();
    mutex_.unlock();
}

bool AdapterMutex::HeldByCallingThread() const
{
    // Only the holder writes its own ID, so no other thread can see it.
    return owner_ == std::this_thread::get_id();
}

void AdapterMutex::RequireHeld([[maybe_unused]] char const* member) const
{
#ifdef TOLVO_CHECK_LOCK_CONTRACTS
    if (!HeldByCallingThread())
    {
        throw std::logic_error(std::string(member) + " needs the adapter mutex.");
    }
#endif
}
} // namespace NTAL
