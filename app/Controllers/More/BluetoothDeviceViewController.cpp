/*
 * Runs the Bluetooth device list and the details screen of one paired device. The list observes
 * its DeviceManager, copies the device arrays under lock_ and reloads its table on the main
 * thread; the table methods read those copies, not the manager's arrays. Tapping a paired device
 * pushes the details screen, which must get its device before its view loads, and tapping a found
 * device asks the manager to pair it. The details screen sends unpair, connect and disconnect
 * through leaveOnceTaken, which allows one request at a time, and handles renaming in an alert of
 * its own.
 */
#include "app/Controllers/More/BluetoothDeviceViewController.h"

#include <utility>

#include "app/AlertKit/RVAlertController+Quendle.h"
#include "app/AlertKit/RVAlertTextField.h"
#include "app/Controllers/More/BluetoothDeviceCells.h"
#include "app/Controllers/More/MoreStoryboard.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/NSString+Easy.h"
#include "app/Libraries/Extensions/NSString+Quendle.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIKit+Small.h"
#include "app/Libraries/Extensions/UIView+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/Quendle.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "app/Views/Shared/UIViewController+EasyHUD.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/text/Format.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/hud/ProgressHUD.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;

namespace {

constexpr double kRowHeight = 50.0;
constexpr double kHeaderHeight = 41.0;
// Only the addresses of these two matter: they tell the notices a screen asked for from those that
// belong to its base class.
int kListContext = 0;
int kNameContext = 0;

// Adding and removing the observers both walk this array, so the two stay matched when a key is
// added.
const char* const kManagerKeys[] = {DeviceManager::kBluetoothIsOpenKey, DeviceManager::kSearchStateKey,
                                    DeviceManager::kPairedDevicesKey, DeviceManager::kSearchedDevicesKey};

std::shared_ptr<TableView> makeTable(View& root) {
    auto table = TableView::make(root.bounds());
    table->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    table->setRowHeight(kRowHeight);
    table->setBackgroundColor(Color::clear());
    // The table draws no separators; the cells bring their own lines.
    table->setSeparatorStyle(TableViewCellSeparatorStyle::None);
    root.addSubview(table);
    return table;
}

std::string quoted(const std::string& name) { return "\"" + nameInSentence(name) + "\""; }

}  // namespace

// Tells whether a name still fits after an edit. The range counts UTF-16 units but the limit
// counts UTF-8 bytes: "手柄1" has 3 units and 7 bytes, and replacing its last unit with "二" gives 9
// bytes.
bool renameEditAccepted(const std::string& text, platform::Range range, const std::string& replacement) {
    const auto units = platform::utf8ToUTF16(text);
    // Compares by subtraction, since location + length could wrap around for a huge range. The
    // first test makes sure the subtraction itself can't go below zero.
    if (range.location > units.size() || range.length > units.size() - range.location) return false;
    auto isLow = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
    // An edge inside a surrogate pair would leave half a character behind.
    if (range.location < units.size() && isLow(units[range.location])) return false;
    // An emoji such as "😀" takes two units, so a range that starts or ends at 1 is refused there.
    // An edge at the very end of the text is fine, which allows appending.
    if (range.end() < units.size() && isLow(units[range.end()])) return false;
    std::u16string edited = units.substr(0, range.location);
    edited += platform::utf8ToUTF16(replacement);
    edited += units.substr(range.end());
    // Measures the whole edited text, so the bytes that the edit removes make room for those it
    // adds.
    return platform::utf16ToUTF8(edited).size() <= kDeviceNameMaximumBytes;
}

// The buttons appear in the order given, and their handlers are moved into the alert. An empty
// message is allowed; several callers pass only a title.
std::shared_ptr<RVAlertController> showStandardAlert(const std::shared_ptr<ViewController>& screen,
                                                     int64_t indicator, const std::string& title,
                                                     const std::string& message,
                                                     std::vector<AlertButton> buttons) {
    auto alert = standardAlertStyledAlertControllerWithIndicatorType(indicator, title, message);
    for (auto& b : buttons)
        addStandardAlertStyledActionWithTitle(*alert, b.title, b.style, std::move(b.handler));
    alert->presentOnViewController(screen, true);
    return alert;
}

