/*
 * Finds out which flavour a recording has by building one reader after the other and keeping the
 * first that both opens and accepts its header. The two opening functions differ only in what they
 * build the readers on, a file name or a shared byte source, and leave the order of trials to
 * Detect. CheckTransientFile runs the same detection, drops the reader and turns a failure into a
 * message.
 */
#include "trfile/tropen.h"

#include "trfile/trmira.h"
#include "trfile/trtoska.h"

namespace {

template <class Make>
std::unique_ptr<TTRBasicFile> Detect(Make make)
{
    // Mira first: a Toska file never passes its test, because the identification text occupies
    // the two size fields that the Mira test reads.
    std::unique_ptr<TTRBasicFile> reader = make(1);
    if (reader->OpenFile(fmReadShareAll) && reader->HeaderValid())
        return reader;
    reader = make(2);
    if (reader->OpenFile(fmReadShareAll) && reader->HeaderValid())
        return reader;
    return nullptr;
}

} // namespace

std::unique_ptr<TTRBasicFile> OpenTransientFile(const std::string &fileName, bool &exists)
{
    auto reader = Detect([&](int kind) -> std::unique_ptr<TTRBasicFile> {
        if (kind == 1)
            return std::make_unique<TTRFileMira>(fileName);
        return std::make_unique<TTRFileToska>(fileName);
    });
    if (!reader)
        exists = FileExists(fileName);
    return reader;
}

std::unique_ptr<TTRBasicFile> OpenTransientData(std::shared_ptr<TFileIO> source, const std::string &fileName)
{
    if (!source)
        return nullptr;
    // The source is copied into the reader, not moved, because this lambda can run twice and the
    // Toska attempt needs it as well.
    return Detect([&](int kind) -> std::unique_ptr<TTRBasicFile> {
        if (kind == 1)
            return std::make_unique<TTRFileMira>(fileName, source);
        return std::make_unique<TTRFileToska>(fileName, source);
    });
}

bool CheckTransientFile(const std::string &fileName, TNotifier &notifier)
{
    bool exists = false;
    if (OpenTransientFile(fileName, exists))
        return true;
    if (exists)
        notifier.ShowMessage(fileName + " is not a valid transient data file.");
    else if (fileName != "<none>")
        notifier.ShowMessage(fileName + " not found.");
    return false;
}
