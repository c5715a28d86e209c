// Shared by the object-graph tests: the test model's bundle, its classes in the property registry,
// a captured system log and a fresh container per test.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/console/Console.h"
#include "platform/objectgraph/PropertyRegistry.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"
#include "tests/support/TestPaths.h"

namespace objectgraph_testing {

inline std::string modelBundlePath() {
    return testsupport::testPath("OBJECTGRAPH_FIXTURES") + "/ObjectGraphModel";
}
inline std::string modelPath() {
    return modelBundlePath() + "/ObjectGraphModel.momd";
}

// The three entities' classes, registered as managed-object classes.
inline const platform::Class* modelClass(const char* name) {
    static const bool registered = [] {
        for (const char* n : {"Person", "Address", "Item"})
            platform::Class::registerClass(n, platform::Class::classNamed("NSManagedObject"), nullptr,
                                           std::nullopt);
        return true;
    }();
    (void)registered;
    return platform::Class::classNamed(name);
}

// Collects system-log lines while it lives.
class LogCapture {
public:
    LogCapture() {
        previous_ = platform::Console::setSink([this](const std::string& line) {
            std::lock_guard lk(m_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { platform::Console::setSink(previous_); }
    std::vector<std::string> lines() const {
        std::lock_guard lk(m_);
        return lines_;
    }
    size_t count(const std::string& line) const {
        std::lock_guard lk(m_);
        return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
    }
    bool contains(const std::string& part) const {
        std::lock_guard lk(m_);
        for (const auto& l : lines_)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    void clear() {
        std::lock_guard lk(m_);
        lines_.clear();
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
    platform::Console::Sink previous_;
};

// A test with the main role, the virtual clock, a fresh container and the model's bundle.
struct ObjectGraphTest : ::testing::Test {
    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    LogCapture log;

    ObjectGraphTest() {
        previousBundle_ = platform::Bundle::mainBundle();
        platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(modelBundlePath()));
        modelClass("Person");
    }
    ~ObjectGraphTest() override { platform::Bundle::setMainBundle(previousBundle_); }

private:
    std::shared_ptr<platform::Bundle> previousBundle_;
};

}  // namespace objectgraph_testing
