/*
 * Gives each worker interface of the item tree a test worker that is built exactly like a real one
 * but does nothing. Every operation the interface adds returns the NotImplemented status and
 * leaves its output arguments as the caller passed them. Actuators and the gain derive straight
 * from VellItemWorker<I>. Sensors go through TestSensor<I>, which supplies the reading-state query
 * they all share. The block case inherits the real VellBlock. Only the interfaces specialised here
 * can be used; any other TestWorker<I> names a class template with no definition and does not
 * compile.
 */
#pragma once

// One concrete worker per worker interface of the item tree, built on the
// worker template and answering "not implemented" to every operation that
// the interface adds (the block is the real VellBlock). TestWorker<I> is
// constructed as every worker is: (role, object number, owner, device).

#include <VellExtension/Items/VellBlock.h>
#include <VellExtension/Items/VellItemWorker.h>

#include <OCAModel/IOcaBooleanActuator.h>
#include <OCAModel/IOcaBooleanSensor.h>
#include <OCAModel/IOcaFloat32Actuator.h>
#include <OCAModel/IOcaFloat32Sensor.h>
#include <OCAModel/IOcaFrequencyActuator.h>
#include <OCAModel/IOcaGain.h>
#include <OCAModel/IOcaLevelSensor.h>
#include <OCAModel/IOcaStringActuator.h>
#include <OCAModel/IOcaStringSensor.h>
#include <OCAModel/IOcaSwitch.h>
#include <OCAModel/IOcaUint64Sensor.h>
#include <OCAModel/IOcaUint8Sensor.h>
#include <OCAModel/IOcaVellImpedanceSweepDataSensor.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Testing
{
using OCAModel::OcaStatus;
using OCAModel::OcaSensorReadingState;

// The one status every stub returns, so tests compare against a single constant; it is made from
// the library's NotImplemented code at compile time.
inline constexpr OcaStatus Unimplemented = OCAModel::OcaStatusCode::NotImplemented;

// Declared but never defined: naming TestWorker with an interface that has no specialisation below
// is an incomplete-type error at compile time, not a silent default.
template <typename I>
class TestWorker;

// The sensors' common operation.
template <typename I>
class TestSensor : public ::VellExtension::VellItemWorker<I>
{
public:
    using ::VellExtension::VellItemWorker<I>::VellItemWorker;
    // Shared by every sensor specialisation below. Like the other stubs it writes nothing into its
    // argument, so the caller's variable keeps its prior value.
    OcaStatus GetReadingState(OcaSensorReadingState&) const override { return Unimplemented; }
};

template <>
class TestWorker<OCAModel::IOcaBooleanActuator> : public ::VellExtension::VellItemWorker<OCAModel::IOcaBooleanActuator>
{
public:
    using VellItemWorker::VellItemWorker;
    // Each override must match the interface's signature and constness exactly, or override stops
    // compilation. That is why some getters here are const and others, such as the float
    // actuator's GetSetting, are not.
    OcaStatus GetSetting(bool&) const override { return Unimplemented; }
    OcaStatus SetSetting(bool const&) override { return Unimplemented; }
};

template <>
class TestWorker<OCAModel::IOcaBooleanSensor> : public TestSensor<OCAModel::IOcaBooleanSensor>
{
public:
    using TestSensor::TestSensor;
    OcaStatus GetReading(bool&) override { return Unimplemented; }
};

template <>
class TestWorker<OCAModel::IOcaFloat32Actuator> : public ::VellExtension::VellItemWorker<OCAModel::IOcaFloat32Actuator>
{
public:
    using VellItemWorker::VellItemWorker;
    OcaStatus GetSetting(float&, float&, float&) override { return Unimplemented; }
    OcaStatus SetSetting(float const&) override { return Unimplemented; }
};

template <>
class TestWorker<OCAModel::IOcaFloat32Sensor> : public TestSensor<OCAModel::IOcaFloat32Sensor>
{
public:
    using TestSensor::TestSensor;
    OcaStatus GetReading(float&, float&, float&) const override { return Unimplemented; }
};

template <>
class TestWorker<OCAModel::IOcaFrequencyActuator>
    : public ::VellExtension::VellItemWorker<OCAModel::IOcaFrequencyActuator>
{
public:
    using VellItemWorker::VellItemWorker;
    OcaStatus GetFrequency(float&, float&, float&) const override { return Unimplemented; }
    OcaStatus SetFrequency(float const&) override { return Unimplemented; }
};

template <>
class TestWorker<OCAModel::IOcaGain> : public ::VellExtension::VellItemWorker<OCAModel::IOcaGain>
{
public:
    using VellItemWorker::VellItemWorker;
    OcaStatus GetGain(float&, float&, float&) const override { return Unimplemented; }
    OcaStatus SetGain(float const&) override { return Unimplemented; }
};

template <>
class TestWorker<OCAModel::IOcaVellImpedanceSweepDataSensor>
    : public TestSensor<OCAModel::IOcaVellImpedanceSweepDataSensor>
{
public:
    using TestSensor::TestSensor;
    // The three vectors are neither cleared nor resized, so a caller that passed filled vectors
    // gets them back unchanged along with the status.
    OcaStatus GetReading(std::vector<float>&, std::vector<float>&, std::vector<float>&) const override
    {
        return Unimplemented;
    }
};

template <>
class TestWorker<OCAModel::IOcaLevelSensor> : public TestSensor<OCAModel::IOcaLevelSensor>
{
public:
    using TestSensor::TestSensor;
    OcaStatus GetReading(float&, float&, float&) const override { return Unimplemented; }
};

template <>
class TestWorker<OCAModel::IOcaStringActuator> : public ::VellExtension::VellItemWorker<OCAModel::IOcaStringActuator>
{
public:
    using VellItemWorker::VellItemWorker;
    OcaStatus GetSetting(std::string&) override { return Unimplemented; }
    OcaStatus SetSetting(std::string const&) override { return Unimplemented; }
    OcaStatus GetMaxLen(std::uint16_t&) override { return Unimplemented; }
};

template <>
class TestWorker<OCAModel::IOcaStringSensor> : public TestSensor<OCAModel::IOcaStringSensor>
{
public:
    using TestSensor::TestSensor;
    OcaStatus GetString(std::string&) override { return Unimplemented; }
    OcaStatus GetMaxLen(std::uint16_t&) override { return Unimplemented; }
    OcaStatus SetMaxLen(std::uint16_t const&) override { return Unimplemented; }
};

template <>
class TestWorker<OCAModel::IOcaSwitch> : public ::VellExtension::VellItemWorker<OCAModel::IOcaSwitch>
{
public:
    using VellItemWorker::VellItemWorker;
    // All ten switch operations are stubbed, including the per-position name and enabled accessors
    // that take a position index. The index is ignored, so an out-of-range position gets the same
    // status as a valid one.
    OcaStatus GetPosition(unsigned short&, unsigned short&, unsigned short&) const override { return Unimplemented; }
    OcaStatus SetPosition(unsigned short const&) override { return Unimplemented; }
    OcaStatus GetPositionName(unsigned short const&, std::string&) const override { return Unimplemented; }
    OcaStatus SetPositionName(unsigned short const&, std::string const&) override { return Unimplemented; }
    OcaStatus GetPositionNames(std::vector<std::string>&) const override { return Unimplemented; }
    OcaStatus SetPositionNames(std::vector<std::string> const&) override { return Unimplemented; }
    OcaStatus GetPositionEnabled(unsigned short const&, bool&) const override { return Unimplemented; }
    OcaStatus SetPositionEnabled(unsigned short const&, bool const&) override { return Unimplemented; }
    OcaStatus GetPositionEnableds(std::vector<bool>&) const override { return Unimplemented; }
    OcaStatus SetPositionEnableds(std::vector<bool> const&) override { return Unimplemented; }
};

template <>
class TestWorker<OCAModel::IOcaUint64Sensor> : public TestSensor<OCAModel::IOcaUint64Sensor>
{
public:
    using TestSensor::TestSensor;
    OcaStatus GetReading(std::uint64_t&, std::uint64_t&, std::uint64_t&) override { return Unimplemented; }
};

template <>
class TestWorker<OCAModel::IOcaUint8Sensor> : public TestSensor<OCAModel::IOcaUint8Sensor>
{
public:
    using TestSensor::TestSensor;
    OcaStatus GetReading(std::uint8_t&, std::uint8_t&, std::uint8_t&) override { return Unimplemented; }
};

// Unlike the others, this adds no overrides and does not go through VellItemWorker or TestSensor.
// It takes over VellBlock's constructors and behaviour unchanged, so members added to it are held
// and reported as by any VellBlock.
template <>
class TestWorker<OCAModel::IOcaBlock> : public ::VellExtension::VellBlock
{
public:
    using VellBlock::VellBlock;
};
} // namespace Testing
