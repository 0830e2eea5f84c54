/*
 * Simulates a set of frames on UDP from a JSON catalogue of record layouts, message rules, product
 * rows and identification values. Each frame binds its own loopback address and keeps a byte store
 * of records, each built from the catalogue's defaults on first use and changed by writes or by
 * SetValues. Datagrams on a frame socket, or on the shared broadcast socket when addressed to a
 * frame's ID, go through Handle and Answer. Answer applies the blocking-read, answer-share and
 * catalogue rules and returns an acknowledgement or a sealed reply, which is sent at once or after
 * a per-command delay. A 100-byte heartbeat to all frames sets the host address; frames then send
 * it their identification every second, and the caller's threads all run one io_context.
 */
#include "CatalogueResponder.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/endian/conversion.hpp>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

namespace Bench
{
namespace
{
namespace asio = boost::asio;

// The responder sends to 255.255.255.255, which leaves the computer on any
// interface but loopback: it starts only in a network namespace that has no
// other (scripts/bench and scripts/test make one).
void RequireIsolatedNetwork()
{
    // getifaddrs lists one entry per interface and address family, so the set below keeps each
    // name once.
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
    {
        throw std::runtime_error("CatalogueResponder: the network interfaces cannot be listed; not starting.");
    }
    std::set<std::string> others;
    for (auto const* entry = interfaces; entry != nullptr; entry = entry->ifa_next)
    {
        // Only the loopback flag counts; an interface that is down but present still blocks the
        // start.
        if ((entry->ifa_flags & IFF_LOOPBACK) == 0)
        {
            others.insert(entry->ifa_name);
        }
    }
    freeifaddrs(interfaces);
    // Loopback only: nothing sent to the broadcast address can leave the namespace.
    if (others.empty())
    {
        return;
    }
    std::string names;
    for (auto const& name : others)
    {
        names += (names.empty() ? "" : ", ") + name;
    }
    throw std::runtime_error("CatalogueResponder: refusing to start: this network has interfaces other than "
                             "loopback (" + names + "), and the responder broadcasts to 255.255.255.255. Run it "
                             "with scripts/bench or scripts/test, which run it in a private network namespace "
                             "with only loopback up.");
}
using asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;

// Header layout: two 8-byte IDs, four 2-byte fields (classes, length, command) and a 4-byte
// message ID: 8+8+2+2+2+2+4 = 28.
constexpr std::size_t HeaderSize = 28;
constexpr std::uint16_t Port = 6017;
constexpr std::uint64_t AllFramesId = 0xFFFFFFFEFFFFFFFDull;
constexpr std::uint16_t FrameClass = 2;
constexpr std::uint16_t AckType = 2;
// Header, a 4-byte status at offset 28 and the 4-byte checksum Seal writes: 28+4+4 = 36.
constexpr std::size_t AckSize = 36;
constexpr std::uint32_t AckAccepted = 0xFFFFFFFE;
constexpr std::uint16_t IdentificationType = 4;
constexpr std::size_t IdentificationSize = 100;
constexpr std::uint16_t TopLevelType = 116;
// Period of Reintroduce's timer.
constexpr auto IntroductionInterval = std::chrono::seconds(1);
// The reads that the host makes as blocking requests.
std::set<std::uint16_t> const BlockingReads{805, 185, 382};

// memcpy reads an unaligned value without breaking aliasing rules; the bytes are little-endian on
// the wire. The caller must keep at + sizeof(T) within the buffer.
template <typename T>
T Load(Bytes const& bytes, std::size_t at)
{
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return boost::endian::little_to_native(value);
}

// Counterpart of Load; the same bounds precondition holds.
template <typename T>
void Store(Bytes& bytes, std::size_t at, T value)
{
    value = boost::endian::native_to_little(value);
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// The protocol's checksum over the words the header's signed length covers,
// written into the last four bytes; messages of 28 bytes or fewer keep their
// message ID there instead.
void Seal(Bytes& bytes)
{
    // Nothing past the header: the last four bytes are the message ID, which must stay.
    if (bytes.size() <= HeaderSize)
    {
        return;
    }
    // Zeroing first keeps any old checksum out of the sum when the covered words reach the last
    // four bytes.
    Store<std::uint32_t>(bytes, bytes.size() - 4, 0);
    // Read as signed, so a length above 32767 is negative and skips the sum, leaving zero.
    auto const length = Load<std::int16_t>(bytes, 20);
    std::uint32_t sum = 0;
    if (length >= 6)
    {
        // For a 36-byte message, length 36 gives 36/2 - 2 = 16 words, bytes 0 to 31: every byte
        // but the checksum itself.
        auto const words = static_cast<std::uint16_t>(length / 2 - 2);
        for (std::size_t i = 0; i < words && 2 * i + 1 < bytes.size(); ++i)
        {
            std::uint32_t const word = bytes[2 * i] | (std::uint32_t{bytes[2 * i + 1]} << 8);
            // Bits 18 and 31 of the running sum are XORed and rotated into bit 0 before the next
            // word is XORed in.
            std::uint32_t const feedback = ((sum >> 18) ^ (sum >> 31)) & 1;
            sum = ((sum << 1) | feedback) ^ word;
        }
    }
    Store<std::uint32_t>(bytes, bytes.size() - 4, sum);
}

// The 28-byte header, read from and written into the front of a message.
struct Header
{
    std::uint64_t source = 0;
    std::uint64_t destination = 0;
    std::uint16_t sourceClass = 0;
    std::uint16_t destinationClass = 0;
    std::uint16_t length = 0;
    std::uint16_t command = 0;
    std::uint32_t messageId = 0;

    // The 64-bit IDs are two little-endian 32-bit halves, high half first: ID 0x0000000100000002
    // is stored as 01 00 00 00 then 02 00 00 00.
    static Header From(Bytes const& bytes)
    {
        Header h;
        h.source = (std::uint64_t{Load<std::uint32_t>(bytes, 0)} << 32) | Load<std::uint32_t>(bytes, 4);
        h.destination = (std::uint64_t{Load<std::uint32_t>(bytes, 8)} << 32) | Load<std::uint32_t>(bytes, 12);
        h.sourceClass = Load<std::uint16_t>(bytes, 16);
        h.destinationClass = Load<std::uint16_t>(bytes, 18);
        h.length = Load<std::uint16_t>(bytes, 20);
        h.command = Load<std::uint16_t>(bytes, 22);
        h.messageId = Load<std::uint32_t>(bytes, 24);
        return h;
    }

    // Writes all 28 bytes; the buffer must already be at least HeaderSize long and the body is
    // left as it is.
    void Into(Bytes& bytes) const
    {
        Store<std::uint32_t>(bytes, 0, static_cast<std::uint32_t>(source >> 32));
        Store<std::uint32_t>(bytes, 4, static_cast<std::uint32_t>(source));
        Store<std::uint32_t>(bytes, 8, static_cast<std::uint32_t>(destination >> 32));
        Store<std::uint32_t>(bytes, 12, static_cast<std::uint32_t>(destination));
        Store(bytes, 16, sourceClass);
        Store(bytes, 18, destinationClass);
        Store(bytes, 20, length);
        Store(bytes, 22, command);
        Store(bytes, 24, messageId);
    }
};

// One named field of a record: a scalar, a fixed text or byte field, or
// `count` scalars `stride` bytes apart. A negative offset counts from the end.
struct Field
{
    // Negative values count back from the end of the message; see Start.
    int offset = 0;
    // A scalar name such as "u16" or "f32", or "text:N" / "bytes:N" for an N-byte field.
    std::string kind;
    std::size_t width = 0;
    std::size_t count = 0; // 0: not an array
    std::size_t stride = 0;

    // place is a JSON array [offset, kind] or [offset, kind, count, stride]; three elements throw,
    // because at(3) is read whenever there are more than two.
    static Field From(Json const& place)
    {
        static std::map<std::string, std::size_t> const scalarWidths{{"u8", 1},  {"i8", 1},  {"u16", 2},
                                                                      {"i16", 2}, {"u32", 4}, {"i32", 4},
                                                                      {"u64", 8}, {"i64", 8}, {"f32", 4}};
        Field field;
        field.offset = place.at(0).get<int>();
        field.kind = place.at(1).get<std::string>();
        if (place.size() > 2)
        {
            // Only count decides array use; the kind still gives each element's width.
            field.count = place.at(2).get<std::size_t>();
            field.stride = place.at(3).get<std::size_t>();
        }
        if (auto const scalar = scalarWidths.find(field.kind); scalar != scalarWidths.end())
        {
            field.width = scalar->second;
        }
        else
        {
            // For "text:16" the prefix is "text" and the width 16; a kind without a colon or with
            // another prefix throws.
            auto const colon = field.kind.find(':');
            auto const prefix = field.kind.substr(0, colon);
            if (colon == std::string::npos || (prefix != "text" && prefix != "bytes"))
            {
                throw std::runtime_error("unknown field type " + field.kind);
            }
            // stoul throws on a non-number width such as "text:x".
            field.width = std::stoul(field.kind.substr(colon + 1));
        }
        return field;
    }

    // Scalar kinds are the colon-free ones, since From rejects any other name without a colon.
    bool IsScalar() const { return kind.find(':') == std::string::npos; }

    std::size_t Start(Bytes const& bytes) const
    {
        // With offset -4 on a 36-byte message, Start is 32: the last four bytes.
        return offset < 0 ? bytes.size() + static_cast<std::size_t>(offset) : static_cast<std::size_t>(offset);
    }

    // Callers check Fits before ReadInteger, which does no bounds check of its own.
    bool Fits(Bytes const& bytes) const { return Start(bytes) + width <= bytes.size(); }

    // Little-endian, sign-extended for the signed kinds (i8 ... i64).
    std::int64_t ReadInteger(Bytes const& bytes) const
    {
        auto const at = Start(bytes);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
        {
            value |= std::uint64_t{bytes[at + i]} << (8 * i);
        }
        auto const bits = 8 * width;
        // An i16 holding 0xFFFE has bit 15 set, so the bits above 16 are filled with ones and the
        // result is -2. Unsigned kinds and 64-bit fields are left as read.
        if (kind.front() == 'i' && bits < 64 && (value >> (bits - 1)) != 0)
        {
            value |= ~std::uint64_t{0} << bits;
        }
        return static_cast<std::int64_t>(value);
    }

    // Integers wrap to the field's width, as on the wire.
    void WriteNumber(Bytes& bytes, std::size_t at, double value) const
    {
        if (kind == "f32")
        {
            // f32 goes through float and keeps its IEEE bits; every other kind truncates the
            // double to an integer.
            float const f = static_cast<float>(value);
            std::uint32_t bits = 0;
            std::memcpy(&bits, &f, sizeof bits);
            Store(bytes, at, bits);
            return;
        }
        // -1.0 becomes all ones, so a u16 field receives FF FF; 70000 in a u16 keeps its low two
        // bytes, 0x1170.
        auto const bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
        for (std::size_t i = 0; i < width; ++i)
        {
            bytes[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        }
    }

    // Clears the whole field first, so shorter text is zero-padded and longer text is cut at the
    // width, with no terminator kept.
    void WriteText(Bytes& bytes, std::string const& text) const
    {
        auto const at = Start(bytes);
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), width, 0);
        std::memcpy(bytes.data() + at, text.data(), std::min(width, text.size()));
    }

    // The first values of an array, or the scalar from values[0].
    void WriteNumbers(Bytes& bytes, std::vector<double> const& values) const
    {
        // Array elements start at Start and sit stride bytes apart; values beyond count are
        // ignored, and missing ones leave earlier contents untouched.
        auto const at = Start(bytes);
        if (count == 0)
        {
            if (!values.empty())
            {
                WriteNumber(bytes, at, values.front());
            }
            return;
        }
        for (std::size_t i = 0; i < values.size() && i < count; ++i)
        {
            WriteNumber(bytes, at + i * stride, values[i]);
        }
    }
};

// A message layout from the catalogue, keyed by its type.
struct Record
{
    std::uint16_t type = 0;
    // Unset also when the catalogue gives null; StoredRecord then sizes the record by the frame's
    // product row.
    std::optional<std::size_t> size; // none: the product's status size
    std::map<std::string, Field> fields;
    // Field name -> number, array or placeholder text, applied by StoredRecord.
    Json defaults = Json::object();
};

// How a message picks which stored copy of a record it uses: none, the frame's unit (0 or 1), or a
// number read from the request.
enum class IndexKind
{
    None,
    Unit,
    Field
};

// Copies width bytes from offset from in one message to offset to in another; see ApplyCopies.
struct Copy
{
    std::size_t from = 0;
    std::size_t to = 0;
    std::size_t width = 0;
};

enum class MessageKind
{
    Read,
    Write,
    Command
};

// The catalogue's rule for one request type: what to reply or store and where the store index
// comes from.
struct MessageRow
{
    std::uint16_t request = 0;
    MessageKind kind = MessageKind::Read;
    // The record type a read answers with; it is also the reply's command.
    std::uint16_t reply = 0;
    IndexKind indexKind = IndexKind::None;
    Field index;
    // Request bytes copied into the reply after the stored record is taken.
    std::vector<Copy> echo;
    // Set when the catalogue names the "sweep" builder: the reply is EmptySweepChunk instead of a
    // stored record.
    bool sweepChunk = false;
    // The record type a write or command lands in; unset means it is only acknowledged.
    std::optional<std::uint16_t> store;
    // Explicit copy list for the write; unset means the whole body between header and checksum.
    std::optional<std::vector<Copy>> copy;
};

struct ProductRow
{
    // Overwritten by the catalogue's hw_status_size for every row read.
    std::size_t statusSize = 156;
    std::string armMarker;
};

// Each entry is a JSON array [from, to, width].
std::vector<Copy> CopiesFrom(Json const& list)
{
    std::vector<Copy> copies;
    for (auto const& entry : list)
    {
        copies.push_back({entry.at(0).get<std::size_t>(), entry.at(1).get<std::size_t>(),
                          entry.at(2).get<std::size_t>()});
    }
    return copies;
}

// Bytes past the source's end are written as zero; a copy stops at the target's end, so neither
// buffer is overrun.
void ApplyCopies(Bytes& target, Bytes const& source, std::vector<Copy> const& copies)
{
    for (auto const& copy : copies)
    {
        for (std::size_t i = 0; i < copy.width && copy.to + i < target.size(); ++i)
        {
            target[copy.to + i] = copy.from + i < source.size() ? source[copy.from + i] : 0;
        }
    }
}

// The catalogue's tables, read once; immutable afterwards.
class Catalogue
{
public:
    // Throws if the file is missing, the JSON is malformed or a required key is absent; the
    // responder then never starts.
    explicit Catalogue(std::string const& path)
    {
        std::ifstream file(path);
        if (!file)
        {
            throw std::runtime_error("cannot read the catalogue " + path);
        }
        auto const data = Json::parse(file);
        auto const& records = data.at("records");
        for (auto const& [key, entry] : records.items())
        {
            // "like" names another record whose size, fields and defaults fill in what this entry
            // lacks. It is looked up in the raw JSON, so order does not matter, and the base's own
            // "like" is not followed.
            auto const& base = entry.contains("like") ? records.at(std::to_string(entry.at("like").get<int>()))
                                                      : Json::object();
            // An entry's own "size" wins, even a null one, which leaves the size unset.
            auto const& sized = entry.contains("size") ? entry : base;
            Record record;
            // Record keys are decimal strings, such as "380".
            record.type = static_cast<std::uint16_t>(std::stoi(key));
            if (sized.contains("size") && !sized.at("size").is_null())
            {
                record.size = sized.at("size").get<std::size_t>();
            }
            auto const fields = entry.value("fields", base.value("fields", Json::object()));
            for (auto const& [name, place] : fields.items())
            {
                record.fields.emplace(name, Field::From(place));
            }
            record.defaults = entry.value("defaults", base.value("defaults", Json::object()));
            records_.emplace(record.type, std::move(record));
        }
        for (auto const& entry : data.at("messages"))
        {
            MessageRow row;
            row.request = entry.at("request").get<std::uint16_t>();
            auto const kind = entry.at("kind").get<std::string>();
            // Any kind other than "read" or "write" is treated as a command.
            row.kind = kind == "read" ? MessageKind::Read : kind == "write" ? MessageKind::Write : MessageKind::Command;
            // Zero when the catalogue gives no reply type.
            row.reply = entry.value("reply", std::uint16_t{0});
            if (entry.contains("index"))
            {
                // A string index means the unit taken from the destination ID; an array is a field
                // read from the request.
                if (entry.at("index").is_string())
                {
                    row.indexKind = IndexKind::Unit;
                }
                else
                {
                    row.indexKind = IndexKind::Field;
                    row.index = Field::From(entry.at("index"));
                }
            }
            row.echo = CopiesFrom(entry.value("echo", Json::array()));
            row.sweepChunk = entry.value("builder", std::string{}) == "sweep";
            if (entry.contains("store"))
            {
                row.store = entry.at("store").get<std::uint16_t>();
            }
            if (entry.contains("copy"))
            {
                row.copy = CopiesFrom(entry.at("copy"));
            }
            // A later row with the same request type does not replace an earlier one, since
            // emplace keeps the first.
            messages_.emplace(row.request, std::move(row));
        }
        armMarkers_ = data.at("arm_markers").get<std::map<std::string, std::string>>();
        // The product row with a null type is the default; if there are several, the last one
        // wins.
        Json defaultRow;
        for (auto const& row : data.at("products"))
        {
            if (row.at("type").is_null())
            {
                defaultRow = row;
            }
        }
        // Reading the default row with at() throws when the catalogue has no null-type row.
        defaultProduct_ = ProductFrom(defaultRow);
        for (auto const& row : data.at("products"))
        {
            if (!row.at("type").is_null())
            {
                auto merged = defaultRow;
                // update replaces top-level keys only, so a typed row overrides just the keys it
                // names.
                merged.update(row);
                products_.emplace(row.at("type").get<int>(), ProductFrom(merged));
            }
        }
        auto const& identification = data.at("identification");
        image0Version = identification.at("image0_version").get<std::int32_t>();
        protocolVersion = identification.at("protocol_version").get<std::int32_t>();
        itemCount = identification.at("item_count").get<std::uint8_t>();
        changerId = identification.at("changer_id").get<std::uint64_t>();
        armVersion = identification.at("arm_version").get<std::string>();
    }

