#pragma once

// The block "Dev.Reset": two command flags, its children role + ".Soft" and
// role + ".Factory" (boolean actuators, false at first, whose transfers the
// block makes). Setting a flag schedules the block's write: 121 with kind 1
// when the factory flag is set (whatever the soft flag), 0 when only the soft
// flag is; with neither set the write sends nothing and ends. Each update
// until the acknowledge is handled looks at the flags again, so clearing both
// before it drops the write.
//
// Only an accepted acknowledge ends a reset: the flags the command carried
// (the soft flag; with a factory reset both) then return to false without a
// write (an event for each that was true), which is how a waiter on a flag
// learns that the amplifier took the command. A command carries only the
// flags a client set since the last command went out, so a factory flag left
// set by a refusal never turns a later soft reset into a factory reset. A
// refused acknowledge, a write the device cannot send (no network, frame
// unknown) and a write without acknowledge leave the flags set and are
// logged, so that nobody takes a reset that did not happen for a done one;
// a read of the block (a frame's change notice, the read after a refusal)
// does not touch them either. Setting a flag again sends the command again.
// The flags are never stored. Used under the device's lock.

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
    // A command carrying these flags has ended or could not go out.
    void Answered(bool soft, bool factory);
    static void ClearFlag(std::shared_ptr<VellBooleanActuator> const& flag);

    // Whether a client set the flag since the last command went out.
    std::shared_ptr<bool> softAsked_ = std::make_shared<bool>(false);
    std::shared_ptr<bool> factoryAsked_ = std::make_shared<bool>(false);

    std::uint32_t softNumber_ = 0;
    std::uint32_t factoryNumber_ = 0;
};
} // namespace VellExtension
