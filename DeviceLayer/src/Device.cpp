/*
 * Keeps one device's instances as a list of entries. Each entry holds an ID, a classification, a
 * creation time in seconds, the instance and the device's shared recursive mutex, and from the end
 * of construction on exactly one entry is Active. Make builds the device and its first active
 * instance from a factory held weakly, and Create and CreateForName then set the device ID.
 * CreateInstance, ActivateInstance, ReclassifyInstance and UpdateInstance move entries between
 * classifications, and Prune caps Incoming entries at one and Unclassified at zero, keeping the
 * newest. Store writes the entries as JSON, and Recall rebuilds them, changing the device only
 * once the whole document has been read.
 */
#include <DeviceLayer/Device.h>

#include <Common/IDeviceInstance.h>
#include <Common/IDeviceInstanceFactory.h>
#include <Common/IJSONDeserializer.h>
#include <Common/IJSONSerializer.h>
#include <Common/TolvoIDGenerator.h>
#include <Logger/Base64.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace DeviceLayer
{
namespace
{
using Classification = Common::DeviceInstanceClassification;
using Lock = std::lock_guard<std::recursive_mutex>;

// At most one Incoming entry survives a prune; as the newest is kept, a later incoming instance
// displaces the older one.
constexpr std::size_t MaximumIncoming = 1;
// Zero: an instance demoted from Active to Unclassified is pruned at once, so no Unclassified
// entry survives any prune.
constexpr std::size_t MaximumUnclassified = 0;

// One message for every way a recall document can fail to fit this device: wrong type, bad
// classification, duplicate instance ID, or not exactly one active entry.
char const* const RecallMismatch = "Device does not match recall data.";

// A member of a recall document. A missing member, or a document that is no
// object, reads as null, so the typed read that follows fails with the JSON
// library's type error.
nlohmann::json const& Member(nlohmann::json const& object, char const* key)
{
    static nlohmann::json const absent;
    if (!object.is_object())
    {
        return absent;
    }
    auto const found = object.find(key);
    return found == object.end() ? absent : *found;
}

std::int64_t ReadInteger(nlohmann::json const& value)
{
    // Only integers: a float outside the 64-bit range would not convert.
    if (!value.is_number_integer())
    {
        // Raised as the library's own type error (id 302), so a non-integer fails the same way as
        // any other mistyped member.
        throw nlohmann::json::type_error::create(
            302, std::string("type must be an integer, but is ") + value.type_name(), &value);
    }
    return value.get<std::int64_t>();
}

// Newest first; of equal creation times, the one added last first.
struct Ranked
{
    // The entry's index in entries_ when the ranking was made; used only to break ties between
    // equal creation times.
    std::size_t position;
    // A copy of the entry, so the ranking stays valid while RemoveInstance erases from entries_.
    Common::DeviceInstanceEntry entry;
};
} // namespace

// Whole seconds since the system clock's epoch, truncated by duration_cast.
std::int64_t Device::SystemTime()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Only stores its arguments: the device has no entries until Make creates the active one, and its
// ID is set afterwards by Create or CreateForName.
Device::Device(std::weak_ptr<Common::IDeviceInstanceFactory> factory,
               std::shared_ptr<std::recursive_mutex> mutex,
               std::string typeID)
    : factory_(std::move(factory)), mutex_(std::move(mutex)), typeID_(std::move(typeID))
{
}

std::shared_ptr<Device> Device::Make(std::shared_ptr<Common::IDeviceInstanceFactory> const& factory,
                                     std::shared_ptr<std::recursive_mutex> mutex,
                                     Clock const& clock)
{
    if (!factory)
    {
        throw DeviceException("Cannot create device, invalid factory.");
    }
    if (!mutex)
    {
        throw std::invalid_argument("A device needs a mutex.");
    }
    // The type ID is read from the factory once, here; Recall later compares a stored type ID
    // against the factory's.
    std::shared_ptr<Device> device(new Device(factory, std::move(mutex), factory->GetTypeID()));
    // Every device starts with one Active instance stamped with the clock's time; with no prior
    // active entry, ActivateInstance only marks it.
    device->CreateInstance(Classification::Active, clock());
    return device;
}

std::shared_ptr<Common::IDevice> Device::Create(std::shared_ptr<Common::IDeviceInstanceFactory> const& factory,
                                                std::shared_ptr<std::recursive_mutex> mutex,
                                                Clock const& clock)
{
    auto device = Make(factory, std::move(mutex), clock);
    // Held across the read of the active instance and the write of deviceID_, so other holders of
    // the shared mutex see both as one step.
    Lock lock(*device->mutex_);
    device->deviceID_ = Common::TolvoIDGenerator::GenerateDeviceID(
        device->GetActiveInstance().instance->GetUniqueIdentificationString());
    return device;
}

std::shared_ptr<Device> Device::CreateForName(std::shared_ptr<Common::IDeviceInstanceFactory> const& factory,
                                              std::string const& name,
                                              std::shared_ptr<std::recursive_mutex> mutex,
                                              Clock const& clock)
{
    auto device = Make(factory, std::move(mutex), clock);
    // Here the ID comes from the given name rather than from the instance, and it is set without
    // taking the lock.
    device->deviceID_ = Common::TolvoIDGenerator::GenerateDeviceID(name);
    return device;
}

void Device::Serialize(Common::IJSONSerializer& serializer) const
{
    serializer.Serialize(*this);
}

void Device::Deserialize(Common::IJSONDeserializer& deserializer)
{
    deserializer.Put(*this);
}

Common::DeviceID Device::GetDeviceID() const
{
    return deviceID_;
}

std::string Device::GetTypeID() const
{
    return typeID_;
}

std::shared_ptr<std::recursive_mutex> Device::GetMutex() const
{
    return mutex_;
}

std::shared_ptr<Common::IDeviceInstance> Device::NewInstance(Common::IDeviceInstanceFactory& factory) const
{
    auto instance = factory.CreateDeviceInstance();
    // A factory that returns null throws here, so no entry made by this class holds a null
    // instance.
    if (!instance)
    {
        throw DeviceException("Cannot create instance, invalid factory.");
    }
    return instance;
}

Common::DeviceInstanceEntry Device::CreateInstance(Classification classification, std::int64_t creationTime)
{
    Lock lock(*mutex_);
    // The factory is held weakly; once it is released, no instance can be created.
    auto const factory = factory_.lock();
    if (!factory)
    {
        throw DeviceException("Cannot create instance, invalid factory.");
    }
    // Unclassified is refused outright, since MaximumUnclassified is zero and the prune below
    // would remove the entry at once.
    if (classification == Classification::Unclassified)
    {
        throw DeviceException("Cannot create unclassified instance, maximum count exceeded.");
    }

    // Each entry shares the device's own mutex, so locking an entry locks the whole device.
    Common::DeviceInstanceEntry entry{Common::TolvoIDGenerator::GenerateDeviceInstanceID(), classification,
                                      creationTime, NewInstance(*factory), mutex_};
    // A new Active entry enters as Unclassified so that ActivateInstance does the swap. Example:
    // active A exists and B arrives; B becomes Active, A becomes Unclassified, and the prune with
    // maximum zero removes A.
    if (classification == Classification::Active)
    {
        entry.classification = Classification::Unclassified;
        entries_.push_back(entry);
        ActivateInstance(entry.instance);
        // Returns the stored entry, now marked Active, not the local copy, which still says
        // Unclassified.
        return GetActiveInstance();
    }

    entries_.push_back(entry);
    // The new entry may itself be pruned: with an Incoming entry of time 200 already held and a
    // new one of time 100, the new one is removed, and the returned entry is no longer in the
    // device.
    Prune(Classification::Incoming, MaximumIncoming);
    Prune(Classification::Unclassified, MaximumUnclassified);
    return entry;
}

// Ranks the entries of one classification newest first and removes from the tail until only
// maximum remain. Example: Incoming entries at times 100 (position 1) and 200 (position 2) with
// maximum 1 sort as 200, 100, so the entry at 100 is removed. It runs under the caller's lock.
void Device::Prune(Classification classification, std::size_t maximum)
{
    std::vector<Ranked> ranked;
    for (std::size_t position = 0; position < entries_.size(); ++position)
    {
        if (entries_[position].classification == classification)
        {
            ranked.push_back({position, entries_[position]});
        }
    }
    if (ranked.size() <= maximum)
    {
        return;
    }
    std::sort(ranked.begin(), ranked.end(), [](Ranked const& a, Ranked const& b) {
        if (a.entry.creationTime != b.entry.creationTime)
        {
            return a.entry.creationTime > b.entry.creationTime;
        }
        return a.position > b.position;
    });
    while (ranked.size() > maximum)
    {
        // Removal goes by instance pointer, so positions made stale by earlier erases do not
        // matter. Prune is only called for Incoming and Unclassified, so the active check in
        // RemoveInstance does not fire.
        RemoveInstance(ranked.back().entry.instance);
        ranked.pop_back();
    }
}

// Incoming instances decide first: any online incoming makes the device OutOfSync, and failing
// that, any incoming in error makes it Error. Only then does the active instance's state map one
// to one.
Common::DeviceState Device::GetState() const
{
    Lock lock(*mutex_);
    using State = Common::DeviceInstanceState;
    auto const incoming = GetInstances(Classification::Incoming);
    auto const anyIncoming = [&incoming](State state) {
        return std::any_of(incoming.begin(), incoming.end(), [state](Common::DeviceInstanceEntry const& entry) {
            return entry.instance->GetState() == state;
        });
    };
    if (anyIncoming(State::Online))
    {
        return Common::DeviceState::OutOfSync;
    }
    if (anyIncoming(State::Error))
    {
        return Common::DeviceState::Error;
    }
    switch (GetActiveInstance().instance->GetState())
    {
    case State::Initializing:
        return Common::DeviceState::NotReady;
    case State::Online:
        return Common::DeviceState::InSync;
    case State::Offline:
        return Common::DeviceState::Offline;
    case State::Virtual:
        return Common::DeviceState::Virtual;
    case State::Error:
        return Common::DeviceState::Error;
    }
    // Reached only for a value outside the listed enumerators.
    throw std::runtime_error("Not implemented! InstanceState @Device::GetState()");
}

void Device::RemoveInstance(Instance const& instance)
{
    Lock lock(*mutex_);
    if (GetActiveInstance().instance == instance)
    {
        throw DeviceException("Cannot remove active instance.");
    }
    auto const found = FindEntry(instance.get());
    if (found == entries_.end())
    {
        return;
    }
    // Release the instance after the entry is gone, so a destructor that
    // looks at the device sees it without the entry.
    auto const released = found->instance;
    entries_.erase(found);
}

void Device::RemoveInstance(Common::DeviceInstanceID const& instanceID)
{
    Lock lock(*mutex_);
    auto const found = FindEntry(instanceID);
    if (found == entries_.end())
    {
        return;
    }
    // A copy, so the reference passed on does not point into the entry that the inner call erases.
    // The refusal to remove the active instance applies to removal by ID as well.
    auto const instance = found->instance;
    RemoveInstance(instance);
}

void Device::RemoveInactiveInstances()
{
    Lock lock(*mutex_);
    // Throws if there is no active entry. Otherwise the old list is kept in released until return,
    // so its instances are destroyed only after entries_ holds the active entry alone.
    auto const active = GetActiveInstance();
    auto released = std::exchange(entries_, Entries{active});
}

bool Device::HasInstance(Instance const& instance) const
{
    Lock lock(*mutex_);
    // A null instance is never found, since every entry holds an instance.
    return instance && FindEntry(instance.get()) != entries_.end();
}

Common::DeviceInstanceEntry Device::GetInstance(Instance const& instance) const
{
    Lock lock(*mutex_);
    // A null instance throws DeviceInstanceNotFoundException, the same as an instance this device
    // does not hold.
    auto const found = instance ? FindEntry(instance.get()) : entries_.end();
    if (found == entries_.end())
    {
        throw DeviceInstanceNotFoundException();
    }
    return *found;
}

Common::DeviceInstanceEntry Device::GetInstance(Common::DeviceInstanceID const& instanceID) const
{
    Lock lock(*mutex_);
    auto const found = FindEntry(instanceID);
    if (found == entries_.end())
    {
        throw DeviceInstanceNotFoundException();
    }
    return *found;
}

// Matches by address, so only the very object an entry holds is found, not another instance that
// Equals it.
Common::DeviceInstanceEntry Device::GetInstance(Common::IDeviceInstance const& instance) const
{
    Lock lock(*mutex_);
    auto const found = FindEntry(&instance);
    if (found == entries_.end())
    {
        throw DeviceInstanceNotFoundException();
    }
    return *found;
}

Device::Entries Device::GetInstances(Classification classification) const
{
    Lock lock(*mutex_);
    Entries result;
    std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(result),
                 [classification](Common::DeviceInstanceEntry const& entry) {
                     return entry.classification == classification;
                 });
    return result;
}