    // Returns null for types the catalogue lacks; StoredRecord and EmptySweepChunk dereference it
    // without a check.
    Record const* RecordOf(std::uint16_t type) const
    {
        auto const found = records_.find(type);
        return found == records_.end() ? nullptr : &found->second;
    }

    MessageRow const* MessageOf(std::uint16_t request) const
    {
        auto const found = messages_.find(request);
        return found == messages_.end() ? nullptr : &found->second;
    }

    ProductRow const& Product(int type) const
    {
        auto const found = products_.find(type);
        // Product types not listed fall back to the default row.
        return found == products_.end() ? defaultProduct_ : found->second;
    }

    std::string ArmMarkerText(std::string const& name) const
    {
        auto const found = armMarkers_.find(name);
        // An unknown marker name is used as its own text.
        return found == armMarkers_.end() ? name : found->second;
    }

    // Values copied into each frame's identification message by Identification.
    std::int32_t image0Version = 0;
    std::int32_t protocolVersion = 0;
    std::uint8_t itemCount = 0;
    std::uint64_t changerId = 0;
    std::string armVersion;

private:
    static ProductRow ProductFrom(Json const& row)
    {
        return {row.at("hw_status_size").get<std::size_t>(), row.at("arm_marker").get<std::string>()};
    }

    std::map<std::uint16_t, Record> records_;
    std::map<std::uint16_t, MessageRow> messages_;
    std::map<int, ProductRow> products_;
    ProductRow defaultProduct_;
    std::map<std::string, std::string> armMarkers_;
};

// What the {placeholders} of a default text name; numbers take an optional
// ":08X" (eight upper-case hex digits).
using Placeholders = std::map<std::string, std::variant<std::int64_t, std::string>>;

// "{product}" gives the number in decimal; "{frame_high:08X}" with 26 gives "0000001A". Any format
// other than 08X is decimal. A "{" with no "}" after it is copied as it stands with the rest of
// the text.
std::string Fill(std::string const& text, Placeholders const& values)
{
    std::string out;
    std::size_t at = 0;
    while (at < text.size())
    {
        auto const open = text.find('{', at);
        auto const close = open == std::string::npos ? std::string::npos : text.find('}', open);
        if (close == std::string::npos)
        {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, open - at);
        auto const inner = text.substr(open + 1, close - open - 1);
        auto const colon = inner.find(':');
        // An unknown placeholder name throws std::out_of_range from map::at.
        auto const& value = values.at(inner.substr(0, colon));
        if (auto const* number = std::get_if<std::int64_t>(&value))
        {
            std::ostringstream formatted;
            if (colon != std::string::npos && inner.substr(colon + 1) == "08X")
            {
                formatted << std::uppercase << std::hex;
                formatted.width(8);
                formatted.fill('0');
            }
            formatted << *number;
            out += formatted.str();
        }
        else
        {
            out += std::get<std::string>(value);
        }
        // Scanning resumes after the brace, so placeholders are not nested.
        at = close + 1;
    }
    return out;
}

using StoreKey = std::pair<std::uint16_t, std::optional<std::int64_t>>;

// One frame: its identity, its value store and its socket.
struct Frame
{
    // Binds at construction, so two frames with the same address fail here; reuse_address lets it
    // share the port with the broadcast socket.
    Frame(asio::io_context& context, std::uint64_t frameId, FakeFrameSetup frameSetup, udp::endpoint const& address)
        : id(frameId), setup(frameSetup), socket(context)
    {
        socket.open(udp::v4());
        socket.set_option(asio::socket_base::reuse_address(true));
        socket.bind(address);
    }

