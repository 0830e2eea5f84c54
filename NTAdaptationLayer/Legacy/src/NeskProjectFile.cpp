/*
 * Drives a streaming XML read of an older project file through one content handler that routes
 * each event by depth. Depth 1 must be the "configuration" root. Depth 2 picks a section. Under
 * "frames" or "channels", each depth-3 element is built into one ElementJSON record and handed to
 * the matching TakeRecord when it closes. Everything in other sections is copied through
 * ElementXML into `configurationXML`, with a role stack marking the timestamps to convert and the
 * project name. Only the first record failure is kept, and it is rethrown after the read and after
 * the missing-root check.
 */
#include "NeskProjectFile.h"

#include <NTAL/Configuration/Detail/ElementJSON.h>
#include <NTAL/Configuration/Detail/ElementXML.h>
#include <NTAL/Configuration/Detail/PropertyTreeXML.h>

#include <NTAL/Legacy/NeskXMLProjectDataProvider.h>

#include <bitset>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace NTAL
{
namespace
{
constexpr std::string_view kRoot = "configuration";
constexpr std::string_view kFrames = "frames";
constexpr std::string_view kChannels = "channels";

// What a child of the root is to the reader.
enum class Section : std::uint8_t
{
    Kept,
    Frames,
    Channels,
};

// What a kept element is to the reader.
enum class Role : std::uint8_t
{
    Other,
    Root,
    Sweeps,
    Sweep,
    Timestamp,
    Settings,
    Setting,
    Project,
    Count,
};

// The elements the reader looks into: the first of its name below the
// element of the parent role, or every one (`every`).
struct Marked
{
    Role parent;
    std::string_view name;
    Role role;
    bool every;
};

// With `every` false, only the first element of that name under its parent is marked. For example,
// a second "impedance_sweeps" gets Other, so its timestamps stay as text.
constexpr Marked kMarked[] = {
    {Role::Root, "impedance_sweeps", Role::Sweeps, false},
    {Role::Sweeps, "impedance_sweep", Role::Sweep, true},
    {Role::Sweep, "timestamp", Role::Timestamp, false},
    {Role::Root, "settings", Role::Settings, false},
    {Role::Settings, "setting", Role::Setting, false},
    {Role::Setting, "project", Role::Project, false},
};

class ProjectFileReader final : public Common::IXMLContentHandler
{
public:
    ProjectFileReader(TakeRecord const& takeFrame, TakeRecord const& takeChannel)
        : takeFrame_(takeFrame), takeChannel_(takeChannel), copy_(file_.configurationXML)
    {
    }

    NeskProjectFile Read(std::string_view xml, Common::XMLReadLimits const& limits)
    {
        // The text is reset to the declaration before the copy writes anything.
        file_.configurationXML = PropertyTreeXML::kDeclaration;
        Common::ReadXML(xml, limits, *this);
        // A wrong root is reported ahead of any record failure, whatever its place in the file.
        // XML reader errors leave ReadXML before either check.
        if (!rootFound_)
        {
            PropertyTreeXML::ThrowNoSuchNode(kRoot);
        }
        if (failure_)
        {
            std::rethrow_exception(failure_);
        }
        return std::move(file_);
    }

private:
    void StartElement(std::string_view name, Common::XMLAttributes const& attributes) override
    {
        ++depth_;
        if (depth_ == 1)
        {
            // With a different root name, every later event is ignored and Read throws.
            rootFound_ = name == kRoot;
            if (rootFound_)
            {
                copy_.StartElement(name, attributes, false);
                kept_.push_back(Role::Root);
            }
            return;
        }
        if (!rootFound_)
        {
            return;
        }
        if (depth_ == 2)
        {
            // "frames" and "channels" become record sections. Any other name, such as "settings",
            // is kept.
            section_ = name == kFrames ? Section::Frames : name == kChannels ? Section::Channels : Section::Kept;
            if (section_ != Section::Kept)
            {
                // Attributes on the section element itself form one record, taken before its
                // children.
                if (attributes.Count() > 0)
                {
                    Take(ElementJSON::Attributes(attributes));
                }
                return;
            }
        }
        if (section_ != Section::Kept)
        {
            if (depth_ == 3)
            {
                // A depth-3 element opens a new record from its attributes. Deeper elements go
                // into that record.
                record_.emplace(attributes);
            }
            else
            {
                record_->StartElement(name, attributes);
            }
            return;
        }
        copy_.StartElement(name, attributes);
        kept_.push_back(RoleOf(kept_.back(), name));
    }

    void EndElement() override
    {
        // EndElement returns true once the record's outermost element closes.
        if (record_)
        {
            if (record_->EndElement())
            {
                EndRecord();
            }
        }
        else if (!kept_.empty() && (depth_ == 1 || section_ == Section::Kept))
        {
            EndKept();
        }
        --depth_;
    }

    void Text(std::string_view text, Common::XMLTextKind kind) override
    {
        // Text outside the root, or directly inside a section element, is dropped.
        if (record_)
        {
            record_->Text(text, kind);
        }
        else if (!kept_.empty())
        {
            copy_.Text(text, kind);
        }
    }

    void Markup() override
    {
        if (record_)
        {
            record_->Markup();
        }
        else if (!kept_.empty())
        {
            copy_.Markup();
        }
    }

    Role RoleOf(Role parent, std::string_view name)
    {
        for (Marked const& marked : kMarked)
        {
            auto const role = static_cast<std::size_t>(marked.role);
            // `seen_` holds one bit per role. Roles marked `every` match every time.
            if (marked.parent == parent && marked.name == name && (marked.every || !seen_.test(role)))
            {
                seen_.set(role);
                // The roles below it look for their first element afresh.
                for (Marked const& below : kMarked)
                {
                    if (below.parent == marked.role)
                    {
                        // Each new "impedance_sweep" clears the Timestamp bit, so the first
                        // timestamp of every sweep is converted.
                        seen_.reset(static_cast<std::size_t>(below.role));
                    }
                }
                return marked.role;
            }
        }
        return Role::Other;
    }

    void EndKept()
    {
        switch (kept_.back())
        {
        case Role::Timestamp:
            // The open element's text is replaced in place before the element is closed.
            ConvertTimestamp(copy_.OpenText());
            break;
        case Role::Project:
            file_.projectName = copy_.OpenText();
            break;
        default:
            break;
        }
        copy_.EndElement();
        kept_.pop_back();
    }

    void ConvertTimestamp(std::string& text)
    {
        try
        {
            text = std::to_string(ParseLocalTime(text));
        }
        catch (...)
        {
            // Only the first failure is kept. Later timestamps are still converted, and a failed
            // text stays as it was read.
            if (!file_.timestampFailure)
            {
                file_.timestampFailure = std::current_exception();
            }
        }
    }

    void EndRecord()
    {
        if (record_->Failed())
        {
            try
            {
                // Thrown and caught only to obtain an `exception_ptr` of the JSON writer's refusal
                // type.
                PropertyTreeXML::ThrowJSONWriterRefusal();
            }
            catch (...)
            {
                Fail(std::current_exception());
            }
        }
        else
        {
            Take(record_->Take());
        }
        record_.reset();
    }

    void Take(nlohmann::json&& record)
    {
        // After the first failure, later records are dropped unseen.
        if (failure_)
        {
            return;
        }
        try
        {
            (section_ == Section::Frames ? takeFrame_ : takeChannel_)(std::move(record));
        }
        catch (...)
        {
            Fail(std::current_exception());
        }
    }

    void Fail(std::exception_ptr failure)
    {
        if (!failure_)
        {
            failure_ = std::move(failure);
        }
    }

    TakeRecord const& takeFrame_;
    TakeRecord const& takeChannel_;
    NeskProjectFile file_;
    ElementXML copy_;
    std::vector<Role> kept_; // of the open kept elements, the root first
    std::bitset<static_cast<std::size_t>(Role::Count)> seen_;
    std::optional<ElementJSON> record_;
    std::exception_ptr failure_;
    // Counts every open element, including ignored ones, so depths stay right inside skipped
    // parts.
    std::size_t depth_ = 0;
    Section section_ = Section::Kept;
    bool rootFound_ = false;
};
} // namespace

NeskProjectFile ReadNeskProjectFile(std::string_view xml, Common::XMLReadLimits const& limits,
                                    TakeRecord const& takeFrame, TakeRecord const& takeChannel)
{
    // A fresh reader per call. Read moves `file_` out, so a reader serves only once.
    return ProjectFileReader(takeFrame, takeChannel).Read(xml, limits);
}
} // namespace NTAL
