#include "CatalogueResponder.h"

#include <Vell/Message.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

// The responder's answers against the catalogue it reads, walked as a table:
// every request of every product gets an answer of the record's size, to the
// sender, with its message ID and a checksum the device network library
// accepts.
namespace
{
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;

std::string const CataloguePath = TOLVO_SOURCE_DIR "/tests/fakeamp/catalogue.json";
constexpr std::uint64_t HostId = 0x0000000600000001ull;
constexpr std::uint16_t HostClass = 6;

Json ReadCatalogue()
{
    std::ifstream file(CataloguePath);
    return Json::parse(file);
}

std::uint64_t Get(Bytes const& bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
    {
        value |= std::uint64_t{bytes.at(at + i)} << (8 * i);
    }
    return value;
}

void Put(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
    {
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

Bytes Request(std::uint64_t destination, std::uint16_t command, std::uint32_t messageId, std::size_t size = 48)
{
    Bytes bytes(size, 0);
    Put(bytes, 0, HostId >> 32, 4);
    Put(bytes, 4, HostId & 0xFFFFFFFF, 4);
    Put(bytes, 8, destination >> 32, 4);
    Put(bytes, 12, destination & 0xFFFFFFFF, 4);
    Put(bytes, 16, HostClass, 2);
    Put(bytes, 20, size, 2);
    Put(bytes, 22, command, 2);
    Put(bytes, 24, messageId, 4);
    return bytes;
}

bool ChecksumHolds(Bytes const& bytes)
{
    return Get(bytes, bytes.size() - 4, 4) ==
           Vell::ComputeChecksum(reinterpret_cast<char const*>(bytes.data()), bytes.size());
}

// The whole size of a reply record: its own, its "like" record's, or (null)
// the product's status size.
std::optional<std::size_t> RecordSize(Json const& records, int type)
{
    auto const& entry = records.at(std::to_string(type));
    auto const& sized = entry.contains("size") ? entry : records.at(std::to_string(entry.at("like").get<int>()));
    if (sized.at("size").is_null())
    {
        return std::nullopt;
    }
    return sized.at("size").get<std::size_t>();
}

class CatalogueResponderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        catalogue_ = new Json(ReadCatalogue());
        std::vector<Bench::FakeFrameSetup> setups;
        for (auto const& row : catalogue_->at("products"))
        {
            if (!row.at("type").is_null())
            {
                setups.push_back({row.at("type").get<std::uint8_t>(), true});
                statusSizes_.push_back(row.value("hw_status_size", std::size_t{156}));
            }
        }
        setups.push_back({20, false}); // the last frame never answers its blocking reads
        responder_ = new Bench::CatalogueResponder(CataloguePath, setups, 1);
    }

    static void TearDownTestSuite()
    {
        delete responder_;
        delete catalogue_;
        responder_ = nullptr;
        catalogue_ = nullptr;
    }

    static Json* catalogue_;
    static Bench::CatalogueResponder* responder_;
    static std::vector<std::size_t> statusSizes_;
};

Json* CatalogueResponderTest::catalogue_ = nullptr;
Bench::CatalogueResponder* CatalogueResponderTest::responder_ = nullptr;
std::vector<std::size_t> CatalogueResponderTest::statusSizes_;

TEST_F(CatalogueResponderTest, EveryRequestOfEveryProductGetsAnAnswerOfItsRecord)
{
    auto const& records = catalogue_->at("records");
    std::uint32_t messageId = 0x1000;
    for (std::size_t frame = 0; frame < statusSizes_.size(); ++frame)
    {
        for (auto const& row : catalogue_->at("messages"))
        {
            auto const command = row.at("request").get<std::uint16_t>();
            SCOPED_TRACE("frame " + std::to_string(frame) + ", request " + std::to_string(command));
            auto request = Request(responder_->FrameId(frame), command, ++messageId);
            Put(request, 28, 1, 4); // channel 1 where a channel is asked for
            auto const answer = responder_->Answer(frame, request);
            bool const read = row.at("kind") == "read";
            auto const replyType = read ? row.at("reply").get<int>() : 2;
            auto const size = read ? RecordSize(records, replyType).value_or(statusSizes_[frame]) : 36;
            ASSERT_EQ(answer.size(), size);
            EXPECT_EQ(Get(answer, 20, 2), size);
            EXPECT_EQ(Get(answer, 22, 2), static_cast<std::uint64_t>(replyType));
            EXPECT_EQ(Get(answer, 24, 4), messageId);
            EXPECT_EQ((Get(answer, 8, 4) << 32) | Get(answer, 12, 4), HostId);
            EXPECT_EQ((Get(answer, 0, 4) << 32) | Get(answer, 4, 4), responder_->FrameId(frame));
            EXPECT_TRUE(ChecksumHolds(answer));
            if (!read)
            {
                EXPECT_EQ(Get(answer, 28, 4), 0xFFFFFFFEu);
            }
            for (auto const& echo : row.value("echo", Json::array()))
            {
                auto const from = echo.at(0).get<std::size_t>();
                auto const to = echo.at(1).get<std::size_t>();
                auto const width = echo.at(2).get<std::size_t>();
                EXPECT_EQ(Get(answer, to, width), Get(request, from, width));
            }
        }
    }
}

TEST_F(CatalogueResponderTest, WritesChangeWhatLaterReadsReturn)
{
    auto const hx5r = 12; // a row of the product table with four channels
    auto write = Request(responder_->FrameId(hx5r), 335, 7, 40);
    Put(write, 28, 2, 4);
    Put(write, 32, 5, 4);
    ASSERT_EQ(responder_->Answer(hx5r, write).size(), 36u);
    auto read = Request(responder_->FrameId(hx5r), 334, 8, 36);
    Put(read, 28, 2, 4);
    auto const answer = responder_->Answer(hx5r, read);
    ASSERT_EQ(answer.size(), 40u);
    EXPECT_EQ(Get(answer, 32, 4), 5u);
    // Another channel keeps its own value.
    Put(read, 28, 3, 4);
    EXPECT_EQ(Get(responder_->Answer(hx5r, read), 32, 4), 0u);

    // A module gain write lands in the float the next read of its address returns.
    auto gain = Request(responder_->FrameId(hx5r), 1100, 9, 44);
    Put(gain, 28, 0x1234, 8);
    float const value = 2.5F;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    Put(gain, 36, bits, 4);
    ASSERT_EQ(responder_->Answer(hx5r, gain).size(), 36u);
    auto gainRead = Request(responder_->FrameId(hx5r), 1102, 10, 40);
    Put(gainRead, 28, 0x1234, 8);
    EXPECT_EQ(Get(responder_->Answer(hx5r, gainRead), 28, 4), bits);
}

TEST_F(CatalogueResponderTest, DeviceConfigCarriesTheProductsArmMarkerAndTheDownloadedName)
{
    struct Case
    {
        std::size_t frame;
        std::string version;
    };
    // Frames follow the product table: the first is type 4, the ninth to eleventh are MY8.
    for (auto const& [frame, version] : {Case{0, "ARM SW Version: 2.15"}, Case{9, "MY8 ARM Version: 2.15"}})
    {
        auto const answer = responder_->Answer(frame, Request(responder_->FrameId(frame), 382, 11, 32));
        ASSERT_EQ(answer.size(), 512u);
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(answer.data() + 112)), version);
    }
    // A name download lands in the configuration's name field.
    auto download = Request(responder_->FrameId(0), 112, 12, 164);
    std::memcpy(download.data() + 28, "Stage left", 10);
    ASSERT_EQ(responder_->Answer(0, download).size(), 36u);
    auto const answer = responder_->Answer(0, Request(responder_->FrameId(0), 382, 13, 32));
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(answer.data() + 240)), "Stage left");
}

