// Every reply record of the extension through an item's reply path: a whole
// device instance of a real model, built by its factory, on the fake device
// network; the message catalogue picks the exchange whose reply comes from
// the input, and every other request gets the reply a frame would give (the
// catalogue's record, its payload echoing the request's).
//
// Input: byte 0 picks the catalogue row (the request type), byte 1 the model,
// byte 2 how the rest becomes the reply: bit 0 clear, as the payload of a
// reply of the row's type and size (a well-formed header); set, as the whole
// datagram, with the request's message ID written over offset 24 when bit 1
// is set. The instance reads every item, then, for a write, is written back
// whole, so every read and write of the model goes out once.
//
// A model that never sends the row's request (a command of an action the
// run does not take, an exchange of a feature it has not) is a no-op.
//
// Invariants: no update loops without end; a reply that is not the row's
// record (other type or size, or another request's ID) leaves the instance
// exactly as no reply does (its stored form and its state); the heap an input
// holds is bounded.

#include "FuzzCheck.h"

#include <VellExtension/Items/BaseVellItem.h>
#include <VellExtension/Messages/MessageCatalogue.h>
#include <VellExtension/Models/ModelTraits.h>
#include <VellExtension/Trees/VellDeviceFactories.h>
#include <VellExtension/Instance/VellDeviceInstance.h>

#include <Fakes/DeviceLayer.h>
#include <Fakes/RecordingHost.h>
#include <Fakes/VellNetwork.h>
#include <Fakes/VellServices.h>
#include <Testing/LogCapture.h>
#include <Testing/Unowned.h>
#include <Vell/Frame.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace
{
using VellExtension::MessageTransfer;
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;

constexpr std::uint64_t FrameID = 0x0000000A0000000B;
// One model of each family: the HX5R, the HX3R with its fuse limiter, the
// IVRA.
constexpr int Products[] = {25, 9, 10};

std::uint16_t TypeOf(std::vector<char> const& bytes)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(22)) |
                                      (static_cast<unsigned char>(bytes.at(23)) << 8));
}

// The row of a request type; where the two platforms answer it with records
// of their own (the hardware status), the model's platform's.
MessageTransfer const* RowOf(std::uint16_t requestType, VellExtension::ModelFamily family)
{
    MessageTransfer const* found = nullptr;
    for (auto const& row : VellExtension::MessageTransfers())
    {
        if (row.requestType == requestType)
        {
            found = &row;
            if (family != VellExtension::ModelFamily::HX5R)
            {
                break;
            }
        }
    }
    return found;
}

// What a frame answers: the row's reply, its payload the request's as far as
// both go (so a channel read names its channel); unknown types acknowledged.
Answer Usual(Request const& request, VellExtension::ModelFamily family)
{
    auto const* row = RowOf(TypeOf(request.bytes), family);
    std::vector<char> const payload(request.bytes.begin() + 28, request.bytes.end() - 4);
    if (!row || row->replyType == MSG_Ack::Type)
    {
        return Answer::With(Fakes::FakeVellNetwork::AckTo(request, VellExtension::AckAccepted));
    }
    return Answer::With(Fakes::FakeVellNetwork::ReplyTo(request, row->replyType, row->replySize, payload));
}

struct Reply
{
    enum class Form
    {
        Payload,
        Datagram,
        DatagramWithId,
    };
    Form form = Form::Payload;
    std::vector<char> bytes;
};

// The row's reply as the input makes it, for `request`.
std::vector<char> Made(MessageTransfer const& row, Reply const& reply, Request const& request)
{
    switch (reply.form)
    {
    case Reply::Form::Payload:
        return Fakes::FakeVellNetwork::ReplyTo(request, row.replyType, row.replySize, reply.bytes);
    case Reply::Form::Datagram:
        return reply.bytes;
    case Reply::Form::DatagramWithId: {
        auto bytes = reply.bytes;
        if (bytes.size() >= 28)
        {
            std::memcpy(bytes.data() + 24, request.bytes.data() + 24, 4);
        }
        return bytes;
    }
    }
    return {};
}

// Whether the bytes are the row's record as a reply to the request: its type,
// its size as the length and as the datagram, the request's ID.
bool IsTheRowsRecord(MessageTransfer const& row, std::vector<char> const& bytes, Request const& request)
{
    if (bytes.size() != row.replySize || bytes.size() < 28)
    {
        return false;
    }
    std::uint16_t const length = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[20]) |
                                                            (static_cast<unsigned char>(bytes[21]) << 8));
    return TypeOf(bytes) == row.replyType && length == row.replySize &&
           std::memcmp(bytes.data() + 24, request.bytes.data() + 24, 4) == 0;
}

struct Outcome
{
    std::vector<std::uint8_t> stored;
    Common::DeviceInstanceState state = Common::DeviceInstanceState::Initializing;
    bool operator==(Outcome const&) const = default;
};