    // Even; the ID with its low bit set (id | 1) is the frame's second unit.
    std::uint64_t const id;
    FakeFrameSetup const setup;
    // The share of requests answered, from the setup until SetAnswerShare.
    std::atomic<double> answerShare{setup.answerShare};
    // Every item's change time, raised by ReportChange.
    std::atomic<std::int32_t> changeTime{0};
    // Blocking reads left unanswered before one is answered
    // (SetBlockingReadsLeftUnanswered), and those received so far.
    std::atomic<unsigned> blockingLeftUnanswered{0};
    // Counts every blocking read that reaches the check, answered or not.
    std::atomic<unsigned> blockingReceived{0};
    // Request type -> how late its answers go out (SetAnswerDelay).
    std::mutex delayMutex;
    // Read under delayMutex by AnswerDelay on handler threads while the caller sets it.
    std::map<std::uint16_t, std::chrono::milliseconds> answerDelays;
    udp::socket socket;
    // Receive buffer; a datagram longer than 4096 bytes is cut to that size.
    std::array<std::uint8_t, 4096> buffer{};
    udp::endpoint sender;
    std::mutex storeMutex;
    // Keyed by record type and index; guarded by storeMutex because frame and broadcast receives
    // can run on different threads.
    std::map<StoreKey, Bytes> store;
    // The identification with change time 0 (CurrentIdentification sets it).
    Bytes identification;
};

// Always an accepted status and the request's message ID, sent from whichever unit ID the request
// addressed.
Bytes Acknowledge(Header const& request, std::uint64_t answeringId)
{
    Bytes ack(AckSize, 0);
    Header{answeringId, request.source, FrameClass, request.sourceClass, AckSize, AckType, request.messageId}.Into(
        ack);
    Store(ack, HeaderSize, AckAccepted);
    Seal(ack);
    return ack;
}
} // namespace

// Everything runs on context_; the CatalogueResponder methods call in from the caller's thread, so
// shared frame state is atomic or behind a mutex.
class CatalogueResponder::Impl
{
public:
    Impl(std::string const& cataloguePath, std::vector<FakeFrameSetup> const& setups, unsigned threads)
        : catalogue_(cataloguePath), broadcastSocket_(context_), timer_(context_)
    {
        // Checked before any socket opens, so a refusal sends nothing.
        RequireIsolatedNetwork();
        broadcastSocket_.open(udp::v4());
        broadcastSocket_.set_option(asio::socket_base::reuse_address(true));
        broadcastSocket_.set_option(asio::socket_base::broadcast(true));
        // Bound to the broadcast address and the shared port, so it receives only datagrams sent
        // to 255.255.255.255.
        broadcastSocket_.bind(udp::endpoint(asio::ip::address_v4::broadcast(), Port));
        for (std::size_t i = 0; i < setups.size(); ++i)
        {
            // Frame i listens on 127.0.0.(2+i).
            auto const address = asio::ip::address_v4(0x7F000002u + static_cast<std::uint32_t>(i));
            auto frame = std::make_unique<Frame>(context_, FirstFrameId + FrameIdStep * i, setups[i],
                                                 udp::endpoint(address, Port));
            frame->identification = Identification(*frame);
            // Both unit IDs map to the same frame index for the broadcast dispatch.
            byId_.emplace(frame->id, i);
            byId_.emplace(frame->id | 1, i);
            frames_.push_back(std::move(frame));
        }
        // Receives are armed only after every frame exists, since handlers index frames_.
        for (std::size_t i = 0; i < frames_.size(); ++i)
        {
            ReceiveOnFrame(i);
        }
        ReceiveBroadcast();
        Reintroduce();
        // The threads start last, after all handlers are queued; zero threads still gives one.
        for (unsigned t = 0; t < std::max(1u, threads); ++t)
        {
            threads_.emplace_back([this] { Run(); });
        }
    }

