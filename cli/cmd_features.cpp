// kelpfeat-cli features FILE.trf [--csv] [--time-base HZ]: shows what a feature file holds, also
// while it is being written (only the records its header counts).
#include "cli/command.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "app/featurefile.h"
#include "app/featureset.h"

namespace {
// Goes to standard output with exit code 0 for --help, and to standard error with exit code 2
// after an unknown option or when no file is named.
constexpr const char *Usage =
    "Usage: kelpfeat-cli features FILE.trf [--csv] [--time-base HZ]\n"
    "\n"
    "Reads a feature file (also one that is still being written: only the records its header\n"
    "counts) and prints a summary, or with --csv one line per record:\n"
    "  channel, time in ticks, time in seconds (only with --time-base), TR index, then each\n"
    "  feature under its name and unit (codes this program does not know: Feature<code>).\n"
    "\n"
    "  --csv           CSV with a header row instead of the summary\n"
    "  --time-base HZ  clock rate of the time stamps in Hz (the file does not record it); adds\n"
    "                  times in seconds\n";

// forEachRecord steps through the file by this number, so a long file is never asked for in one
// piece.
constexpr int32_t Batch = 4096; // records read at once: 336 KB

// Only reports; the exit code is the caller's business: 2 for wrong arguments, 1 for a file that
// cannot be read or output that cannot be written.
void fail(const std::string &text) { std::fprintf(stderr, "kelpfeat-cli features: %s\n", text.c_str()); }


// Columns a UTF-8 text takes: its bytes that begin a character.
int TextColumns(const std::string &text)
{
    // In UTF-8 the second and later bytes of a character have the form 10xxxxxx, so masking with
    // 0xC0 gives 0x80 for them and they are not counted. "µs" is the bytes C2 B5 73: C2 and 73
    // count, B5 does not, which makes 2 columns.
    return int(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Appends in place, so a CSV row is built without a temporary string per number. std::to_chars
// ignores the locale: the decimal separator is a point whatever the user's settings, and no
// grouping gets into the table.
template <typename T> void appendNumber(std::string &out, T value)
{
    // Ample for the shortest form of a double (at most 24 characters) or a 64-bit integer (at most
    // 20), which is why the result is not tested for an error.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating NUL; result.ptr is the end of the text.
    out.append(buffer, result.ptr);
}

// Shortest text that reads back as the same float or double.
template <typename T> std::string numberText(T value)
{
    std::string text;
    appendNumber(text, value);
    return text;
}

// An empty fileName means that no file was named yet. Both printers test timeBase > 0 before they
// divide by it, so 0 can stand for "no seconds wanted".
struct TOptions {
    std::string fileName;
    bool csv = false;
    double timeBase = 0; // 0: not given
};

// True means go on with options filled in; false means stop with exitCode, which is 0 after --help
// and 2 after a message or the usage text. Arguments are handled in order, so a wrong one before
// --help still ends with 2.
bool parseArguments(const std::vector<std::string> &args, TOptions &options, int &exitCode)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            exitCode = 0;
            return false;
        }
        if (arg == "--csv") {
            options.csv = true;
            continue;
        }
        // Takes both "--time-base 1000" and "--time-base=1000"; rfind from position 0 can only
        // match at the start, which makes it a test for the prefix.
        if (arg == "--time-base" || arg.rfind("--time-base=", 0) == 0) {
            std::string value;
            if (arg == "--time-base") {
                if (i + 1 == args.size()) {
                    fail("--time-base needs a clock rate in Hz");
                    exitCode = 2;
                    return false;
                }
                // Steps over the value, or the next round would take it for the file name.
                value = args[++i];
            } else {
                // 12 is the length of "--time-base=". Nothing after the sign leaves an empty
                // value, which from_chars refuses below.
                value = arg.substr(12);
            }
            double hz = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), hz);
            // The whole text has to be a number: "1e6" is 1000000, while "1000Hz" stops at the H
            // and is refused. from_chars also reads "inf" and "nan", hence the test for a finite
            // value.
            if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(hz) || hz <= 0) {
                fail("invalid clock rate '" + value + "' for --time-base (a number of Hz above 0)");
                exitCode = 2;
                return false;
            }
            options.timeBase = hz;
            continue;
        }
        // A lone "-" is not an option here; it goes on as a file name.
        if (arg.size() > 1 && arg[0] == '-') {
            fail("unknown option '" + arg + "'");
            std::fputs(Usage, stderr);
            exitCode = 2;
            return false;
        }
        if (!options.fileName.empty()) {
            fail("only one feature file at a time");
            exitCode = 2;
            return false;
        }
        options.fileName = arg;
    }
    if (options.fileName.empty()) {
        std::fputs(Usage, stderr);
        exitCode = 2;
        return false;
    }
    return true;
}

