// The read floor of an extraction on one thread: opens a transient data file with the reader of
// its flavour and, for every set, reads the set header and the window that an extraction would
// read, and nothing else, block by block as the extraction's threads do (each block read afresh
// with one read of the file). Prints the sets per second.
//   extract_readfloor FILE.tra OFFSET WINDOW
#include "app/extractionpipeline.h"
#include "trfile/tropen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: extract_readfloor FILE.tra OFFSET WINDOW\n");
        return 2;
    }
    const int offset = std::atoi(argv[2]);
    const int window = std::atoi(argv[3]);
    bool exists = false;
    const auto file = OpenTransientFile(argv[1], exists);
    if (!file || window < 1) {
        std::fprintf(stderr, "%s: cannot open\n", argv[1]);
        return 1;
    }
    const int block = TExtractionPipeline::BlockSetsFor(window);
    file->SetReadAhead(static_cast<std::size_t>(std::clamp<std::int64_t>(file->SetDistance() * block, 1, 1 << 20)));
    std::vector<std::int16_t> samples(static_cast<std::size_t>(window));
    const auto begin = std::chrono::steady_clock::now();
    long long checksum = 0;
    const int sets = file->SetCount();
    for (int n = 1; n <= sets; ++n) {
        if ((n - 1) % block == 0)
            file->File().DropReadAhead(); // as the extraction's threads do, once per block of sets
        if (!file->ReadSetHeader(n) ||
            !file->ReadSamples(n, file->PreTriggerSamples() + offset, samples.data(), window)) {
            std::fprintf(stderr, "read error at set %d\n", n);
            return 1;
        }
        checksum += samples[0];
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("%d %.6f %lld\n", sets, seconds, checksum);
    return 0;
}