TEST_F(CatalogueResponderTest, UnansweredAndAcknowledgedRequests)
{
    auto const silent = statusSizes_.size(); // the frame that never answers its blocking reads
    for (std::uint16_t const blocking : {805, 185, 382})
    {
        EXPECT_TRUE(responder_->Answer(silent, Request(responder_->FrameId(silent), blocking, 20, 32)).empty());
        EXPECT_FALSE(responder_->Answer(0, Request(responder_->FrameId(0), blocking, 20, 32)).empty());
    }
    EXPECT_FALSE(responder_->Answer(silent, Request(responder_->FrameId(silent), 334, 21, 36)).empty());
    // Message ID 0 is never answered; a type outside the catalogue is acknowledged.
    EXPECT_TRUE(responder_->Answer(0, Request(responder_->FrameId(0), 334, 0, 36)).empty());
    auto const unknown = responder_->Answer(0, Request(responder_->FrameId(0), 999, 22, 32));
    ASSERT_EQ(unknown.size(), 36u);
    EXPECT_EQ(Get(unknown, 22, 2), 2u);
    // The second unit answers what is addressed to it, from its own ID.
    auto const second = responder_->Answer(0, Request(responder_->FrameId(0) | 1, 334, 23, 36));
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(Get(second, 4, 4), (responder_->FrameId(0) | 1) & 0xFFFFFFFF);
    EXPECT_TRUE(responder_->Answer(0, Bytes(20, 0)).empty());
}

