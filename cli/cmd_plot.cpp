// kelpfeat-cli plot: a view of the Features window drawn into an image file without a display,
// by the window's own diagrams on Qt's offscreen platform.
#include "app/featurefollower.h"
#include "app/featureset.h"
#include "app/window/featureplotwindow.h"
#include "app/window/featureviewdiagram.h"
#include "app/window/locationwindow.h"
#include "cli/command.h"
#include "cli/util_numbers.h"
#include "diagram/diacntn.h"
#include "imgexport/imgoptions.h"
#include "imgexport/imgwriter.h"

#include <QApplication>
#include <QFileInfo>

#include <bitset>
#include <charconv>
#include <limits>
#include <optional>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {
// Printed for --help only; wrong arguments get one line and a pointer to --help from Refuse.
const char *const Usage =
    "Usage: kelpfeat-cli plot FILE.trf|FILE.tra --view VIEW -o IMAGE [--feature F] [--against F]\n"
    "                         [--b-range FROM[:TO]] [--b-hits N] [--quantity Q] [--per-channel]\n"
    "                         [--channels LIST] [--size WxH] [--dpi N]\n"
    "       kelpfeat-cli plot FILE.tra --view location --layout LAYOUT.json -o IMAGE\n"
    "                         [--colour amplitude|time] [--max-residual D] [--channels LIST]\n"
    "                         [--size WxH] [--dpi N]\n"
    "\n"
    "Draws a view of a feature file (for FILE.tra the feature file beside it) into IMAGE, a .png,\n"
    ".jpg (.jpeg) or .bmp file, as the Features window shows it; no display is needed.\n"
    "\n"
    "  --view VIEW         time          a feature over time\n"
    "                      correlation   a feature against another\n"
    "                      distribution  the histogram of a feature; for the amplitude 1 dB bins,\n"
    "                                    the hits at or above each amplitude and the b-value\n"
    "                      bvalue        the b-value of the last --b-hits hits over time\n"
    "                      cumulative    cumulative hits, energy or counts over time\n"
    "                      location      the events of the transient data file located on the\n"
    "                                    sensor layout, as kelpfeat-cli locate finds them: a plate\n"
    "                                    as its x-y plane, a volume in three projections, a line as\n"
    "                                    events per bin above their positions against time\n"
    "  -o, --output IMAGE  the image file; its extension chooses the format\n"
    "  --feature F         the feature plotted (time, correlation: upright axis; distribution), a\n"
    "                      code 90 ... 103, a short name as in extract's --features (amplitude) or\n"
    "                      the full one (PeakAmplitude), in any case (default median, for\n"
    "                      distribution amplitude)\n"
    "  --against F         the feature along the correlation's horizontal axis (default amplitude)\n"
    "  --b-range FROM[:TO] the amplitudes in dB the b-value is estimated from (default 40, no upper\n"
    "                      end: Aki's maximum likelihood; with TO, that of the range cut at both ends)\n"
    "  --b-hits N          hits per b-value over time, 10 ... 1000000 (default 200)\n"
    "  --quantity Q        cumulative: hits, energy or counts (default hits)\n"
    "  --per-channel       cumulative: one curve per channel\n"
    "  --channels LIST     only these channels, such as 1-4,7 (default all); for location the\n"
    "                      channel of each event's first hit\n"
    "  --layout FILE       location: the sensor layout (a JSON file, as for kelpfeat-cli locate)\n"
    "  --colour C          location: the events coloured by amplitude (default) or time\n"
    "  --max-residual D    location: only events located with at most this residual, in the\n"
    "                      layout's unit\n"
    "  --size WxH          the image's size in pixels, 64 ... 20000 each (default 1200x800)\n"
    "  --dpi N             its resolution, 24 ... 2400 (default 96): texts and lines keep their\n"
    "                      size in points, so a higher resolution draws them with more pixels\n"
    "\n"
    "Exit status: 0 when the image was written, 1 when the file cannot be read or the image not\n"
    "written, 2 on wrong arguments (nothing is written then).\n";