// Calls visit for every counted record, a batch at a time; false with the reader's message.
template <typename Visit> bool forEachRecord(TFeatureFileReader &reader, Visit visit)
{
    // Kept across the batches so that its memory can be used again.
    std::vector<TFeatureRecord> records;
    // Records are numbered from 1, so the last one has the number RecordCount().
    for (int32_t first = 1; first <= reader.RecordCount(); first += Batch) {
        // The last batch is cut to what is left: 10000 records are read from 1, 4097 and 8193 on,
        // as 4096, 4096 and 1808 records.
        const int32_t count = std::min(Batch, reader.RecordCount() - first + 1);
        if (!reader.ReadRecords(first, count, records)) {
            fail(reader.ErrorText());
            return false;
        }
        for (const auto &record : records)
            visit(record);
        // True once this batch reached the last record. With 10000 records the limit is 5904: 4097
        // goes on, 8193 ends the loop before Batch is added again.
        if (first > reader.RecordCount() - Batch)
            break; // no overflow of first near the largest count
    }
    return true;
}

// Gathers rows in one string and hands it to stdout whenever it has passed 64 KB. A read error in
// the middle does not take back rows: those before it are still written, and the exit code is 1.
int printCsv(TFeatureFileReader &reader, const TOptions &options)
{
    const TFeatureFileHeader &header = reader.Header();
    std::string out = "Channel,Time [ticks],";
    if (options.timeBase > 0)
        out += "Time [s],";
    out += "TRIndex";
    for (size_t i = 0; i < header.FeatureCount; ++i)
        out += "," + FeatureHeading(header.FeatureCodes[i]);
    out += '\n';
    // Stays false after the first failed write, because each later result is combined with it. The
    // write stands left of && and so is still tried.
    bool written = true;
    const bool ok = forEachRecord(reader, [&](const TFeatureRecord &r) {
        appendNumber(out, int(r.Channel));
        out += ',';
        appendNumber(out, r.Time);
        out += ',';
        if (options.timeBase > 0) {
            // Ticks divided by ticks per second: time stamp 5000 at 10000 Hz gives 0.5.
            appendNumber(out, double(r.Time) / options.timeBase);
            out += ',';
        }
        appendNumber(out, r.TRIndex);
        for (size_t i = 0; i < r.FeatureCount; ++i) {
            out += ',';
            // Values that are not finite are written here as well, whereas the summary leaves them
            // out.
            appendNumber(out, r.Features[i]);
        }
        out += '\n';
        // The shift binds before the comparison, so the limit is 65536 bytes. It is tested after
        // the line break, so every piece ends with a whole row.
        if (out.size() > 1 << 16) {
            written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && written;
            out.clear();
        }
    });
    // Writes the rows since the last full piece, or just the heading when the header counts no
    // records.
    written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && written;
    // stdout has its own buffer, so an error such as a full disk may show only at this flush.
    written = std::fflush(stdout) == 0 && written;
    if (!written) {
        fail("could not write the output");
        return 1;
    }
    return ok ? 0 : 1;
}

