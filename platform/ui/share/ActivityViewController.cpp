/*
 * Shows a sheet that lists the items to share, offers destinations for them and reports the
 * outcome once. loadView builds a ShareSheetView from the items and the allowed destinations, and
 * the view's layout stacks the parts from the bottom of the screen up. A tapped button goes
 * through pick, which copies, asks for a folder, or ends the sheet directly; successes and
 * cancellation all meet in finish. A failed save or copy shows an alert and leaves the sheet open
 * for another try. Sheets that have appeared are also noted in a list shared by the whole process,
 * which finish updates.
 */
#include "platform/ui/share/ActivityViewController.h"

#include <algorithm>

#include "platform/console/Console.h"
#include "platform/runtime/RunLoop.h"
#include "platform/storage/Pasteboard.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/ScrollView.h"
#include "platform/ui/share/ShareDestinations.h"

namespace platform::ui {

using graphics::Color;
using graphics::Font;

namespace {

// One list for the process, created on first use. Sheets remember an index and not a pointer,
// because adding a record can move the elements.
std::vector<ShareSheetRecord>& records() {
    static std::vector<ShareSheetRecord> r;
    return r;
}

// The sheet's look: light rounded groups on a dimmed screen, the phone's blue for the destinations.
constexpr double kMargin = 8, kGap = 8, kStatusBar = 20, kCorner = 13;
// The frames inside a row are fixed numbers made for a height of 50: title from 7 to 28, detail
// from 28 to 43. Change them together.
constexpr double kHeaderHeight = 34, kRowHeight = 50, kButtonHeight = 57;
constexpr Color kDimming = Color::white(0, 0.4);
constexpr Color kPanel = Color::white(0.97);
constexpr Color kLine = Color::white(0.8);
constexpr Color kTitle = Color::white(0.1);
constexpr Color kDetail = Color::white(0.45);
constexpr Color kTint = Color::rgba(0, 0.48, 1);

std::string destinationTitle(const std::string& type) {
    if (type == kActivityTypeSaveToFolder) return "存储到文件夹";
    if (type == kActivityTypeCopyToPasteboard) return "拷贝";
    return type;
}

std::string destinationIdentifier(const std::string& type) {
    if (type == kActivityTypeSaveToFolder) return "shareSheetSaveToFolder";
    if (type == kActivityTypeCopyToPasteboard) return "shareSheetCopy";
    return "shareSheetActivity:" + type;
}

std::shared_ptr<View> group() {
    auto v = View::make();
    v->setBackgroundColor(kPanel);
    v->layer()->setCornerRadius(kCorner);
    v->setClipsToBounds(true);
    return v;
}

std::shared_ptr<View> hairline() {
    auto line = View::make();
    line->setBackgroundColor(kLine);
    return line;
}

// One line of an item's row, cut in the middle when too long (a path's end is what tells it apart).
std::shared_ptr<Label> rowLabel(const std::string& text, int64_t tag, double size, Color color) {
    auto label = Label::make({}, text);
    label->setTag(tag);
    label->setFont(Font::systemFont(size));
    label->setTextColor(color);
    label->setLineBreakMode(graphics::LineBreakMode::TruncateMiddle);
    return label;
}

std::shared_ptr<Button> sheetButton(const std::string& title, bool bold) {
    auto b = Button::make(ButtonType::Custom);
    b->setTitle(title);
    b->setTitleColor(kTint);
    b->setTitleColor(kTint.withAlpha(0.4), ControlState::Highlighted);
    b->titleLabel()->setFont(Font::systemFont(20, bold ? graphics::FontWeight::Bold : graphics::FontWeight::Regular));
    return b;
}

}  // namespace

// Answers the sheet's own alerts: the folder prompt and the failure notice.
class ActivityViewController::AlertHandler : public AlertViewDelegate {
public:
    // Weak, because the sheet owns this handler and a strong pointer back would keep both alive.
    explicit AlertHandler(std::weak_ptr<ActivityViewController> sheet) : sheet_(std::move(sheet)) {}
    void clickedButtonAtIndex(AlertView& alert, int64_t index) override {
        auto sheet = sheet_.lock();
        // Only the folder prompt has a text field, so a tap on the failure notice stops here, as
        // does cancelling.
        if (!sheet || index == alert.cancelButtonIndex() || alert.alertViewStyle() != AlertViewStyle::PlainTextInput)
            return;
        auto field = alert.textFieldAtIndex(0);
        const std::string folder = field ? field->text() : std::string();
        // After this alert has gone: a failure shows an alert of its own.
        RunLoop::main()->perform([sheet, folder] { sheet->saveToFolder(folder); });
    }
    void didDismissWithButtonIndex(AlertView& alert, int64_t) override {
        // A failure notice may already have replaced the folder prompt in alert_. Comparing the
        // pointers keeps the old prompt's late dismissal from dropping the new alert.
        if (auto sheet = sheet_.lock())
            if (sheet->alert_.get() == &alert) sheet->alert_.reset();
    }

private:
    std::weak_ptr<ActivityViewController> sheet_;
};

// The sheet's view: the dimmed screen, the list of items, the destinations and "取消".
class ShareSheetView : public View {
public:
    std::shared_ptr<Button> dimming, cancel;
    std::shared_ptr<View> itemsGroup, destinationsGroup;
    std::shared_ptr<Label> header;
    std::shared_ptr<ScrollView> list;
    // Kept beside the subview tree for layout. buttonLines has one entry fewer than destinations:
    // line i - 1 belongs to the top of button i.
    std::vector<std::shared_ptr<View>> rows, buttonLines;
    std::vector<std::shared_ptr<Button>> destinations;

