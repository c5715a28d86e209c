// The help area ("帮助"): the menu (beginner guide, FAQ, scan-to-download), the FAQ list and one
// entry, the scan-to-download overlay with the QR code of the application's store page, and the
// about-the-app row. None of these talks to the box.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Controllers/More/SystemManagementViewController.h"
#include "app/Models/More/Device/FAQ.h"
#include "app/Views/Shared/TitleSubtitleTableViewCell.h"
#include "platform/graphics/Image.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/TableView.h"
#include "platform/ui/controls/TextView.h"

namespace quendle {

SettingsSections helpRows();

class HelpViewController : public SettingsTableViewController {
public:
    static constexpr const char* kSceneIdentifier = "HelpViewController";
    ~HelpViewController() override;
    void viewDidLoad() override;

protected:
    SettingsSections rows() override { return helpRows(); }
    void selectRow(platform::ui::IndexPath indexPath) override;
    double detailFontSize() const override { return 16; }
    platform::graphics::Color detailColor() const override;
    platform::ui::TableViewStyle tableStyle() const override { return platform::ui::TableViewStyle::Plain; }
    platform::ui::TableViewCellStyle cellStyle() const override {
        return platform::ui::TableViewCellStyle::Default;
    }
    platform::graphics::Color screenColor() const override;
};

// "Quendle 1.0.3": the brand, a blank and the application's version.
std::string aboutAppText();

class AboutAppViewController : public HelpViewController {
public:
    static constexpr const char* kSceneIdentifier = "AboutAppViewController";
    void viewDidLoad() override;

protected:
    SettingsSections rows() override { return {{{aboutAppText(), std::nullopt, false}}}; }
    void selectRow(platform::ui::IndexPath) override {}
};

// An FAQ row: the question over several lines and the disclosure image.
class FAQTableViewCell : public TitleSubtitleTableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "Cell";
    static std::shared_ptr<FAQTableViewCell> make(std::string reuseIdentifier = kReuseIdentifier);
    std::shared_ptr<platform::ui::ImageView> indicatorImageView() const { return indicatorImageView_.lock(); }
    void awakeFromNib() override;
    void layoutSubviews() override;
    // The height the content needs at the cell's width.
    double fittingHeight();
    std::string className() const override { return "FAQTableViewCell"; }
    explicit FAQTableViewCell(std::string reuseIdentifier);

private:
    std::weak_ptr<platform::ui::ImageView> indicatorImageView_;
};

class FAQViewController : public platform::ui::ViewController,
                          public platform::ui::TableViewDataSource,
                          public platform::ui::TableViewDelegate {
public:
    static constexpr const char* kSceneIdentifier = "FAQViewController";
    ~FAQViewController() override;

    const std::vector<FAQ>& results() const { return results_; }
    std::shared_ptr<platform::ui::TableView> tableView() const { return tableView_.lock(); }

    void loadView() override;
    void viewDidLoad() override;
    void configureCell(FAQTableViewCell& cell, platform::ui::IndexPath indexPath);

    int64_t numberOfRowsInSection(platform::ui::TableView& table, int64_t section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
        platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
    std::optional<double> heightForRowAtIndexPath(platform::ui::TableView& table,
                                                  platform::ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;

private:
    std::vector<FAQ> results_;
    std::weak_ptr<platform::ui::TableView> tableView_;
    std::shared_ptr<FAQTableViewCell> sizingCell_;
};

class FAQDetailsViewController : public platform::ui::ViewController {
public:
    static constexpr const char* kSceneIdentifier = "FAQDetailsViewController";
    ~FAQDetailsViewController() override;
    const std::optional<FAQ>& entity() const { return entity_; }
    void setEntity(FAQ entity) { entity_ = std::move(entity); }
    std::shared_ptr<platform::ui::TextView> textView() const { return textView_.lock(); }
    void loadView() override;
    void viewDidLoad() override;

private:
    std::optional<FAQ> entity_;
    std::weak_ptr<platform::ui::TextView> textView_;
};

// The QR code the overlay shows: the bundle's "QRCode.png" when it has one, else one drawn from the
// store page's address - only an http or https address (anything else gives none).
platform::graphics::Image downloadQRCodeImage(const std::optional<std::string>& bundleImagePath,
                                              const std::string& storeAddress);

class DownloadAppViewController : public platform::ui::ViewController {
public:
    static constexpr const char* kSceneIdentifier = "DownloadAppViewController";
    static constexpr double kFadeDuration = 0.2;
    ~DownloadAppViewController() override;

    std::shared_ptr<platform::ui::ImageView> QRCodeImageView() const { return qrCode_.lock(); }
    std::shared_ptr<platform::ui::Button> closeButton() const { return close_.lock(); }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // Adds the overlay over `target` (as its child) and fades it in.
    void showInTargetViewController(const std::shared_ptr<platform::ui::ViewController>& target);
    // Fades it out, then takes it away.
    void close(platform::ui::Control& sender);

private:
    std::weak_ptr<platform::ui::View> background_, content_;
    std::weak_ptr<platform::ui::Button> close_;
    std::weak_ptr<platform::ui::Label> title_, subtitle_;
    std::weak_ptr<platform::ui::ImageView> qrCode_;
    std::shared_ptr<DownloadAppViewController> keepAlive_;  // shown over a navigation controller
};

void registerHelpScenes();

}  // namespace quendle
