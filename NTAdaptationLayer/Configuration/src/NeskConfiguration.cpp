/*
 * Keeps the project configuration in one document guarded by mutex_: it is loaded from XML,
 * written back to XML, and read or changed as JSON by path. Impedance sweeps are appended to and
 * read from its "impedance_sweeps" list, which serves the history accessor. dirty_ turns true on
 * put, post or delete outside "ui_states" and false on load, store and clear; adding a sweep
 * leaves it alone.
 */
#include <NTAL/Configuration/NeskConfiguration.h>

#include "ConfigurationDocument.h"
#include "ConfigurationXML.h"
#include "ImpedanceSweepEntries.h"

#include <Logger/SeverityLogger.h>

#include <stdexcept>
#include <string_view>

namespace NTAL
{
namespace
{
constexpr char const* kUnparsable = "Unable to parse Nesk Configuration xml.";
constexpr char const* kSweepsKey = "impedance_sweeps";
constexpr char const* kUIStates = "ui_states";

// Logs the fixed message at Error, then throws it as std::runtime_error, so callers see one
// message whatever went wrong in parsing.
[[noreturn]] void ThrowUnparsable()
{
    TOLVO_LOG(Common::Error) << kUnparsable;
    throw std::runtime_error(kUnparsable);
}
} // namespace

NeskConfiguration::NeskConfiguration(Common::XMLReadLimits const& limits, std::size_t maxXMLBytes)
    : document_(std::make_unique<ConfigurationDocument>(limits, maxXMLBytes))
{
}

NeskConfiguration::~NeskConfiguration() = default;

void NeskConfiguration::LoadFromString(std::vector<std::uint8_t> const& xml)
{
    // Views the bytes as characters without copying them.
    LoadFromString(std::string_view(reinterpret_cast<char const*>(xml.data()), xml.size()));
}

void NeskConfiguration::LoadFromString(std::string_view text)
{
    std::lock_guard const lock(mutex_);
    ConfigurationMembers members;
    try
    {
        // The whole text is parsed into members before the document is touched, so a parse failure
        // throws while the previous configuration is still in place.
        members = ReadConfigurationXML(text, document_->Limits());
    }
    catch (Common::XMLReadException const&)
    {
        // The XML reader's own exception and its detail are replaced by the fixed message.
        ThrowUnparsable();
    }
    if (!document_->ReplaceMembers(std::move(members.lists)))
    {
        ThrowUnparsable();
    }
    std::string_view names = members.names;
    while (!names.empty())
    {
        std::size_t const end = names.find('\n');
        TOLVO_LOG(Common::Debug) << "Nesk XML load element '" << names.substr(0, end) << "'.";
        names.remove_prefix(end + 1);
    }
    // The loaded document now matches its source, so nothing is unsaved.
    dirty_ = false;
}

std::vector<std::uint8_t> NeskConfiguration::StoreToString()
{
    std::lock_guard const lock(mutex_);
    std::string const text = WriteConfigurationXML(document_->Value(), document_->XMLBytes());
    // Stored text matches the document, so the flag clears even though the caller has not yet
    // written it anywhere.
    dirty_ = false;
    auto const* const bytes = reinterpret_cast<std::uint8_t const*>(text.data());
    return std::vector<std::uint8_t>(bytes, bytes + text.size());
}

void NeskConfiguration::Clear()
{
    std::lock_guard const lock(mutex_);
    document_->Clear();
    dirty_ = false;
}

void NeskConfiguration::SetFileName(std::string const& name)
{
    std::lock_guard const lock(mutex_);
    fileName_ = name;
}

std::string NeskConfiguration::GetFileName() const
{
    std::lock_guard const lock(mutex_);
    return fileName_;
}

bool NeskConfiguration::IsDirty() const
{
    return dirty_;
}

std::string NeskConfiguration::GetChildJSONObject(Path const& path) const
{
    std::lock_guard const lock(mutex_);
    return document_->Get(path);
}

std::string NeskConfiguration::GetChildJSONObject(Path const& path, Filter const& filter) const
{
    std::lock_guard const lock(mutex_);
    return document_->Get(path, filter);
}

std::string NeskConfiguration::PutChildJSONObject(Path const& path, std::string const& body)
{
    std::lock_guard const lock(mutex_);
    // Marked before the document call, so a put that throws still leaves the flag set; the same
    // holds for post and delete.
    MarkDirtyFor(path);
    return document_->Put(path, body);
}

std::string NeskConfiguration::PostChildJSONObject(Path const& path, std::string const& body)
{
    std::lock_guard const lock(mutex_);
    MarkDirtyFor(path);
    return document_->Post(path, body);
}

std::string NeskConfiguration::DeleteChildJSONObject(Path const& path)
{
    std::lock_guard const lock(mutex_);
    MarkDirtyFor(path);
    return document_->Delete(path);
}

void NeskConfiguration::AddSweep(std::string const& channelID, Sweep const& sweep)
{
    // A sweep lacking resistances or phases is dropped without a log.
    if (sweep.resistances.empty() || sweep.phases.empty())
    {
        return;
    }
    // The entry is built before the lock is taken, keeping the locked section to the append.
    auto entry = MakeSweepEntry(channelID, sweep);
    std::lock_guard const lock(mutex_);
    // On false the sweep is not stored, and only a warning tells of it.
    if (!document_->AppendItem(kSweepsKey, std::move(entry)))
    {
        TOLVO_LOG(Common::Warning) << "Impedance sweep for channel ID = " << channelID
                                   << " left out: the configuration holds as much as a project can store.";
    }
}

// Scans every stored entry and returns, in stored order, those whose channel key equals channelID;
// a document without an "impedance_sweeps" array yields an empty vector.
std::vector<INeskImpedanceSweepHistoryAccessor::Sweep> NeskConfiguration::GetSweeps(std::string const& channelID)
{
    std::vector<Sweep> sweeps;
    std::lock_guard const lock(mutex_);
    auto const& document = document_->Value();
    if (!document.is_object() || !document.contains(kSweepsKey) || !document.at(kSweepsKey).is_array())
    {
        return sweeps;
    }
    auto const unparsable = [&] {
        TOLVO_LOG(Common::Warning) << "Unable to parse impedance sweep for channel ID = " << channelID;
    };
    for (auto const& entry : document.at(kSweepsKey))
    {
        // The JSON value is compared with the string, so an entry whose channel key is not a
        // string never matches.
        if (!entry.is_object() || !entry.contains(kSweepChannelKey) || entry.at(kSweepChannelKey) != channelID)
        {
            continue;
        }
        try
        {
            // Only invalid_argument and out_of_range are caught here; each skips that one entry
            // with a warning, and any other exception leaves GetSweeps.
            auto read = ReadSweepEntry(entry);
            if (read.pointsPastTable > 0)
            {
                TOLVO_LOG(Common::Warning) << "Impedance sweep for channel ID = " << channelID << ": "
                                           << read.pointsPastTable << " points past the frequency table dropped.";
            }
            sweeps.push_back(std::move(read.sweep));
        }
        catch (std::invalid_argument const&)
        {
            unparsable();
        }
        catch (std::out_of_range const&)
        {
            unparsable();
        }
    }
    return sweeps;
}

void NeskConfiguration::MarkDirtyFor(Path const& path)
{
    // Only a non-empty path whose first part is not "ui_states" dirties the project: {"frames",
    // "x"} does, {"ui_states", "1"} does not.
    if (!path.empty() && path.front() != kUIStates)
    {
        dirty_ = true;
    }
}
} // namespace NTAL
