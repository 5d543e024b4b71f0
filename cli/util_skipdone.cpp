/*
 * Records what a finished feature file was made from, and later decides whether that record still
 * holds. RecordSettings describes the run, WriteSideFile stores this with the file's hash and the
 * identity of its input, and FeatureFileDone compares them all again. Both sides use the same
 * helpers for identity and record count, so a change to one of these makes existing side files
 * fail the comparison and their inputs run again.
 */
#include "cli/util_skipdone.h"

#include "app/featureset.h"
#include "app/kelpfeatjob.h"
#include "trfile/tropen.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "kelpfeat_version.h"

namespace {
// The feature file's layout: a 512-byte header, 82-byte record slots, the count at byte 154 and
// the closed mark at byte 133.
constexpr std::size_t HeaderSize = 512;
constexpr std::size_t SlotSize = 82;
constexpr std::size_t ClosedAt = 133;
constexpr std::size_t RecordCountAt = 154;

bool ReadWholeFile(const std::string &name, QByteArray &bytes)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    bytes = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    return true;
}

// Size and modification time (nanoseconds, as text: more digits than a JSON number keeps).
bool InputIdentity(const std::string &name, QJsonObject &identity)
{
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0)
        return false;
    const long long nanoseconds = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
    identity["bytes"] = static_cast<qint64>(status.st_size);
    identity["modified_ns"] = QString::number(nanoseconds);
    return true;
}

std::string BaseName(const std::string &name)
{
    const std::string::size_type slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The record count of a closed feature file of exactly the closed length; -1 otherwise.
std::int64_t ClosedRecordCount(const QByteArray &bytes)
{
    if (static_cast<std::size_t>(bytes.size()) < HeaderSize || bytes[static_cast<qsizetype>(ClosedAt)] != 1)
        return -1;
    std::uint32_t count = 0;
    // The count is stored with its lowest byte first, so the loop runs from byte 157 down to 154:
    // 2C 01 00 00 gives 300. The cast keeps bytes above 7F from turning negative.
    for (int i = 3; i >= 0; --i)
        count = count << 8 | static_cast<std::uint8_t>(bytes[static_cast<qsizetype>(RecordCountAt) + i]);
    // Keeps the count within the int32 that FeatureFileDone hands out.
    if (count > 0x7FFFFFFFu)
        return -1;
    // A closed file has one slot more than it has records: 300 records need 512 + 82 * 301 = 25194
    // bytes, none need 594. A file cut short or with something appended fails here.
    if (static_cast<std::size_t>(bytes.size()) != HeaderSize + SlotSize * (std::size_t{count} + 1))
        return -1;
    return count;
}
} // namespace

// The keys and values are compared as a whole with those in the side file, so renaming a key or
// changing how a value is written makes every finished file run again.
QJsonObject RecordSettings(const TKelpfeatJob &job)
{
    const TExtractionSettings &s = job.Settings();
    QJsonObject settings;
    settings["trigger_offset"] = s.TriggerOffset;
    settings["window_samples"] = s.WindowSamples;
    settings["fft_samples"] = static_cast<int>(s.FFTSamples);
    settings["cut_off_limits"] = s.UseCutOffLimits;
    // The limits shape the records only while they are on.
    if (s.UseCutOffLimits) {
        settings["cut_off_limit_mv"] = static_cast<double>(s.CutOffLimitmV);
        settings["cut_off_limit_ratio"] = static_cast<double>(s.CutOffLimitRatio);
    }
    // Likewise the bands and the threshold, only while a feature that uses them is chosen.
    settings["features"] = QString::fromStdString(FeatureListText(s.Features.CodeList()));
    if (s.Features.NeedsBands())
        settings["partial_power_bands_khz"] = QString::fromStdString(BandListText(s.Features.Bands));
    if (s.Features.NeedsThreshold())
        settings["hit_threshold_mv"] = static_cast<double>(s.Features.ThresholdmV);
    return settings;
}

std::string SideFileName(const std::string &FeatureFileName) { return FeatureFileName + ".json"; }

