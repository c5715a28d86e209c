// TextField: one line of editable text.
//
// Editing begins when the field becomes first responder (its delegate may refuse:
// textFieldShouldBeginEditing), which brings up the keyboard; then textFieldDidBeginEditing, the
// editing-did-begin control event and "UITextFieldTextDidBeginEditingNotification". Every edit the
// user makes (typing, delete, paste, cut, the clear button) asks
// textFieldShouldChangeCharactersInRange with a UTF-16 range and the replacement, and when
// allowed sends editing-changed once and posts "UITextFieldTextDidChangeNotification" once.
// The return key asks textFieldShouldReturn and, when it answers yes, sends
// editing-did-end-on-exit. Giving up first responder (textFieldShouldEndEditing may refuse) ends
// editing: textFieldDidEndEditing, editing-did-end, "UITextFieldTextDidEndEditingNotification".
// setText changes the text without asking or announcing, as on the platform.
#pragma once

#include <optional>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/ui/Control.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/controls/EditableText.h"
#include "platform/ui/controls/Label.h"

namespace platform::ui {

inline constexpr const char* kTextFieldTextDidBeginEditingNotification =
    "UITextFieldTextDidBeginEditingNotification";
inline constexpr const char* kTextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";
inline constexpr const char* kTextFieldTextDidEndEditingNotification =
    "UITextFieldTextDidEndEditingNotification";

enum class TextBorderStyle : int64_t { None = 0, Line = 1, Bezel = 2, RoundedRect = 3 };
enum class TextFieldViewMode : int64_t { Never = 0, WhileEditing = 1, UnlessEditing = 2, Always = 3 };

using graphics::Image;

class TextField;

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField& /*field*/) { return true; }
    virtual void textFieldDidBeginEditing(TextField& /*field*/) {}
    virtual bool textFieldShouldEndEditing(TextField& /*field*/) { return true; }
    virtual void textFieldDidEndEditing(TextField& /*field*/) {}
    // `range` in UTF-16 units of the current text; `replacement` in UTF-8.
    virtual bool textFieldShouldChangeCharactersInRange(TextField& /*field*/, Range /*range*/,
                                                        const std::string& /*replacement*/) {
        return true;
    }
    virtual bool textFieldShouldClear(TextField& /*field*/) { return true; }
    virtual bool textFieldShouldReturn(TextField& /*field*/) { return true; }
};

class TextField : public Control, public EditableText, public DrawsContent {
public:
    static std::shared_ptr<TextField> make(const Rect& frame = {});

    void setText(std::string text);
    using EditableText::text;
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string p) { placeholder_ = std::move(p); }
    const Font& font() const { return font_; }
    void setFont(Font f) { font_ = std::move(f); }
    Color textColor() const { return textColor_; }
    void setTextColor(Color c) { textColor_ = c; }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a) { alignment_ = a; }
    TextBorderStyle borderStyle() const { return borderStyle_; }
    void setBorderStyle(TextBorderStyle s) { borderStyle_ = s; }
    const Image& background() const { return background_; }
    void setBackground(Image image);
    const Image& disabledBackground() const { return disabledBackground_; }
    void setDisabledBackground(Image image) { disabledBackground_ = std::move(image); }
    TextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
    void setClearButtonMode(TextFieldViewMode m) { clearButtonMode_ = m; }
    bool clearsOnBeginEditing() const { return clearsOnBeginEditing_; }
    void setClearsOnBeginEditing(bool on) { clearsOnBeginEditing_ = on; }
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool on) { adjustsFontSize_ = on; }

    // Side views (padding and icons), shown by their modes.
    const std::shared_ptr<View>& leftView() const { return leftView_; }
    void setLeftView(std::shared_ptr<View> v);
    TextFieldViewMode leftViewMode() const { return leftViewMode_; }
    void setLeftViewMode(TextFieldViewMode m);
    const std::shared_ptr<View>& rightView() const { return rightView_; }
    void setRightView(std::shared_ptr<View> v);
    TextFieldViewMode rightViewMode() const { return rightViewMode_; }
    void setRightViewMode(TextFieldViewMode m);
    // Whether the clear button shows now (its mode, editing state and text).
    bool isClearButtonVisible() const;

    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<TextFieldDelegate>& d) { delegate_ = d; }
    bool isEditing() const { return editing_; }

    // The rectangles the platform lets subclasses move: the text while shown and while edited.
    virtual Rect textRectForBounds(const Rect& bounds) const;
    virtual Rect editingRectForBounds(const Rect& bounds) const;
    Rect leftViewRectForBounds(const Rect& bounds) const;
    Rect rightViewRectForBounds(const Rect& bounds) const;

    // The user taps the clear button (textFieldShouldClear may refuse). Returns whether it cleared.
    bool tapClearButton();

    // ---------------------------------------------------------------- responder and input
    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    TextInput* textInput() override { return this; }
    void insertText(std::string_view text) override;
    bool paste() override;
    bool copy() override;
    bool cut() override;
    bool selectAll() override;
    void setSecureTextEntry(bool on) override;

    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;
    std::string accessibilityLabel() const override;
    std::vector<std::string> dumpAttributes() const override;

    void drawContent(graphics::Context& context, const Rect& bounds) const override;
    explicit TextField(const Rect& frame = {});  // use make()

    void willMoveToSuperview(const std::shared_ptr<View>& newSuperview) override;

protected:
    void didFinishCreation() override;
    bool allowEdit(Range range, const std::string& replacement) override;
    void editApplied() override;
    std::string editOwner() const override { return className(); }

private:
    bool showsSideView(TextFieldViewMode mode) const;
    void post(const char* name);

    std::weak_ptr<TextFieldDelegate> delegate_;
    std::string placeholder_;
    Font font_ = Font::systemFont(17);
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Natural;
    TextBorderStyle borderStyle_ = TextBorderStyle::None;
    Image background_, disabledBackground_;
    TextFieldViewMode clearButtonMode_ = TextFieldViewMode::Never;
    TextFieldViewMode leftViewMode_ = TextFieldViewMode::Never;
    TextFieldViewMode rightViewMode_ = TextFieldViewMode::Never;
    std::shared_ptr<View> leftView_, rightView_;
    bool clearsOnBeginEditing_ = false;
    bool adjustsFontSize_ = false;
    bool editing_ = false;
};

}  // namespace platform::ui