// Goes through all records first and prints afterwards, so a read error leaves a message and no
// half summary. Memory grows with the number of features and channels, not with the number of
// records.
int printSummary(TFeatureFileReader &reader, const TOptions &options)
{
    const TFeatureFileHeader &header = reader.Header();
    // Starts with min above max, so that the first finite value replaces both. While count is 0
    // these limits are no result and the mean would divide by zero; the printing loop tests count
    // first.
    struct TRange {
        double min = std::numeric_limits<double>::infinity();
        double max = -std::numeric_limits<double>::infinity();
        double sum = 0;
        int64_t count = 0;
        int64_t notFinite = 0; // values left out of min, mean and max
    };
    std::vector<TRange> features(header.FeatureCount);
    // Ordered by channel number, which is the order of the printed list; a channel's first record
    // creates its entry at 0.
    std::map<int, int64_t> channels;
    // First and last follow the order of the file, min and max the values, so the two pairs differ
    // when records do not stand in order of time.
    int64_t firstTime = 0, lastTime = 0, minTime = std::numeric_limits<int64_t>::max(), maxTime = std::numeric_limits<int64_t>::min();
    bool any = false;
    const bool ok = forEachRecord(reader, [&](const TFeatureRecord &r) {
        if (!any)
            firstTime = r.Time;
        any = true;
        lastTime = r.Time;
        minTime = std::min(minTime, r.Time);
        maxTime = std::max(maxTime, r.Time);
        ++channels[r.Channel];
        for (size_t i = 0; i < r.FeatureCount; ++i) {
            // Summed as double, so that many small values are not lost against a large sum.
            const double v = r.Features[i];
            if (!std::isfinite(v)) {
                // One infinite value would make the mean infinite (or, with both signs, not a
                // number); such values are counted instead.
                ++features[i].notFinite;
                continue;
            }
            features[i].min = std::min(features[i].min, v);
            features[i].max = std::max(features[i].max, v);
            features[i].sum += v;
            ++features[i].count;
        }
    });
    if (!ok)
        return 1;

    std::printf("File:           %s\n", options.fileName.c_str());
    std::printf("State:          %s\n", header.Closed ? "closed" : "being written (or its writer ended without closing it)");
    std::printf("Version:        %u\n", unsigned(header.Version));
    std::printf("Record size:    %u bytes\n", unsigned(header.RecordSize));
    std::printf("Features:       %u", unsigned(header.FeatureCount));
    for (size_t i = 0; i < header.FeatureCount; ++i)
        std::printf("%s%u %s", i ? ", " : " (", unsigned(header.FeatureCodes[i]), FeatureHeading(header.FeatureCodes[i]).c_str());
    std::printf("%s\n", header.FeatureCount ? ")" : "");
    std::printf("Records:        %d\n", int(header.RecordCount));
    // Asked only of a file not closed: records can already stand in it before the header's count
    // takes them in.
    if (!header.Closed && reader.RecordsPresent() > header.RecordCount)
        std::printf("                %lld more written, not yet counted by the header\n",
                    static_cast<long long>(reader.RecordsPresent() - header.RecordCount));
    std::printf("Last TR index:  %d\n", int(header.LastTRIndex));
    std::printf("File length:    %llu bytes", static_cast<unsigned long long>(reader.DataSize()));
    if (header.Closed && reader.DataSize() != reader.ClosedSize())
        std::printf(" (a closed file of %d records is normally %llu)", int(header.RecordCount),
                    static_cast<unsigned long long>(reader.ClosedSize()));
    std::printf("\n");
    // Without a record minTime and maxTime still hold their start values, so the rest is left out.
    // A file without records is no error.
    if (!any)
        return 0;

    std::printf("Channels:       ");
    bool first = true;
    for (const auto &[channel, count] : channels) {
        std::printf("%s%d (%lld record%s)", first ? "" : ", ", channel, static_cast<long long>(count), count == 1 ? "" : "s");
        first = false;
    }
    std::printf("\n");
    std::printf("Time [ticks]:   first %lld, last %lld, min %lld, max %lld\n", static_cast<long long>(firstTime),
                static_cast<long long>(lastTime), static_cast<long long>(minTime), static_cast<long long>(maxTime));
    if (options.timeBase > 0)
        std::printf("Time [s]:       first %s, last %s\n", numberText(double(firstTime) / options.timeBase).c_str(),
                    numberText(double(lastTime) / options.timeBase).c_str());
    // The values line up after the longest name; 22 columns as ever for median and peak.
    int width = 22;
    // One column more than the name for the colon, which FeatureHeading does not include.
    for (size_t i = 0; i < features.size(); ++i)
        width = std::max(width, TextColumns(FeatureHeading(header.FeatureCodes[i])) + 1);
    for (size_t i = 0; i < features.size(); ++i) {
        // The colon has to be part of the name before its width is taken. With one "µ" in it the
        // name has one byte more than columns, so the field becomes width + 1 bytes and still ends
        // in the same column as the others.
        const std::string name = FeatureHeading(header.FeatureCodes[i]) + ":";
        // printf pads by bytes; a unit such as "µs" takes one column for two bytes.
        const int padded = width + int(name.size()) - TextColumns(name);
        const std::string leftOut =
            features[i].notFinite == 0
                ? std::string()
                : "; " + std::to_string(features[i].notFinite) + (features[i].notFinite == 1 ? " value" : " values") +
                      " not finite, left out";
        // Also the case when every value was not finite; leftOut then tells how many there were.
        if (features[i].count == 0) {
            std::printf("%-*s no values%s\n", padded, name.c_str(), leftOut.c_str());
            continue;
        }
        // The values are floats; so is what is shown of them.
        std::printf("%-*s min %s, mean %s, max %s%s\n", padded, name.c_str(), numberText(float(features[i].min)).c_str(),
                    numberText(float(features[i].sum / double(features[i].count))).c_str(),
                    numberText(float(features[i].max)).c_str(), leftOut.c_str());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The order is arguments, file, output: nothing is printed to stdout before the file has opened,
// except for --help. Both printers return the exit code themselves.
int runFeatures(const std::vector<std::string> &args)
{
    TOptions options;
    int exitCode = 0;
    if (!parseArguments(args, options, exitCode))
        return exitCode;
    TFeatureFileReader reader;
    if (!reader.Open(options.fileName)) {
        fail(reader.ErrorText());
        return 1;
    }
    return options.csv ? printCsv(reader, options) : printSummary(reader, options);
}

// Constructed with the program's static objects. runFeatures is not called by name anywhere here;
// this object is its only way into the program.
const TCommandRegistration registration({
    "features",
    "features FILE.trf [--csv] [--time-base HZ]",
    "summary or CSV of a feature file, also while it is written",
    runFeatures,
});
} // namespace
