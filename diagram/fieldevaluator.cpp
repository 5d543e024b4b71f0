/*
 * Replaces macro names in a text with values obtained from callbacks. The evaluator owns the
 * macros in order of registration, and Evaluate makes one pass over the text for each of them. The
 * built-in macros share a callback that leads back to MacroValue, which tells them apart by name.
 * Order matters, because a later macro is also replaced inside values that earlier ones inserted.
 */
#include "diagram/fieldevaluator.h"

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

TMacroField::TMacroField(const std::string &Name, const std::string &Caption, TMacroValueFunc Callback,
                         TFieldEvaluator *Evaluator)
    : FName(Name), FCallback(Name.empty() ? TMacroValueFunc() : std::move(Callback)), FEvaluator(Evaluator),
      FCaption(Caption)
{
}

std::string TMacroField::Value(int Tag) const
{
    return FCallback ? FCallback(Tag, FName) : std::string();
}

TFieldEvaluator::TFieldEvaluator()
{
    // During construction this runs the version of this class, even when a derived class overrides
    // it.
    RegisterDefaults();
}

void TFieldEvaluator::RegisterDefaults()
{
    // Emptying the list first lets the built-in names register again, as AddMacro refuses
    // duplicates. Pointers obtained earlier from AddMacro or FindMacro dangle from here on.
    Macros.clear();
    const auto builtin = [this](int Tag, const std::string &Name) { return MacroValue(Tag, Name); };
    AddMacro("=[Date]", "Short date", builtin);
    AddMacro("=[LongDate]", "Long date", builtin);
    AddMacro("=[Time]", "Short time", builtin);
    AddMacro("=[LongTime]", "Long time", builtin);
}

const TMacroField *TFieldEvaluator::FindMacro(const std::string &Name) const
{
    const QString wanted = QString::fromStdString(Name);
    for (const auto &macro : Macros)
        if (QString::fromStdString(macro->Name()).compare(wanted, Qt::CaseInsensitive) == 0)
            return macro.get();
    return nullptr;
}

TMacroField *TFieldEvaluator::AddMacro(const std::string &Name, const std::string &Caption,
                                       TMacroValueFunc Callback)
{
    if (Name.empty() || !Callback || FindMacro(Name))
        return nullptr;
    // Each macro has its own allocation, so the returned pointer stays valid when the vector
    // grows.
    Macros.push_back(std::make_unique<TMacroField>(Name, Caption, std::move(Callback), this));
    return Macros.back().get();
}

std::string TFieldEvaluator::MacroValue(int, const std::string &Name) const
{
    const QLocale locale = QLocale::system();
    if (Name == "=[Date]")
        return locale.toString(QDate::currentDate(), QLocale::ShortFormat).toStdString();
    if (Name == "=[LongDate]")
        return locale.toString(QDate::currentDate(), QLocale::LongFormat).toStdString();
    if (Name == "=[Time]")
        return locale.toString(QTime::currentTime(), QLocale::ShortFormat).toStdString();
    if (Name == "=[LongTime]")
        return locale.toString(QTime::currentTime(), QLocale::LongFormat).toStdString();
    return "[n/a]";
}

std::string TFieldEvaluator::Evaluate(int Tag, const std::string &Text) const
{
    if (Text.find("=[") == std::string::npos)
        return Text;
    // Case-insensitive search on the text itself (not on a lower-cased copy), so positions stay
    // valid even for characters whose lower case has another length.
    QString result = QString::fromStdString(Text);
    for (const auto &macro : Macros) {
        const QString name = QString::fromStdString(macro->Name());
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = result.indexOf(name, from, Qt::CaseInsensitive);
            if (at < 0)
                break;
            // The callback receives the registered name, not the spelling in the text, so
            // "=[DATE]" still reaches the exact comparison in MacroValue as "=[Date]".
            const QString value = QString::fromStdString(macro->Value(Tag));
            result.replace(at, name.size(), value);
            // With "=[Time]" found at 3 and the value "14:05", the 7 characters become 5 and the
            // search resumes at 8.
            from = at + value.size();
        }
    }
    return result.toStdString();
}
