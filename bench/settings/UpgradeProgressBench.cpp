// The upgrade screen's cost per progress reply, against the settings layer's own delivery measured
// in the same run.
//
//   delivery: a "SETTING" reply numbered 27 handed to a request table (matching by number, the
//             reply's JSON parsed, the completion run on the main thread) whose completion does
//             nothing: what every reply costs before any user sees it.
//   screen:   the same delivery whose completion does what the upgrade manager's progress block
//             does: the reply applied to the manager (state 7), the screen's display rule, the
//             new-version panel's new title and bar value.
// Reported: both times per reply; their difference is what the screen adds. Goal: under 1 ms added.
#include <benchmark/benchmark.h>

#include <string>

#include "app/Controllers/More/System/UpgradeQuendleSystemViewController.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage.h"
#include "app/Models/DefaultTCP/SettingsTCPManager.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/ui/Window.h"

namespace {

quendle::DefaultTCPMessage progressReply(int64_t percent) {
    quendle::DefaultTCPMessage message;
    message.setModuleName(std::string(quendle::Settings::kModuleName));
    message.setArgument1(27);
    message.putMessageAppendedDataWithType(
        2, R"({"ret":0,"retInfo":"","version":"10160101","size":104857600,"retInt":)" + std::to_string(percent) + "}",
        std::string(quendle::kDefaultTCPDataKey));
    return message;
}

void run(benchmark::State& state, bool screen) {
    platform::testing::TestEnvironment env;
    auto window = platform::ui::Window::make();
    auto controller = std::make_shared<quendle::UpgradeQuendleSystemViewController>();
    window->setRootViewController(controller);
    auto manager = controller->upgradeManager();
    auto table = quendle::SettingsTCPManager::create(nullptr);
    table->setTarget(manager);
    std::string title;
    quendle::SettingsTCPManager::Completion completion;
    if (screen) {
        completion = [&](const std::optional<platform::Value>& reply) {
            manager->updateDownloadingProgressWithDictionaryValue(*reply, [&] {
                controller->updateWithState(manager->state());
                title = controller->someNewVersionView()->downloadButton()->currentTitle();
            });
        };
    } else {
        completion = [](const std::optional<platform::Value>&) {};
    }
    table->writeMessageWithIdentifier(nullptr, 27, {}, completion, true);
    std::vector<quendle::DefaultTCPMessage> replies;
    for (int p = 0; p < 100; ++p) replies.push_back(progressReply(p));
    size_t i = 0;
    for (auto _ : state) {
        manager->setState(quendle::UpgradeStateDownloading);
        manager->setDownloadingCompleted(false);
        table->handleMessage(replies[i++ % replies.size()]);
    }
    benchmark::DoNotOptimize(title);
    env.runPending();
}

void BM_Delivery(benchmark::State& state) { run(state, false); }

void BM_Screen(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_Delivery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Screen)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
