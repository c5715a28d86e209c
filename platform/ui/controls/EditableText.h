// EditableText: what text fields and text views have in common: the keyboard traits, the editing
// core (TextEditing.h) and the edit flow every keystroke, delete, paste and cut goes through:
//
//   1. the UTF-16 range to replace is checked (refused with a log line when it is beyond the text
//      or splits a surrogate pair);
//   2. the owner's delegate is asked (`allowEdit`); a refusal leaves text and caret unchanged;
//   3. the edit is applied and the owner announces it once (`editApplied`: the editing-changed
//      control event and the text-did-change notification, or the text view's equivalents).
//
// Secure entry: the text never reaches a log line; copy and cut are refused (nothing of a
// password goes to the pasteboard); dumps show one bullet per character.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/Responder.h"
#include "platform/ui/controls/TextEditing.h"

namespace platform::ui {

enum class KeyboardType : int64_t {
    Default = 0,
    ASCIICapable = 1,
    NumbersAndPunctuation = 2,
    URL = 3,
    NumberPad = 4,
    PhonePad = 5,
    NamePhonePad = 6,
    EmailAddress = 7,
    DecimalPad = 8,
    Twitter = 9,
    WebSearch = 10,
};
enum class ReturnKeyType : int64_t {
    Default = 0,
    Go = 1,
    Google = 2,
    Join = 3,
    Next = 4,
    Route = 5,
    Search = 6,
    Send = 7,
    Yahoo = 8,
    Done = 9,
    EmergencyCall = 10,
};
enum class TextAutocapitalizationType : int64_t { None = 0, Words = 1, Sentences = 2, AllCharacters = 3 };
enum class TextAutocorrectionType : int64_t { Default = 0, No = 1, Yes = 2 };
enum class TextSpellCheckingType : int64_t { Default = 0, No = 1, Yes = 2 };
enum class KeyboardAppearance : int64_t { Default = 0, Dark = 1, Light = 2 };

// The edit-menu actions a text responder may offer (canPerformAction).
enum class EditAction { Cut, Copy, Paste, Select, SelectAll, Delete };

class EditableText : public TextInput {
public:
    // ---------------------------------------------------------------- keyboard traits
    KeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(KeyboardType t) { keyboardType_ = t; }
    ReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(ReturnKeyType t) { returnKeyType_ = t; }
    TextAutocapitalizationType autocapitalizationType() const { return autocap_; }
    void setAutocapitalizationType(TextAutocapitalizationType t) { autocap_ = t; }
    TextAutocorrectionType autocorrectionType() const { return autocorrection_; }
    void setAutocorrectionType(TextAutocorrectionType t) { autocorrection_ = t; }
    TextSpellCheckingType spellCheckingType() const { return spellChecking_; }
    void setSpellCheckingType(TextSpellCheckingType t) { spellChecking_ = t; }
    KeyboardAppearance keyboardAppearance() const { return appearance_; }
    void setKeyboardAppearance(KeyboardAppearance a) { appearance_ = a; }
    bool enablesReturnKeyAutomatically() const { return enablesReturn_; }
    void setEnablesReturnKeyAutomatically(bool on) { enablesReturn_ = on; }
    bool isSecureTextEntry() const override { return secure_; }
    virtual void setSecureTextEntry(bool on) { secure_ = on; }

    // ---------------------------------------------------------------- text
    const std::string& text() const { return editing_.text(); }
    Range selectedRange() const { return editing_.selectedRange(); }
    void setSelectedRange(Range range) { editing_.setSelectedRange(range); }
    bool hasText() const override { return !editing_.text().empty(); }

    // The delete key: the selection, else the grapheme before the caret.
    void deleteBackward() override;
    // Replaces a UTF-16 range as the user would (range check, delegate, one announcement).
    // Returns whether the text changed.
    bool replaceRange(Range range, std::string_view replacement);

    // ---------------------------------------------------------------- edit actions
    // Default answers: copy and cut need a selection and a non-secure text; paste needs text on
    // the general pasteboard; select and select-all need text.
    virtual bool canPerformAction(EditAction action) const;
    bool copySelection() const;
    bool cutSelection();
    bool pasteFromPasteboard();
    bool selectAllText();

protected:
    virtual bool allowEdit(Range range, const std::string& replacement) = 0;
    virtual void editApplied() = 0;
    // The name used in log lines (the class name).
    virtual std::string editOwner() const = 0;
    // Sets the text without asking or announcing (programmatic setText).
    void assignText(std::string text) { editing_.setText(std::move(text)); }

private:
    TextEditing editing_;
    KeyboardType keyboardType_ = KeyboardType::Default;
    ReturnKeyType returnKeyType_ = ReturnKeyType::Default;
    TextAutocapitalizationType autocap_ = TextAutocapitalizationType::Sentences;
    TextAutocorrectionType autocorrection_ = TextAutocorrectionType::Default;
    TextSpellCheckingType spellChecking_ = TextSpellCheckingType::Default;
    KeyboardAppearance appearance_ = KeyboardAppearance::Default;
    bool enablesReturn_ = false;
    bool secure_ = false;
};

}  // namespace platform::ui
