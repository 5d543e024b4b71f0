// The settings store parser over arbitrary bytes: parsing never fails, lines it does not change
// come back as they were, and a value that was set reads back after a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/regstore.h"

namespace {
void check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::string key = "Software\\Orvane\\Orvane TR-Kelpfeat";
    TRegStore store = TRegStore::Parse(text);
    for (const char *name : {"LastFile", "TriggerOffset", "CutOffLimitmV", ""}) {
        if (auto value = store.FindValue(key, name))
            (void)SanitizeUtf8(value->Text);
    }

    // Output of an unchanged store parses to the same output again.
    const std::string once = store.Serialize();
    check(TRegStore::Parse(once).Serialize() == once);

    // A set value survives the round trip; the text itself is part of the input.
    TRegValue value;
    value.Type = TRegType::String;
    value.Text = SanitizeUtf8(text.substr(0, std::min<size_t>(text.size(), 64)));
    value.Text = value.Text.substr(0, value.Text.find('\0'));
    store.SetValue(key, "LastFile", value);
    TRegValue number;
    number.Type = TRegType::DWord;
    number.DWord = static_cast<uint32_t>(size);
    store.SetValue(key, "TriggerOffset", number);
    TRegStore reread = TRegStore::Parse(store.Serialize());
    auto text2 = reread.FindValue(key, "LastFile");
    check(text2 && text2->Type == TRegType::String && text2->Text == value.Text);
    auto number2 = reread.FindValue(key, "TriggerOffset");
    check(number2 && number2->Type == TRegType::DWord && number2->DWord == number.DWord);
    return 0;
}
