#pragma once

// How the rest of the extension talks to the amplifiers of one local network.
//
// Three ways of sending a request to a frame: block for its reply, block for
// its acknowledge, or be called back. Nine subscriptions to frame events, each
// returning a token that keeps the handler subscribed for as long as some
// owner holds it. The frame record, the list of known frames, the meter queue
// statistics and the host identity written into every request header.
//
// Instances are made as std::shared_ptr of Vell::VellNetwork and released
// through it: the interface has no virtual destructor.

#include <Vell/BroadcastRecords.h>
#include <Vell/Frame.h>
#include <Vell/Message.h>
#include <Vell/TimeoutBehavior.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Vell
{
class IVellNetwork
{
public:
    // The request's frame id, the reply (valid only during the call; null and
    // 0 unless Ok) and how the request ended.
    using SendCallback = std::function<void(std::uint64_t, char const*, std::size_t, ErrorCode)>;

    using FrameHandler = std::function<void(std::uint64_t)>;
    using ModuleTopLevelHandler = std::function<void(std::uint64_t, std::shared_ptr<MSG_BroadcastTopLevel>)>;
    using FrameInputMeterDataHandler =
        std::function<void(std::uint64_t, std::shared_ptr<MSG_BroadcastInputMeters>)>;
    using FrameDirtyHandler = std::function<void(std::uint64_t, std::vector<bool> const&, int)>;
    using FrameJorvaStatusDataHandler =
        std::function<void(std::uint64_t, std::shared_ptr<MSG_BroadcastJorvaStatusData>)>;
    using FrameClipHandler = std::function<void(std::uint64_t, std::shared_ptr<MSG_BroadcastClip>)>;
    using FrameSelectionChangedHandler = std::function<void(std::uint64_t, std::uint32_t)>;

    template <typename Handler>
    using Token = std::shared_ptr<Handler>;

    // Host byte order; 0xFFFFFFFF when there is no server or it cannot be read.
    virtual std::uint32_t GetBindingAddress() const = 0;
    // 0 when there is no server or it cannot be read.
    virtual std::uint16_t GetBindingPort() const = 0;

    // Blocks until the request ended. The reply is valid when it arrived whole
    // and has the expected type; a wrong type keeps its bytes but is invalid.
    // When no valid reply came, the frame is switched to broadcast addressing
    // and, if that was new, the request is repeated once that way.
    virtual Command<MSG_CmdHdr> SendMessageGetResponse(std::uint64_t frameId, Message& request,
                                                       short expectedReplyType,
                                                       TimeoutBehavior* timeout) = 0;
    // True when the frame acknowledged with 0xFFFFFFFE.
    virtual bool SendMessageGetAck(std::uint64_t frameId, Message& request, TimeoutBehavior* timeout) = 0;
    // True when queued; the callback is then called exactly once. False for an
    // unknown frame or a stopped network; the callback is then never called.
    virtual bool SendMessageWithCallback(std::uint64_t frameId, Message& request, SendCallback callback,
                                         TimeoutBehavior* timeout) = 0;

    virtual Token<FrameHandler> SubscribeFrameAddedEvent(FrameHandler handler) = 0;
    virtual Token<FrameHandler> SubscribeFrameRemovedEvent(FrameHandler handler) = 0;
    virtual Token<FrameHandler> SubscribeFrameChangedEvent(FrameHandler handler) = 0;
    virtual Token<ModuleTopLevelHandler> SubscribeModuleTopLevelEvent(ModuleTopLevelHandler handler) = 0;
    virtual Token<FrameInputMeterDataHandler>
    SubscribeFrameInputMeterDataEvent(FrameInputMeterDataHandler handler) = 0;
    virtual Token<FrameDirtyHandler> SubscribeFrameDirtyEvent(FrameDirtyHandler handler) = 0;
    virtual Token<FrameJorvaStatusDataHandler>
    SubscribeFrameJorvaStatusDataEvent(FrameJorvaStatusDataHandler handler) = 0;
    virtual Token<FrameClipHandler> SubscribeFrameClipEvent(FrameClipHandler handler) = 0;
    virtual Token<FrameSelectionChangedHandler>
    SubscribeFrameSelectionChangedEvent(FrameSelectionChangedHandler handler) = 0;

    // Raises UnknownFrameIdException for an unknown frame.
    virtual Frame GetFrame(std::uint64_t frameId) const = 0;
    // The frames known now, including any whose added event is still to be
    // raised or was raised before anyone subscribed.
    virtual std::vector<std::uint64_t> GetFrameIds() const = 0;
    virtual std::uint64_t GetMeterMessageQueueTime() const = 0;
    virtual std::uint32_t GetMeterMessageQueueSize() const = 0;

    virtual std::uint64_t GetHostID() = 0;
    virtual short GetHostClass() = 0;

protected:
    ~IVellNetwork() = default;
};
} // namespace Vell
