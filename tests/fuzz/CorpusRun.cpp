// The corpus run of the fuzz targets in the test build: every target of the
// program under its own name, chosen by the first argument, called once with
// each file of the folder given as the second (in name order, so a failure
// names the same file every time). A target that finds a fault traps, which
// ends the run with the file's name printed just before.
//   FuzzCorpusRun <target> <corpus folder>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#define TOLVO_FUZZ_TARGET(name) extern "C" int TolvoFuzz##name(std::uint8_t const* data, std::size_t size);
#include <FuzzTargets.inc>
#undef TOLVO_FUZZ_TARGET

namespace
{
struct Target
{
    std::string_view name;
    int (*run)(std::uint8_t const*, std::size_t);
};

#define TOLVO_FUZZ_TARGET(name) {#name, &TolvoFuzz##name},
constexpr Target Targets[] = {
#include <FuzzTargets.inc>
};
#undef TOLVO_FUZZ_TARGET
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <target> <corpus folder>\n", argv[0]);
        return 2;
    }
    auto const target = std::ranges::find(Targets, std::string_view(argv[1]), &Target::name);
    if (target == std::end(Targets))
    {
        std::fprintf(stderr, "no target %s\n", argv[1]);
        return 2;
    }
    std::vector<std::filesystem::path> files;
    for (auto const& entry : std::filesystem::directory_iterator(argv[2]))
    {
        if (entry.is_regular_file())
        {
            files.push_back(entry.path());
        }
    }
    std::ranges::sort(files);
    if (files.empty())
    {
        std::fprintf(stderr, "no corpus in %s\n", argv[2]);
        return 1;
    }
    for (auto const& file : files)
    {
        std::fprintf(stderr, "%s\n", file.c_str());
        std::ifstream in(file, std::ios::binary);
        std::vector<char> const bytes{std::istreambuf_iterator<char>(in), {}};
        target->run(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size());
    }
    std::printf("%s: %zu inputs\n", argv[1], files.size());
    return 0;
}