// One instance of the model through its first reads and, for a write, a
// write of every item; the row's requests answered by `answer`.
class Run
{
public:
    Run(int product, MessageTransfer const& row, std::function<Answer(Request const&)> answer)
        : row_(row), answer_(std::move(answer))
    {
        Vell::Frame frame;
        frame.id = FrameID;
        frame.frameClass = Fakes::FakeVellNetwork::FrameClass;
        frame.productType = static_cast<std::uint32_t>(product);
        network_->SetFrame(frame);
        network_->SetResponder([this](Request const& request) {
            if (request.bytes.size() >= 32 && TypeOf(request.bytes) == row_.requestType)
            {
                asked_ = true;
                return answer_(request);
            }
            return Usual(request, family_);
        });
        services_.SetHost(&host_);
        services_.SetNetwork(network_);
        for (auto const& model : VellExtension::Models())
        {
            if (model.productID == product)
            {
                family_ = model.family;
                instance_ = std::dynamic_pointer_cast<VellExtension::VellDeviceInstance>(
                    VellExtension::VellModelFactory(Testing::Unowned(services_), model).CreateDeviceInstance());
            }
        }
        TOLVO_FUZZ_CHECK(instance_ != nullptr);
        instance_->SetFrameID(FrameID);
        // As the manager names an instance of a frame (not by the tick).
        instance_->SetUniqueIdentificationString(
            VellExtension::VellDeviceInstance::GenerateUniqueIdentificationStringFromFrameID(FrameID));
    }

    ~Run()
    {
        network_->DropHeldReplies();
        network_->WaitUntilIdle();
    }

    Outcome Play()
    {
        Pump();
        if (row_.kind != VellExtension::TransferKind::Read)
        {
            for (auto const& item : instance_->GetRootItems())
            {
                if (auto* const base = dynamic_cast<VellExtension::BaseVellItem*>(item.get()))
                {
                    base->ScheduleTransferToPhysicalRecursive();
                }
            }
            Pump();
        }
        return {instance_->Store(), instance_->GetState()};
    }

    bool Asked() const { return asked_; }

private:
    std::size_t Invalidations() const { return host_.CallsOf("invalidate").size(); }

    // Updates until nobody asks for another (as the update worker does).
    void Pump()
    {
        for (int updates = 0;; ++updates)
        {
            TOLVO_FUZZ_CHECK(updates < 50);
            auto const asked = Invalidations();
            instance_->Update();
            network_->WaitUntilIdle();
            if (Invalidations() == asked)
            {
                return;
            }
        }
    }

    MessageTransfer const& row_;
    std::function<Answer(Request const&)> answer_;
    bool asked_ = false;
    VellExtension::ModelFamily family_ = VellExtension::ModelFamily::HX5R;
    Testing::LogCapture log_;
    Fakes::FakeDeviceLayer layer_;
    Fakes::RecordingHost host_{layer_};
    std::shared_ptr<Fakes::FakeVellNetwork> network_ = std::make_shared<Fakes::FakeVellNetwork>();
    Fakes::FakeVellServices services_;
    std::shared_ptr<VellExtension::VellDeviceInstance> instance_;
};

// The instance when the row's requests get no reply at all, made once per
// model and row that the model sends.
Outcome const& Unanswered(int product, MessageTransfer const& row)
{
    static std::map<std::tuple<int, std::uint16_t>, Outcome> outcomes;
    auto const key = std::make_tuple(product, row.requestType);
    auto found = outcomes.find(key);
    if (found == outcomes.end())
    {
        Run run(product, row, [](Request const&) { return Answer::Of(Answer::Kind::Timeout); });
        found = outcomes.emplace(key, run.Play()).first;
        TOLVO_FUZZ_CHECK(run.Asked());
    }
    return found->second;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 3)
    {
        return 0;
    }
    auto const rows = VellExtension::MessageTransfers();
    auto const& row = rows[data[0] % rows.size()];
    int const product = Products[data[1] % std::size(Products)];
    // The rows a model never sends (commands of actions the run does not
    // take, exchanges of features it has not), once found.
    static std::set<std::tuple<int, std::uint16_t>> unsent;
    if (unsent.contains({product, row.requestType}))
    {
        return 0;
    }

    Reply reply;
    reply.form = (data[2] & 1) == 0 ? Reply::Form::Payload
                 : (data[2] & 2)    ? Reply::Form::DatagramWithId
                                    : Reply::Form::Datagram;
    reply.bytes.assign(data + 3, data + size);
    std::atomic<bool> everyReplyRefused{true};
    Outcome outcome;
    {
        Fuzz::HeapBound const bound(size, 32 << 20, 64);
        Run run(product, row, [&](Request const& request) {
            auto bytes = Made(row, reply, request);
            if (IsTheRowsRecord(row, bytes, request))
            {
                everyReplyRefused = false;
            }
            return Answer::With(std::move(bytes));
        });
        outcome = run.Play();
        if (!run.Asked())
        {
            unsent.insert({product, row.requestType});
            return 0;
        }
    }
    if (everyReplyRefused)
    {
        // Made outside the bound: kept across inputs.
        TOLVO_FUZZ_CHECK(outcome == Unanswered(product, row));
    }
    return 0;
}