    void layoutSubviews() override {
        View::layoutSubviews();
        const Rect b = bounds();
        const double width = std::max(0.0, b.width() - 2 * kMargin);
        dimming->setFrame(b);
        // bottom is the top edge of what has been placed so far, and moves up. On a 320x568 screen
        // with two destinations, cancel starts at 503 and the destinations at 381, leaving 311 for
        // rows. Three rows need 150, so the items group starts at 189; ten need 500, so 311 are
        // shown, the group starts at 28 and the list scrolls.
        double bottom = b.height() - kMargin - kButtonHeight;
        cancel->setFrame({kMargin, bottom, width, kButtonHeight});
        if (!destinations.empty()) {
            const double height = kButtonHeight * static_cast<double>(destinations.size());
            bottom -= kGap + height;
            destinationsGroup->setFrame({kMargin, bottom, width, height});
            for (size_t i = 0; i < destinations.size(); ++i) {
                destinations[i]->setFrame({0, kButtonHeight * static_cast<double>(i), width, kButtonHeight});
                if (i > 0) buttonLines[i - 1]->setFrame({0, kButtonHeight * static_cast<double>(i), width, 0.5});
            }
        }
        // Without destinations bottom has not moved, so the items group sits directly above
        // cancel.
        destinationsGroup->setHidden(destinations.empty());
        // The list takes the room left below the status bar, scrolling when the items need more.
        const double room = std::max(0.0, bottom - kGap - kStatusBar - kMargin - kHeaderHeight);
        const double content = kRowHeight * static_cast<double>(rows.size());
        const double shown = std::min(content, room);
        bottom -= kGap + kHeaderHeight + shown;
        itemsGroup->setFrame({kMargin, bottom, width, kHeaderHeight + shown});
        header->setFrame({15, 0, width - 30, kHeaderHeight});
        list->setFrame({0, kHeaderHeight, width, shown});
        list->setContentSize({width, content});
        for (size_t i = 0; i < rows.size(); ++i) {
            rows[i]->setFrame({0, kRowHeight * static_cast<double>(i), width, kRowHeight});
            // Tags given in loadView tell the parts apart: 1 title, 2 detail, 3 separator line.
            for (const auto& part : rows[i]->subviews()) {
                if (part->tag() == 1) part->setFrame({15, 7, width - 30, 21});
                if (part->tag() == 2) part->setFrame({15, 28, width - 30, 15});
                if (part->tag() == 3) part->setFrame({15, 0, width - 15, 0.5});
            }
        }
    }
};

std::shared_ptr<ActivityViewController> ActivityViewController::make(
    std::vector<Value> activityItems, std::vector<std::string> applicationActivities) {
    return std::make_shared<ActivityViewController>(std::move(activityItems), std::move(applicationActivities));
}

ActivityViewController::ActivityViewController(std::vector<Value> items, std::vector<std::string> activities)
    : items_(std::move(items)), activities_(std::move(activities)) {
    // The screen underneath stays where it is, behind the dimming.
    setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
}

// The delegate is removed first, so closing the alert does not call back into a sheet that is
// being destroyed.
ActivityViewController::~ActivityViewController() {
    if (alert_) {
        alert_->setDelegate({});
        alert_->dismissWithClickedButtonIndex(alert_->cancelButtonIndex(), false);
    }
}

// The order here is the order of the buttons: folder, copy, then the application's activities as
// given. Exclusions apply to all three. A single text that is no file path offers copying; two
// such texts offer just the activities.
std::vector<std::string> ActivityViewController::destinations() const {
    std::vector<std::string> offered;
    auto add = [&](const std::string& type) {
        if (std::find(excluded_.begin(), excluded_.end(), type) == excluded_.end()) offered.push_back(type);
    };
    // all_of is true for an empty list, so emptiness is tested separately.
    const bool allFiles = !items_.empty() && std::all_of(items_.begin(), items_.end(), [](const Value& item) {
        return filePathOfItem(item).has_value();
    });
    if (allFiles) add(kActivityTypeSaveToFolder);
    if (items_.size() == 1 && items_[0].isString() && !filePathOfItem(items_[0])) add(kActivityTypeCopyToPasteboard);
    for (const auto& activity : activities_) add(activity);
    return offered;
}

void ActivityViewController::loadView() {
    auto v = View::create<ShareSheetView>();
    v->setFrame(Screen::mainScreen()->bounds());
    v->setBackgroundColor(Color::clear());
    v->setAccessibilityIdentifier("shareSheet");
    // The button actions hold the sheet weakly, since the sheet owns the view and the view owns
    // the buttons.
    std::weak_ptr<ActivityViewController> weak = std::static_pointer_cast<ActivityViewController>(shared_from_this());
    auto cancelled = [weak](Control&, const Event*) {
        if (auto self = weak.lock()) self->finish(std::nullopt, false);
    };

    v->dimming = Button::make(ButtonType::Custom);
    v->dimming->setBackgroundColor(kDimming);
    v->dimming->setAccessibilityIdentifier("shareSheetDimming");
    v->dimming->addTarget(shared_from_this(), cancelled, ControlEvents::TouchUpInside);
    // Added first, so it lies behind the groups and takes the taps that miss them.
    v->addSubview(v->dimming);

    v->itemsGroup = group();
    v->itemsGroup->setAccessibilityIdentifier("shareSheetItems");
    v->header = Label::make({}, items_.empty() ? "没有可分享的项目" : std::to_string(items_.size()) + " 个项目");
    v->header->setFont(Font::systemFont(13));
    v->header->setTextColor(kDetail);
    v->header->setTextAlignment(graphics::TextAlignment::Center);
    v->itemsGroup->addSubview(v->header);
    v->list = ScrollView::make();
    v->itemsGroup->addSubview(v->list);
    // Runs before describeShareItem looks at the items; saveToFolder calls it again before
    // copying.
    if (itemsWillBeRead_) itemsWillBeRead_();
    for (const auto& item : items_) {
        const auto described = describeShareItem(item);
        auto row = View::make();
        auto line = hairline();
        line->setTag(3);
        row->addSubview(line);
        row->addSubview(rowLabel(described.title, 1, 16, kTitle));
        row->addSubview(rowLabel(described.detail, 2, 12, kDetail));
        v->list->addSubview(row);
        v->rows.push_back(row);
    }
    v->addSubview(v->itemsGroup);

    v->destinationsGroup = group();
    // Worked out once, when the view loads: exclusions changed later do not alter the buttons.
    for (const auto& type : destinations()) {
        auto button = sheetButton(destinationTitle(type), false);
        button->setAccessibilityIdentifier(destinationIdentifier(type));
        button->addTarget(
            shared_from_this(),
            [weak, type](Control&, const Event*) {
                if (auto self = weak.lock()) self->pick(type);
            },
            ControlEvents::TouchUpInside);
        if (!v->destinations.empty()) {
            v->buttonLines.push_back(hairline());
            v->destinationsGroup->addSubview(v->buttonLines.back());
        }
        v->destinationsGroup->addSubview(button);
        v->destinations.push_back(button);
    }
    v->addSubview(v->destinationsGroup);

    v->cancel = sheetButton("取消", true);
    v->cancel->setBackgroundColor(kPanel);
    v->cancel->layer()->setCornerRadius(kCorner);
    v->cancel->setAccessibilityIdentifier("shareSheetCancel");
    v->cancel->addTarget(shared_from_this(), cancelled, ControlEvents::TouchUpInside);
    v->addSubview(v->cancel);
    setView(v);
}

void ActivityViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // Appearing again must not add a second record for the same sheet.
    if (record_) return;
    // Taken before the push, the size is the new record's index: with two records present it is 2.
    record_ = records().size();
    records().push_back({items_, excluded_, destinations(), true, false, std::nullopt, false, {}});
}

