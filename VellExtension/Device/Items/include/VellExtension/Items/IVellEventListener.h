#pragma once

// Something that reacts when its amplifier reports that its data changed: the
// device instance and every item of its tree. Called with the device's lock
// held.

namespace VellExtension
{
class IVellEventListener
{
public:
    // Schedules a read of what the listener mirrors.
    virtual void HandleVellEvent() = 0;

protected:
    ~IVellEventListener() = default;
};
} // namespace VellExtension
