#pragma once

// Amplifier frames for benchmarks that drive the real server, answering from
// the fake amplifier's catalogue (tests/fakeamp/catalogue.json), the one table
// the Python fake answers from too; this one keeps up with hundreds of frames.
//
// Frames live on 127.0.0.2 upward, port 6017, one socket each; one more socket
// on 255.255.255.255:6017 takes the host's heartbeats and the requests it
// addresses by broadcast (matched to a frame by destination ID). Run only in a
// private network namespace: where any interface but loopback exists, the
// constructor throws std::runtime_error naming scripts/bench and scripts/test.
//
// Once a heartbeat names the host, every frame sends it its identification
// (change times at 48 and 60, product type at 72, image-0 version at 80,
// protocol version at 84), at once to every host (address and port) it did
// not know, and again every second so that the host never ages it out. Change
// times advance only by ReportChange: until then nothing is re-read after the
// first update.
//
// Each frame keeps a value store per (record, index), made from the record's
// defaults on first use: reads answer it (with the catalogue's echoes), writes
// and commands are acknowledged and change it. Types outside the catalogue are
// acknowledged; requests with message ID 0 are not answered. Jobs and effects
// of the Python fake are not played. A frame made with answersBlockingReads
// false never answers its blocking reads (805, 185, 382); one with an
// answerShare below 1 (or SetAnswerShare) answers each request only with
// that chance (drawn per request, 0 answering nothing); one made with
// introducedByCaller sends its identification only when Introduce names it,
// once per call. SetValues changes a stored record as the amplifier's own
// controls would (ReportChange then tells the host); SetAnswerDelay makes a
// request type's answers go out late, made when the request arrived, as a
// slow amplifier's are.
//
// Threads: the responder's own (a few, on one io_context) receive and answer;
// OnArrival's handler runs on them, before the answer goes out; a late answer
// waits on a timer of theirs. SendBroadcast, SetValues and SetAnswerDelay may
// be called from any thread. Each frame's store and its table of delays have
// a lock of their own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Bench
{
struct FakeFrameSetup
{
    std::uint8_t productType = 20;
    bool answersBlockingReads = true;
    double answerShare = 1.0;
    bool introducedByCaller = false;
};

// One request as a frame received it.
struct Arrival
{
    std::size_t frame = 0;
    std::uint16_t command = 0;
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point time;
};

class CatalogueResponder
{
public:
    static constexpr std::uint64_t FirstFrameId = 0x000000AA00000100ull;
    static constexpr std::uint64_t FrameIdStep = 0x100; // keeps bit 0 clear for the second unit

    CatalogueResponder(std::string const& cataloguePath, std::vector<FakeFrameSetup> setups, unsigned threads = 2);
    ~CatalogueResponder();

    CatalogueResponder(CatalogueResponder const&) = delete;
    CatalogueResponder& operator=(CatalogueResponder const&) = delete;

    std::size_t Count() const;
    std::uint64_t FrameId(std::size_t frame) const;

    // Set before the host starts; called for every request a frame receives.
    void OnArrival(std::function<void(Arrival const&)> handler);

    // Sends the frame's stored broadcast record of `command` (115, 116, 120,
    // 150, 165) to the host, from the frame (unit 0) or its second unit (unit
    // 1), after setting each named field's first values; false while the host
    // is unknown.
    bool SendBroadcast(std::size_t frame, std::uint16_t command, std::uint16_t unit,
                       std::map<std::string, std::vector<double>> const& fields = {});

    bool HostKnown() const;

    // Sends the frame's identification to the host; false while the host is
    // unknown.
    bool Introduce(std::size_t frame);

    // A change on the amplifier's side: the frame's change time (of every
    // item) rises, and its identification goes to the host at once, which
    // then reads what changed; false while the host is unknown (the change
    // time rises all the same).
    bool ReportChange(std::size_t frame);

    // From now on a frame that answers its blocking reads leaves `count`
    // sends of a blocking read unanswered before it answers the next one (0:
    // each at once). The host sends a blocking read again when its reply is
    // late, one request at a time per frame, so each of its blocking reads
    // then waits out `count` reply time-outs and succeeds: the frame stays
    // healthy, only slow.
    void SetBlockingReadsLeftUnanswered(std::size_t frame, unsigned count);

    // From now on the frame answers each request only with this chance (its
    // setup's answerShare until then): a frame that came Online and was
    // framed while healthy turns lossy, or healthy again.
    void SetAnswerShare(std::size_t frame, double share);

    // Sets named fields of the frame's stored record (`index`: the value
    // that the record's requests carry at their index field, such as a
    // channel; none for a record kept once), as later reads return it; the
    // host learns of it only by ReportChange. Throws std::out_of_range for a
    // record or field outside the catalogue.
    void SetValues(std::size_t frame, std::uint16_t record, std::optional<std::int64_t> index,
                   std::map<std::string, std::vector<double>> const& fields);

    // From now on the frame's answers to requests of type `command` go out
    // `delay` after the request arrived (0: at once), on the responder's
    // timer; each answer is made when its request arrives, so it holds the
    // values of that moment, as a late answer of an amplifier does.
    void SetAnswerDelay(std::size_t frame, std::uint16_t command, std::chrono::milliseconds delay);

    // The answer a frame gives to one request, or nothing; no sockets (for
    // tests of the table).
    std::vector<std::uint8_t> Answer(std::size_t frame, std::vector<std::uint8_t> const& request);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
} // namespace Bench