// Null until the sheet has first appeared. Use the pointer at once, since another sheet's record
// may move the list.
ShareSheetRecord* ActivityViewController::record() { return record_ ? &records()[*record_] : nullptr; }

bool ActivityViewController::isPresented() const { return record_.has_value() && !finished_; }

// Folder and copy do their work here and finish only on success. Any other type finishes as
// completed right away, leaving the activity itself to the completion handler.
void ActivityViewController::pick(const std::string& activityType) {
    if (finished_) return;
    if (activityType == kActivityTypeSaveToFolder) return askForFolder();
    if (activityType == kActivityTypeCopyToPasteboard) {
        copyToPasteboard();
        return;
    }
    finish(activityType, true);
}

std::shared_ptr<AlertViewDelegate> ActivityViewController::alertHandler() {
    // Made on first use, because shared_from_this cannot be used in the constructor.
    if (!alertHandler_)
        alertHandler_ = std::make_shared<AlertHandler>(std::static_pointer_cast<ActivityViewController>(shared_from_this()));
    return alertHandler_;
}

void ActivityViewController::askForFolder() {
    // One prompt at a time; the handler clears alert_ when the alert is dismissed.
    if (alert_) return;
    alert_ = AlertView::make("存储到文件夹", "输入文件夹的路径", alertHandler(), "取消", {"存储"});
    // The style also matters later: the handler recognises the folder prompt by it.
    alert_->setAlertViewStyle(AlertViewStyle::PlainTextInput);
    if (auto field = alert_->textFieldAtIndex(0)) {
        field->setPlaceholder("/home/文件夹");
        field->setAccessibilityIdentifier("shareSheetFolderField");
    }
    alert_->show();
}

