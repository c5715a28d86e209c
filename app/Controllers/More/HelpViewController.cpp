/*
 * Builds the help menu and the screens reached from it: the FAQ list with its answer page, and a
 * card with a QR code for downloading the app; a variant of the menu serves as the about screen.
 * The menu, the list and the answer page move forward by pushing on the navigation controller,
 * while the download card is laid over a target's view and fades in and out. FAQ entries are
 * fetched when the list loads, kept in results_ and handed one at a time to the answer page before
 * it is pushed. Scenes are looked up by identifier, so registerHelpScenes has to run before a row
 * opens the FAQ or the card.
 */
#include "app/Controllers/More/HelpViewController.h"

#include <algorithm>

#include "app/Controllers/More/MoreStoryboard.h"
#include "app/Controllers/Onboarding/TutorialViewController.h"
#include "app/Libraries/Extensions/CIImage+Easy.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIView+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/ApplicationData.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/graphics/ImageSource.h"
#include "platform/storage/FileManager.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/hud/ProgressHUD.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;

namespace {
// Space above and below a question; with kIndicatorSide as the least content height, a row's
// fitting height is never under 20 + 2 * 14 = 48 points.
constexpr double kCellPadding = 14;
constexpr double kIndicatorSide = 20;
}  // namespace

// ---------------------------------------------------------------- help menu

SettingsSections helpRows() {
    // The order is a contract with HelpViewController::selectRow, which picks its action by row
    // number: 0 the tutorial, 1 the FAQ, 2 the download card. Moving or inserting a row here means
    // changing the branches there.
    return {{{mainBundleText("新手指南"), std::nullopt, true},
             {mainBundleText("常见问题"), std::nullopt, true},
             {mainBundleText("扫码下载app"), std::nullopt, true, false}}};
}

HelpViewController::~HelpViewController() { QLogInfo(""); }

Color HelpViewController::detailColor() const { return detailTextColor(); }
Color HelpViewController::screenColor() const { return viewControllerBackgroundColor(); }

void HelpViewController::viewDidLoad() {
    SettingsTableViewController::viewDidLoad();
    setTitle(mainBundleText("帮助"));
}

// Every step that can come back null is checked, so a missing storyboard, scene or navigation
// controller turns the touch into a no-op.
void HelpViewController::selectRow(IndexPath indexPath) {
    if (indexPath.section != 0) return;
    auto nav = navigationController();
    if (indexPath.row == 0) {
        auto board = tutorialStoryboard();
        auto tutorial = std::dynamic_pointer_cast<TutorialViewController>(
            board ? board->instantiateInitialViewController() : nullptr);
        if (!tutorial || !nav) return;
        // Set before the push, so the tutorial already knows its source type when its view comes
        // on screen.
        tutorial->setSourceType(1);
        nav->pushViewController(tutorial, true);
    } else if (indexPath.row == 1) {
        // Uses the storyboard this screen came from, and falls back to the shared one when the
        // screen was made without a storyboard.
        auto board = storyboard() ? storyboard() : moreStoryboard();
        auto list = board ? board->instantiateViewControllerWithIdentifier(FAQViewController::kSceneIdentifier) : nullptr;
        if (list && nav) nav->pushViewController(list, true);
    } else if (indexPath.row == 2) {
        auto board = storyboard() ? storyboard() : moreStoryboard();
        auto overlay = std::dynamic_pointer_cast<DownloadAppViewController>(
            board ? board->instantiateViewControllerWithIdentifier(DownloadAppViewController::kSceneIdentifier)
                  : nullptr);
        // The card is shown over the navigation controller itself and not over this screen, so it
        // also covers the navigation bar. The local pointer ends with this block;
        // showInTargetViewController makes the card hold itself until it is closed.
        if (overlay && nav) overlay->showInTargetViewController(nav);
    }
}

// ---------------------------------------------------------------- about the app

std::string aboutAppText() { return Quendle::productName() + " " + bundleVersion(); }

void AboutAppViewController::viewDidLoad() {
    // The base version sets the help menu's title, so it has to run before setTitle below; the
    // other way round, this screen would be headed as help.
    HelpViewController::viewDidLoad();
    setTitle(mainBundleText("关于app"));
    // These rows are for reading only; the touch handling that the help menu relies on is switched
    // off for this table.
    tableView()->setAllowsSelection(false);
}

