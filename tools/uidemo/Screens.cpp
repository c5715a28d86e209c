/*
 * Provides the demo's screens and connects their controls to one shared log. makeDemoStack() puts
 * the list at the root; choosing a row pushes a new form or pad controller, or shows an alert. The
 * controls call back into the controllers as delegate, data source or button target, and log lines
 * are added from those callbacks. The controllers keep a reference to the log, not a copy, so it
 * must outlive the stack.
 */
#include "tools/uidemo/Screens.h"

#include <string>
#include <vector>

#include "platform/ui/controls/AlertView.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/TableView.h"
#include "platform/ui/controls/TextField.h"
#include "tools/uidemo/PadView.h"

namespace uidemo {

using namespace platform::ui;

namespace {

// The bar's title as a label of the screen's own, so that it draws like the rest of the screen.
void showTitle(ViewController& controller, const std::string& title) {
    controller.setTitle(title);
    auto label = Label::make({0, 0, 200, 44}, title);
    label->setAccessibilityIdentifier("title");
    label->setTextAlignment(TextAlignment::Center);
    label->setFont(Font::systemFont(17, platform::graphics::FontWeight::Semibold));
    controller.navigationItem()->setTitleView(label);
}

// A field for a name and a button that greets it in an alert.
class FormController : public ViewController, public TextFieldDelegate, public AlertViewDelegate {
public:
    // No shared_ptr owns the controller during construction, so whatever needs shared_from_this()
    // waits for viewDidLoad().
    explicit FormController(DemoLog& log) : log_(log) { showTitle(*this, "Profile"); }

    void viewDidLoad() override {
        auto v = view();
        v->setBackgroundColor(Color::white(0.96));
        // On the 375-point screen a 16-point margin at both sides leaves 343; the field ends at y
        // 56, 16 above the button at 72.
        field_ = TextField::make({16, 20, 343, 36});
        // The default script finds the field and the button by their identifiers, so a rename has
        // to be made there as well.
        field_->setAccessibilityIdentifier("name");
        field_->setPlaceholder("Name");
        field_->setBorderStyle(TextBorderStyle::RoundedRect);
        field_->setBackgroundColor(Color::whiteColor());
        field_->setDelegate(std::static_pointer_cast<FormController>(shared_from_this()));
        v->addSubview(field_);

        auto save = Button::make(ButtonType::System, {16, 72, 343, 44});
        save->setAccessibilityIdentifier("save");
        save->setTitle("Save");
        save->setBackgroundColor(Color::rgba(0.0, 0.48, 1.0));
        save->setTitleColor(Color::whiteColor());
        save->layer()->setCornerRadius(8);
        // The action holds a plain this: a shared_ptr in it would tie controller, view and button
        // into a cycle.
        save->addTarget(shared_from_this(), [this](Control&, const Event*) { greet(); },
                        ControlEvents::TouchUpInside);
        v->addSubview(save);
    }

    bool textFieldShouldReturn(TextField& field) override {
        log_.add("form: return in the name field");
        field.resignFirstResponder();
        return true;
    }

    void clickedButtonAtIndex(AlertView& alert, int64_t index) override {
        log_.add("alert \"" + alert.title() + "\": button " + std::to_string(index) + " \"" +
                 alert.buttonTitleAtIndex(index).value_or("") + "\"");
    }

private:
    void greet() {
        field_->resignFirstResponder();
        // An empty field greets "nobody"; "Ada Lovelace" gives "Hello, Ada Lovelace!".
        std::string name = field_->text().empty() ? "nobody" : field_->text();
        log_.add("form: save");
        auto alert = AlertView::make("Saved", "Hello, " + name + "!",
                                     std::static_pointer_cast<FormController>(shared_from_this()), "OK");
        alert->show();
    }

    DemoLog& log_;
    // Null until viewDidLoad(); greet() relies on it, and is reached only from the button made
    // there after the field.
    std::shared_ptr<TextField> field_;
};

class PadController : public ViewController {
public:
    explicit PadController(DemoLog& log) : log_(log) { showTitle(*this, "Gesture pad"); }
    void loadView() override {
        // The base call has to come first, since the next line reads the bounds of the view it
        // creates.
        ViewController::loadView();
        pad_ = PadView::make(view()->bounds(), log_);
        pad_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        view()->addSubview(pad_);
    }

private:
    DemoLog& log_;
    std::shared_ptr<PadView> pad_;
};

// The list at the root of the stack.
class ListController : public ViewController, public TableViewDataSource, public TableViewDelegate {
public:
    explicit ListController(DemoLog& log) : log_(log) { showTitle(*this, "Demo"); }

    void loadView() override {
        ViewController::loadView();
        table_ = TableView::make(view()->bounds());
        table_->setAccessibilityIdentifier("list");
        table_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        auto self = std::static_pointer_cast<ListController>(shared_from_this());
        table_->setDataSource(self);
        table_->setDelegate(self);
        view()->addSubview(table_);
    }

    int64_t numberOfRowsInSection(TableView&, int64_t) override { return int64_t(rows_.size()); }

    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath ip) override {
        auto cell = table.dequeueReusableCellWithIdentifier("row");
        if (!cell) cell = TableViewCell::make(TableViewCellStyle::Default, "row");
        // A reused cell still carries another row's text, so text and accessory are set for new
        // and reused cells alike.
        cell->textLabel()->setText(rows_[size_t(ip.row)]);
        cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
        return cell;
    }

    void didSelectRowAtIndexPath(TableView& table, IndexPath ip) override {
        table.deselectRowAtIndexPath(ip, true);
        log_.add("list: selected row " + std::to_string(ip.row) + " \"" + rows_[size_t(ip.row)] + "\"");
        switch (ip.row) {
            // A new controller each time, so the form opens empty and the pad without marks.
            case 0: navigationController()->pushViewController(std::make_shared<FormController>(log_), true); break;
            // No delegate is passed, so unlike the form's alert, closing this one adds no log
            // line.
            case 1: AlertView::make("About", "A headless phone UI.", {}, "Close")->show(); break;
            case 2: navigationController()->pushViewController(std::make_shared<PadController>(log_), true); break;
            default: break;
        }
    }

private:
    DemoLog& log_;
    std::shared_ptr<TableView> table_;
    // The order matters: didSelectRowAtIndexPath() picks its case by index, 0 being "Profile", so
    // a row inserted at the front shifts the cases.
    std::vector<std::string> rows_ = {"Profile", "About", "Gesture pad"};
};

}  // namespace

std::shared_ptr<NavigationController> makeDemoStack(DemoLog& log) {
    auto nav = NavigationController::make(std::make_shared<ListController>(log));
    nav->navigationBar()->setBackgroundColor(Color::white(0.97));
    return nav;
}

}  // namespace uidemo
