/*
 * One tutorial page is built in code and laid out by hand. `loadView` creates the views,
 * `viewDidLoad` picks the measures and fills in the texts and the picture, and the root view calls
 * `layoutPage` after each layout pass, which sets all frames and then tells the delegate.
 */
#include "app/Controllers/Onboarding/TutorialContentViewController.h"

#include <algorithm>

#include "app/Libraries/Extensions/LanguageManager.h"
#include "platform/ui/Screen.h"

namespace quendle {

using namespace platform::ui;

namespace {

// Titles and subtitles are paired by index. Both getters clamp to index 4, so a page number of 7
// shows the last pair, and adding a page means changing that limit too.
constexpr const char* kTitles[] = {"手机操控游戏机", "管理游戏机", "多方向的移动选择", "摇一摇回主页",
                                   "轻松加入多人游戏"};
constexpr const char* kSubtitles[] = {
    "让你的手机变身远程操控助手，智能切换多种游戏操作模式", "便捷的多功能按钮让游戏管理和功能设置更易触达",
    "触控板上移动和点击操作＝电视端焦点框的移动和点击操作", "摇一摇手机＝电视端随时回主页",
    "小伙伴下载即可马上加入联机对战"};

// The page's root view: lays the page out after each layout pass.
class TutorialPageView : public View {
public:
    explicit TutorialPageView(const Rect& frame) : View(frame) {}
    // The controller holds this view, so a strong pointer back would keep both alive for ever.
    std::weak_ptr<TutorialContentViewController> owner;
    void layoutSubviews() override {
        View::layoutSubviews();
        if (auto o = owner.lock()) o->layoutPage();
    }
};

}  // namespace

// The source text itself is the lookup key, so editing an entry of the tables above also changes
// the key its translation is found under.
std::string localizedTutorialText(std::string_view text) {
    return LanguageManager::sharedManager().localizedStringForKey(text, text);
}

const char* TutorialContentViewController::titleForPage(uint64_t pageIndex) {
    return kTitles[std::min<uint64_t>(pageIndex, 4)];
}

const char* TutorialContentViewController::subtitleForPage(uint64_t pageIndex) {
    return kSubtitles[std::min<uint64_t>(pageIndex, 4)];
}

// A height of exactly 667 takes the larger picture offset but keeps the default side margins. For
// example, 568 with `sourceType` 0 gives a top of 38 and a bottom of 12, while 736 gives margins
// of 35, a top of 80 and a bottom of 62.
TutorialPageConstants TutorialContentViewController::constantsFor(double screenHeight, uint64_t sourceType) {
    TutorialPageConstants c;
    if (screenHeight > 667) c.titleLeading = c.titleTrailing = 35;
    if (screenHeight < 667) {
        c.imageViewTop = 38;
        c.pageControlPlaceholderBottom = sourceType == 0 ? 12 : 2;
    } else {
        c.imageViewTop = 80;
        c.pageControlPlaceholderBottom = 62;
    }
    return c;
}

void TutorialContentViewController::loadView() {
    auto root = View::create<TutorialPageView>(Screen::mainScreen()->bounds());
    root->owner = std::static_pointer_cast<TutorialContentViewController>(shared_from_this());
    auto header = View::make();
    auto description = View::make();
    auto title = Label::make();
    auto subtitle = Label::make();
    auto picture = ImageView::make();
    auto placeholder = View::make();
    header->addSubview(title);
    description->addSubview(subtitle);
    root->addSubview(picture);
    root->addSubview(header);
    root->addSubview(description);
    root->addSubview(placeholder);
    title->setTextAlignment(TextAlignment::Center);
    subtitle->setTextAlignment(TextAlignment::Center);
    subtitle->setNumberOfLines(0);
    subtitle->setLineBreakMode(LineBreakMode::WordWrap);
    picture->setContentMode(ContentMode::ScaleAspectFit);
    placeholder->setAccessibilityIdentifier("pageControlPlaceholder");
    // The outlets are weak; the views stay alive through the root view's hierarchy, so each must
    // have been added before the local pointers go.
    headerContainerView = header;
    descriptionContainerView = description;
    titleLabel = title;
    subtitleLabel = subtitle;
    imageView = picture;
    pageControlPlaceholder = placeholder;
    setView(root);
}

void TutorialContentViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // `sourceType` and `pageIndex` are read here, so they must be set before the view loads.
    constants_ = constantsFor(Screen::mainScreen()->bounds().size.height, sourceType);
    for (const auto& weak : {headerContainerView, descriptionContainerView, pageControlPlaceholder})
        if (auto v = weak.lock()) v->setBackgroundColor(Color::clear());
    auto title = titleLabel.lock();
    auto subtitle = subtitleLabel.lock();
    auto picture = imageView.lock();
    title->setBackgroundColor(Color::clear());
    subtitle->setBackgroundColor(Color::clear());
    picture->setBackgroundColor(Color::clear());
    title->setTextColor(Color::white(1.0));
    title->setFont(Font::systemFont(30));
    subtitle->setTextColor(Color::white(1.0, 0.5));
    subtitle->setFont(Font::systemFont(15));
    title->setText(localizedTutorialText(titleForPage(pageIndex)));
    subtitle->setText(localizedTutorialText(subtitleForPage(pageIndex)));
    picture->setImage(image);
}

void TutorialContentViewController::layoutPage() {
    auto root = view();
    const Size size = root->bounds().size;
    const auto& c = constants_;
    auto picture = imageView.lock();
    auto header = headerContainerView.lock();
    auto description = descriptionContainerView.lock();
    auto title = titleLabel.lock();
    auto subtitle = subtitleLabel.lock();
    auto placeholder = pageControlPlaceholder.lock();
    // If a view is gone, the frames stay as they are and the delegate is not told.
    if (!picture || !header || !description || !title || !subtitle || !placeholder) return;

    const Size imageSize = image.size();
    // The picture gets its own height, but at most half the page; without an image it gets that
    // half. On a page 568 high with a top of 38, an image 300 high is cut to 284, so the header
    // starts at 38 + 284 + 24 = 346 and the description at 394.
    const double pictureHeight = std::min(imageSize.height > 0 ? imageSize.height : size.height * 0.5,
                                          size.height * 0.5);
    picture->setFrame({0, c.imageViewTop, size.width, pictureHeight});
    const double textWidth = std::max(0.0, size.width - c.titleLeading - c.titleTrailing);
    const double headerTop = c.imageViewTop + pictureHeight + 24;
    header->setFrame({c.titleLeading, headerTop, textWidth, 40});
    title->setFrame({0, 0, textWidth, 40});
    description->setFrame({c.titleLeading, headerTop + 48, textWidth, 44});
    subtitle->setFrame({0, 0, textWidth, 44});
    placeholder->setFrame({0, size.height - c.pageControlPlaceholderBottom - kPageControlPlaceholderHeight,
                           size.width, kPageControlPlaceholderHeight});
    // The delegate comes last, so that it can rely on the final frames, such as that of the page
    // control placeholder.
    if (auto d = delegate.lock()) d->tutorialContentViewControllerDidLayout(*this);
}

}  // namespace quendle