// ---------------------------------------------------------------- FAQ list

std::shared_ptr<FAQTableViewCell> FAQTableViewCell::make(std::string reuseIdentifier) {
    // The subviews are added and assigned before awakeFromNib is called by hand, because
    // awakeFromNib styles the label and the indicator through their accessors and skips whichever
    // is still null. Calling it earlier would leave the cell unstyled.
    auto cell = TableViewCell::create<FAQTableViewCell>(std::move(reuseIdentifier));
    auto title = Label::make();
    auto indicator = ImageView::make();
    cell->contentView()->addSubview(title);
    cell->contentView()->addSubview(indicator);
    cell->setTitleLabel(title);
    cell->indicatorImageView_ = indicator;
    cell->awakeFromNib();
    return cell;
}

FAQTableViewCell::FAQTableViewCell(std::string reuseIdentifier)
    : TitleSubtitleTableViewCell(std::move(reuseIdentifier)) {}

void FAQTableViewCell::awakeFromNib() {
    TitleSubtitleTableViewCell::awakeFromNib();
    setBackgroundColor(Color::clear());
    setAccessoryType(TableViewCellAccessoryType::None);
    setSelectionStyle(TableViewCellSelectionStyle::Default);
    if (auto title = titleLabel()) {
        title->setBackgroundColor(Color::clear());
        title->setTextColor(Color::white(1.0));
        title->setFont(Font::systemFont(17));
        // Zero means no limit on lines; together with word wrapping it lets a long question grow
        // downwards, which is the height fittingHeight measures.
        title->setNumberOfLines(0);
        title->setLineBreakMode(LineBreakMode::WordWrap);
    }
    if (auto indicator = indicatorImageView()) indicator->setImage(imageNamed("AccessoryDisclosureIndicator.png"));
    makesDefaultIndentedSeparator(*contentView());
}

void FAQTableViewCell::layoutSubviews() {
    TitleSubtitleTableViewCell::layoutSubviews();
    const double width = contentView()->bounds().size.width;
    const double height = contentView()->bounds().size.height;
    const double margin = defaultIndentation();
    // Both margins, the indicator's 20 points and a gap of 8 are taken off the width: with a
    // margin of 15, a 320-point row leaves 320 - 30 - 20 - 8 = 262 for the text. The clamp keeps a
    // very narrow cell, such as one not yet sized, from getting a negative width.
    const double textWidth = std::max(0.0, width - 2 * margin - kIndicatorSide - 8);
    if (auto title = titleLabel()) title->setFrame({margin, 0, textWidth, height});
    // The disclosure mark at its own size where every other list shows it (15 points in).
    if (auto indicator = indicatorImageView()) {
        const Size mark = indicator->image().size();
        indicator->setFrame({width - margin - mark.width, (height - mark.height) / 2, mark.width, mark.height});
    }
}

// Measures the question at the cell's current width, so the caller must set the bounds first.
double FAQTableViewCell::fittingHeight() {
    const double width = bounds().size.width;
    // Must stay the same formula as in layoutSubviews. If the two differ, the text wraps at
    // another width than the one measured and rows come out cut off or too tall.
    const double textWidth = std::max(0.0, width - 2 * defaultIndentation() - kIndicatorSide - 8);
    auto title = titleLabel();
    // The height of 1e6 is in effect unlimited, so only the width constrains the wrapping.
    const double text = title ? title->sizeThatFits({textWidth, 1e6}).height : 0;
    return std::max(text, kIndicatorSide) + 2 * kCellPadding;
}

FAQViewController::~FAQViewController() { QLogInfo(""); }

void FAQViewController::loadView() {
    auto root = View::make(Screen::mainScreen()->bounds());
    auto table = TableView::make(root->bounds());
    table->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    table->registerCellFactory(FAQTableViewCell::kReuseIdentifier, [](const std::string& id) -> std::shared_ptr<TableViewCell> {
        return FAQTableViewCell::make(id);
    });
    root->addSubview(table);
    tableView_ = table;
    setView(root);
}

void FAQViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle(mainBundleText("常见问题"));
    view()->setBackgroundColor(viewControllerBackgroundColor());
    auto me = std::static_pointer_cast<FAQViewController>(shared_from_this());
    auto table = tableView();
    table->setBackgroundColor(Color::clear());
    table->setSeparatorStyle(TableViewCellSeparatorStyle::None);
    // Until the fetch below delivers, results_ is empty and the table simply shows no rows.
    table->setDataSource(me);
    table->setDelegate(me);
    ProgressHUD::show();
    // The completion holds the screen weakly, so a slow fetch doesn't keep a screen alive that the
    // user has already left.
    std::weak_ptr<FAQViewController> weak = me;
    FAQ::fetchDataWithCompletion([weak](std::vector<FAQ> entries, std::optional<platform::Error> error) {
        auto self = weak.lock();
        if (error) {
            QLogError("%@", error->localizedDescription());
        } else if (self) {
            self->results_ = std::move(entries);
            if (auto table = self->tableView()) table->reloadData();
        }
        // Outside both branches on purpose: the progress display is shared and not owned by this
        // screen, so it must go away after an error and also when the screen is already gone.
        ProgressHUD::dismiss();
    });
}

void FAQViewController::configureCell(FAQTableViewCell& cell, IndexPath indexPath) {
    auto title = cell.titleLabel();
    if (!title) return;
    // The text is set even for a row outside results_, to an empty string, because a reused cell
    // would otherwise keep the question of its former row.
    title->setText(indexPath.row >= 0 && indexPath.row < static_cast<int64_t>(results_.size())
                       ? results_[static_cast<size_t>(indexPath.row)].question
                       : std::string());
}

int64_t FAQViewController::numberOfRowsInSection(TableView&, int64_t) {
    return static_cast<int64_t>(results_.size());
}

std::shared_ptr<TableViewCell> FAQViewController::cellForRowAtIndexPath(TableView& table, IndexPath indexPath) {
    auto cell = std::dynamic_pointer_cast<FAQTableViewCell>(
        table.dequeueReusableCellWithIdentifier(FAQTableViewCell::kReuseIdentifier, indexPath));
    if (!cell) cell = FAQTableViewCell::make();
    configureCell(*cell, indexPath);
    return cell;
}

std::optional<double> FAQViewController::heightForRowAtIndexPath(TableView& table, IndexPath indexPath) {
    // A cell of the list's own kind, configured for the row at the table's width; one more point
    // for the separator line.
    if (!sizingCell_) sizingCell_ = FAQTableViewCell::make();
    configureCell(*sizingCell_, indexPath);
    auto bounds = sizingCell_->bounds();
    bounds.size.width = table.bounds().size.width;
    sizingCell_->setBounds(bounds);
    sizingCell_->layoutIfNeeded();
    // A question 41 points tall gives max(41, 20) + 28 + 1 = 70; one shorter than the indicator
    // gives 20 + 28 + 1 = 49.
    return sizingCell_->fittingHeight() + 1;
}

void FAQViewController::didSelectRowAtIndexPath(TableView& table, IndexPath indexPath) {
    auto board = storyboard() ? storyboard() : moreStoryboard();
    auto details = std::dynamic_pointer_cast<FAQDetailsViewController>(
        board ? board->instantiateViewControllerWithIdentifier(FAQDetailsViewController::kSceneIdentifier) : nullptr);
    if (details && indexPath.row >= 0 && indexPath.row < static_cast<int64_t>(results_.size())) {
        // The entry has to be in place before the push, since the details screen reads it once in
        // viewDidLoad and doesn't refresh later.
        details->setEntity(results_[static_cast<size_t>(indexPath.row)]);
        if (auto nav = navigationController()) nav->pushViewController(details, true);
    }
    // Runs whether or not a screen was pushed, so the row doesn't stay highlighted.
    table.deselectRowAtIndexPath(indexPath, true);
}

// ---------------------------------------------------------------- FAQ entry

FAQDetailsViewController::~FAQDetailsViewController() { QLogInfo(""); }

void FAQDetailsViewController::loadView() {
    auto root = View::make(Screen::mainScreen()->bounds());
    auto text = TextView::make(root->bounds());
    text->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    text->setEditable(false);
    root->addSubview(text);
    textView_ = text;
    setOutlet("textView", text);
    setView(root);
}

void FAQDetailsViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // Without an entry, the title and the text below are both empty and the page still opens.
    navigationItem()->setTitle(entity_ ? entity_->question : std::string());
    view()->setBackgroundColor(viewControllerBackgroundColor());
    auto text = textView();
    text->setBackgroundColor(Color::clear());
    text->setFont(Font::systemFont(17));
    text->setTextColor(Color::white(1.0, 0.5));
    // Plain text: the answer's addresses and numbers are not turned into links.
    text->setText(entity_ ? entity_->answer : std::string());
    text->setTextContainerInset(EdgeInsets{26, 26, 26, 26});
}

// ---------------------------------------------------------------- scan to download

platform::graphics::Image downloadQRCodeImage(const std::optional<std::string>& bundleImagePath,
                                              const std::string& storeAddress) {
    // Tries the image file first. No path, an unreadable file and bytes that don't decode all fall
    // through to a code generated from the store address; if webAddress rejects that as well, the
    // result is a null image.
    if (bundleImagePath) {
        if (auto bytes = platform::readFile(*bundleImagePath)) {
            auto image = platform::graphics::decodeImage(*bytes, 2.0);
            if (!image.isNull()) return image;
        }
    }
    const auto address = webAddress(storeAddress);
    if (!address) return {};
    return nonInterpolatedUIImageWitiScale(QRCodeImageFromString(*address), 6);
}

DownloadAppViewController::~DownloadAppViewController() { QLogInfo(""); }

void DownloadAppViewController::loadView() {
    auto root = View::make(Screen::mainScreen()->bounds());
    const double width = root->bounds().size.width;
    const double height = root->bounds().size.height;
    auto background = View::make(root->bounds());
    background->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    // Keeps at least 20 points free on each side, up to a width of 290: a 320-point screen gives a
    // card of 280, a 375-point one gives 290 starting at x = 42.5.
    const double cardWidth = std::min(290.0, width - 40);
    const double cardHeight = 330;
    auto content = View::make({(width - cardWidth) / 2, (height - cardHeight) / 2, cardWidth, cardHeight});
    // All four margins flex, so the card stays centred at its fixed size when
    // showInTargetViewController replaces the screen-sized frame with the target's bounds.
    content->setAutoresizingMask(AutoresizingMask::FlexibleLeftMargin | AutoresizingMask::FlexibleRightMargin |
                                 AutoresizingMask::FlexibleTopMargin | AutoresizingMask::FlexibleBottomMargin);
    auto close = Button::make(ButtonType::Custom, {cardWidth - 44, 0, 44, 44});
    close->setAccessibilityIdentifier("closeButton");
    auto title = Label::make({0, 30, cardWidth, 24});
    title->setTextAlignment(TextAlignment::Center);
    auto subtitle = Label::make({0, 58, cardWidth, 18});
    subtitle->setTextAlignment(TextAlignment::Center);
    const double codeSide = 200;
    auto code = ImageView::make({(cardWidth - codeSide) / 2, 96, codeSide, codeSide});
    code->setContentMode(ContentMode::ScaleAspectFit);
    code->setAccessibilityIdentifier("QRCodeImageView");
    for (const auto& v : std::vector<std::shared_ptr<View>>{close, title, subtitle, code}) content->addSubview(v);
    // The background goes in first so that the card lies above it.
    root->addSubview(background);
    root->addSubview(content);
    // The fields are weak pointers; the view tree under root owns these views. viewDidLoad locks
    // them without a check, so each one must be in the tree and assigned here.
    background_ = background;
    content_ = content;
    close_ = close;
    title_ = title;
    subtitle_ = subtitle;
    qrCode_ = code;
    setOutlet("backgroundView", background);
    setOutlet("contentView", content);
    setOutlet("closeButton", close);
    setOutlet("titleLabel", title);
    setOutlet("subtitleLabel", subtitle);
    setOutlet("QRCodeImageView", code);
    close->addTarget(std::static_pointer_cast<DownloadAppViewController>(shared_from_this()),
                     &DownloadAppViewController::close, ControlEvents::TouchUpInside);
    setView(root);
}

void DownloadAppViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle(mainBundleText("扫码下载app"));
    // The root stays clear so that the target shows through, darkened only by the background
    // view's black at 0.7.
    view()->setBackgroundColor(Color::clear());
    background_.lock()->setBackgroundColor(Color{0, 0, 0, 0.7});
    content_.lock()->setBackgroundColor(viewControllerBackgroundColor());
    auto close = close_.lock();
    close->setBackgroundColor(Color::clear());
    close->setImage(imageNamed("CloseButton.png"), ControlState::Normal);
    auto title = title_.lock();
    title->setBackgroundColor(Color::clear());
    title->setFont(Font::systemFont(17));
    title->setTextColor(colorWithHex(0xFFFFFF));
    title->setText(mainBundleText("扫码下载app"));
    auto subtitle = subtitle_.lock();
    subtitle->setBackgroundColor(Color::clear());
    subtitle->setFont(Font::systemFont(13));
    subtitle->setTextColor(Color::white(1.0, 0.5));
    subtitle->setText(mainBundleText("邀请好友扫一扫分享给TA"));
    const auto data = ApplicationData::sharedData();
    qrCode_.lock()->setImage(downloadQRCodeImage(data->iTunesURLQRCodeImage(), data->iTunesURL()));
}

void DownloadAppViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) nav->setNavigationBarHidden(false, false);
}

void DownloadAppViewController::showInTargetViewController(const std::shared_ptr<ViewController>& target) {
    if (!target) return;
    auto me = std::static_pointer_cast<DownloadAppViewController>(shared_from_this());
    // A navigation controller's children are its stack, so over one the overlay covers its view
    // (the bar included) without joining the stack, and keeps itself until it is closed.
    const bool asChild = !std::dynamic_pointer_cast<NavigationController>(target);
    // As a child, the card is owned by its parent. Otherwise it points at itself, a deliberate
    // cycle without which it would be destroyed as soon as the caller drops its pointer; close
    // breaks the cycle.
    if (asChild)
        target->addChildViewController(me);
    else
        keepAlive_ = me;
    auto overlay = view();
    overlay->setFrame(target->view()->bounds());
    overlay->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    target->view()->addSubview(overlay);
    // Completes the containment begun by addChildViewController, once the view is in the parent's
    // view.
    if (asChild) didMoveToParentViewController(target);
    // The fade needs a transparent starting point; without this the card would appear at once.
    overlay->setAlpha(0);
    View::animate(kFadeDuration, [overlay] { overlay->setAlpha(1); });
}

void DownloadAppViewController::close(Control&) {
    auto me = std::static_pointer_cast<DownloadAppViewController>(shared_from_this());
    auto overlay = view();
    // The card is taken down only when the fade has ended. The completion captures me strongly, so
    // the object lives until then even if its parent lets go of it.
    View::animate(kFadeDuration, [overlay] { overlay->setAlpha(0); },
                  [me](bool) {
                      // Asks for the parent instead of remembering how the card was shown. Only a
                      // child gets the two containment calls, which must stand on either side of
                      // the view's removal: told first, detached last.
                      const bool child = me->parentViewController() != nullptr;
                      if (child) me->willMoveToParentViewController(nullptr);
                      me->view()->removeFromSuperview();
                      if (child) me->removeFromParentViewController();
                      // Ends the self-ownership set up in showInTargetViewController; for a card
                      // shown as a child it is already empty and this does nothing. The captured
                      // me still holds the object while this line runs.
                      me->keepAlive_.reset();
                  });
}

// These identifiers are the ones selectRow and didSelectRowAtIndexPath ask for. The tutorial is
// absent because it comes from its own storyboard.
void registerHelpScenes() {
    MoreStoryboard::addScene(HelpViewController::kSceneIdentifier, sceneOf<HelpViewController>());
    MoreStoryboard::addScene(AboutAppViewController::kSceneIdentifier, sceneOf<AboutAppViewController>());
    MoreStoryboard::addScene(FAQViewController::kSceneIdentifier, sceneOf<FAQViewController>());
    MoreStoryboard::addScene(FAQDetailsViewController::kSceneIdentifier, sceneOf<FAQDetailsViewController>());
    MoreStoryboard::addScene(DownloadAppViewController::kSceneIdentifier, sceneOf<DownloadAppViewController>());
}

}  // namespace quendle
