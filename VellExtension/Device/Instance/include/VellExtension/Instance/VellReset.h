#pragma once

// The block "Dev.Reset": two command flags, its children role + ".Soft" and
// role + ".Factory" (boolean actuators, false at first, whose transfers the
// block makes). Setting a flag schedules the block's write: 121 with kind 1
// when the factory flag is set (whatever the soft flag), 0 when only the soft
// flag is; with neither set the write sends nothing and ends. Each update
// until the acknowledge is handled looks at the flags again, so clearing both
// before it drops the write.
//
// Once the acknowledge has been handled, accepted or refused, both flags
// return to false without a write (an event for each that was true), so that
// a factory flag left armed never turns a later soft reset into a second
// factory reset. A read of the block (a frame's change notice, a refusal) also
// clears them. A write that ends without an acknowledge leaves them as they
// are. The flags are never stored. Used under the device's lock.

#include <VellExtension/Items/VellBlock.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <cstdint>
#include <memory>
#include <string>

namespace VellExtension
{
class VellBooleanActuator;

class VellReset : public VellBlock
{
public:
    VellReset(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role, std::uint32_t objectNumber,
              std::uint32_t owner, IVellDeviceInstance& device);
    ~VellReset() override;

    void TransferFromPhysical() override;
    void TransferToPhysical() override;

    // Both flags false, with an event for each that changes; nothing written.
    void ClearResetParams();
    // Empty when the child is of another type; std::logic_error "Block child
    // index out of range" when it is gone.
    std::shared_ptr<VellBooleanActuator> GetSoftResetParam() const;
    std::shared_ptr<VellBooleanActuator> GetFactoryResetParam() const;

private:
    bool IsSet(std::shared_ptr<VellBooleanActuator> const& flag) const;

    std::uint32_t softNumber_ = 0;
    std::uint32_t factoryNumber_ = 0;
};
} // namespace VellExtension