// Goes from the cheap tests to the dear ones: side file and input status first, then reading and
// hashing the feature file, and opening the recording last. records is set only on success.
bool FeatureFileDone(const std::string &InputFileName, const std::string &FeatureFileName,
                     const QJsonObject &settings, std::int32_t &records)
{
    QByteArray sideBytes;
    if (!ReadWholeFile(SideFileName(FeatureFileName), sideBytes))
        return false;
    // Text that is not JSON gives an empty object, which cannot equal the settings from
    // RecordSettings, so a damaged side file counts as not done.
    const QJsonObject side = QJsonDocument::fromJson(sideBytes).object();
    if (side.value("settings").toObject() != settings)
        return false;
    QJsonObject input;
    // Only size and time are compared. The stored file name is not, so it serves a reader and has
    // no part in the decision.
    if (!InputIdentity(InputFileName, input) || side.value("input").toObject().value("bytes") != input.value("bytes") ||
        side.value("input").toObject().value("modified_ns") != input.value("modified_ns"))
        return false;

    QByteArray feature;
    if (!ReadWholeFile(FeatureFileName, feature))
        return false;
    const std::int64_t count = ClosedRecordCount(feature);
    // A missing or fractional entry reads as -1, which no valid count equals.
    if (count < 0 || side.value("records").toInteger(-1) != count)
        return false;
    const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(feature, QCryptographicHash::Sha256).toHex());
    if (side.value("sha256").toString() != sha256)
        return false;

    bool exists = false;
    const std::unique_ptr<TTRBasicFile> reader = OpenTransientFile(InputFileName, exists);
    // One record is expected for each set; a recording that cannot be opened also counts as not
    // done.
    if (!reader || reader->SetCount() != count)
        return false;
    records = static_cast<std::int32_t>(count);
    return true;
}

bool WriteSideFile(const std::string &InputFileName, const std::string &FeatureFileName,
                   const QJsonObject &settings, std::string &error)
{
    const std::string name = SideFileName(FeatureFileName);
    const auto fail = [&](const std::string &reason) {
        error = "Could not write " + name + ": " + reason;
        return false;
    };
    QByteArray feature;
    if (!ReadWholeFile(FeatureFileName, feature))
        return fail("the feature file cannot be read");
    // Refuses a feature file that is still open or has the wrong length, so that no side file
    // vouches for it.
    const std::int64_t count = ClosedRecordCount(feature);
    if (count < 0)
        return fail("the feature file is not closed");
    QJsonObject input;
    // InputIdentity fails only when stat does, so errno still holds the reason.
    if (!InputIdentity(InputFileName, input))
        return fail(std::string("the transient data file cannot be read: ") + std::strerror(errno));
    input["file"] = QString::fromStdString(BaseName(InputFileName));

    QJsonObject side;
    side["feature_file"] = QString::fromStdString(BaseName(FeatureFileName));
    side["records"] = static_cast<qint64>(count);
    side["bytes"] = static_cast<qint64>(feature.size());
    side["sha256"] = QString::fromLatin1(QCryptographicHash::hash(feature, QCryptographicHash::Sha256).toHex());
    side["input"] = input;
    side["settings"] = settings;
    side["written_by"] = QStringLiteral("kelpfeat-cli " KELPFEAT_VERSION);
    const QByteArray text = QJsonDocument(side).toJson(QJsonDocument::Indented);

    // Lies in the same directory as the final name, because rename cannot cross file systems. The
    // process number keeps jobs running side by side from writing into one temporary file.
    const std::string temporary = name + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(std::strerror(errno));
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(text.size())) {
        const ssize_t n = ::write(fd, text.constData() + done, static_cast<std::size_t>(text.size()) - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so a full disk is reported for it. The value is
            // kept because close and unlink may change errno.
            const int writeErrno = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(temporary.c_str());
            return fail(std::strerror(writeErrno));
        }
        done += static_cast<std::size_t>(n);
    }
    // close can still report a write error, so it comes before the rename. The rename replaces an
    // older side file in one step, so a reader finds either the old text or the new one.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), name.c_str()) != 0) {
        const int closeErrno = errno;
        ::unlink(temporary.c_str());
        return fail(std::strerror(closeErrno));
    }
    return true;
}