Device::Entries Device::GetInstances() const
{
    Lock lock(*mutex_);
    // A copy, so callers may iterate it while other threads change the device.
    return entries_;
}

Common::DeviceInstanceEntry Device::GetActiveInstance() const
{
    Lock lock(*mutex_);
    auto const found = std::find_if(entries_.begin(), entries_.end(), [](Common::DeviceInstanceEntry const& entry) {
        return entry.classification == Classification::Active;
    });
    if (found == entries_.end())
    {
        // Not reached while exactly one entry is Active; the first CreateInstance, the one time no
        // active entry exists, checks through FindActiveEntry instead.
        throw std::runtime_error("FATAL, device impl. error, no active instance.");
    }
    return *found;
}

Common::DeviceInstanceEntry Device::GetOnlineIncomingInstance() const
{
    Lock lock(*mutex_);
    // The first online Incoming entry in list order; after a prune there is at most one Incoming
    // entry to match.
    auto const found = std::find_if(entries_.begin(), entries_.end(), [](Common::DeviceInstanceEntry const& entry) {
        return entry.classification == Classification::Incoming &&
               entry.instance->GetState() == Common::DeviceInstanceState::Online;
    });
    if (found == entries_.end())
    {
        throw DeviceInstanceNotFoundException();
    }
    return *found;
}