    ~Impl()
    {
        // stop makes run() return in each thread; handlers still queued are dropped without
        // running.
        context_.stop();
        for (auto& thread : threads_)
        {
            thread.join();
        }
    }

    std::size_t Count() const { return frames_.size(); }
    std::uint64_t FrameId(std::size_t frame) const { return frames_.at(frame)->id; }

    // Replaces any earlier handler; Handle calls it under the same mutex, so it never runs at the
    // same time as itself.
    void OnArrival(std::function<void(Arrival const&)> handler)
    {
        std::lock_guard lock(handlerMutex_);
        arrival_ = std::move(handler);
    }

    bool HostKnown() const { return hostKnown_.load(); }

    void SetBlockingReadsLeftUnanswered(std::size_t index, unsigned count)
    {
        // The next blocking read is checked against the new count together with the running
        // counter, so the pattern restarts from the counter's current value.
        frames_.at(index)->blockingLeftUnanswered = count;
    }

    // 1.0 or more answers everything; 0 answers nothing.
    void SetAnswerShare(std::size_t index, double share) { frames_.at(index)->answerShare = share; }

    void SetAnswerDelay(std::size_t index, std::uint16_t command, std::chrono::milliseconds delay)
    {
        auto& frame = *frames_.at(index);
        std::lock_guard lock(frame.delayMutex);
        frame.answerDelays[command] = delay;
    }

