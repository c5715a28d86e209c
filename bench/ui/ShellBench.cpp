// The application's launch to the first screen's appearance (the application delegate's fifteen
// steps, the splash screen appeared) against the toolkit's bare start (the application launched
// with a delegate that makes one window with a plain screen), measured in the same run. Goal: under
// 1.5 times the bare start and under 100 ms. The first launch of the process (singletons made,
// files written) is reported apart as "cold". (The main loop's throughput with the watchdog's
// observer is bench/runtime's.)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "app/AppDelegate/AppDelegate.h"
#include "app/Libraries/Watchdog/MainThreadWatchdog.h"
#include "app/Models/Application/ApplicationData.h"
#include "app/Models/Connection/LinkScope.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/ViewController.h"

namespace {

using namespace platform::ui;

struct AppearedScreen : ViewController {
    bool* appeared = nullptr;
    void viewDidAppear(bool animated) override {
        ViewController::viewDidAppear(animated);
        *appeared = true;
    }
};

struct BareDelegate : ApplicationDelegate {
    std::shared_ptr<Window> window_;
    bool appeared = false;
    bool didFinishLaunching(Application&, const platform::Value::Dictionary&) override {
        window_ = Window::make(Screen::mainScreen()->bounds());
        window_->makeKeyAndVisible();
        auto root = std::make_shared<AppearedScreen>();
        root->appeared = &appeared;
        window_->setRootViewController(root);
        return true;
    }
    std::shared_ptr<Window> window() const override { return window_; }
};

struct Environment {
    platform::testing::TestEnvironment env{platform::testing::TestEnvironment::Options{false, {}}};
    platform::TemporaryAppContainer container;
    // The connection screen that follows the splash searches only on loopback: with the product's
    // broadcast address it sends nothing.
    Environment() { quendle::LinkScope::setLoopbackOnly(true); }
};

Environment& environment() {
    static auto* e = new Environment();
    return *e;
}

// One launch of the application: the splash screen (not the first launch) has appeared when
// launch returns; the watchdog of each launch is its own and ends with it.
double launchApplication() {
    quendle::ApplicationData::sharedData()->setFirstLaunching(false);
    Application::resetShared();
    auto watchdog = std::make_shared<quendle::MainThreadWatchdog>();
    quendle::AppDelegate::Options options;
    options.watchdog = watchdog;
    auto delegate = std::make_shared<quendle::AppDelegate>(options);
    const auto start = std::chrono::steady_clock::now();
    Application::shared()->launch(delegate);
    const auto end = std::chrono::steady_clock::now();
    watchdog->shutdown();
    environment().env.runPending();
    return std::chrono::duration<double>(end - start).count();
}

void BM_BareStart(benchmark::State& state) {
    environment();
    for (auto _ : state) {
        Application::resetShared();
        auto delegate = std::make_shared<BareDelegate>();
        Application::shared()->launch(delegate);
        if (!delegate->appeared) state.SkipWithError("the screen did not appear");
    }
}

void BM_ApplicationLaunch(benchmark::State& state) {
    environment();
    static bool cold = false;
    if (!cold) {
        cold = true;
        std::fprintf(stderr, "cold launch (first of the process): %.2f ms\n", launchApplication() * 1e3);
    }
    for (auto _ : state) {
        state.PauseTiming();
        quendle::ApplicationData::sharedData()->setFirstLaunching(false);
        Application::resetShared();
        auto watchdog = std::make_shared<quendle::MainThreadWatchdog>();
        quendle::AppDelegate::Options options;
        options.watchdog = watchdog;
        auto delegate = std::make_shared<quendle::AppDelegate>(options);
        state.ResumeTiming();
        Application::shared()->launch(delegate);
        state.PauseTiming();
        watchdog->shutdown();
        environment().env.runPending();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_BareStart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplicationLaunch)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
