#pragma once

// The front end's configuration document: one JSON object of lists of items
// that the front end reads and edits through the "ntal" face under every
// path the face does not serve itself, and that projects store as XML inside
// the adaptation layer's component blob. Its list "impedance_sweeps" holds
// the history of impedance sweeps, served through the accessor interface.
//
// Every scalar that went through a store and a load comes back as a string,
// so readers take decimal text wherever they expect a number.
//
// The document stays within what its XML form can be read back with (shape,
// depth and element cap of the read limits): whatever is stored loads again.
// Its XML form stays within a byte cap, so no client grows it without end.
// Put and Post refuse a body that would break either with
// std::invalid_argument naming the member (and the cap), before anything
// changes; AddSweep leaves out, with a Warning, a sweep past a cap. A load
// is bounded by the read limits only. See ConfigurationDocument.h for the
// paths.
//
// Threads: HTTP pool threads call the child operations, store and load;
// channels add sweeps from device-event threads; the REST operations and the
// CSV report read them. One mutex, not recursive, guards the document and
// the file name for the whole of each operation ("configuration mutex" in the
// layer's lock table, TolvoModelAdapter.h). The dirty flag is atomic.
//
// Dirty flag: Put, Post and Delete set it before their path is resolved, so
// a request that then fails still marks the configuration dirty, except when
// the first segment is "ui_states" or the path is empty; store and a
// complete load and Clear clear it; AddSweep leaves it.
//
// Load failures: text that is not well-formed XML, or that the reader
// refuses (depth, element cap, DOCTYPE), logs at Error and throws
// std::runtime_error "Unable to parse Nesk Configuration xml.", as does a
// load whose members together would pass the element cap; a missing root
// "configuration" and an item element with text of its own pass on the
// property tree's exceptions. The document and the dirty flag stay as they
// were in every case.

#include <NTAL/Base/INeskImpedanceSweepHistoryAccessor.h>

#include <Common/XMLReader.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace NTAL
{
class ConfigurationDocument;

class NeskConfiguration final : public INeskImpedanceSweepHistoryAccessor
{
public:
    using Path = std::vector<std::string>;
    using Filter = std::vector<std::pair<std::string, std::string>>;

    // The reader's bounds for the XML form; far beyond what the front end
    // keeps: 25 000 sweeps hold 150 000 elements.
    static constexpr Common::XMLReadLimits kDefaultReadLimits{64, 2000000};
    // The most the XML form may grow to: a stored project carrying it, in
    // Base64, still fits a request to the server.
    static constexpr std::size_t kDefaultMaxXMLBytes = std::size_t{32} * 1024 * 1024;

    explicit NeskConfiguration(Common::XMLReadLimits const& limits = kDefaultReadLimits,
                               std::size_t maxXMLBytes = kDefaultMaxXMLBytes);
    ~NeskConfiguration();

    NeskConfiguration(NeskConfiguration const&) = delete;
    NeskConfiguration& operator=(NeskConfiguration const&) = delete;

    void LoadFromString(std::vector<std::uint8_t> const& xml);
    // The same from text, for a caller that holds the XML as text: a large
    // document need not be copied into bytes first.
    void LoadFromString(std::string_view xml);
    std::vector<std::uint8_t> StoreToString();
    // Drops every list, as on a fresh server, and clears the dirty flag: a
    // project that is torn down takes its configuration with it, so that a
    // load keeps nothing of it. The file name stays (the front end's own).
    void Clear();

    void SetFileName(std::string const& name);
    std::string GetFileName() const;
    bool IsDirty() const;

    // JSON texts, compact; a string node gives its characters unquoted.
    std::string GetChildJSONObject(Path const& path) const;
    std::string GetChildJSONObject(Path const& path, Filter const& filter) const;
    std::string PutChildJSONObject(Path const& path, std::string const& body);
    std::string PostChildJSONObject(Path const& path, std::string const& body);
    std::string DeleteChildJSONObject(Path const& path);

    void AddSweep(std::string const& channelID, Sweep const& sweep) override;
    std::vector<Sweep> GetSweeps(std::string const& channelID) override;

private:
    void MarkDirtyFor(Path const& path);

    std::unique_ptr<ConfigurationDocument> const document_; // guarded by mutex_
    std::atomic<bool> dirty_ = false;
    mutable std::mutex mutex_;
    std::string fileName_; // guarded by mutex_
};
} // namespace NTAL