    // Checks the record and every field name before touching the store, so an unknown name throws
    // without writing anything.
    void SetValues(std::size_t index, std::uint16_t record, std::optional<std::int64_t> storeIndex,
                   std::map<std::string, std::vector<double>> const& fields)
    {
        auto const* layout = catalogue_.RecordOf(record);
        if (layout == nullptr)
        {
            throw std::out_of_range("no record " + std::to_string(record) + " in the catalogue");
        }
        for (auto const& [name, values] : fields)
        {
            if (layout->fields.count(name) == 0)
            {
                throw std::out_of_range("no field " + name + " in record " + std::to_string(record));
            }
        }
        auto& frame = *frames_.at(index);
        std::lock_guard lock(frame.storeMutex);
        // Creates the record from its defaults if absent, then writes over it.
        auto& stored = StoredRecord(frame, record, storeIndex);
        for (auto const& [name, values] : fields)
        {
            layout->fields.at(name).WriteNumbers(stored, values);
        }
    }

    bool IntroduceOne(std::size_t index)
    {
        if (!hostKnown_)
        {
            return false;
        }
        auto& frame = *frames_.at(index);
        SendToHost(frame, CurrentIdentification(frame));
        return true;
    }

    // The change time rises even when no host is known; the next introduction carries it.
    bool ReportChange(std::size_t index)
    {
        auto& frame = *frames_.at(index);
        ++frame.changeTime;
        if (!hostKnown_)
        {
            return false;
        }
        SendToHost(frame, CurrentIdentification(frame));
        return true;
    }

    bool SendBroadcast(std::size_t index, std::uint16_t command, std::uint16_t unit,
                       std::map<std::string, std::vector<double>> const& fields)
    {
        // Returns false without sending if the record is unknown or no heartbeat has set the host
        // yet.
        auto const* layout = catalogue_.RecordOf(command);
        if (layout == nullptr || !hostKnown_)
        {
            return false;
        }
        auto& frame = *frames_.at(index);
        Bytes body;
        {
            std::lock_guard lock(frame.storeMutex);
            // Only TopLevelType keeps a copy per unit; every other record uses the unindexed copy.
            auto& stored = StoredRecord(frame, command,
                                        command == TopLevelType ? std::optional<std::int64_t>(unit) : std::nullopt);
            for (auto const& [name, values] : fields)
            {
                // An unknown field name throws std::out_of_range from at().
                layout->fields.at(name).WriteNumbers(stored, values);
            }
            // Copied under the lock so the header and seal do not change the stored record.
            body = stored;
        }
        // Sent from the addressed unit's ID to every frame, with message ID 0.
        Header{frame.id | unit, AllFramesId, FrameClass, 0, static_cast<std::uint16_t>(body.size()), command, 0}
            .Into(body);
        Seal(body);
        SendToHost(frame, body);
        return true;
    }