// ---------------------------------------------------------------- the device list

BluetoothDeviceViewController::~BluetoothDeviceViewController() {
    // Observers exist only once viewDidLoad has run. They are removed before the search is
    // stopped, so no change made by stopping reaches an object that is being destroyed. The raw
    // this is needed, as shared_from_this no longer works in a destructor.
    if (observing_ && manager_) {
        for (const char* key : kManagerKeys) manager_->removeObserver(this, key, &kListContext);
    }
    if (manager_ && manager_->bluetoothIsOpen()) manager_->stopUpdating();
    QLogInfo("");
}

// Needs a controller owned by a shared_ptr, otherwise shared_from_this throws;
// registerBluetoothScenes creates it that way.
std::shared_ptr<BluetoothDeviceViewController> BluetoothDeviceViewController::self() {
    return std::static_pointer_cast<BluetoothDeviceViewController>(shared_from_this());
}

// Creates the manager on first use. Code that must not create one, such as the destructor, tests
// manager_ directly.
const std::shared_ptr<DeviceManager>& BluetoothDeviceViewController::manager() {
    if (!manager_) manager_ = std::make_shared<DeviceManager>();
    return manager_;
}

// Returns a copy, so the caller can check and index it without the lock while a notice replaces
// the original.
DeviceManager::Devices BluetoothDeviceViewController::pairedDevices() const {
    std::lock_guard guard(lock_);
    return paired_;
}

DeviceManager::Devices BluetoothDeviceViewController::searchedDevices() const {
    std::lock_guard guard(lock_);
    return searched_;
}

void BluetoothDeviceViewController::loadView() {
    auto root = View::make(Screen::mainScreen()->bounds());
    auto table = makeTable(*root);
    // Each factory goes through the cell's make(), so a dequeued cell already has its labels and
    // its image or switch.
    table->registerCellFactory(BluetoothDeviceSwitchCell::kReuseIdentifier, [](const std::string& id) {
        return std::static_pointer_cast<TableViewCell>(BluetoothDeviceSwitchCell::make(id));
    });
    table->registerCellFactory(BluetoothDeviceCell::kReuseIdentifier, [](const std::string& id) {
        return std::static_pointer_cast<TableViewCell>(BluetoothDeviceCell::make(id));
    });
    table->registerCellFactory(BluetoothDeviceHeaderCell::kReuseIdentifier, [](const std::string& id) {
        return std::static_pointer_cast<TableViewCell>(BluetoothDeviceHeaderCell::make(id));
    });
    tableView_ = table;
    setView(root);
}

void BluetoothDeviceViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle(mainBundleText("蓝牙设备"));
    view()->setBackgroundColor(viewControllerBackgroundColor());
    auto me = self();
    tableView()->setDataSource(me);
    tableView()->setDelegate(me);
    // The observers go in before the fetch below, so that the adapter state it brings is not
    // missed.
    for (const char* key : kManagerKeys)
        manager()->addObserver(me, key, platform::ObservingOptions::New, &kListContext);
    // Tells the destructor that there are observers to remove.
    observing_ = true;
    manager()->fetchBluetoothStateWithCompletion();
}

// std::exchange gives false on the first appearance and true on each later one, for example on the
// way back from the details screen, where the search starts again if Bluetooth is open.
void BluetoothDeviceViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // The first appearance leaves the start to the adapter's state, which arrives later.
    if (std::exchange(appeared_, true) && manager_ && manager_->bluetoothIsOpen()) startUpdating();
}

void BluetoothDeviceViewController::startUpdating() {
    // Weak, so that a search in progress doesn't keep a closed screen alive.
    std::weak_ptr<BluetoothDeviceViewController> weak = self();
    manager()->startUpdatingWithCompletion([weak](const std::optional<platform::Error>& error) {
        auto s = weak.lock();
        if (!s || !error) return;
        showStandardAlert(s, 3, mainBundleText("蓝牙设备搜索失败，请重试!"), {},
                          {{mainBundleText("知道了"), 1, nullptr}});
    });
}