// A frame's share of answered requests set while it runs: none at 0, every
// one again at 1.
TEST_F(CatalogueResponderTest, AnswerShareSetLaterSilencesAFrameAndGivesItBack)
{
    auto const frameId = responder_->FrameId(0);
    responder_->SetAnswerShare(0, 0.0);
    for (std::uint16_t messageId = 30; messageId < 40; ++messageId)
    {
        EXPECT_TRUE(responder_->Answer(0, Request(frameId, 334, messageId, 36)).empty());
        EXPECT_TRUE(responder_->Answer(0, Request(frameId, 805, messageId, 32)).empty());
    }
    EXPECT_FALSE(responder_->Answer(1, Request(responder_->FrameId(1), 334, 40, 36)).empty());
    responder_->SetAnswerShare(0, 1.0);
    for (std::uint16_t messageId = 41; messageId < 51; ++messageId)
    {
        EXPECT_FALSE(responder_->Answer(0, Request(frameId, 334, messageId, 36)).empty());
    }
}

// Values set on the amplifier's side, each read back by its request: per
// channel (the request's index field) or kept once; another channel keeps
// its own value.
TEST_F(CatalogueResponderTest, SetValuesChangeWhatReadsReturn)
{
    struct Case
    {
        std::uint16_t record;
        std::optional<std::int64_t> index;
        char const* field;
        std::vector<double> values;
        std::uint16_t request;
        std::size_t requestSize;
        std::size_t at;
        std::uint64_t expected;
    };
    std::size_t const frame = 2; // a frame no other test reads channel values of
    Case const cases[] = {
        {335, 1, "value", {9}, 334, 36, 32, 9},
        {337, 1, "value", {1}, 336, 36, 32, 1},
        {331, std::nullopt, "amp_level", {2}, 330, 32, 32, 2},
        {331, std::nullopt, "channel_level", {1, 3}, 330, 32, 40, 3},
    };
    std::uint32_t messageId = 0x2000;
    for (auto const& each : cases)
    {
        SCOPED_TRACE("record " + std::to_string(each.record) + " field " + each.field);
        responder_->SetValues(frame, each.record, each.index, {{each.field, each.values}});
        auto read = Request(responder_->FrameId(frame), each.request, ++messageId, each.requestSize);
        Put(read, 28, static_cast<std::uint64_t>(each.index.value_or(0)), 4);
        auto const answer = responder_->Answer(frame, read);
        ASSERT_GT(answer.size(), each.at);
        EXPECT_EQ(Get(answer, each.at, 1), each.expected);
        EXPECT_TRUE(ChecksumHolds(answer));
    }
    auto other = Request(responder_->FrameId(frame), 334, ++messageId, 36);
    Put(other, 28, 3, 4);
    EXPECT_EQ(Get(responder_->Answer(frame, other), 32, 4), 0u);
    EXPECT_THROW(responder_->SetValues(frame, 9999, 0, {{"value", {1}}}), std::out_of_range);
    EXPECT_THROW(responder_->SetValues(frame, 335, 0, {{"nothing", {1}}}), std::out_of_range);
}