    // Also callable from outside; an empty result means no answer is sent.
    std::vector<std::uint8_t> Answer(std::size_t frameIndex, Bytes const& request)
    {
        auto& frame = *frames_.at(frameIndex);
        if (request.size() < HeaderSize)
        {
            return {};
        }
        auto const header = Header::From(request);
        // A request with message ID 0 is never answered.
        if (header.messageId == 0)
        {
            return {};
        }
        if (BlockingReads.count(header.command) != 0)
        {
            // fetch_add returns the count before this request, so with a count of 2 the 1st, 4th
            // and 7th blocking reads are answered and the others dropped.
            if (!frame.setup.answersBlockingReads ||
                frame.blockingReceived.fetch_add(1) % (frame.blockingLeftUnanswered.load() + 1) != 0)
            {
                return {};
            }
        }
        if (auto const share = frame.answerShare.load(); share < 1.0)
        {
            // One generator per thread, so concurrent handlers need no lock. With a share of 0.25,
            // a draw of 0.3 drops the request and 0.1 answers it.
            thread_local std::minstd_rand random(std::random_device{}());
            if (std::uniform_real_distribution<double>(0.0, 1.0)(random) >= share)
            {
                return {};
            }
        }
        // Answers from the unit ID the request addressed.
        auto const answeringId = header.destination == (frame.id | 1) ? frame.id | 1 : frame.id;
        auto const* row = catalogue_.MessageOf(header.command);
        if (row == nullptr)
        {
            // Commands absent from the catalogue get a plain acknowledgement.
            return Acknowledge(header, answeringId);
        }
        // Worked out before the lock; it reads only the request and the frame's ID.
        auto const storeIndex = IndexOf(*row, frame, header, request);
        std::lock_guard lock(frame.storeMutex);
        if (row->kind != MessageKind::Read)
        {
            Accept(*row, frame, request, storeIndex);
            return Acknowledge(header, answeringId);
        }
        // The stored record is copied, so echo and header changes stay out of the store.
        Bytes body = row->sweepChunk ? EmptySweepChunk(request) : StoredRecord(frame, row->reply, storeIndex);
        ApplyCopies(body, request, row->echo);
        Header{answeringId, header.source, FrameClass, header.sourceClass, static_cast<std::uint16_t>(body.size()),
               row->reply, header.messageId}
            .Into(body);
        Seal(body);
        return body;
    }

private:
    // A throwing handler is logged and run() is entered again; only a normal return after stop
    // ends the thread.
    void Run()
    {
        for (;;)
        {
            try
            {
                context_.run();
                return;
            }
            catch (std::exception const& error)
            {
                std::fprintf(stderr, "responder: %s\n", error.what());
            }
        }
    }

    static std::optional<std::int64_t> IndexOf(MessageRow const& row, Frame const& frame, Header const& header,
                                               Bytes const& request)
    {
        switch (row.indexKind)
        {
        case IndexKind::Unit:
            // 1 only when the request went to id | 1; every other destination, broadcast included,
            // is unit 0.
            return header.destination != frame.id && header.destination == (frame.id | 1) ? 1 : 0;
        case IndexKind::Field:
            if (row.index.Fits(request))
            {
                // A request too short for the index field gets the unindexed copy.
                return row.index.ReadInteger(request);
            }
            return std::nullopt;
        case IndexKind::None:
            break;
        }
        return std::nullopt;
    }

    // Takes an accepted write into the store. The caller holds the store lock.
    void Accept(MessageRow const& row, Frame& frame, Bytes const& request, std::optional<std::int64_t> index)
    {
        // Writes without a store type are only acknowledged.
        if (!row.store)
        {
            return;
        }
        auto const* layout = catalogue_.RecordOf(row.request);
        // The request's own record size, or the datagram's length when the catalogue gives none.
        auto const size = layout && layout->size ? *layout->size : request.size();
        // By default copies the whole body: for a 40-byte write, bytes 28 to 35, leaving out the
        // 28-byte header and the 4-byte checksum.
        auto const copies = row.copy ? *row.copy : std::vector<Copy>{{HeaderSize, HeaderSize, size - HeaderSize - 4}};
        ApplyCopies(StoredRecord(frame, *row.store, index), request, copies);
    }

    // A sweep result chunk of a frame that holds no sweep: the requested
    // offset, nothing present.
    Bytes EmptySweepChunk(Bytes const& request) const
    {
        // Uses record 381's layout for the reply and record 380's offset field in the request;
        // both must be in the catalogue with fields named "offset", and 381 must have a size.
        auto const& layout = *catalogue_.RecordOf(381);
        Bytes body(*layout.size, 0);
        auto const& offset = catalogue_.RecordOf(380)->fields.at("offset");
        // A request too short for the field gives offset 0.
        auto const requested = offset.Fits(request) ? offset.ReadInteger(request) : 0;
        layout.fields.at("offset").WriteNumbers(body, {static_cast<double>(requested)});
        return body;
    }

    // The stored message of a record, made from its defaults on first use.
    // The caller holds the frame's store lock.
    Bytes& StoredRecord(Frame& frame, std::uint16_t type, std::optional<std::int64_t> index)
    {
        auto const key = StoreKey{type, index};
        auto found = frame.store.find(key);
        if (found != frame.store.end())
        {
            return found->second;
        }
        auto const& layout = *catalogue_.RecordOf(type);
        auto const& product = catalogue_.Product(frame.setup.productType);
        // Records without their own size take the status size of the frame's product row.
        Bytes record(layout.size.value_or(product.statusSize), 0);
        // Values the default texts may name; a missing index fills {index} with "None".
        Placeholders const context{
            {"index", index ? Placeholders::mapped_type{*index} : Placeholders::mapped_type{std::string("None")}},
            {"product", std::int64_t{frame.setup.productType}},
            {"frame_high", static_cast<std::int64_t>(frame.id >> 32)},
            {"frame_low", static_cast<std::int64_t>(frame.id & 0xFFFFFFFF)},
            {"arm_version", catalogue_.armVersion},
            {"arm_marker", catalogue_.ArmMarkerText(product.armMarker)}};
        for (auto const& [name, value] : layout.defaults.items())
        {
            auto const& field = layout.fields.at(name);
            if (value.is_array())
            {
                // Arrays fill successive elements; numbers set a scalar or an array's first
                // element.
                field.WriteNumbers(record, value.get<std::vector<double>>());
            }
            else if (value.is_number())
            {
                field.WriteNumbers(record, {value.get<double>()});
            }
            else if (field.IsScalar())
            {
                // Base 0 in stoll accepts "0x" hex and leading-zero octal, so "0x{frame_low:08X}"
                // with frame_low 26 gives 26.
                field.WriteNumbers(record, {static_cast<double>(std::stoll(Fill(value.get<std::string>(), context), nullptr, 0))});
            }
            else
            {
                // Text and byte fields take the filled text, zero-padded to the field's width.
                field.WriteText(record, Fill(value.get<std::string>(), context));
            }
        }
        // Inserted only after every default is written, so a throwing default leaves nothing in
        // the store.
        return frame.store.emplace(key, std::move(record)).first->second;
    }

