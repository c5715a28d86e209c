// What a finger or a key on the pads costs on the way to the box, each against the channel's own
// send of the same bytes measured in the same run.
//
//   joystick: from handing a touch event to the application (the platform's event delivery: window
//             hit test, the quarter pad, the screen's handler, the remote-control channel) to the
//             datagram's arrival at the simulated box's remote-control sink: ABXY down (0x8012) and
//             a stick move (0x8013), p50 and p99 over 10000 of each. Interleaved with them, the same
//             packet through `RemoteControlManager::sendMessage` to the same sink; after them a
//             bare sendto / recvfrom pair on loopback. Goal: p99 within 1.2x of `sendMessage`.
//   keystroke: from a key of the keyboard (text inserted into, or deleted from, the text entry
//             screen's field) to the 10107 text message's arrival at the simulated box's control
//             port, against the control channel's own `writeMessage` of the same frame. Goal: p99
//             within 1.2x of `writeMessage`.
//
// Arrival times are the sinks' receive times; the sender spins (yielding) until they are there, so
// every sample is one packet alone on the path. The console line each pad key writes goes to a
// sink that drops it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/Controllers/Remote/JoystickPadViewController.h"
#include "app/Controllers/Remote/RemoteInputViewController.h"
#include "app/Controllers/Remote/RemoteScenes.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Libraries/Wire/WireLog.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkBaseMessage.h"
#include "app/Models/DefaultTCP/DefaultTCPManager.h"
#include "app/Models/Remote/RemoteChannels.h"
#include "app/Models/Remote/RemoteInputMessages.h"
#include "app/Models/Remote/RemoteManager.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "bench/remote/LoopbackLatency.h"
#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Touch.h"
#include "platform/ui/Window.h"
#include "sim/box/SimulatedBox.h"
#include "sim/boxcontrol/ControlServer.h"

namespace {

using namespace quendle;
using bench_remote::bareLatencies;
using bench_remote::percentile;
using platform::ui::Point;

constexpr int kSamples = 10000;
constexpr uint16_t kJoystickKey = 0x8012, kRocker = 0x8013;

std::shared_ptr<Quendle> pointCurrentBoxAt(const std::string& host) {
    BroadcastResponse response(wire::Bytes{}, std::string("HomeNetwork"));
    response.setHost(host);
    auto box = std::make_shared<Quendle>(response);
    Quendle::setCurrentQuendle(box);
    return box;
}

// p50 and p99 of a path against its reference, as counters with `suffix`; the p99 ratio is the row.
void report(benchmark::State& state, const std::string& suffix, const std::vector<double>& path,
            const std::vector<double>& reference) {
    const double p99 = percentile(path, 0.99), referenceP99 = percentile(reference, 0.99);
    state.counters["p50_us" + suffix] = percentile(path, 0.50) * 1e6;
    state.counters["reference_p50_us" + suffix] = percentile(reference, 0.50) * 1e6;
    state.counters["figure" + suffix] = p99 * 1e6;
    state.counters["reference" + suffix] = referenceP99 * 1e6;
    state.counters["ratio" + suffix] = p99 / referenceP99;
    state.counters["goal_max" + suffix] = 1.2;
}

// The toolkit's main role on this thread, on the real clock, with the pads' scenes registered and
// the console's lines dropped.
struct Toolkit {
    platform::testing::TestEnvironment env{[] {
        platform::testing::TestEnvironment::Options options;
        options.virtualClock = false;
        return options;
    }()};
    platform::Console::Sink previousSink = platform::Console::setSink([](const std::string&) {});
    std::shared_ptr<platform::ui::Window> window = platform::ui::Window::make();

    Toolkit() {
        wire::setWireLogHandler([](auto, auto, auto, auto, auto) {});
        registerRemoteScenes();
        window->makeKeyAndVisible();
    }
    ~Toolkit() {
        window->setRootViewController(nullptr);
        settle(0.3);
        platform::Console::setSink(previousSink);
        wire::setWireLogHandler(nullptr);
    }
    // Runs the main queue for `seconds` of real time (screens appear, animations end).
    void settle(double seconds) {
        env.runUntil([] { return false; }, seconds);
    }
};

// ---------------------------------------------------------------- joystick pad

// One finger on the pad, delivered as the platform delivers touches.
class Finger {
public:
    Finger(std::shared_ptr<platform::ui::Window> window, int64_t id) : window_(std::move(window)), id_(id) {}