// The host's end of the device network: a socket on 127.0.0.1 that may
// broadcast, each receive waiting up to 2 s (empty then).
class HostSocket
{
public:
    HostSocket() : descriptor_(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        int const yes = 1;
        ::setsockopt(descriptor_, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
        timeval wait{2, 0};
        ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(0x7F000001);
        bound_ = descriptor_ >= 0 && ::bind(descriptor_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }

    ~HostSocket()
    {
        if (descriptor_ >= 0)
        {
            ::close(descriptor_);
        }
    }

    HostSocket(HostSocket const&) = delete;
    HostSocket& operator=(HostSocket const&) = delete;

    bool Bound() const { return bound_; }

    void Send(Bytes const& bytes, std::uint32_t address) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(6017);
        to.sin_addr.s_addr = htonl(address);
        ::sendto(descriptor_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    Bytes Receive() const
    {
        Bytes bytes(4096);
        auto const n = ::recv(descriptor_, bytes.data(), bytes.size(), 0);
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return bytes;
    }

    // The next datagram that is not an identification (which the frames
    // send every second).
    Bytes ReceiveAnswer() const
    {
        Bytes bytes;
        do
        {
            bytes = Receive();
        } while (!bytes.empty() && Get(bytes, 22, 2) == 4);
        return bytes;
    }

private:
    int descriptor_;
    bool bound_ = false;
};

Bytes const Heartbeat = Request(0xFFFFFFFEFFFFFFFDull, 4, 0, 100);
constexpr std::uint32_t Everyone = 0xFFFFFFFF;

// Over the sockets: a heartbeat names the host, every frame introduces
// itself to it, and a request to a frame's address is answered and reported.
TEST(CatalogueResponderSockets, HeartbeatIntroducesTheFramesThatThenAnswer)
{
    Bench::CatalogueResponder responder(CataloguePath, {{20, true}, {6, true}}, 1);
    std::mutex mutex;
    std::vector<std::uint16_t> arrived;
    responder.OnArrival([&](Bench::Arrival const& arrival) {
        std::lock_guard lock(mutex);
        arrived.push_back(arrival.command);
    });

    {
        HostSocket host;
        ASSERT_TRUE(host.Bound());
        host.Send(Heartbeat, Everyone);
        std::map<std::uint64_t, std::uint64_t> products;
        for (int i = 0; i < 2; ++i)
        {
            auto const identification = host.Receive();
            ASSERT_EQ(identification.size(), 100u);
            EXPECT_TRUE(ChecksumHolds(identification));
            EXPECT_EQ(Get(identification, 84, 4), 157u);
            EXPECT_EQ(Get(identification, 48, 4), 0u);
            products[(Get(identification, 0, 4) << 32) | Get(identification, 4, 4)] = identification[72];
        }
        EXPECT_EQ(products,
                  (std::map<std::uint64_t, std::uint64_t>{{responder.FrameId(0), 20}, {responder.FrameId(1), 6}}));
        EXPECT_TRUE(responder.HostKnown());

        host.Send(Request(responder.FrameId(1), 334, 77, 36), 0x7F000003);
        auto const answer = host.ReceiveAnswer();
        ASSERT_EQ(answer.size(), 40u);
        EXPECT_EQ(Get(answer, 24, 4), 77u);
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(arrived, std::vector<std::uint16_t>{334});
        }

        // A change on the amplifier's side: its identification at once, with
        // both change times raised.
        EXPECT_TRUE(responder.ReportChange(1));
        Bytes changed;
        do
        {
            changed = host.Receive();
        } while (!changed.empty() && (Get(changed, 22, 2) != 4 ||
                                      ((Get(changed, 0, 4) << 32) | Get(changed, 4, 4)) != responder.FrameId(1)));
        ASSERT_EQ(changed.size(), 100u);
        EXPECT_TRUE(ChecksumHolds(changed));
        EXPECT_EQ(Get(changed, 48, 4), 1u);
        EXPECT_EQ(Get(changed, 60, 4), 1u);
    }

    // A host on another port (its network restarted) is introduced to at once.
    HostSocket restarted;
    ASSERT_TRUE(restarted.Bound());
    auto const start = std::chrono::steady_clock::now();
    restarted.Send(Heartbeat, Everyone);
    EXPECT_EQ(restarted.Receive().size(), 100u);
    // Well before the next introduction of every second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

// A late answer: it goes out no earlier than its delay after the request,
// and holds the value of the moment the request arrived, not the one set
// while it waited; a later request gets the new value.
TEST(CatalogueResponderSockets, ALateAnswerHoldsTheValueOfItsRequestsArrival)
{
    constexpr auto Delay = std::chrono::milliseconds(300);
    Bench::CatalogueResponder responder(CataloguePath, {{20, true}}, 1);
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    responder.OnArrival([&](Bench::Arrival const&) {
        std::lock_guard lock(mutex);
        ++arrived;
        changed.notify_all();
    });
    responder.SetAnswerDelay(0, 334, Delay);
    HostSocket host;
    ASSERT_TRUE(host.Bound());
    host.Send(Heartbeat, Everyone);

    auto read = Request(responder.FrameId(0), 334, 90, 36);
    auto const sent = std::chrono::steady_clock::now();
    host.Send(read, 0x7F000002);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(2), [&] { return arrived == 1; }));
    }
    responder.SetValues(0, 335, 0, {{"value", {9}}});
    auto const late = host.ReceiveAnswer();
    ASSERT_EQ(late.size(), 40u);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, Delay);
    EXPECT_EQ(Get(late, 24, 4), 90u);
    EXPECT_EQ(Get(late, 32, 4), 0u);

    Put(read, 24, 91, 4);
    host.Send(read, 0x7F000002);
    auto const next = host.ReceiveAnswer();
    ASSERT_EQ(next.size(), 40u);
    EXPECT_EQ(Get(next, 24, 4), 91u);
    EXPECT_EQ(Get(next, 32, 4), 9u);
}
} // namespace
