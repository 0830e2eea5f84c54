#pragma once

// Test doubles of the OCA objects: every getter answers a status and a value
// the test sets, every setter records its call in `calls` (in call order)
// and answers OK, or the status `refusals` names for it, or the refusal of a
// FailCount the object shares with others (the Nth setter call over all of
// them). Values and statuses default to a plain, healthy object.
// The setters of an object's value (gain, frequency, position, setting,
// power state, device name) answer `setStatus` instead; when it is OK they
// keep the value, so the getter reads it back, and, for an object wired to
// `publish` (Testing::FrameTree wires every object it lays out), publish a
// property-changed event (1.1) when the value changed, as the items do.
// Objects are made with their number and role path by MakeObject; a block
// lists its members' identifications in its own order. The subscription
// manager (object 4) keeps real subscriptions and delivers events to them,
// as the item model's manager does.

#include <OCAModel/IOcaBlock.h>
#include <OCAModel/IOcaBooleanActuator.h>
#include <OCAModel/IOcaBooleanSensor.h>
#include <OCAModel/IOcaDeviceManager.h>
#include <OCAModel/IOcaEventHandler.h>
#include <OCAModel/IOcaFirmwareManager.h>
#include <OCAModel/IOcaFloat32Actuator.h>
#include <OCAModel/IOcaFloat32Sensor.h>
#include <OCAModel/IOcaFrequencyActuator.h>
#include <OCAModel/IOcaGain.h>
#include <OCAModel/IOcaInt32Actuator.h>
#include <OCAModel/IOcaInt32Sensor.h>
#include <OCAModel/IOcaLevelSensor.h>
#include <OCAModel/IOcaPowerManager.h>
#include <OCAModel/IOcaStringActuator.h>
#include <OCAModel/IOcaStringSensor.h>
#include <OCAModel/IOcaSubscriptionManager.h>
#include <OCAModel/IOcaSwitch.h>
#include <OCAModel/IOcaTemperatureSensor.h>
#include <OCAModel/IOcaUint16Sensor.h>
#include <OCAModel/IOcaUint32Sensor.h>
#include <OCAModel/IOcaUint64Actuator.h>
#include <OCAModel/IOcaUint64Sensor.h>
#include <OCAModel/IOcaUint8Sensor.h>
#include <OCAModel/IOcaVellImpedanceSweepDataSensor.h>
#include <OCAModel/OcaEventData.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Fakes
{
using OCAModel::OcaStatus;
constexpr OcaStatus OK = OCAModel::OcaStatusCode::OK;
constexpr OcaStatus NotImplemented = OCAModel::OcaStatusCode::NotImplemented;

// A getter's answer: its status and the value it hands back on success.
template <typename T>
struct Answer
{
    OcaStatus status = OK;
    T value{};

    OcaStatus Give(T& out) const
    {
        if (status == OK)
        {
            out = value;
        }
        return status;
    }
};

// A getter's answer with limits.
template <typename T>
struct RangeAnswer
{
    OcaStatus status = OK;
    T value{};
    T minimum{};
    T maximum{};

    OcaStatus Give(T& out, T& outMin, T& outMax) const
    {
        if (status == OK)
        {
            out = value;
            outMin = minimum;
            outMax = maximum;
        }
        return status;
    }
};

template <typename T>
std::string Text(T const& value)
{
    std::ostringstream stream;
    if constexpr (std::is_same_v<T, bool>)
    {
        stream << (value ? "true" : "false");
    }
    else if constexpr (sizeof(T) == 1 && std::is_integral_v<T>)
    {
        stream << static_cast<int>(value);
    }
    else
    {
        stream << value;
    }
    return stream.str();
}

// Refuses the Nth setter call over every object that shares it, counting
// from 1: the calls before it are taken, the Nth answers the refusal, the
// calls after it are taken again. A test raises N from 1 until an operation
// goes through untouched, so that it meets a refusal at each of its writes in
// turn. Objects of one Testing::FrameTree share the tree's. Any thread.
class FailCount
{
public:
    // Counts from 0 again and refuses the Nth call from now on; 0 refuses
    // none.
    void RefuseNth(std::size_t n, OcaStatus refusal = OCAModel::OcaStatusCode::ProcessingFailed)
    {
        std::lock_guard const lock(mutex_);
        n_ = n;
        refusal_ = refusal;
        calls_ = 0;
        refused_ = 0;
    }

    // A setter call of the object numbered `objectNumber`: what it answers,
    // OK unless it is the Nth.
    OcaStatus Count(std::uint32_t objectNumber)
    {
        std::lock_guard const lock(mutex_);
        if (++calls_ != n_)
        {
            return OK;
        }
        refused_ = objectNumber;
        return refusal_;
    }

    // The setter calls since RefuseNth.
    std::size_t Calls() const
    {
        std::lock_guard const lock(mutex_);
        return calls_;
    }

    // The number of the object whose call was refused; 0 while none was.
    std::uint32_t Refused() const
    {
        std::lock_guard const lock(mutex_);
        return refused_;
    }

private:
    mutable std::mutex mutex_;
    std::size_t n_ = 0;
    std::size_t calls_ = 0;
    OcaStatus refusal_ = OK;
    std::uint32_t refused_ = 0;
};

template <typename Interface>
class FakeRoot : public Interface
{
public:
    template <typename... Args>
    explicit FakeRoot(Args&&... args) : Interface(std::forward<Args>(args)...)
    {
    }

    std::uint32_t GetObjectNumber() const override { return objectNumber; }
    OcaStatus GetLockable(bool* out) const override
    {
        if (lockable.status == OK)
        {
            *out = lockable.value;
        }
        return lockable.status;
    }
    OcaStatus Lock() override { return NotImplemented; }
    OcaStatus Unlock() override { return NotImplemented; }
    OcaStatus GetRole(std::string& out) const override { return role.Give(out); }

    std::uint32_t objectNumber = 4100;
    Answer<bool> lockable{OK, false};
    Answer<std::string> role{OK, "Dev.Test"};
    mutable std::vector<std::string> calls;
    // What the value setters answer.
    OcaStatus setStatus = OK;
    // Setter name ("SetGain") -> the status it answers instead (any setter).
    std::map<std::string, OcaStatus> refusals;
    // Counts every setter call, and refuses the one it is set to refuse
    // (after `refusals`); none: no count.
    std::shared_ptr<FailCount> failCount;
    // Hands a change of this object to its instance's OCA subscription
    // manager; empty: the object publishes nothing.
    std::function<void(std::weak_ptr<OCAModel::OcaEventData> const&)> publish;

    // Publishes a property-changed event of the object (when it is wired),
    // on the calling thread, as a setter or an item transfer does.
    void PublishChange(OCAModel::OcaPropertyID const& property = {}, boost::any value = {}) const
    {
        if (publish)
        {
            auto const data = std::make_shared<OCAModel::OcaPropertyChangedEventData>(
                objectNumber, OCAModel::IOcaRoot::Events[0], property, std::move(value),
                OCAModel::OcaPropertyChangeType::CurrentChanged);
            publish(data);
        }
    }

protected:
    // Records the call, counts it in the fail count, and answers the status
    // the test set for the setter (the call's name before its parenthesis),
    // else the fail count's, OK by default.
    OcaStatus Record(std::string call) const
    {
        auto const counted = failCount ? failCount->Count(objectNumber) : OK;
        auto const refusal = refusals.find(call.substr(0, call.find('(')));
        calls.push_back(std::move(call));
        return refusal == refusals.end() ? counted : refusal->second;
    }

    // A value setter: records `call` and answers its refusal, else
    // `setStatus`; on success keeps the value and
    // publishes the change when the value differs.
    template <typename T>
    OcaStatus Write(std::string call, T& stored, T const& value, OCAModel::OcaPropertyID const& property)
    {
        OcaStatus status = Record(std::move(call));
        if (status == OK)
        {
            status = setStatus;
        }
        if (status != OK)
        {
            return status;
        }
        bool const changed = !(stored == value);
        stored = value;
        if (changed)
        {
            PublishChange(property, value);
        }
        return OK;
    }
};

template <typename Interface>
class FakeWorker : public FakeRoot<Interface>
{
public:
    using FakeRoot<Interface>::FakeRoot;

    OcaStatus GetEnabled(bool& out) override { return enabled.Give(out); }
    OcaStatus SetEnabled(bool const& value) override
    {
        return this->Record("SetEnabled(" + Text(value) + ")");
    }
    OcaStatus GetPorts(std::vector<OCAModel::OcaPort>& out) override { return ports.Give(out); }
    OcaStatus GetPortName(OCAModel::OcaPortID const&, std::string&) override { return NotImplemented; }
    OcaStatus GetLabel(std::string& out) override { return label.Give(out); }
    OcaStatus SetLabel(std::string const& value) override
    {
        return this->Record("SetLabel(" + value + ")");
    }
    OcaStatus GetOwner(std::uint32_t& out) override { return owner.Give(out); }
    OcaStatus GetLatency(float& out) override { return latency.Give(out); }

    Answer<bool> enabled{OK, true};
    Answer<std::vector<OCAModel::OcaPort>> ports{NotImplemented, {}};
    Answer<std::string> label{OK, "Label"};
    Answer<std::uint32_t> owner{OK, 100};
    Answer<float> latency{OK, 0.0f};
};

template <typename Interface>
class FakeSensor : public FakeWorker<Interface>
{
public:
    using FakeWorker<Interface>::FakeWorker;

    OcaStatus GetReadingState(OCAModel::OcaSensorReadingState& out) const override { return readingState.Give(out); }

    Answer<OCAModel::OcaSensorReadingState> readingState{OK, OCAModel::OcaSensorReadingState::Valid};
};

// A fake object of type Fake with the given number and role path; further
// arguments go to its constructor.
template <typename Fake, typename... Args>
std::shared_ptr<Fake> MakeObject(std::uint32_t number, std::string rolePath, Args&&... args)
{
    auto object = std::make_shared<Fake>(std::forward<Args>(args)...);
    object->objectNumber = number;
    object->role.value = std::move(rolePath);
    return object;
}

// A plain object of class 1.1.1.2: neither block nor manager.
class FakeObject : public FakeRoot<OCAModel::IOcaRoot>
{
public:
    FakeObject() : FakeRoot(std::vector<std::uint16_t>{1, 1, 1, 2}, std::uint16_t{1}) {}
};

class FakeBlock : public FakeWorker<OCAModel::IOcaBlock>
{
public:
    // Lists the member last.
    void Add(OCAModel::IOcaRoot const& member)
    {
        members.value.emplace_back(member.GetClassID(), member.GetClassVersion(), member.GetObjectNumber());
    }

    std::uint32_t GetType() const override { return type; }
    OcaStatus GetMembers(std::vector<OCAModel::OcaObjectIdentification>& out) const override
    {
        return members.Give(out);
    }
    OcaStatus GetSignalPaths(std::map<unsigned short, OCAModel::OcaSignalPath>&) override { return NotImplemented; }

    std::uint32_t type = 1;
    Answer<std::vector<OCAModel::OcaObjectIdentification>> members;
};

class FakeGain : public FakeWorker<OCAModel::IOcaGain>
{
public:
    OcaStatus GetGain(float& value, float& minimum, float& maximum) const override
    {
        return gain.Give(value, minimum, maximum);
    }
    OcaStatus SetGain(float const& value) override
    {
        return Write("SetGain(" + Text(value) + ")", gain.value, value, OCAModel::IOcaGain::Attributes[0]);
    }

    RangeAnswer<float> gain{OK, -6.0f, -80.0f, 12.0f};
};

class FakeFrequencyActuator : public FakeWorker<OCAModel::IOcaFrequencyActuator>
{
public:
    OcaStatus GetFrequency(float& value, float& minimum, float& maximum) const override
    {
        return frequency.Give(value, minimum, maximum);
    }
    OcaStatus SetFrequency(float const& value) override
    {
        return Write("SetFrequency(" + Text(value) + ")", frequency.value, value,
                     OCAModel::IOcaFrequencyActuator::Attributes[0]);
    }

    RangeAnswer<float> frequency{OK, 1000.0f, 20.0f, 20000.0f};
};

class FakeSwitch : public FakeWorker<OCAModel::IOcaSwitch>
{
public:
    OcaStatus GetPosition(unsigned short& value, unsigned short& minimum, unsigned short& maximum) const override
    {
        return position.Give(value, minimum, maximum);
    }
    OcaStatus SetPosition(unsigned short const& value) override
    {
        if (reportsOnSet.empty())
        {
            return Write("SetPosition(" + Text(value) + ")", position.value, value,
                         OCAModel::IOcaSwitch::Attributes[0]);
        }
        OcaStatus status = Record("SetPosition(" + Text(value) + ")");
        if (status == OK)
        {
            status = setStatus;
        }
        if (status == OK)
        {
            for (auto const reported : reportsOnSet)
            {
                Report(reported);
            }
        }
        return status;
    }
    OcaStatus GetPositionName(unsigned short const&, std::string&) const override { return NotImplemented; }
    OcaStatus SetPositionName(unsigned short const&, std::string const&) override { return NotImplemented; }
    OcaStatus GetPositionNames(std::vector<std::string>& out) const override { return names.Give(out); }
    OcaStatus SetPositionNames(std::vector<std::string> const&) override { return NotImplemented; }
    // From `enableds`; a position beyond them answers 7 and leaves `out`.
    OcaStatus GetPositionEnabled(unsigned short const& index, bool& out) const override
    {
        if (enableds.status != OK)
        {
            return enableds.status;
        }
        if (index >= enableds.value.size())
        {
            return OCAModel::OcaStatusCode::ParameterOutOfRange;
        }
        out = enableds.value[index];
        return OK;
    }
    OcaStatus SetPositionEnabled(unsigned short const&, bool const&) override { return NotImplemented; }
    OcaStatus GetPositionEnableds(std::vector<bool>& out) const override { return enableds.Give(out); }
    OcaStatus SetPositionEnableds(std::vector<bool> const&) override { return NotImplemented; }

    // Takes the position and publishes it (when wired), whether or not it
    // changed, as a job switch reports its job's progress.
    void Report(unsigned short value)
    {
        position.value = value;
        PublishChange(OCAModel::IOcaSwitch::Attributes[0], value);
    }

    // A channel's job switch, idle: positions Ready (0) to Failed (5), only
    // Run (1) enabled, and Run answered by Queued (2) at once.
    void BecomeJobSwitch()
    {
        position = {OK, 0, 0, 5};
        names = {OK, {"Ready", "Run", "Queued", "Running", "Abort", "Failed"}};
        enableds = {OK, {false, true, false, false, false, false}};
        reportsOnSet = {2};
    }

    RangeAnswer<unsigned short> position{OK, 1, 0, 2};
    Answer<std::vector<std::string>> names{OK, {"Off", "On", "Auto"}};
    Answer<std::vector<bool>> enableds{OK, {true, true, false}};
    // Positions that an accepted SetPosition reports, in order, in place of
    // the one it was given ({2, 5}: a job that fails at once). Empty: the
    // switch takes the given position and publishes it when it changed.
    std::vector<unsigned short> reportsOnSet;
};

class FakeBooleanActuator : public FakeWorker<OCAModel::IOcaBooleanActuator>
{
public:
    OcaStatus GetSetting(bool& out) const override { return setting.Give(out); }
    OcaStatus SetSetting(bool const& value) override
    {
        return Write("SetSetting(" + Text(value) + ")", setting.value, value,
                     OCAModel::IOcaBooleanActuator::Attributes[0]);
    }

    Answer<bool> setting{OK, true};
};

class FakeStringActuator : public FakeWorker<OCAModel::IOcaStringActuator>
{
public:
    OcaStatus GetSetting(std::string& out) override { return setting.Give(out); }
    OcaStatus SetSetting(std::string const& value) override
    {
        return Write("SetSetting(" + value + ")", setting.value, value, OCAModel::IOcaStringActuator::Attributes[0]);
    }
    OcaStatus GetMaxLen(std::uint16_t& out) override { return maxLen.Give(out); }

    Answer<std::string> setting{OK, "text"};
    Answer<std::uint16_t> maxLen{OK, 32};
};

// Actuators with three values of T; the interfaces without an identity of
// their own get one here.
template <typename T, typename Interface>
class FakeTypedActuator : public FakeWorker<Interface>
{
public:
    FakeTypedActuator() : FakeWorker<Interface>(std::vector<std::uint16_t>{1, 1, 1, 1, 99}, std::uint16_t{1}) {}

    OcaStatus GetSetting(T& value, T& minimum, T& maximum) override { return setting.Give(value, minimum, maximum); }
    OcaStatus SetSetting(T const& value) override
    {
        return this->Write("SetSetting(" + Text(value) + ")", setting.value, value, Interface::Attributes[0]);
    }

    RangeAnswer<T> setting;
};

template <typename T, typename Interface>
class FakeTypedSensor : public FakeSensor<Interface>
{
public:
    FakeTypedSensor() : FakeSensor<Interface>() {}
    FakeTypedSensor(std::vector<std::uint16_t> classID, std::uint16_t classVersion)
        : FakeSensor<Interface>(std::move(classID), classVersion)
    {
    }

    OcaStatus GetReading(T& value, T& minimum, T& maximum) override { return reading.Give(value, minimum, maximum); }

    RangeAnswer<T> reading;
};

template <typename Interface>
class FakeFloatRangeSensor : public FakeSensor<Interface>
{
public:
    using FakeSensor<Interface>::FakeSensor;

    OcaStatus GetReading(float& value, float& minimum, float& maximum) const override
    {
        return reading.Give(value, minimum, maximum);
    }

    RangeAnswer<float> reading{OK, -20.0f, -60.0f, 0.0f};
};

using FakeLevelSensor = FakeFloatRangeSensor<OCAModel::IOcaLevelSensor>;
using FakeFloat32Sensor = FakeFloatRangeSensor<OCAModel::IOcaFloat32Sensor>;

class FakeTemperatureSensor : public FakeFloatRangeSensor<OCAModel::IOcaTemperatureSensor>
{
public:
    FakeTemperatureSensor()
        : FakeFloatRangeSensor<OCAModel::IOcaTemperatureSensor>(std::vector<std::uint16_t>{1, 1, 2, 99}, 1)
    {
    }
};

class FakeBooleanSensor : public FakeSensor<OCAModel::IOcaBooleanSensor>
{
public:
    OcaStatus GetReading(bool& out) override { return reading.Give(out); }

    Answer<bool> reading{OK, true};
};

class FakeStringSensor : public FakeSensor<OCAModel::IOcaStringSensor>
{
public:
    OcaStatus GetString(std::string& out) override { return text.Give(out); }
    OcaStatus GetMaxLen(std::uint16_t& out) override { return maxLen.Give(out); }
    OcaStatus SetMaxLen(std::uint16_t const&) override { return NotImplemented; }

    Answer<std::string> text{OK, "PLM 20K44"};
    Answer<std::uint16_t> maxLen{OK, 64};
};

class FakeImpedanceSweepSensor : public FakeSensor<OCAModel::IOcaVellImpedanceSweepDataSensor>
{
public:
    OcaStatus GetReading(std::vector<float>& resistances, std::vector<float>& phases,
                         std::vector<float>& frequencies) const override
    {
        if (status == OK)
        {
            resistances = this->resistances;
            phases = this->phases;
            frequencies = this->frequencies;
        }
        return status;
    }

    OcaStatus status = OK;
    std::vector<float> resistances{8.0f, 8.5f};
    std::vector<float> phases{0.0f, -0.25f};
    std::vector<float> frequencies{100.0f, 1000.0f};
};

class FakeOcaDeviceManager : public FakeRoot<OCAModel::IOcaDeviceManager>
{
public:
    // Its name is not readable and not writable until a test says so.
    FakeOcaDeviceManager()
    {
        objectNumber = 1;
        role.value = "Dev.DeviceManager";
        setStatus = NotImplemented;
    }

    OcaStatus GetDeviceName(std::string& out) const override { return deviceName.Give(out); }
    OcaStatus GetEnabled(bool& out) const override
    {
        out = true;
        return OK;
    }
    OcaStatus GetManagers(std::vector<OCAModel::OcaManagerDescriptor>& out) const override
    {
        return managers.Give(out);
    }
    OcaStatus GetMessage(std::string&) const override { return NotImplemented; }
    OcaStatus GetModelDescription(OCAModel::OcaModelDescription& out) const override
    {
        return modelDescription.Give(out);
    }
    OcaStatus GetModelGUID(OCAModel::OcaModelGUID&) const override { return NotImplemented; }
    OcaStatus GetSerialNumber(std::string& out) const override { return serialNumber.Give(out); }
    OcaStatus GetState(OCAModel::OcaDeviceState& out) const override
    {
        out = OCAModel::OcaDeviceState::Operational;
        return OK;
    }
    int GetBusy() override { return 0; }
    OcaStatus SetDeviceName(std::string const& value) override
    {
        return Write("SetDeviceName(" + value + ")", deviceName.value, value,
                     OCAModel::IOcaDeviceManager::Attributes[0]);
    }
    OcaStatus SetEnabled(bool const&) override { return NotImplemented; }
    OcaStatus SetMessage(std::string const&) override { return NotImplemented; }

    Answer<std::string> deviceName{NotImplemented, ""};
    Answer<std::vector<OCAModel::OcaManagerDescriptor>> managers;
    Answer<OCAModel::OcaModelDescription> modelDescription{OK, {"Vell", "PLM 20K44", "1.2"}};
    Answer<std::string> serialNumber{OK, "SN123"};
};

class FakeFirmwareManager : public FakeRoot<OCAModel::IOcaFirmwareManager>
{
public:
    FakeFirmwareManager() { objectNumber = 3; role.value = "Dev.FirmwareManager"; }

    OcaStatus GetComponentVersions(std::vector<OCAModel::OcaVersion>& out) const override
    {
        return versions.Give(out);
    }
    OcaStatus StartUpdateProcess() override { return NotImplemented; }
    OcaStatus BeginActiveImageUpdate(OCAModel::OcaComponent&) override { return NotImplemented; }
    OcaStatus AddImageData(unsigned int, std::vector<std::uint8_t> const&) override { return NotImplemented; }
    OcaStatus VerifyImage(std::vector<std::uint8_t> const&) override { return NotImplemented; }
    OcaStatus EndActiveImageUpdate() override { return NotImplemented; }
    OcaStatus BeginPassiveComponentUpdate(OCAModel::OcaComponent const&, std::vector<std::uint8_t> const&,
                                          std::string const&) override
    {
        return NotImplemented;
    }
    OcaStatus EndUpdateProcess() override { return NotImplemented; }

    Answer<std::vector<OCAModel::OcaVersion>> versions;
};

class FakePowerManager : public FakeRoot<OCAModel::IOcaPowerManager>
{
public:
    FakePowerManager() { objectNumber = 5; role.value = "Dev.PowerManager"; }

    OcaStatus GetState(OCAModel::OcaPowerState& out) const override { return state.Give(out); }
    OcaStatus SetState(OCAModel::OcaPowerState const& value) override
    {
        return Write("SetState(" + Text(static_cast<int>(value)) + ")", state.value, value,
                     OCAModel::IOcaPowerManager::Attributes[0]);
    }

    Answer<OCAModel::OcaPowerState> state{OK, OCAModel::OcaPowerState::Working};
};

// Answers 7 (parameter out of range) for a definition level or event index
// of 256 or more, 6 (parameter error) for an empty or expired subscriber,
// else `forcedStatus` when set, else subscribes and answers OK. Delivers to
// its live subscribers outside its own lock and skips gone ones silently.
class FakeOcaSubscriptionManager : public FakeRoot<OCAModel::IOcaSubscriptionManager>
{
public:
    FakeOcaSubscriptionManager() { objectNumber = 4; role.value = "Dev.SubscriptionManager"; }

    int GetState() const override { return Delivering; }
    OcaStatus AddSubscription(OCAModel::OcaEvent const& event,
                              std::weak_ptr<OCAModel::IOcaEventHandler> const& subscriber,
                              std::vector<std::uint8_t> const& context) override
    {
        std::lock_guard const lock(mutex_);
        ++adds;
        if (auto const status = Check(event, subscriber); status != OK)
        {
            return status;
        }
        if (forcedStatus != OK)
        {
            return forcedStatus;
        }
        subscriptions_.push_back({event, subscriber, context});
        return OK;
    }
    OcaStatus RemoveSubscription(OCAModel::OcaEvent const& event,
                                 std::weak_ptr<OCAModel::IOcaEventHandler> const& subscriber) override
    {
        std::lock_guard const lock(mutex_);
        ++removes;
        if (auto const status = Check(event, subscriber); status != OK)
        {
            return status;
        }
        auto const target = subscriber.lock();
        std::erase_if(subscriptions_, [&](Subscription const& s) {
            auto const live = s.subscriber.lock();
            return !live || (s.event == event && live == target);
        });
        return OK;
    }
    OcaStatus DisableNotifications() override { return OK; }
    OcaStatus ReEnableNotifications() override { return OK; }

    // Delivers to every live subscriber of the event's (emitter, event ID).
    void PublishEvent(std::weak_ptr<OCAModel::OcaEventData> const& data)
    {
        auto const event = data.lock();
        if (!event)
        {
            return;
        }
        std::vector<Subscription> matching;
        {
            std::lock_guard const lock(mutex_);
            for (auto const& s : subscriptions_)
            {
                if (s.event == OCAModel::OcaEvent{event->EmitterONo, event->EventID})
                {
                    matching.push_back(s);
                }
            }
        }
        for (auto const& s : matching)
        {
            if (auto const subscriber = s.subscriber.lock())
            {
                subscriber->OnEvent(s.context, data);
            }
        }
    }

    // Live subscriptions.
    std::size_t Count() const
    {
        std::lock_guard const lock(mutex_);
        return std::count_if(subscriptions_.begin(), subscriptions_.end(),
                             [](Subscription const& s) { return !s.subscriber.expired(); });
    }

    std::atomic<int> adds{0};
    std::atomic<int> removes{0};
    // A status AddSubscription answers instead of subscribing.
    OcaStatus forcedStatus = OK;

private:
    struct Subscription
    {
        OCAModel::OcaEvent event;
        std::weak_ptr<OCAModel::IOcaEventHandler> subscriber;
        std::vector<std::uint8_t> context;
    };

    static OcaStatus Check(OCAModel::OcaEvent const& event,
                           std::weak_ptr<OCAModel::IOcaEventHandler> const& subscriber)
    {
        if (event.EventID.DefLevel >= 256 || event.EventID.EventIndex >= 256)
        {
            return OCAModel::OcaStatusCode::ParameterOutOfRange;
        }
        return subscriber.expired() ? OCAModel::OcaStatusCode::ParameterError : OK;
    }

    mutable std::mutex mutex_;
    std::vector<Subscription> subscriptions_;
};

class FakeEventHandler : public FakeRoot<OCAModel::IOcaEventHandler>
{
public:
    FakeEventHandler() { objectNumber = 7; role.status = NotImplemented; }

    OcaStatus GetLabel(std::string&) override { return NotImplemented; }
    OcaStatus SetLabel(std::string const&) override { return NotImplemented; }
    OcaStatus GetOwner(std::uint32_t&) override { return NotImplemented; }
    void OnEvent(std::vector<std::uint8_t> const&, std::weak_ptr<OCAModel::OcaEventData> const&) override {}
};

using FakeInt32Actuator = FakeTypedActuator<std::int32_t, OCAModel::IOcaInt32Actuator>;
using FakeUint64Actuator = FakeTypedActuator<std::uint64_t, OCAModel::IOcaUint64Actuator>;

class FakeFloat32Actuator : public FakeWorker<OCAModel::IOcaFloat32Actuator>
{
public:
    OcaStatus GetSetting(float& value, float& minimum, float& maximum) override
    {
        return setting.Give(value, minimum, maximum);
    }
    OcaStatus SetSetting(float const& value) override
    {
        return Write("SetSetting(" + Text(value) + ")", setting.value, value,
                     OCAModel::IOcaFloat32Actuator::Attributes[0]);
    }

    RangeAnswer<float> setting{OK, 0.5f, 0.0f, 1.0f};
};

using FakeUint8Sensor = FakeTypedSensor<std::uint8_t, OCAModel::IOcaUint8Sensor>;
using FakeUint64Sensor = FakeTypedSensor<std::uint64_t, OCAModel::IOcaUint64Sensor>;

class FakeInt32Sensor : public FakeTypedSensor<std::int32_t, OCAModel::IOcaInt32Sensor>
{
public:
    FakeInt32Sensor() : FakeTypedSensor(std::vector<std::uint16_t>{1, 1, 2, 1, 98}, 1) {}
};
} // namespace Fakes