void Device::ActivateInstance(Instance const& instance)
{
    Lock lock(*mutex_);
    auto const found = instance ? FindEntry(instance.get()) : entries_.end();
    if (found == entries_.end())
    {
        throw DeviceInstanceNotFoundException();
    }
    auto const active = FindActiveEntry();
    // Only during a device's first CreateInstance is no entry active; the instance is simply
    // promoted.
    if (active == entries_.end())
    {
        found->classification = Classification::Active;
        return;
    }
    if (active == found)
    {
        return;
    }
    // Promote first, then demote the old active entry. The prune with maximum zero then removes
    // it, so the previous active instance leaves the device.
    found->classification = Classification::Active;
    active->classification = Classification::Unclassified;
    Prune(Classification::Unclassified, MaximumUnclassified);
}

void Device::ActivateInstance(Common::DeviceInstanceID const& instanceID)
{
    Lock lock(*mutex_);
    ActivateInstance(GetInstance(instanceID).instance);
}

void Device::ReclassifyInstance(Instance const& instance, Classification classification)
{
    Lock lock(*mutex_);
    // GetInstance throws for a null or foreign instance before anything changes.
    auto const entry = GetInstance(instance);
    if (entry.classification == classification)
    {
        return;
    }
    if (entry.classification == Classification::Active)
    {
        throw DeviceException("Invalid re-classification of currently active instance.");
    }
    if (classification == Classification::Active)
    {
        ActivateInstance(instance);
        return;
    }
    // Set in place with no prune, so an entry made Unclassified here stays until the next prune.
    FindEntry(instance.get())->classification = classification;
}