// Changes A to Z only ('A' is 65, 65 + 32 is 97, 'a'). The bytes of other UTF-8 characters stay as
// they are, and the locale plays no part.
std::string Lower(std::string s)
{
    for (char &c : s)
        c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

// Tries the text as a number first, then as a name; code is written only on success.
bool ParseFeature(const std::string &text, uint8_t &code)
{
    int n = 0;
    if (ParseInteger(text, FirstFeatureCode, LastFeatureCode, n)) {
        code = uint8_t(n);
        return true;
    }
    // The typed text is lowered once. ShortName is compared as it stands in the table, so a short
    // name there has to be in lower case to be found; the full name is lowered, so "PeakAmplitude"
    // matches in any case.
    const std::string lower = Lower(text);
    for (const TFeatureDefinition &definition : FeatureDefinitions())
        if (lower == definition.ShortName || lower == Lower(definition.Name)) {
            code = definition.Code;
            return true;
        }
    return false;
}

// Returns the exit code for wrong arguments, so that RunPlot can refuse in one statement.
int Refuse(const std::string &message)
{
    std::fprintf(stderr, "kelpfeat-cli plot: %s\n", message.c_str());
    std::fputs("Try 'kelpfeat-cli plot --help'.\n", stderr);
    return 2;
}

// The window's diagrams on the offscreen platform: no display is needed or used.
struct TOffscreenApplication {
    // Set before the application starts (members are made in their order).
    bool Offscreen = qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to the argument count and uses the argument array as long as
    // it lives, so both are members made before it and destroyed after it.
    int Argc = 1;
    // Twelve letters and the NUL. An array and not a literal, because argv points to characters
    // that may be written.
    char Name[13] = "kelpfeat-cli";
    // Ends with a null pointer, as the argv of main does.
    char *Argv[2] = {Name, nullptr};
    // Has to stay the last member: the platform variable and the arguments must be in place when
    // it is constructed.
    QApplication Application{Argc, Argv};
};

// Returns the command's exit code: 0 when the image was written, 1 after a message.
int Save(const QImage &image, int dpi, const std::string &output, int format)
{
    TBitmapRes bitmap;
    // Three bytes per pixel without an alpha channel, in step with the 24 bits given on the next
    // line.
    bitmap.Image = image.convertToFormat(QImage::Format_RGB888);
    bitmap.BitsPerPixel = 24;
    bitmap.SetResolution(dpi);
    const TImageFormatOptions defaults;
    TSaveContext context;
    const QString target = QString::fromStdString(output);
    // Any format other than PNG and JPEG is written as BMP; RunPlot lets no fourth one through.
    // The context carries the reason of a failure to the message below.
    const bool saved = format == ifPng   ? SavePng(bitmap, target, defaults.pngCompression, false, &context)
                       : format == ifJpg ? SaveJpeg(bitmap, target, defaults.jpgCompression, false, false, &context)
                                         : SaveBmp(bitmap, target, &context);
    if (!saved) {
        std::fprintf(stderr, "kelpfeat-cli plot: %s: %s\n", output.c_str(),
                     context.Failure == TSaveFailure::Memory ? "not enough memory for the image"
                                                             : "the image could not be written");
        return 1;
    }
    return 0;
}

// The location view without an event loop: the window gets size, layout, colours and filters, then
// locates within one call and is drawn into the image. Returns the exit code.
int DrawLocation(const std::string &tra, const TSensorLayout &layout, bool byTime, const std::string &maxResidual,
                 const std::string &channels, int width, int height, int dpi, const std::string &output, int format)
{
    // Qt needs the application before the first widget and until the last one is gone; declared
    // first, it is destroyed after the window.
    TOffscreenApplication application;
    TfmLocation window(tra);
    window.resize(width, height);
    window.SetLayout(layout);
    window.SetColourByTime(byTime);
    window.SetFilters(QString::fromStdString(maxResidual), {}, {}, QString::fromStdString(channels));
    // Has to come before RenderImage, which draws what was located. On failure the window's status
    // text is the message.
    if (!window.LocateNow()) {
        std::fprintf(stderr, "kelpfeat-cli plot: %s\n", window.StatusText().toStdString().c_str());
        return 1;
    }
    return Save(window.RenderImage(QSize(width, height), dpi), dpi, output, format);
}

// Checks all arguments before it opens a data file, so that wrong ones end with 2 and write
// nothing. Then either DrawLocation takes over, or the feature file is looked at and drawn by the
// Features window. Save turns the result into the exit code.
int RunPlot(const std::vector<std::string> &args)
{
    std::string input, output, channels;
    // Unset tells that --view was not given at all, which is refused after the loop.
    std::optional<std::string> viewName;
    std::string layoutFile, colour = "amplitude", maxResidual;
    bool location = false;
    // Unset means that no --feature was given; the default then depends on the view and on what
    // the file holds, and is settled further down.
    std::optional<uint8_t> feature;
    TFeatureViewOptions options;
    int width = 1200, height = 800, dpi = 96;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        // An option with a value has to be named here as well as in its branch below. Left out
        // here, it would get an empty value and the next argument would be taken for the input
        // file.
        const bool takesValue = arg == "--view" || arg == "-o" || arg == "--output" || arg == "--feature" ||
                                arg == "--against" || arg == "--b-range" || arg == "--b-hits" ||
                                arg == "--quantity" || arg == "--channels" || arg == "--size" || arg == "--dpi" ||
                                arg == "--layout" || arg == "--colour" || arg == "--max-residual";
        if (takesValue && i + 1 >= args.size())
            return Refuse(arg + " needs a value");
        const std::string value = takesValue ? args[++i] : std::string();
        if (arg == "--view") {
            viewName = value;
            // The location view is not one of TFeatureView, so it has a flag of its own and
            // options.View keeps its value. A later --view replaces an earlier one, which is why
            // the flag is set anew each time.
            location = value == "location";
            if (!location && !ParseFeatureView(value, options.View))
                return Refuse("--view: \"" + value +
                              "\" is not time, correlation, distribution, bvalue, cumulative or location");
        } else if (arg == "--layout") {
            layoutFile = value;
        } else if (arg == "--colour") {
            if (value != "amplitude" && value != "time")
                return Refuse("--colour: \"" + value + "\" is not amplitude or time");
            colour = value;
        } else if (arg == "--max-residual") {
            // Only tested here; the text itself goes on to the window's filter, which takes a
            // string.
            double d = 0;
            if (!ParseFiniteNumber(value, d) || d < 0)
                return Refuse("--max-residual: \"" + value + "\" is not a distance of 0 or more");
            maxResidual = value;
        } else if (arg == "-o" || arg == "--output") {
            output = value;
        } else if (arg == "--feature" || arg == "--against") {
            uint8_t code = 0;
            if (!ParseFeature(value, code))
                return Refuse(arg + ": \"" + value + "\" is not a feature (90 ... 103, or a name such as amplitude)");
            if (arg == "--feature")
                feature = code;
            else
                options.Against = code;
        } else if (arg == "--b-range") {
            const size_t colon = value.find(':');
            // Without an upper end the range is open, which infinity stands for: "40" gives 40 to
            // infinity, "40:80" gives 40 to 80. With no colon substr takes the whole text.
            double from = 0, to = std::numeric_limits<double>::infinity();
            if (!ParseFiniteNumber(value.substr(0, colon), from) ||
                (colon != std::string::npos && !ParseFiniteNumber(value.substr(colon + 1), to)))
                return Refuse("--b-range: \"" + value + "\" is not FROM or FROM:TO in dB");
            options.BFromdB = from;
            options.BTodB = to;
        } else if (arg == "--b-hits") {
            if (!ParseInteger(value, 10, 1000000, options.BHits))
                return Refuse("--b-hits: \"" + value + "\" is not a number of hits 10 ... 1000000");
        } else if (arg == "--quantity") {
            if (value == "hits")
                options.Quantity = TCumulativeSeries::Hits;
            else if (value == "energy")
                options.Quantity = TCumulativeSeries::Energy;
            else if (value == "counts")
                options.Quantity = TCumulativeSeries::Counts;
            else
                return Refuse("--quantity: \"" + value + "\" is not hits, energy or counts");
        } else if (arg == "--per-channel") {
            options.PerChannel = true;
        } else if (arg == "--channels") {
            channels = value;
        } else if (arg == "--size") {
            // "1200x800" is split at position 4 into 1200 and 800; each side has its own range
            // test.
            const size_t x = value.find('x');
            if (x == std::string::npos || !ParseInteger(value.substr(0, x), 64, 20000, width) ||
                !ParseInteger(value.substr(x + 1), 64, 20000, height))
                return Refuse("--size: \"" + value + "\" is not WIDTHxHEIGHT in pixels, 64 ... 20000 each");
        } else if (arg == "--dpi") {
            if (!ParseInteger(value, 24, 2400, dpi))
                return Refuse("--dpi: \"" + value + "\" is not a resolution 24 ... 2400");
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return Refuse("unknown option " + arg);
        } else if (input.empty()) {
            input = arg;
        } else {
            return Refuse("one file at a time: \"" + arg + "\" follows \"" + input + "\"");
        }
    }
    if (input.empty())
        return Refuse("no file given");
    if (!viewName)
        return Refuse("--view is missing");
    if (output.empty())
        return Refuse("-o IMAGE is missing");
    // Decided after the loop, since --view may follow --feature on the command line.
    options.Feature = feature.value_or(options.View == TFeatureView::Distribution ? FeatureCodePeakAmplitude
                                                                                  : FeatureCodeMedian);
    // The location view uses none of these options, so they are not checked for it.
    if (const std::string problem = location ? std::string() : CheckFeatureViewOptions(options); !problem.empty())
        return Refuse(problem);
    // Parsed only to refuse a wrong list early; the windows are given the text and not these bits.
    std::bitset<256> shown;
    std::string error;
    if (!ParseChannelList(channels, shown, error))
        return Refuse("--channels: " + error);
    // True when just one of the two is there: a location view without a layout, or a layout with
    // another view.
    if (location != !layoutFile.empty())
        return Refuse(location ? "--view location needs --layout LAYOUT.json" : "--layout belongs to --view location");
    // The part after the last dot, in lower case: "plot.v2.PNG" gives "png".
    const std::string extension = Lower(QFileInfo(QString::fromStdString(output)).suffix().toStdString());
    // -1 marks an extension with no writer, which is refused before any work is done.
    const int format = extension == "png" ? ifPng : extension == "jpg" || extension == "jpeg" ? ifJpg
                       : extension == "bmp"                                                 ? ifBmp
                                                                                            : -1;
    if (format < 0)
        return Refuse("-o: \"" + output + "\" does not end in .png, .jpg, .jpeg or .bmp");

    TSensorLayout layout;
    if (location) {
        // A wrong layout counts as a wrong argument: 2, not 1.
        if (!LoadSensorLayout(layoutFile, layout, error)) {
            std::fprintf(stderr, "kelpfeat-cli plot: %s\n", error.c_str());
            return 2;
        }
        // The length test comes first: it keeps the subtraction from wrapping round and refuses a
        // name that is nothing but ".tra".
        if (input.size() <= 4 || Lower(input.substr(input.size() - 4)) != ".tra")
            return Refuse("--view location locates the events of a transient data file (.tra)");
        return DrawLocation(input, layout, colour == "time", maxResidual, channels, width, height, dpi,
                            output, format);
    }
    // A transient data file stands for the feature file its run wrote beside it.
    std::string featureFile = input;
    std::string transientFile = TransientFileBeside(input);
    // "run.tra" leads to "run.trf", and "RUN.TRA" to "RUN.trf": only the last four characters are
    // replaced, and the new ones are in lower case.
    if (input.size() > 4 && Lower(input.substr(input.size() - 4)) == ".tra") {
        transientFile = input;
        featureFile = input.substr(0, input.size() - 4) + ".trf";
    }
    // Looks at the file once before Qt is started, for its header and to report a missing or
    // unreadable file; the window gets the file name and not this object.
    TFeatureFileFollower check(featureFile);
    check.Update(1);
    // An explicit --feature is never changed. The distribution keeps its own default, the
    // amplitude, and a missing or failed file has no header to go by.
    if (!feature && check.State() != TFollowState::Missing && check.State() != TFollowState::Failed &&
        options.View != TFeatureView::Distribution) {
        // Without a choice: the median frequency, else the file's first feature of ours.
        const TFeatureFileHeader &header = check.Header();
        bool median = false;
        std::optional<uint8_t> first;
        // Finds in one pass whether the median is there and which code in file order is the first
        // that FindFeature knows; unknown codes are passed over.
        for (int i = 0; i < header.FeatureCount; ++i) {
            median = median || header.FeatureCodes[size_t(i)] == FeatureCodeMedian;
            if (!first && FindFeature(header.FeatureCodes[size_t(i)]))
                first = header.FeatureCodes[size_t(i)];
        }
        // With no median and no known code the option stays at the median.
        if (!median && first)
            options.Feature = *first;
    }
    if (check.State() == TFollowState::Missing) {
        // The hint is added only when the name was derived from a .tra file, since the user did
        // not type the name shown then.
        std::fprintf(stderr, "kelpfeat-cli plot: %s: not found%s\n", featureFile.c_str(),
                     featureFile != input ? " (extract the transient data file first)" : "");
        return 1;
    }
    if (check.State() == TFollowState::Failed) {
        std::fprintf(stderr, "kelpfeat-cli plot: %s\n", check.ErrorText().c_str());
        return 1;
    }

    // Declared before the window, so it outlives it; every refusal above returns without starting
    // Qt.
    TOffscreenApplication application;
    // The time base is looked up from the transient data file, not from the feature file that is
    // drawn.
    TfmFeaturePlot window(featureFile, NormalizedTimeBaseOf(transientFile));
    window.resize(width, height);
    window.SetChannelFilter(QString::fromStdString(channels));
    // View 0 is the one set up here and the one whose container is drawn below; the two numbers
    // have to agree.
    window.SetView(0, options);
    // No event loop runs here, so the window's work is driven by hand. At least one Tick comes
    // before Busy is asked, and the image is drawn only when the window has nothing left to do.
    do
        window.Tick();
    while (window.Busy());

    // The same dpi goes to the drawing, for the size of texts and lines, and to Save, which
    // records it in the image.
    return Save(window.Container(0)->RenderImage(QSize(width, height), dpi), dpi, output, format);
}

// RunPlot is reached through this object only, which is constructed with the program's static
// objects.
const TCommandRegistration Registration({"plot", "plot FILE.trf|FILE.tra --view VIEW -o IMAGE",
                                         "draw a view of the features into an image file", RunPlot});
} // namespace
