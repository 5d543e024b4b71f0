#pragma once
// Opening a transient data file whose flavour is not known: Mira is tried first (its header
// sizes 256 and 32), then Toska (identification text and version).
#include <memory>
#include <string>

#include "trfile/notifier.h"
#include "trfile/trbasic.h"

// Returns a reader open for reading (full sharing) with its file header loaded; the caller owns
// it. On failure returns null and sets exists to whether a file (not a directory) of that name
// exists; exists is meaningful only then.
std::unique_ptr<TTRBasicFile> OpenTransientFile(const std::string &fileName, bool &exists);
// The same detection over a caller-supplied byte source (tests, fuzzing); the name only labels
// messages.
std::unique_ptr<TTRBasicFile> OpenTransientData(std::shared_ptr<TFileIO> source,
                                                const std::string &fileName = "<memory>");
// True if OpenTransientFile yields a reader (freed again at once). Otherwise shows
// "<name> is not a valid transient data file." or "<name> not found." through notifier and
// returns false; for the name "<none>" it returns false without a message.
bool CheckTransientFile(const std::string &fileName, TNotifier &notifier);
