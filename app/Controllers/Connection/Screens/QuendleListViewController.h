// The box lists.
//
// QuendleListViewController: the list the connecting screen embeds while it searches. It lists the
// boxes of the connecting screen's discoverer that pass the listable-box rule, links a tapped box,
// and links by itself, once per list, to the first box whose row is filled that is the destination
// box (when one is set), else the box on whose access point the phone is, else the box used last.
//
// SwitchQuendleViewController: the box settings' switch-box screen; it runs its own discovery while
// shown and hands a box other than the current one to the root container's `switchToQuendle`.
//
// Both rebuild their list each time the table asks for the row count, in the discoverer's order.
#pragma once

#include <memory>
#include <vector>

#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/TableView.h"

namespace quendle {

class Quendle;
class QuendleDiscoverer;

// What both lists share: the table, the rows and the found-box notification.
class QuendleTableViewController : public platform::ui::ViewController,
                                   public platform::ui::TableViewDataSource,
                                   public platform::ui::TableViewDelegate {
public:
    ~QuendleTableViewController() override;

    std::shared_ptr<platform::ui::TableView> tableView() const { return tableView_.lock(); }
    const std::vector<std::shared_ptr<Quendle>>& sourceDeviceArray() const { return sourceDeviceArray_; }

    void discoveredQuendleNotification(const platform::Notification& notification);

    int64_t numberOfRowsInSection(platform::ui::TableView& table, int64_t section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
        platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
    std::optional<double> heightForRowAtIndexPath(platform::ui::TableView&,
                                                  platform::ui::IndexPath) override {
        return 50.0;
    }

protected:
    virtual std::shared_ptr<QuendleDiscoverer> listedDiscoverer() const = 0;
    // A row was filled with the box (the box list links from here).
    virtual void didFillRowWithQuendle(const std::shared_ptr<Quendle>& /*quendle*/) {}
    // The box at the row, or none (logged) when the row lies beyond the list.
    std::shared_ptr<Quendle> quendleAtRow(int64_t row) const;
    // Builds the view: a header label (optional) over the table; registers for found boxes.
    void buildTable(bool withHeader);
    // Registers for found boxes, sets the backgrounds and serves the table.
    void observeAndServeTable(const platform::graphics::Color& background);
    std::weak_ptr<platform::ui::Label> headerLabel_;

private:
    std::weak_ptr<platform::ui::TableView> tableView_;
    std::vector<std::shared_ptr<Quendle>> sourceDeviceArray_;
    std::shared_ptr<platform::NotificationObserver> discoveredObserver_;
};

class QuendleListViewController : public QuendleTableViewController {
public:
    static bool ifIncludeQuendle(const Quendle& quendle);

    const std::shared_ptr<QuendleDiscoverer>& discover() const { return discover_; }
    // Stores the discoverer and reloads the table.
    void setDiscover(std::shared_ptr<QuendleDiscoverer> discover);
    const std::shared_ptr<Quendle>& destinationQuendle() const { return destinationQuendle_; }
    void setDestinationQuendle(std::shared_ptr<Quendle> quendle) { destinationQuendle_ = std::move(quendle); }
    bool isLinking() const { return isLinking_; }
    std::shared_ptr<platform::ui::Label> quendleHeaderLabel() const { return headerLabel_.lock(); }

    // The automatic link rule for one shown box.
    void doWithDevice(const std::shared_ptr<Quendle>& quendle);

    void loadView() override;
    void viewDidLoad() override;
    void didSelectRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;

protected:
    std::shared_ptr<QuendleDiscoverer> listedDiscoverer() const override { return discover_; }
    void didFillRowWithQuendle(const std::shared_ptr<Quendle>& quendle) override { doWithDevice(quendle); }

private:
    std::shared_ptr<QuendleDiscoverer> discover_;
    std::shared_ptr<Quendle> destinationQuendle_;
    bool isLinking_ = false;
};

class SwitchQuendleViewController : public QuendleTableViewController {
public:
    static bool ifIncludeQuendle(const Quendle& quendle);

    const std::shared_ptr<QuendleDiscoverer>& discover() const { return discover_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;

protected:
    std::shared_ptr<QuendleDiscoverer> listedDiscoverer() const override { return discover_; }

private:
    std::shared_ptr<QuendleDiscoverer> discover_;
};

}  // namespace quendle