    void down(Point at) {
        touch_ =
            platform::ui::Touch::make(id_, window_->fromSuperview(at), platform::Clock::uptime(), window_);
        touch_->setPhase(platform::ui::TouchPhase::Began);
        send();
    }
    void move(Point at) {
        touch_->moveTo(window_->fromSuperview(at));
        touch_->setPhase(platform::ui::TouchPhase::Moved);
        send();
    }
    void up() {
        touch_->setPhase(platform::ui::TouchPhase::Ended);
        send();
        touch_.reset();
    }

private:
    void send() {
        touch_->setTimestamp(platform::Clock::uptime());
        const auto event = platform::ui::Event::make(platform::Clock::uptime(), {touch_});
        platform::ui::Application::shared()->sendEvent(*event);
    }

    std::shared_ptr<platform::ui::Window> window_;
    int64_t id_;
    std::shared_ptr<platform::ui::Touch> touch_;
};

// Clears the sink, runs `send`, and gives the time until the datagram `wanted` picks reached the
// sink.
double toSink(sim::SimulatedBox& box, const std::function<bool(const sim::RemotePacket&)>& wanted,
              const std::function<void()>& send) {
    box.recorder().clear();
    const double t0 = platform::Clock::uptime();
    send();
    for (;;) {
        for (const auto& d : box.recorder().received(sim::BoxChannel::RemoteControl)) {
            if (d.remote && wanted(*d.remote)) return d.arrival - t0;
        }
        std::this_thread::yield();
    }
}

std::function<bool(const sim::RemotePacket&)> joystickKey(uint16_t code, uint16_t action) {
    return [=](const sim::RemotePacket& p) {
        return p.type == kJoystickKey && p.keyCode == code && p.keyAction == action;
    };
}

std::function<bool(const sim::RemotePacket&)> rocker(int16_t x, int16_t y) {
    return [=](const sim::RemotePacket& p) { return p.type == kRocker && p.rockerX == x && p.rockerY == y; };
}

// Waits until the sink holds a datagram that `wanted` picks (the untimed end of a gesture), then
// clears it.
void drain(sim::SimulatedBox& box, const std::function<bool(const sim::RemotePacket&)>& wanted) {
    for (bool seen = false; !seen; std::this_thread::yield()) {
        for (const auto& d : box.recorder().received(sim::BoxChannel::RemoteControl))
            seen = seen || wanted(*d.remote);
    }
    box.recorder().clear();
}

void BM_JoystickTouchToDatagram(benchmark::State& state) {
    Toolkit toolkit;
    sim::BoxProfile profile;
    profile.serveDiscovery = false;
    profile.serveHeartbeat = false;
    profile.remoteControlPort = 0;
    sim::SimulatedBox box(profile);
    box.start();
    AppSettings::setOverride(AppSettings::Key::RemoteControlPort,
                             platform::Value(static_cast<int64_t>(box.profile().remoteControlPort)));
    const auto current = pointCurrentBoxAt("127.0.0.1");
    auto channel = RemoteControlManager::create();
    RemoteChannels::setRemoteControlProvider([channel] { return channel; });

    auto pad = JoystickPadViewController::newInstance();
    toolkit.window->setRootViewController(pad);
    platform::ui::Application::shared()->rotateInterface(3, false);
    platform::ui::Application::shared()->layoutWindows();
    toolkit.settle(0.3);
    const auto screenCentre = [](const platform::ui::View& view) {
        Point p = view.convertPointTo(view.bounds().center(), nullptr);
        if (auto w = view.window()) p = w->toSuperview(p);
        return p;
    };
    const Point clover = screenCentre(*pad->fourLeafView.lock());
    const Point stick = screenCentre(*pad->rockerView.lock());

    const auto anyRocker = [](const sim::RemotePacket& p) { return p.type == kRocker; };
    std::vector<double> abxy, abxyReference, move, moveReference;
    for (auto _ : state) {
        double total = 0;
        Finger finger(toolkit.window, 1);
        for (int i = 0; i < kSamples; ++i) {
            // X down: one joystick key press; its release untimed.
            abxy.push_back(toSink(box, joystickKey(99, 0), [&] { finger.down({clover.x - 50, clover.y}); }));
            total += abxy.back();
            finger.up();
            drain(box, joystickKey(99, 1));
            abxyReference.push_back(toSink(box, joystickKey(99, 0), [&] {
                channel->sendMessage(RemoteKeycodeMessage::joystickKeycodeMessageWithKeyAction(0, 99));
            }));
        }
        // The stick held up (its key press and first position untimed), then moved back and forth
        // inside the up sector: one rocker packet a move.
        finger.down({stick.x, stick.y - 48});
        drain(box, anyRocker);
        for (int i = 0; i < kSamples; ++i) {
            const Point to = i % 2 ? Point{stick.x, stick.y - 48} : Point{stick.x + 4, stick.y - 44};
            move.push_back(toSink(box, anyRocker, [&] { finger.move(to); }));
            total += move.back();
            moveReference.push_back(toSink(box, rocker(132, 58), [&] {
                channel->sendMessage(RockerMessage::rockerMessageWithLocation(132, 58, 1));
            }));
        }
        finger.up();
        drain(box, joystickKey(19, 1));
        state.SetIterationTime(total);
    }
    const auto bare =
        bareLatencies(kSamples, RemoteKeycodeMessage::joystickKeycodeMessageWithKeyAction(0, 99).toData({}));
    report(state, "", abxy, abxyReference);
    report(state, "_stick", move, moveReference);
    state.counters["bare_p50_us"] = percentile(bare, 0.50) * 1e6;
    state.counters["bare_p99_us"] = percentile(bare, 0.99) * 1e6;
    state.SetLabel("us at p99");

    toolkit.window->setRootViewController(nullptr);
    RemoteChannels::reset();
    channel.reset();
    box.stop();
    AppSettings::clearOverrides();
    Quendle::setCurrentQuendle(nullptr);
}
BENCHMARK(BM_JoystickTouchToDatagram)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- keystroke

// Clears the control port's record, runs `send`, and gives the time until a 10107 reached it.
double toControl(sim::ControlServer& control, const std::function<void()>& send) {
    control.clearRecord();
    const double t0 = platform::Clock::uptime();
    send();
    for (;;) {
        for (const auto& f : control.received(sim::kRemoteInputModule)) {
            if (f.byteMessage && f.byteMessage->message.identifier == 10107) return f.arrival - t0;
        }
        std::this_thread::yield();
    }
}

void BM_KeystrokeToBox(benchmark::State& state) {
    platform::TemporaryAppContainer container;
    Toolkit toolkit;
    LoggingClient::sharedClient()->setType(LoggingClient::kConsole);
    auto control = std::make_shared<sim::ControlServer>(uint16_t{0});
    control->start();
    AppSettings::setOverride(AppSettings::Key::ControlPort,
                             platform::Value(static_cast<int64_t>(control->port())));
    const auto current = pointCurrentBoxAt("127.0.0.1");
    auto channel = DefaultTCPManager::create();
    channel->connectToHost("127.0.0.1");
    toolkit.env.runUntil([&] { return channel->isConnected() && control->openConnectionCount() == 1; });
    RemoteChannels::setControlProvider([channel] { return channel; });

    auto source = platform::ui::ViewController::make();
    toolkit.window->setRootViewController(source);
    auto manager = RemoteManager::create();
    manager->setSourceViewController(source);
    platform::Value description;
    description.set("inputType", int64_t{1});
    control->beginTextEntry(description);
    toolkit.env.runUntil([&] { return manager->remoteInputViewController() != nullptr; });
    toolkit.settle(1.0);  // the window's transition and the keyboard
    const auto keyWindow = platform::ui::Application::shared()->keyWindow();
    const auto responder = keyWindow ? keyWindow->firstResponder() : nullptr;
    if (!responder || !responder->textInput()) {
        state.SkipWithError("the text entry screen has no field taking text");
        return;
    }
    auto* keyboard = responder->textInput();

    // The reference frame: what the coordinator writes for the field's text "a".
    const auto frameFor = [](const std::string& text) {
        RemoteInputMessageData message;
        message.setText(text);
        message.setCursorPosition(message.textLength());
        DefaultTCPMessage frame("127.0.0.1");
        frame.setModuleName(kRemoteInputModuleName);
        frame.putByteArrayValue(message.dataValue(), std::string(kDefaultTCPDataKey));
        return frame;
    };

    std::vector<double> keys, reference;
    for (auto _ : state) {
        double total = 0;
        for (int i = 0; i < kSamples; ++i) {
            // Alternately a letter and a delete, so the field's text stays one character at most.
            const bool insert = i % 2 == 0;
            keys.push_back(toControl(*control, [&] {
                if (insert)
                    keyboard->insertText("a");
                else
                    keyboard->deleteBackward();
            }));
            total += keys.back();
            reference.push_back(
                toControl(*control, [&] { channel->writeMessage(frameFor(insert ? "a" : "")); }));
        }
        state.SetIterationTime(total);
    }
    report(state, "", keys, reference);
    state.SetLabel("us at p99");

    manager.reset();
    toolkit.window->setRootViewController(nullptr);
    toolkit.settle(0.3);
    RemoteChannels::reset();
    channel->disconnect();
    channel.reset();
    control->stop();
    AppSettings::clearOverrides();
    Quendle::setCurrentQuendle(nullptr);
}
BENCHMARK(BM_KeystrokeToBox)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
