/*
 * Wraps event text in an NTALEvent and hands it to a weakly held handler; when the handler has
 * expired, nothing is sent. SendBuiltEvent builds the text only once a handler exists. It turns
 * the layer's two exception types into error texts that are still sent.
 */
#include <NTAL/Events/NTALEventSink.h>

#include <NTAL/Base/NTALEvent.h>
#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/NeskOcaPropertyException.h>
#include <NTAL/Events/NTALEventTexts.h>

namespace NTAL
{
namespace
{
void Send(Common::IEventHandler& sink, std::string text)
{
    auto const event = std::make_shared<NTALEvent>(std::move(text));
    sink.OnEvent(event);
}
} // namespace

void SendEventText(std::weak_ptr<Common::IEventHandler> const& weakSink, std::string text)
{
    if (auto const sink = weakSink.lock())
    {
        Send(*sink, std::move(text));
    }
}

void SendBuiltEvent(std::weak_ptr<Common::IEventHandler> const& weakSink, std::function<std::string()> const& build)
{
    auto const sink = weakSink.lock();
    if (!sink)
    {
        return;
    }
    std::string text;
    try
    {
        // Exceptions of other types leave the function, and nothing is sent for them.
        text = build();
    }
    catch (NeskOcaPropertyException const& error)
    {
        text = MakePropertyErrorText(error);
    }
    catch (NTALObjectException const& error)
    {
        text = MakeApplicationErrorText(error);
    }
    Send(*sink, std::move(text));
}
} // namespace NTAL
