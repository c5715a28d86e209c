// TextView: scrollable, multi-line editable text. The edit flow is the text field's (EditableText):
// each edit asks textViewShouldChangeTextInRange (UTF-16 range, replacement) and, when allowed,
// calls textViewDidChange and posts "UITextViewTextDidChangeNotification" once. The return key
// types a line break (through the same question). A text view that is not editable takes no
// keyboard; one that is not selectable offers no edit actions.
#pragma once

#include "platform/ui/controls/EditableText.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/ScrollView.h"
#include "platform/ui/render/Renderer.h"

namespace platform::ui {

// A text view posts these names with itself as the object, after the matching delegate call.
inline constexpr const char* kTextViewTextDidBeginEditingNotification =
    "UITextViewTextDidBeginEditingNotification";
inline constexpr const char* kTextViewTextDidChangeNotification = "UITextViewTextDidChangeNotification";
inline constexpr const char* kTextViewTextDidEndEditingNotification =
    "UITextViewTextDidEndEditingNotification";

class TextView;

// Questions default to yes and reports to doing nothing, so a delegate overrides just what it
// needs. Scroll callbacks come along through the base, which lets one object serve both roles.
class TextViewDelegate : public ScrollViewDelegate {
public:
    virtual bool textViewShouldBeginEditing(TextView& /*view*/) { return true; }
    virtual void textViewDidBeginEditing(TextView& /*view*/) {}
    // Answering false makes resignFirstResponder() return false, with the view still editing and
    // no end notification posted.
    virtual bool textViewShouldEndEditing(TextView& /*view*/) { return true; }
    virtual void textViewDidEndEditing(TextView& /*view*/) {}
    // Reached through allowEdit(), which also permits the edit when there is no delegate.
    virtual bool textViewShouldChangeTextInRange(TextView& /*view*/, Range /*range*/,
                                                 const std::string& /*text*/) {
        return true;
    }
    virtual void textViewDidChange(TextView& /*view*/) {}
};

// EditableText calls back into this class through the protected overrides below, and the class
// turns those calls into delegate calls and notifications. Instances must be owned by a
// shared_ptr, because the responder and edit paths use shared_from_this(), which throws without
// such an owner.
class TextView : public ScrollView, public EditableText, public DrawsContent {
public:
    static std::shared_ptr<TextView> make(const Rect& frame = {});

    void setText(std::string text);
    using EditableText::text;
    const Font& font() const { return font_; }
    void setFont(Font f) { font_ = std::move(f); }
    Color textColor() const { return textColor_; }
    void setTextColor(Color c) { textColor_ = c; }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a) { alignment_ = a; }
    bool isEditable() const { return editable_; }
    void setEditable(bool on) { editable_ = on; }
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool on) { selectable_ = on; }
    EdgeInsets textContainerInset() const { return containerInset_; }
    void setTextContainerInset(EdgeInsets i) { containerInset_ = i; }
    bool isEditing() const { return editing_; }

    // Null when no delegate was set or it is gone. Callers keep the returned pointer for the
    // length of their callbacks, so the delegate cannot vanish between question and report.
    std::shared_ptr<TextViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<TextViewDelegate>& d);

    // becomeFirstResponder() tests this first, so a read-only view gives up before its delegate is
    // asked.
    bool canBecomeFirstResponder() const override { return editable_; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    TextInput* textInput() override { return editable_ ? this : nullptr; }
    void insertText(std::string_view text) override;
    bool canPerformAction(EditAction action) const override;
    bool paste() override;
    bool copy() override;
    bool cut() override;
    bool selectAll() override;

    Size sizeThatFits(Size size) const override;
    std::string accessibilityLabel() const override;
    std::vector<std::string> dumpAttributes() const override;

    void drawContent(graphics::Context& context, const Rect& bounds) const override;
    explicit TextView(const Rect& frame = {});  // use make()

protected:
    bool allowEdit(Range range, const std::string& replacement) override;
    void editApplied() override;
    std::string editOwner() const override { return className(); }
    void tapped(Point point, const Touch& touch) override;

private:
    void post(const char* name);
    void updateContentSize();

    // Weak, so the view does not keep its delegate alive. It is stored here besides the base
    // class's reference because the text callbacks need the derived type.
    std::weak_ptr<TextViewDelegate> delegate_;
    Font font_ = Font::systemFont(12);
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Natural;
    // Top and bottom are added to the text height in sizeThatFits(); left and right take no part
    // in that sum.
    EdgeInsets containerInset_{8, 0, 8, 0};
    bool editable_ = true;
    bool selectable_ = true;
    // Changes after the base class has accepted the responder change, so a refusal leaves it as it
    // was.
    bool editing_ = false;
};

}  // namespace platform::ui