// Can be called from the thread a notice arrives on, because the table is touched only inside the
// main-thread block. The screen may be gone by then, hence the weak pointer.
void BluetoothDeviceViewController::reload() {
    std::weak_ptr<BluetoothDeviceViewController> weak = self();
    performBlockOnMainThread([weak] {
        if (auto s = weak.lock()) {
            if (auto table = s->tableView()) table->reloadData();
        }
    });
}

void BluetoothDeviceViewController::observeValueForKey(const std::string& key, platform::Object& object,
                                                       const platform::KeyValueChange& change,
                                                       void* context) {
    // A notice with another context was not requested here and goes to the base class.
    if (context != &kListContext) return ViewController::observeValueForKey(key, object, change, context);
    if (key == DeviceManager::kBluetoothIsOpenKey) {
        // Opening or closing the adapter changes the number of sections, so the table has to be
        // read anew before the search starts or stops.
        reload();
        if (manager_->bluetoothIsOpen()) {
            startUpdating();
        } else {
            manager_->stopUpdating();
        }
    } else if (key == DeviceManager::kSearchStateKey) {
        reload();
    } else {
        // Inside the manager's lock: the screen's lock comes second.
        {
            // The guard covers just the copying and ends before reload(), because the table
            // methods take the same lock.
            std::lock_guard guard(lock_);
            if (key == DeviceManager::kPairedDevicesKey)
                paired_ = manager_->pairedDevices();
            else if (key == DeviceManager::kSearchedDevicesKey)
                searched_ = manager_->searchedDevices();
        }
        reload();
    }
}

// Shows the progress panel until the manager answers. The error is not looked at: the reload sets
// the switch from bluetoothIsOpen(), so after a failed change it goes back to the real state.
void BluetoothDeviceViewController::changeBluetoothState(Switch& someSwitch) {
    presentHUD(*this);
    std::weak_ptr<BluetoothDeviceViewController> weak = self();
    auto done = [weak](const std::optional<platform::Error>&) {
        if (auto s = weak.lock()) {
            dismissHUD(*s);
            if (auto table = s->tableView()) table->reloadData();
        }
    };
    if (someSwitch.isOn())
        manager()->openBluetoothWithCompletion(done);
    else
        manager()->closeBluetoothWithCompletion(done);
}

// The switch, the paired devices and the found devices; with Bluetooth closed just the switch is
// left.
int64_t BluetoothDeviceViewController::numberOfSectionsInTableView(TableView&) {
    return manager()->bluetoothIsOpen() ? 3 : 1;
}

// Counts the copied arrays, the same ones that cellForRowAtIndexPath reads.
int64_t BluetoothDeviceViewController::numberOfRowsInSection(TableView&, int64_t section) {
    if (section == 0) return 1;
    std::lock_guard guard(lock_);
    if (section == 1) return static_cast<int64_t>(paired_.size());
    if (section == 2) return static_cast<int64_t>(searched_.size());
    return 0;
}

std::shared_ptr<TableViewCell> BluetoothDeviceViewController::cellForRowAtIndexPath(TableView& table,
                                                                                    IndexPath indexPath) {
    if (indexPath.section == 0) {
        auto cell = std::static_pointer_cast<BluetoothDeviceSwitchCell>(
            table.dequeueReusableCellWithIdentifier(BluetoothDeviceSwitchCell::kReuseIdentifier, indexPath));
        cell->setSelectionStyle(TableViewCellSelectionStyle::None);
        cell->titleLabel()->setText(mainBundleText("开启") + Quendle::productName() + mainBundleText("蓝牙"));
        cell->someSwitch()->setOn(manager()->bluetoothIsOpen());
        // The table keeps the cell and the cell keeps the handler, so a strong pointer here would
        // tie the screen to its own table.
        std::weak_ptr<BluetoothDeviceViewController> weak = self();
        cell->setChangeStateHandler([weak](Switch& s) {
            if (auto me = weak.lock()) me->changeBluetoothState(s);
        });
        return cell;
    }
    auto cell = std::static_pointer_cast<BluetoothDeviceCell>(
        table.dequeueReusableCellWithIdentifier(BluetoothDeviceCell::kReuseIdentifier, indexPath));
    const auto list = indexPath.section == 1 ? pairedDevices() : searchedDevices();
    // The arrow marks rows that open another screen; a found device is paired where it stands.
    cell->setAccessoryType(indexPath.section == 1 ? TableViewCellAccessoryType::DisclosureIndicator
                                                  : TableViewCellAccessoryType::None);
    // The array may have been replaced since the rows were counted, so the index is checked again.
    // A row past the end returns its cell without an update.
    if (indexPath.row >= 0 && indexPath.row < static_cast<int64_t>(list.size()))
        cell->updateWithEntity(*list[static_cast<size_t>(indexPath.row)]);
    return cell;
}