    // Built once per frame with change time 0; CurrentIdentification stamps the change time into a
    // copy.
    Bytes Identification(Frame const& frame) const
    {
        Bytes bytes(IdentificationSize, 0);
        Header{frame.id, AllFramesId, FrameClass, 0, IdentificationSize, IdentificationType, 0}.Into(bytes);
        bytes[36] = catalogue_.itemCount;
        Store<std::uint32_t>(bytes, 40, static_cast<std::uint32_t>(catalogue_.changerId >> 32));
        Store<std::uint32_t>(bytes, 44, static_cast<std::uint32_t>(catalogue_.changerId));
        bytes[72] = frame.setup.productType;
        Store<std::int32_t>(bytes, 80, catalogue_.image0Version);
        Store<std::int32_t>(bytes, 84, catalogue_.protocolVersion);
        Seal(bytes);
        return bytes;
    }

    // The frame's identification with its change time (even and odd items
    // alike).
    static Bytes CurrentIdentification(Frame const& frame)
    {
        // The template is only read here; each call copies it.
        auto bytes = frame.identification;
        auto const changeTime = frame.changeTime.load();
        // The change time goes at two offsets and is sealed again, since both lie inside the
        // summed words.
        Store<std::int32_t>(bytes, 48, changeTime);
        Store<std::int32_t>(bytes, 60, changeTime);
        Seal(bytes);
        return bytes;
    }

    // Plain sendto: it may run beside a receive pending on the same socket.
    static void SendTo(Frame& frame, Bytes const& bytes, sockaddr const& to)
    {
        ::sendto(frame.socket.native_handle(), bytes.data(), bytes.size(), 0, &to, sizeof(sockaddr_in));
    }

    // host_ is copied under its lock so LearnHost may change it meanwhile.
    void SendToHost(Frame& frame, Bytes const& bytes)
    {
        sockaddr_in host{};
        {
            std::lock_guard lock(hostMutex_);
            host = host_;
        }
        SendTo(frame, bytes, reinterpret_cast<sockaddr const&>(host));
    }

    // Frames whose setup says the caller introduces them are left for IntroduceOne.
    void Introduce()
    {
        for (auto& frame : frames_)
        {
            if (frame->setup.introducedByCaller)
            {
                continue;
            }
            SendToHost(*frame, CurrentIdentification(*frame));
        }
    }

    // Runs every second for the responder's life; while no host is known it only rearms. The wait
    // ends with an error only when the io_context or timer goes away.
    void Reintroduce()
    {
        timer_.expires_after(IntroductionInterval);
        timer_.async_wait([this](boost::system::error_code const& error) {
            if (error)
            {
                return;
            }
            if (hostKnown_)
            {
                Introduce();
            }
            Reintroduce();
        });
    }

    // Rearmed only after Handle returns, so one frame's socket delivers one datagram at a time;
    // the broadcast socket can still reach the same frame at the same moment.
    void ReceiveOnFrame(std::size_t index)
    {
        auto& frame = *frames_[index];
        frame.socket.async_receive_from(
            asio::buffer(frame.buffer), frame.sender,
            [this, index](boost::system::error_code const& error, std::size_t size) {
                // Aborted means the socket is closing; anything else, even an error, rearms the
                // receive.
                if (error == asio::error::operation_aborted)
                {
                    return;
                }
                auto& frame = *frames_[index];
                if (!error)
                {
                    Handle(index, Bytes(frame.buffer.begin(), frame.buffer.begin() + static_cast<std::ptrdiff_t>(size)),
                           frame.sender);
                }
                ReceiveOnFrame(index);
            });
    }

    void ReceiveBroadcast()
    {
        broadcastSocket_.async_receive_from(
            asio::buffer(broadcastBuffer_), broadcastSender_,
            [this](boost::system::error_code const& error, std::size_t size) {
                if (error == asio::error::operation_aborted)
                {
                    return;
                }
                // Datagrams shorter than a header are ignored.
                if (!error && size >= HeaderSize)
                {
                    Bytes datagram(broadcastBuffer_.begin(), broadcastBuffer_.begin() + static_cast<std::ptrdiff_t>(size));
                    auto const header = Header::From(datagram);
                    // Datagrams to all frames are only heartbeats here; they are never answered.
                    if (header.destination == AllFramesId)
                    {
                        LearnHost(datagram, header);
                    }
                    else if (auto const frame = byId_.find(header.destination); frame != byId_.end())
                    {
                        // Addressed to a frame: answered as if it came in on that frame's socket,
                        // and sent from the frame's socket.
                        Handle(frame->second, datagram, broadcastSender_);
                    }
                }
                ReceiveBroadcast();
            });
    }

