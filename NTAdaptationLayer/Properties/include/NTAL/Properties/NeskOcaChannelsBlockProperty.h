#pragma once

// The identifiers of a frame's channels as one text. The frame binds it to its
// channels block, which is not read here: ToJSON asks the frame for its
// channels (INTALFrame::GetChannels, in the frame's order) and writes
// {"channels": "<id> <id> ..."}, the member always named "channels" whatever
// the key, the identifiers joined by one blank with none at the end. A gone
// frame, or one without channels, gives null. FromJSON ignores what it is
// given.

#include <NTAL/Properties/NeskOcaProperty.h>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>

namespace NTAL
{
class INTALFrame;

class NeskOcaChannelsBlockProperty : public NeskOcaProperty
{
public:
    static constexpr char const* MemberName = "channels";

    NeskOcaChannelsBlockProperty(std::string name, std::weak_ptr<OCAModel::IOcaRoot> object,
                                 std::weak_ptr<INTALFrame> frame)
        : NeskOcaProperty(std::move(name), std::move(object)), frame_(std::move(frame))
    {
    }

    nlohmann::json ToJSON() const override;
    void FromJSON(nlohmann::json const& document) override;

private:
    std::weak_ptr<INTALFrame> const frame_;
};
} // namespace NTAL