// A height of 0 goes with the null header that viewForHeaderInSection returns for the switch
// section.
std::optional<double> BluetoothDeviceViewController::heightForHeaderInSection(TableView&, int64_t section) {
    return section == 0 ? 0.0 : kHeaderHeight;
}

std::shared_ptr<View> BluetoothDeviceViewController::viewForHeaderInSection(TableView& table,
                                                                            int64_t section) {
    if (section == 0) return nullptr;
    auto header = std::static_pointer_cast<BluetoothDeviceHeaderCell>(
        table.dequeueReusableCellWithIdentifier(BluetoothDeviceHeaderCell::kReuseIdentifier, {section, 0}));
    // The cell is made with a clear background; the screen's own colour keeps rows that pass
    // beneath the header from showing through.
    header->setBackgroundColor(view()->backgroundColor());
    header->titleLabel()->setText(mainBundleText(section == 1 ? "已配对设备" : "搜索设备"));
    // Only the section of found devices spins, and only during a search. The other case stops it
    // explicitly, because a reused header may still be turning.
    if (section == 2 && manager()->isSearching())
        header->startsAnimation();
    else
        header->stopsAnimation();
    return header;
}

// The switch row has no action of its own here; like the others it is only deselected at the end.
void BluetoothDeviceViewController::didSelectRowAtIndexPath(TableView& table, IndexPath indexPath) {
    if (indexPath.section == 1) {
        const auto list = pairedDevices();
        auto board = storyboard();
        // A row that has left the array since it was drawn, or a screen without a storyboard,
        // opens nothing.
        if (indexPath.row < static_cast<int64_t>(list.size()) && board) {
            auto details = std::dynamic_pointer_cast<BluetoothDeviceDetailsViewController>(
                board->instantiateViewControllerWithIdentifier(
                    BluetoothDeviceDetailsViewController::kSceneIdentifier));
            if (details) {
                // Must come before the push: the details screen reads its device in viewDidLoad
                // for the title and the name observer.
                details->setDevice(list[static_cast<size_t>(indexPath.row)]);
                if (auto nav = navigationController()) nav->pushViewController(details, true);
            }
        }
    } else if (indexPath.section == 2) {
        const auto list = searchedDevices();
        if (indexPath.row < static_cast<int64_t>(list.size())) {
            auto device = list[static_cast<size_t>(indexPath.row)];
            std::weak_ptr<BluetoothDeviceViewController> weak = self();
            // Captures the device itself, so the failure alert can name it even if the array has
            // changed meanwhile. Success shows no alert.
            manager()->pairDevice(device, [weak, device](const std::optional<platform::Error>& error) {
                auto s = weak.lock();
                if (!s || !error) return;
                showStandardAlert(s, 3, "与蓝牙设备" + quoted(device->name()) + mainBundleText("配对失败"),
                                  {}, {{mainBundleText("确定"), 1, nullptr}});
            });
        }
    }
    table.deselectRowAtIndexPath(indexPath, true);
}

// ---------------------------------------------------------------- the device details

BluetoothDeviceDetailsViewController::~BluetoothDeviceDetailsViewController() {
    // The device can outlive this screen, since the list may hold it too, so the observer must not
    // stay behind.
    if (observing_ && device_) device_->removeObserver(this, Device::kNameKey, &kNameContext);
    QLogInfo("");
}

std::shared_ptr<BluetoothDeviceDetailsViewController> BluetoothDeviceDetailsViewController::self() {
    return std::static_pointer_cast<BluetoothDeviceDetailsViewController>(shared_from_this());
}

