// The box's Bluetooth screens (never the phone's Bluetooth).
//
// BluetoothDeviceViewController, "蓝牙设备": the adapter switch, then (adapter on) the devices
// bonded to the box and the devices its discovery finds. Touching a found device pairs it; touching
// a bonded one opens its details. It follows its own DeviceManager's four published properties;
// list copies are taken under the screen's lock from inside the manager's notification, so the
// order is always the manager's lock, then the screen's.
//
// BluetoothDeviceDetailsViewController: unpair, connect or disconnect, and rename one bonded
// device. Its own manager updates while the screen is shown and stops when it leaves. An unpair,
// connect or disconnect waits for the box's answer under the progress panel: taken, the screen
// goes back to the list; refused, or unanswered after kAnswerTimeout seconds, the failure alert
// shows and the screen stays. The wait belongs to the request that started it: leaving ends it,
// and an earlier request's answer never ends a later one's (the device requests go out one of a
// kind at a time, SettingsRequestQueue).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/AlertKit/RVAlertController.h"
#include "app/Models/More/Device/DeviceManager.h"
#include "platform/text/Unicode.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/SmallControls.h"
#include "platform/ui/controls/TableView.h"
#include "platform/ui/controls/TextField.h"

namespace quendle {

// The rename field takes an edit only when the edited text is at most this many bytes of UTF-8.
inline constexpr size_t kDeviceNameMaximumBytes = 16;
// Whether replacing `range` (UTF-16 units) of `text` by `replacement` is a rename the field takes.
// A range outside the text or one that cuts a UTF-16 pair is refused.
bool renameEditAccepted(const std::string& text, platform::Range range, const std::string& replacement);

class BluetoothDeviceViewController : public platform::ui::ViewController,
                                      public platform::ui::TableViewDataSource,
                                      public platform::ui::TableViewDelegate {
public:
    static constexpr const char* kSceneIdentifier = "BluetoothDeviceViewController";
    ~BluetoothDeviceViewController() override;

    const std::shared_ptr<DeviceManager>& manager();
    DeviceManager::Devices pairedDevices() const;
    DeviceManager::Devices searchedDevices() const;
    std::shared_ptr<platform::ui::TableView> tableView() const { return tableView_.lock(); }

    void loadView() override;
    void viewDidLoad() override;
    // Back from the details screen, whose leaving stopped the box's lists for the whole connection:
    // the list asks for them again.
    void viewWillAppear(bool animated) override;
    void observeValueForKey(const std::string& key, platform::Object& object,
                            const platform::KeyValueChange& change, void* context) override;
    void changeBluetoothState(platform::ui::Switch& someSwitch);

    int64_t numberOfSectionsInTableView(platform::ui::TableView& table) override;
    int64_t numberOfRowsInSection(platform::ui::TableView& table, int64_t section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
        platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
    std::optional<double> heightForHeaderInSection(platform::ui::TableView& table, int64_t section) override;
    std::shared_ptr<platform::ui::View> viewForHeaderInSection(platform::ui::TableView& table,
                                                               int64_t section) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;

private:
    std::shared_ptr<BluetoothDeviceViewController> self();
    void reload();
    void startUpdating();
    std::shared_ptr<DeviceManager> manager_;
    bool appeared_ = false;
    mutable std::mutex lock_;
    DeviceManager::Devices paired_, searched_;
    std::weak_ptr<platform::ui::TableView> tableView_;
    bool observing_ = false;
};

class BluetoothDeviceDetailsViewController : public platform::ui::ViewController,
                                             public platform::ui::TableViewDataSource,
                                             public platform::ui::TableViewDelegate,
                                             public platform::ui::TextFieldDelegate {
public:
    static constexpr const char* kSceneIdentifier = "BluetoothDeviceDetailsViewController";
    // How long an unpair, connect or disconnect waits for the box before its failure alert.
    static constexpr double kAnswerTimeout = 15.0;
    ~BluetoothDeviceDetailsViewController() override;

    const std::shared_ptr<Device>& device() const { return device_; }
    void setDevice(std::shared_ptr<Device> device) { device_ = std::move(device); }
    const std::shared_ptr<DeviceManager>& manager();
    std::shared_ptr<platform::ui::TableView> tableView() const { return tableView_.lock(); }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void observeValueForKey(const std::string& key, platform::Object& object,
                            const platform::KeyValueChange& change, void* context) override;

    int64_t numberOfRowsInSection(platform::ui::TableView& table, int64_t section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
        platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
    bool textFieldShouldChangeCharactersInRange(platform::ui::TextField& field, platform::Range range,
                                                const std::string& replacement) override;

    void unpair();
    void connect();
    void disconnect();
    void changeName();

private:
    std::shared_ptr<BluetoothDeviceDetailsViewController> self();
    void showFailure(const std::string& title);
    void pop();
    // Sends the request with a completion of its own, shows the progress panel until the answer
    // (or the time-out), then leaves the screen on success or shows `failureTitle` and stays.
    void leaveOnceTaken(const std::function<void(DeviceManager::Completion)>& send, const char* failureTitle);
    std::shared_ptr<Device> device_;
    std::shared_ptr<DeviceManager> manager_;
    std::weak_ptr<platform::ui::TableView> tableView_;
    bool observing_ = false;
    // The request the progress panel waits for; none while nothing is waited for.
    std::shared_ptr<void> pendingRequest_;
};

// Shows a standard alert over `screen`: indicator, title, buttons (title, style, handler).
struct AlertButton {
    std::string title;
    int64_t style = 1;
    RVAlertActionHandler handler;
};
std::shared_ptr<RVAlertController> showStandardAlert(
    const std::shared_ptr<platform::ui::ViewController>& screen, int64_t indicator, const std::string& title,
    const std::string& message, std::vector<AlertButton> buttons);

void registerBluetoothScenes();

}  // namespace quendle
