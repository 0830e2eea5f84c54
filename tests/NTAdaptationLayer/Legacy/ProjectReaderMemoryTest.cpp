// The older project reader's bound on its converted records, in a program
// that counts its heap.

#include <NTAL/Legacy/NeskXMLProjectDataProvider.h>

#include "ProjectReaderFiles.h"

#include <Testing/HeapPeak.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace NTALTesting::ProjectReaderFiles;

TEST(NeskXMLProjectDataProviderMemory, RefusesASizeBombBeforeItExpands)
{
    // One channel of about 1 KiB, named 100 000 times: about 100 MiB once
    // converted, from a file of about 200 KiB.
    std::string tokens;
    for (int token = 0; token < 100000; ++token)
    {
        tokens += "1 ";
    }
    std::string const bomb = File(Frame("0:1", tokens), Channel("1", "<label>" + std::string(1000, 'x') + "</label>"));

    Testing::HeapPeak const peak;
    EXPECT_EQ(Refusal(bomb), "Imported project exceeds the size limit.");
    EXPECT_LT(peak.Bytes(), std::size_t{16} * 1024 * 1024);

    // The next file is read as usual.
    EXPECT_EQ(Refusal(File(Frame("0:1", "1 1 1"), Channel("1", ""))), "accepted");
}
} // namespace
