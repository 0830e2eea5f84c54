// A project of the older front-end product posted to the "ntal" face
// (POST /ntal/api/system?format=legacy) against the same project as the
// package the server stores for it (POST /ntal/api/system), through the
// whole server program, in one run.
//
// The older file holds 64 four-channel JORVA 9N22 frames, each channel with
// its name, mute, gain, attenuation and limiter threshold. The server starts
// from a template with the device network on 127.0.0.1 and the adaptation
// layer; no amplifier answers, so every frame is a virtual device. After a
// first legacy recall, GET /ntal/api/system gives the package; then the two
// recalls alternate for a fixed number of rounds. Printed: p50 and p99 of
// each recall's round trip and the ratio legacy/package (the aim: p50 within
// 2x).
//
// Then the whole recall's memory: a fresh server is sent an older file of
// 7.6 MB whose configuration part is nothing but empty items (1 900 000 of
// them, the shape that costs the readers most a byte, just under the
// configuration's element cap), and the rise of the server's peak resident
// memory (VmHWM, lowered to what it holds before the upload) is printed per
// uploaded byte: the reader, the recall and the store of the recalled
// project as the history snapshot (target <= 32).
//
// Exit status 1 when a request failed or a recall lost frames. Everything is
// on loopback: run only in a private network namespace (scripts/bench makes
// one). A plain program: Google Benchmark's arguments, which scripts/bench
// passes, are ignored.

#include "HttpClient.h"
#include "Median.h"
#include "NTALBench.h"
#include "PeakResident.h"
#include "ServerProcess.h"

#include <Testing/LargeXML.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using boost::beast::http::verb;

constexpr int Frames = 64;
constexpr int ChannelsPerFrame = 4;
constexpr int Rounds = 20;
// JORVA 9N22 in the older product's model codes.
constexpr char const* ModelCode = "11";
constexpr char const* ModelName = "JORVA 9N22";
constexpr auto RecallTimeout = std::chrono::seconds(60);
constexpr std::size_t PeakFileBytes = 7600 * 1000;
constexpr double PeakTargetPerByte = 32;

std::string OlderProject()
{
    std::string frames;
    std::string channels;
    int channelID = 1;
    for (int frame = 0; frame < Frames; ++frame)
    {
        std::string tokens;
        for (int channel = 0; channel < ChannelsPerFrame; ++channel, ++channelID)
        {
            auto const id = std::to_string(channelID);
            tokens += (channel == 0 ? "" : " ") + id;
            channels += "<channel><id>" + id + "</id><name>Ch " + id + "</name><mute>" +
                        (channel % 2 == 0 ? "false" : "true") + "</mute><gain>" + std::to_string(20 + channel) +
                        "</gain><attenuation>-" + std::to_string(channel) + ".5</attenuation><threshold>" +
                        std::to_string(40 + channel) + "</threshold></channel>";
        }
        char deviceID[24];
        std::snprintf(deviceID, sizeof deviceID, "00000B00:%08X", 0x100 + frame);
        frames += std::string("<frame><frame_type>nesk</frame_type><device_id>") + deviceID + "</device_id><model>" +
                  ModelCode + "</model><model_name>" + ModelName + "</model_name><name>Frame " +
                  std::to_string(frame) + "</name><channels>" + tokens + "</channels></frame>";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><configuration><frames>" + frames + "</frames><channels>" +
           channels + "</channels><settings><setting><project>Legacy bench</project></setting></settings>"
                      "</configuration>";
}

double Millis(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

std::string Send(Bench::HttpClient& client, verb method, std::string const& target, std::string const& body = {})
{
    auto const answer = client.Request(method, target, body);
    if (answer.status != 200)
    {
        throw std::runtime_error(std::string(boost::beast::http::to_string(method)) + " " + target + " answered " +
                                 std::to_string(answer.status) + ": " + answer.body.substr(0, 300));
    }
    return answer.body;
}

// One recall's round trip; checks that every frame came back.
double Recall(Bench::HttpClient& client, std::string const& target, std::string const& body)
{
    auto const start = Clock::now();
    Send(client, verb::post, target, body);
    auto const took = Millis(Clock::now() - start);
    auto const frames = nlohmann::json::parse(Send(client, verb::get, "/ntal/frames"));
    if (frames.size() != Frames)
    {
        throw std::runtime_error(target + " left " + std::to_string(frames.size()) + " frames");
    }
    return took;
}

void Print(char const* name, std::vector<double> const& samples)
{
    std::printf("%-32s %8zu %10.1f %10.1f\n", name, samples.size(), Bench::Percentile(samples, 0.5),
                Bench::Percentile(samples, 0.99));
}

// The rise of a fresh server's peak resident memory while it recalls a large
// older file, per byte of the file.
void PrintWholeRecallPeak()
{
    auto const file = Testing::LargeXML::OlderProject(Testing::LargeXML::Shape::EmptyItems,
                                                      Testing::LargeXML::Place::Configuration, PeakFileBytes);
    Bench::ServerProcess server(TOLVO_SERVER_PROGRAM, {Bench::FreshLayerComponent(), ""});
    Bench::HttpClient client(server.Port(), RecallTimeout);
    Send(client, verb::get, "/ntal/api/version");
    auto const process = std::to_string(server.Pid());
    Bench::ResetPeak(process);
    std::size_t const before = Bench::StatusKiB("VmHWM:", process);
    Send(client, verb::post, "/ntal/api/system?format=legacy", file);
    std::size_t const peak = (Bench::StatusKiB("VmHWM:", process) - before) * 1024;
    double const perByte = static_cast<double>(peak) / static_cast<double>(file.size());
    std::printf("%-32s %10zu bytes, peak +%.1f MiB, %.1f bytes a byte (target <= %.0f)%s\n",
                "whole legacy recall, empty items", file.size(), static_cast<double>(peak) / (1024.0 * 1024.0),
                perByte, PeakTargetPerByte, perByte > PeakTargetPerByte ? "  OVER" : "");
}

int Run()
{
    Bench::ServerProcess server(TOLVO_SERVER_PROGRAM,
                                {Bench::FreshLayerComponent(),
                                 ""});
    Bench::HttpClient client(server.Port(), RecallTimeout);
    auto const older = OlderProject();
    constexpr char const* LegacyTarget = "/ntal/api/system?format=legacy";
    constexpr char const* PackageTarget = "/ntal/api/system";
    Recall(client, LegacyTarget, older);
    auto const package = Send(client, verb::get, PackageTarget);

    std::printf("older file %zu bytes, package %zu bytes\n", older.size(), package.size());
    std::printf("%-32s %8s %10s %10s\n", "run", "samples", "p50 ms", "p99 ms");
    // Warm the package path up as the legacy one was.
    Recall(client, PackageTarget, package);
    std::vector<double> legacy;
    std::vector<double> stored;
    for (int round = 0; round < Rounds; ++round)
    {
        legacy.push_back(Recall(client, LegacyTarget, older));
        stored.push_back(Recall(client, PackageTarget, package));
    }
    Print("POST legacy, 64 frames", legacy);
    Print("POST package, 64 frames", stored);
    std::printf("%-32s %8s %10.2f %10.2f\n", "ratio legacy/package", "", Bench::Percentile(legacy, 0.5) /
                Bench::Percentile(stored, 0.5), Bench::Percentile(legacy, 0.99) / Bench::Percentile(stored, 0.99));
    PrintWholeRecallPeak();
    return 0;
}
} // namespace

int main()
{
    return Bench::RunReportingFailure("NTALLegacyRecallBench", Run);
}
