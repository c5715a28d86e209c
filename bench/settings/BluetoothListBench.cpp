// The Bluetooth list's one hot path: a search reply (38) listing 200 devices, parsed and handed to
// the screen's device manager, which empties and refills its list (each step published) while the
// shown screen copies the list under its lock and reloads its table - against parsing that reply
// alone, in the same run.
//
//   parse:  the reply's JSON text parsed (what every reply costs before any model sees it).
//   screen: the same parse, then DeviceManager::searchReply with the Bluetooth screen observing,
//           and the main queue run so the table reloads its three sections.
// Goal: screen within 3 times parse, under 2 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "app/Controllers/More/BluetoothDeviceViewController.h"
#include "app/Libraries/Wire/WireJSON.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/NavigationController.h"

namespace {

std::string searchReply(int devices) {
    std::string text = R"({"ret":0,"retInfo":"","searchState":0,"bluetoothDeviceList":[)";
    for (int i = 0; i < devices; ++i) {
        if (i) text += ",";
        char address[32];
        std::snprintf(address, sizeof address, "00:1A:7D:DA:%02X:%02X", i / 256, i % 256);
        text += std::string(R"({"address":")") + address + R"(","name":"Device )" + std::to_string(i) +
                R"(","state":10,"type":)" + std::to_string(i % 7) + "}";
    }
    return text + "]}";
}

void run(benchmark::State& state, bool screen) {
    platform::testing::TestEnvironment env;
    const std::string reply = searchReply(200);
    auto window = platform::ui::Window::make();
    auto controller = std::make_shared<quendle::BluetoothDeviceViewController>();
    window->setRootViewController(platform::ui::NavigationController::make(controller));
    window->makeKeyAndVisible();
    env.runPending();
    auto manager = controller->manager();
    manager->applyBluetoothState(true);
    env.runPending();
    for (auto _ : state) {
        auto parsed = quendle::wire::parseJSON(reply);
        if (screen) {
            manager->searchReply(parsed);
            env.runPending();
            controller->tableView()->layoutIfNeeded();
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["shown"] = static_cast<double>(controller->searchedDevices().size());
}

void BM_ParseReply(benchmark::State& state) { run(state, false); }
void BM_ManagerAndScreen(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_ParseReply)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManagerAndScreen)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
