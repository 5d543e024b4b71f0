#pragma once
// Macro expansion in header captions: "=[Date]" and friends are replaced by their current values
// every time a caption is measured or drawn. A container owns one evaluator and shares it with all
// its header fields and legends. Main thread only (the built-in values read the system locale).
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TFieldEvaluator;

// Answers the value of one macro; gets the evaluation tag and the macro name as registered.
using TMacroValueFunc = std::function<std::string(int Tag, const std::string &Name)>;

class TMacroField {
public:
    // A macro with an empty Name keeps no callback.
    TMacroField(const std::string &Name, const std::string &Caption, TMacroValueFunc Callback,
                TFieldEvaluator *Evaluator);

    const std::string &Name() const { return FName; }
    const std::string &Caption() const { return FCaption; }
    TFieldEvaluator *Evaluator() const { return FEvaluator; }
    // The macro's value for Tag; empty when there is no callback.
    std::string Value(int Tag) const;

private:
    std::string FName;
    TMacroValueFunc FCallback;
    TFieldEvaluator *FEvaluator; // not owned
    std::string FCaption;
};

class TFieldEvaluator {
public:
    TFieldEvaluator();
    virtual ~TFieldEvaluator() = default;
    TFieldEvaluator(const TFieldEvaluator &) = delete;
    TFieldEvaluator &operator=(const TFieldEvaluator &) = delete;

    // Frees all macros and registers the built-in ones: =[Date], =[LongDate], =[Time], =[LongTime].
    virtual void RegisterDefaults();

    // Registers a macro. Returns the new macro (owned by the evaluator), or nullptr when Name is
    // empty, Callback is empty, or a macro of that name (compared without case) already exists.
    TMacroField *AddMacro(const std::string &Name, const std::string &Caption, TMacroValueFunc Callback);

    // Text with every registered macro replaced (case-insensitive match, each occurrence asks the
    // callback anew). A text without "=[" comes back at once. Always terminates, even when a value
    // contains its own macro name: the search goes on after the inserted value.
    std::string Evaluate(int Tag, const std::string &Text) const;

    // Value callback of the built-in macros: exact name match, "[n/a]" for an unknown name.
    std::string MacroValue(int Tag, const std::string &Name) const;

    int MacroCount() const { return static_cast<int>(Macros.size()); }
    // 0-based, in order of registration.
    const TMacroField &Macro(int Index) const { return *Macros.at(static_cast<size_t>(Index)); }
    const TMacroField *FindMacro(const std::string &Name) const;

private:
    std::vector<std::unique_ptr<TMacroField>> Macros;
};