void Device::ReclassifyInstance(Common::DeviceInstanceID const& instanceID, Classification classification)
{
    Lock lock(*mutex_);
    ReclassifyInstance(GetInstance(instanceID).instance, classification);
}

void Device::UpdateInstance(Instance const& instance, bool unmanaged)
{
    using State = Common::DeviceInstanceState;
    Lock lock(*mutex_);
    // Throws for an instance this device does not hold. The entry's mutex is the device's
    // recursive mutex, so the second lock only nests.
    auto const entry = GetInstance(instance);
    Lock entryLock(*entry.mutex);

    auto const before = instance->GetState();
    instance->Update();
    auto const after = instance->GetState();

    // The update may have changed the entries (it runs foreign code), so the
    // classification is read afresh.
    auto const current = FindEntry(instance.get());
    // Only a state change of an instance that is still Incoming leads to any action; an update
    // never moves an Active entry.
    if (before == after || current == entries_.end() || current->classification != Classification::Incoming)
    {
        return;
    }
    // Offline drops the incoming instance. Online makes it the active one when the device is
    // unmanaged or when the active instance Equals it; otherwise it stays Incoming and GetState
    // reports OutOfSync. Error drops it only on an unmanaged device; a managed device keeps it and
    // reports Error.
    switch (after)
    {
    case State::Offline:
        RemoveInstance(instance);
        break;
    case State::Online:
        if (unmanaged || GetActiveInstance().instance->Equals(*instance))
        {
            ActivateInstance(instance);
        }
        break;
    case State::Error:
        if (unmanaged)
        {
            RemoveInstance(instance);
        }
        break;
    default:
        break;
    }
}