const std::shared_ptr<DeviceManager>& BluetoothDeviceDetailsViewController::manager() {
    if (!manager_) manager_ = std::make_shared<DeviceManager>();
    return manager_;
}

void BluetoothDeviceDetailsViewController::loadView() {
    auto root = View::make(Screen::mainScreen()->bounds());
    tableView_ = makeTable(*root);
    setView(root);
}

void BluetoothDeviceDetailsViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // Without a device the title stays empty and no observer is added; the rows are shown all the
    // same.
    setTitle(device_ ? device_->name() : std::string());
    view()->setBackgroundColor(viewControllerBackgroundColor());
    auto me = self();
    if (device_) {
        // This is how a rename reaches the title: changeName calls setName on the same device, and
        // the notice for the name ends in setTitle.
        device_->addObserver(me, Device::kNameKey, platform::ObservingOptions::New, &kNameContext);
        observing_ = true;
    }
    tableView()->setDataSource(me);
    tableView()->setDelegate(me);
}

// Starts the updates on each appearance, the first one included, and viewWillDisappear stops them
// again.
void BluetoothDeviceDetailsViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    std::weak_ptr<BluetoothDeviceDetailsViewController> weak = self();
    manager()->startUpdatingWithCompletion([weak](const std::optional<platform::Error>& error) {
        auto s = weak.lock();
        if (!s || !error) return;
        s->showFailure("蓝牙设备搜索失败，请重试！");
    });
}

void BluetoothDeviceDetailsViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Leaving drops the pending answer, and with it the wait.
    if (pendingRequest_) {
        // pendingRequest_ holds the only strong reference to the token. Once it is dropped, the
        // answer and the time-out both find their weak pointer empty and do nothing.
        pendingRequest_.reset();
        ProgressHUD::dismiss();
    }
    manager()->stopUpdating();
}

void BluetoothDeviceDetailsViewController::observeValueForKey(const std::string& key,
                                                              platform::Object& object,
                                                              const platform::KeyValueChange& change,
                                                              void* context) {
    if (context != &kNameContext) return ViewController::observeValueForKey(key, object, change, context);
    setTitle(device_->name());
}

// Three actions; the row numbers must agree with the texts in cellForRowAtIndexPath and the
// branches in didSelectRowAtIndexPath.
int64_t BluetoothDeviceDetailsViewController::numberOfRowsInSection(TableView&, int64_t) { return 3; }

std::shared_ptr<TableViewCell> BluetoothDeviceDetailsViewController::cellForRowAtIndexPath(
    TableView& table, IndexPath indexPath) {
    auto cell = table.dequeueReusableCellWithIdentifier("Cell");
    // With no cell to reuse, one is made and styled here once. The text is set below on each call,
    // as it depends on the row and on the device's state.
    if (!cell) {
        cell = TableViewCell::make(TableViewCellStyle::Default, "Cell");
        cell->setBackgroundColor(Color::clear());
        cell->textLabel()->setTextColor(Color::white(1.0));
        cell->textLabel()->setFont(Font::systemFont(16));
        makesDefaultIndentation(*cell);
        makesDefaultIndentedSeparator(*cell->contentView());
    }
    // Only a connected device offers to disconnect; while it is still bonding the row reads "连接".
    const bool connected = device_ && device_->state() == BluetoothDeviceStateConnected;
    const char* texts[] = {"取消配对", connected ? "断开连接" : "连接", "修改设备名"};
    cell->textLabel()->setText(indexPath.row >= 0 && indexPath.row < 3 ? mainBundleText(texts[indexPath.row])
                                                                       : "");
    return cell;
}

// Row 1 checks the state again at the moment of the tap, so the action follows the device and not
// the text drawn earlier.
void BluetoothDeviceDetailsViewController::didSelectRowAtIndexPath(TableView& table, IndexPath indexPath) {
    if (indexPath.row == 0)
        unpair();
    else if (indexPath.row == 1)
        (device_ && device_->state() == BluetoothDeviceStateConnected) ? disconnect() : connect();
    else if (indexPath.row == 2)
        changeName();
    table.deselectRowAtIndexPath(indexPath, true);
}