    // A heartbeat (100 bytes to all frames) names the host; every frame
    // introduces itself at once to a host it did not know (a host whose
    // network restarted has another port).
    void LearnHost(Bytes const& datagram, Header const& header)
    {
        // Only a 100-byte datagram whose length field also says 100 counts as a heartbeat.
        if (datagram.size() != IdentificationSize || header.length != IdentificationSize)
        {
            return;
        }
        // Stored in network byte order, ready for sendto.
        auto const port = htons(broadcastSender_.port());
        auto const address = htonl(broadcastSender_.address().to_v4().to_uint());
        bool changed = false;
        {
            std::lock_guard lock(hostMutex_);
            // Unchanged heartbeats introduce no one; the one-second timer keeps the introductions
            // going.
            changed = !hostKnown_ || host_.sin_port != port || host_.sin_addr.s_addr != address;
            host_.sin_family = AF_INET;
            host_.sin_port = port;
            host_.sin_addr.s_addr = address;
            hostKnown_ = true;
        }
        if (changed)
        {
            // Sent outside hostMutex_, because SendToHost takes that lock.
            Introduce();
        }
    }

    std::chrono::milliseconds AnswerDelay(Frame& frame, Bytes const& request)
    {
        if (request.size() < HeaderSize)
        {
            return {};
        }
        std::lock_guard lock(frame.delayMutex);
        // Delays are per command; unset ones are zero.
        auto const found = frame.answerDelays.find(Header::From(request).command);
        return found == frame.answerDelays.end() ? std::chrono::milliseconds{} : found->second;
    }

    void Handle(std::size_t index, Bytes datagram, udp::endpoint const& sender)
    {
        auto const time = std::chrono::steady_clock::now();
        // The answer is made before the arrival handler sees the request, so a handler that
        // changes values affects only later answers.
        auto answer = Answer(index, datagram);
        auto const delay = AnswerDelay(*frames_[index], datagram);
        {
            std::lock_guard lock(handlerMutex_);
            // Too short for a header: the handler is not told.
            if (arrival_ && datagram.size() >= HeaderSize)
            {
                // The datagram is moved into the Arrival; it is not used again here.
                arrival_(Arrival{index, Header::From(datagram).command, std::move(datagram), time});
            }
        }
        if (answer.empty())
        {
            return;
        }
        if (delay.count() <= 0)
        {
            // Sent to the address the request came from, not to the learned host.
            SendTo(*frames_[index], answer, *sender.data());
            return;
        }
        // The timer lives as long as its wait; a wait still pending when the
        // responder stops is dropped with the io_context, unsent.
        auto timer = std::make_shared<asio::steady_timer>(context_, time + delay);
        // The lambda holds the timer by shared pointer and copies the answer and sender, since
        // sender is a reference to a buffer the next receive reuses.
        timer->async_wait(
            [this, index, timer, answer = std::move(answer), sender](boost::system::error_code const& error) {
                if (!error)
                {
                    SendTo(*frames_[index], answer, *sender.data());
                }
            });
    }

    // Built first, before any socket; a bad catalogue throws before the network check.
    Catalogue const catalogue_;
    asio::io_context context_;
    udp::socket broadcastSocket_;
    std::array<std::uint8_t, 4096> broadcastBuffer_{};
    udp::endpoint broadcastSender_;
    asio::steady_timer timer_;
    std::vector<std::unique_ptr<Frame>> frames_;
    // Both IDs of every frame -> frame index; written only in the constructor.
    std::map<std::uint64_t, std::size_t> byId_;
    std::mutex hostMutex_;
    sockaddr_in host_{};
    // Atomic for the lock-free checks elsewhere; set only under hostMutex_.
    std::atomic<bool> hostKnown_{false};
    std::mutex handlerMutex_;
    std::function<void(Arrival const&)> arrival_;
    std::vector<std::thread> threads_;
};

// The setups are copied into each Frame; everything runs on Impl's threads from construction until
// destruction.
CatalogueResponder::CatalogueResponder(std::string const& cataloguePath, std::vector<FakeFrameSetup> setups,
                                       unsigned threads)
    : impl_(std::make_unique<Impl>(cataloguePath, setups, threads))
{
}

// Defaulted here where Impl is complete; destroying Impl stops the io_context and joins its
// threads.
CatalogueResponder::~CatalogueResponder() = default;

std::size_t CatalogueResponder::Count() const
{
    return impl_->Count();
}

std::uint64_t CatalogueResponder::FrameId(std::size_t frame) const
{
    return impl_->FrameId(frame);
}

void CatalogueResponder::OnArrival(std::function<void(Arrival const&)> handler)
{
    impl_->OnArrival(std::move(handler));
}

bool CatalogueResponder::SendBroadcast(std::size_t frame, std::uint16_t command, std::uint16_t unit,
                                       std::map<std::string, std::vector<double>> const& fields)
{
    return impl_->SendBroadcast(frame, command, unit, fields);
}

bool CatalogueResponder::HostKnown() const
{
    return impl_->HostKnown();
}

void CatalogueResponder::SetBlockingReadsLeftUnanswered(std::size_t frame, unsigned count)
{
    impl_->SetBlockingReadsLeftUnanswered(frame, count);
}

void CatalogueResponder::SetAnswerShare(std::size_t frame, double share)
{
    impl_->SetAnswerShare(frame, share);
}

// Sends one frame's identification now, also for frames the timer leaves to the caller; false
// while no host is known.
bool CatalogueResponder::Introduce(std::size_t frame)
{
    return impl_->IntroduceOne(frame);
}

bool CatalogueResponder::ReportChange(std::size_t frame)
{
    return impl_->ReportChange(frame);
}

void CatalogueResponder::SetValues(std::size_t frame, std::uint16_t record, std::optional<std::int64_t> index,
                                   std::map<std::string, std::vector<double>> const& fields)
{
    impl_->SetValues(frame, record, index, fields);
}

void CatalogueResponder::SetAnswerDelay(std::size_t frame, std::uint16_t command, std::chrono::milliseconds delay)
{
    impl_->SetAnswerDelay(frame, command, delay);
}

// Runs the same rules as a received request but sends nothing and reports no arrival;
// blocking-read counters and random draws still advance.
std::vector<std::uint8_t> CatalogueResponder::Answer(std::size_t frame, std::vector<std::uint8_t> const& request)
{
    return impl_->Answer(frame, request);
}
} // namespace Bench