// Writes DeviceID, TypeID and an Instances array. Each element holds the InstanceID, the
// Classification as an integer, Descriptor.CreationDateTime, and the instance's own Store bytes in
// base64. The dumped text comes back as bytes, and Recall reads exactly these keys.
std::vector<std::uint8_t> Device::Store() const
{
    Lock lock(*mutex_);
    auto instances = nlohmann::json::array();
    for (auto const& entry : entries_)
    {
        instances.push_back({
            {"InstanceID", entry.instanceID.ToString()},
            {"Classification", static_cast<std::int32_t>(entry.classification)},
            {"Descriptor", {{"CreationDateTime", entry.creationTime}}},
            {"Instance", Serialization::Base64Encode(entry.instance->Store())},
        });
    }
    nlohmann::json const document = {
        {"DeviceID", deviceID_.ToString()},
        {"TypeID", typeID_},
        {"Instances", std::move(instances)},
    };
    auto const text = document.dump();
    return {text.begin(), text.end()};
}

void Device::Recall(std::vector<std::uint8_t> const& data)
{
    Lock lock(*mutex_);
    // Malformed JSON throws the library's parse error before any check runs.
    auto const document = nlohmann::json::parse(data.begin(), data.end());

    auto typeID = Member(document, "TypeID").get<std::string>();
    auto const factory = factory_.lock();
    // A released factory also counts as a mismatch, since no instance could be rebuilt.
    if (!factory || factory->GetTypeID() != typeID)
    {
        throw DeviceException(RecallMismatch);
    }
    auto const deviceID = Common::DeviceIDFromString(Member(document, "DeviceID").get<std::string>());

    // Everything is read and recalled aside; the device changes only once all
    // of it succeeded.
    auto const& instances = Member(document, "Instances");
    // A missing Instances member reads as null, which iterates as empty and then fails the active
    // count below. Any other value that is not an array is rejected here with the library's type
    // error instead of being iterated.
    if (!instances.is_null() && !instances.is_array())
    {
        instances.get<nlohmann::json::array_t>(); // throws the library's type error
    }
    Entries entries;
    std::size_t activeCount = 0;
    for (auto const& element : instances)
    {
        Common::DeviceInstanceEntry entry;
        entry.instanceID = Common::DeviceInstanceIDFromString(Member(element, "InstanceID").get<std::string>());
        // Classification and creation time must be JSON integers. The classification's range is
        // checked only after every field of the element has been read.
        auto const classification = ReadInteger(Member(element, "Classification"));
        entry.creationTime = ReadInteger(Member(Member(element, "Descriptor"), "CreationDateTime"));
        auto const bytes = Serialization::Base64Decode(Member(element, "Instance").get<std::string>());

        // Only values from Active through Unclassified are cast to the enum; anything else is a
        // mismatch.
        if (classification < static_cast<std::int64_t>(Classification::Active) ||
            classification > static_cast<std::int64_t>(Classification::Unclassified))
        {
            throw DeviceException(RecallMismatch);
        }
        entry.classification = static_cast<Classification>(classification);
        activeCount += entry.classification == Classification::Active ? 1 : 0;
        auto const sameID = [&entry](Common::DeviceInstanceEntry const& other) {
            return other.instanceID == entry.instanceID;
        };
        // Duplicate instance IDs would make the ID lookups ambiguous, so they are rejected.
        if (std::any_of(entries.begin(), entries.end(), sameID))
        {
            throw DeviceException(RecallMismatch);
        }

        entry.instance = NewInstance(*factory);
        entry.mutex = mutex_;
        // If an instance fails to recall, the exception propagates and the device stays as it was.
        entry.instance->Recall(bytes);
        entries.push_back(std::move(entry));
    }
    // Exactly one Active entry, which GetActiveInstance relies on. No prune runs, so the stored
    // numbers of Incoming and Unclassified entries are kept as they are.
    if (activeCount != 1)
    {
        throw DeviceException(RecallMismatch);
    }

    typeID_ = std::move(typeID);
    deviceID_ = deviceID;
    // The previous entries stay in released until return, so their instances are destroyed after
    // the device already holds the new ones.
    auto released = std::exchange(entries_, std::move(entries));
}