// Takes the untranslated text and looks it up itself, so callers must not translate it first. It
// can be called from a completion on another thread.
void BluetoothDeviceDetailsViewController::showFailure(const std::string& title) {
    std::weak_ptr<BluetoothDeviceDetailsViewController> weak = self();
    performBlockOnMainThread([weak, title] {
        if (auto s = weak.lock())
            showStandardAlert(s, 3, mainBundleText(title), {}, {{mainBundleText("知道了"), 1, nullptr}});
    });
}

void BluetoothDeviceDetailsViewController::pop() {
    if (auto nav = navigationController()) nav->popViewController(true);
}

// send is called once, before this returns, and gets the completion to hand to the manager.
// failureTitle is kept as a bare pointer until the time-out, so it must be a string literal or
// live as long as one.
void BluetoothDeviceDetailsViewController::leaveOnceTaken(
    const std::function<void(DeviceManager::Completion)>& send, const char* failureTitle) {
    // One request at a time: the screen leaves when the box has taken it, and stays with the
    // failure alert when the box refuses or has not answered within kAnswerTimeout. Only the
    // request shown under the progress panel ends the wait: an answer or a time-out of an earlier
    // one (the screen was left meanwhile) changes nothing.
    if (pendingRequest_) return;
    // The number is never read; the allocation itself is the token that identifies this request.
    auto request = std::make_shared<int>(0);
    // Set before send runs, so that a completion called straight away already finds its request
    // pending.
    pendingRequest_ = request;
    ProgressHUD::show();
    std::weak_ptr<BluetoothDeviceDetailsViewController> weak = self();
    // Weak on purpose: a strong copy in the answer would keep the token alive after
    // pendingRequest_ is reset, and an old answer could no longer be told by its empty pointer.
    std::weak_ptr<void> mine = request;
    auto answer = [weak, mine, failureTitle](bool taken) {
        auto me = weak.lock();
        const auto token = mine.lock();
        if (!me || !token || me->pendingRequest_ != token) return;
        // Cleared before the screen leaves or shows the alert, so whichever of answer and time-out
        // comes first settles the request and the other one is ignored.
        me->pendingRequest_.reset();
        ProgressHUD::dismiss();
        if (taken)
            me->pop();
        else
            me->showFailure(failureTitle);
    };
    send([answer](const std::optional<platform::Error>& error) { answer(!error); });
    // The timer isn't cancelled after an answer. When it fires later, it finds the token gone and
    // returns.
    platform::DispatchQueue::main()->after(kAnswerTimeout, [answer] { answer(false); });
}

// Asks before anything is sent; the request goes out from the handler of the confirming button.
void BluetoothDeviceDetailsViewController::unpair() {
    std::weak_ptr<BluetoothDeviceDetailsViewController> weak = self();
    const std::string name = device_ ? device_->name() : std::string();
    showStandardAlert(
        self(), 1, platform::stringWithFormat(mainBundleText("确定要取消与\"%@\"的蓝牙配对吗？"), nameInSentence(name)),
        mainBundleText("如果稍后要使用此设备，您需要再次将它配对"),
        {{mainBundleText("取消"), 1,
          [weak](const auto&, const auto&) {
              if (auto s = weak.lock()) s->pop();
          }},
         {mainBundleText("确定"), 0, [weak](const auto&, const auto&) {
              auto s = weak.lock();
              if (!s) return;
              // The strong pointer in this lambda makes no cycle, because leaveOnceTaken calls
              // send without storing it.
              s->leaveOnceTaken(
                  [s](DeviceManager::Completion done) { s->manager()->unpairDevice(s->device_, std::move(done)); },
                  "取消配对失败，请重试！");
          }}});
}

// Capturing this is enough here, since send runs before leaveOnceTaken returns. disconnect relies
// on the same thing.
void BluetoothDeviceDetailsViewController::connect() {
    leaveOnceTaken([this](DeviceManager::Completion done) { manager()->connectDevice(device_, std::move(done)); },
                   "连接失败，请重试！");
}

