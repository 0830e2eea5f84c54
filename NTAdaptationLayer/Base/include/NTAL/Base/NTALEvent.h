#pragma once

// What the adaptation layer tells its event stream: one text (an events
// document, an error text or a project-state word, NTAL/NTALEventTexts.h).
// Its name is empty; the stream casts the event to NTALEvent and copies its
// text while the sink's OnEvent runs. Emitters make it shared, hand the sink a
// weak reference and drop it when OnEvent returns.

#include <Common/IEvent.h>

#include <string>
#include <utility>

namespace NTAL
{
class NTALEvent : public Common::IEvent
{
public:
    explicit NTALEvent(std::string text) : text_(std::move(text)) {}

    std::string GetName() const override { return {}; }
    std::string const& GetText() const { return text_; }

private:
    std::string const text_;
};
} // namespace NTAL