// Linear search by instance address; the overloads below search by instance ID. Each returns end()
// when nothing matches.
Device::Entries::iterator Device::FindEntry(Common::IDeviceInstance const* instance)
{
    return std::find_if(entries_.begin(), entries_.end(), [instance](Common::DeviceInstanceEntry const& entry) {
        return entry.instance.get() == instance;
    });
}

Device::Entries::const_iterator Device::FindEntry(Common::IDeviceInstance const* instance) const
{
    return std::find_if(entries_.begin(), entries_.end(), [instance](Common::DeviceInstanceEntry const& entry) {
        return entry.instance.get() == instance;
    });
}

Device::Entries::iterator Device::FindEntry(Common::DeviceInstanceID const& instanceID)
{
    return std::find_if(entries_.begin(), entries_.end(), [&instanceID](Common::DeviceInstanceEntry const& entry) {
        return entry.instanceID == instanceID;
    });
}

Device::Entries::const_iterator Device::FindEntry(Common::DeviceInstanceID const& instanceID) const
{
    return std::find_if(entries_.begin(), entries_.end(), [&instanceID](Common::DeviceInstanceEntry const& entry) {
        return entry.instanceID == instanceID;
    });
}

// The first Active entry, or end() when there is none; ActivateInstance checks for end() here
// where GetActiveInstance would throw.
Device::Entries::iterator Device::FindActiveEntry()
{
    return std::find_if(entries_.begin(), entries_.end(), [](Common::DeviceInstanceEntry const& entry) {
        return entry.classification == Classification::Active;
    });
}
} // namespace DeviceLayer