// Replaces alert_ without checking it, because the folder prompt may not have reported its
// dismissal yet.
void ActivityViewController::showFailure(const std::string& title, const std::string& reason) {
    alert_ = AlertView::make(title, reason, alertHandler(), "好");
    alert_->show();
}

bool ActivityViewController::saveToFolder(const std::string& folder) {
    // The call comes through the run loop, so the sheet may have finished since the tap.
    if (finished_) return false;
    std::vector<std::string> files;
    for (const auto& item : items_)
        if (auto path = filePathOfItem(item)) files.push_back(*path);
    if (itemsWillBeRead_) itemsWillBeRead_();
    auto result = copyFilesToFolder(files, folder);
    if (!result.succeeded) {
        Console::log("ShareSheet: nothing saved to " + folder + ": " + result.reason);
        showFailure("无法存储到文件夹", result.reason);
        return false;
    }
    // Stored before finish, which may run the completion handler at once; a handler reading the
    // history then finds the files.
    if (auto r = record()) r->savedFiles = result.written;
    finish(std::string(kActivityTypeSaveToFolder), true);
    return true;
}

bool ActivityViewController::copyToPasteboard() {
    // Checked again here and not left to the button having been offered.
    if (finished_ || items_.size() != 1 || !items_[0].isString()) return false;
    auto pasteboard = Pasteboard::generalPasteboard();
    if (!pasteboard || !pasteboard->setString(items_[0].stringOr())) {
        showFailure("无法拷贝", "剪贴板不可用。");
        return false;
    }
    finish(std::string(kActivityTypeCopyToPasteboard), true);
    return true;
}

void ActivityViewController::finish(std::optional<std::string> activityType, bool completed) {
    if (finished_) return;
    // Set before anything else, so a second tap or a call from the handler finds the sheet
    // finished and returns.
    finished_ = true;
    if (auto r = record()) {
        r->finished = true;
        r->activityType = activityType;
        r->completed = completed;
    }
    // Moved out of the member, so the sheet lets go of whatever the handler holds.
    auto handler = std::move(completion_);
    completion_ = nullptr;
    auto done = [handler, activityType, completed] {
        if (handler) handler(activityType, completed);
    };
    // Dismissed first; the completion runs once the sheet has gone.
    if (presentingViewController() && !isBeingDismissed()) {
        auto self = shared_from_this();  // kept until the dismissal ends
        dismissViewController(true, [self, done] { done(); });
    } else {
        // Not presented, or already being dismissed: there is no dismissal to wait for here, so
        // the handler runs immediately.
        done();
    }
}

// Returns a copy, which later sheets do not change.
std::vector<ShareSheetRecord> ActivityViewController::history() { return records(); }
void ActivityViewController::resetRecords() { records().clear(); }

}  // namespace platform::ui