void BluetoothDeviceDetailsViewController::disconnect() {
    leaveOnceTaken([this](DeviceManager::Completion done) { manager()->disconnectDevice(device_, std::move(done)); },
                   "断开连接失败，请重试！");
}

// Unlike the other actions, renaming shows no progress panel and stays on this screen. The request
// goes to the manager directly, not through leaveOnceTaken.
void BluetoothDeviceDetailsViewController::changeName() {
    std::weak_ptr<BluetoothDeviceDetailsViewController> weak = self();
    const std::string name = device_ ? device_->name() : std::string();
    auto alert = standardAlertStyledAlertControllerWithIndicatorType(
        2, platform::stringWithFormat(mainBundleText("输入蓝牙设备\"%@\"要修改的名称"), nameInSentence(name)), {});
    alert->addTextFieldWithConfigurationHandler([weak](const std::shared_ptr<RVAlertTextField>& field) {
        field->setBackgroundColor(Color::clear());
        field->setTextColor(Color::white(1.0));
        field->setSecureTextEntry(false);
        field->setReturnKeyType(ReturnKeyType::Done);
        field->setPlaceholder(mainBundleText("请输入1～16个字符"));
        field->setAccessibilityIdentifier("renameField");
        // Makes this screen the field's delegate, so each edit is checked by
        // textFieldShouldChangeCharactersInRange before it is applied.
        if (auto s = weak.lock()) field->setDelegate(std::static_pointer_cast<TextFieldDelegate>(s));
    });
    addStandardAlertStyledActionWithTitle(*alert, mainBundleText("取消"), 1);
    addStandardAlertStyledActionWithTitle(
        *alert, mainBundleText("确定"), 0, [weak](const auto& controller, const auto&) {
            auto s = weak.lock();
            if (!s) return;
            // Reads the field through the controller passed in. Capturing the alert in its own
            // handler would make it keep itself alive.
            const auto fields = controller->textFields();
            const std::string text = fields.empty()
                                         ? std::string()
                                         : stringByTrimmingLeadingAndTrailingWhiteSpaces(fields[0]->text());
            // The text is already trimmed, so a name of spaces alone counts as empty. The alert
            // says so and no request is sent.
            if (text.empty()) {
                showStandardAlert(s, 0, mainBundleText("输入字符不能为空！"), {},
                                  {{mainBundleText("确定"), 1, nullptr}});
                return;
            }
            // Kept for the completion, so the new name goes to the device the request was made
            // for, even if the screen has closed by then.
            auto device = s->device_;
            s->manager()->changeNameOfDevice(
                device, text, [weak, device, text](const std::optional<platform::Error>& error) {
                    if (!error) {
                        // The local name changes only after the request has succeeded, so a failed
                        // rename leaves the old title in place.
                        if (device) device->setName(text);
                    } else if (auto me = weak.lock()) {
                        me->showFailure("修改设备名失败，请重试！");
                    }
                });
        });
    alert->presentOnViewController(self(), true);
}

// Refusing an edit leaves the field's text as it was; the length rule itself is in
// renameEditAccepted.
bool BluetoothDeviceDetailsViewController::textFieldShouldChangeCharactersInRange(
    TextField& field, platform::Range range, const std::string& replacement) {
    return renameEditAccepted(field.text(), range, replacement);
}

// Both factories use make_shared, which self() depends on in either screen. The list finds the
// details screen by its kSceneIdentifier, so without this registration a tap on a paired device
// could not open it.
void registerBluetoothScenes() {
    MoreStoryboard::addScene(BluetoothDeviceViewController::kSceneIdentifier,
                             SceneDefinition{[] {
                                                 return std::static_pointer_cast<ViewController>(
                                                     std::make_shared<BluetoothDeviceViewController>());
                                             },
                                             nullptr,
                                             {}});
    MoreStoryboard::addScene(
        BluetoothDeviceDetailsViewController::kSceneIdentifier,
        SceneDefinition{[] {
                            return std::static_pointer_cast<ViewController>(
                                std::make_shared<BluetoothDeviceDetailsViewController>());
                        },
                        nullptr,
                        {}});
}

}  // namespace quendle
