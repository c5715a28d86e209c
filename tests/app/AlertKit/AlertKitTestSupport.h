// Shared set-up of the alert kit's tests: a launched application whose delegate window shows a
// plain root screen, a text measure that does not depend on fonts (every character half the font
// size wide, lines 1.25 times the size), the indicator images declared, and the console captured
// with the time of each line. A kit line at error level or an alert window still shown at the end
// fails the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/AlertKit/RVAlertController+Quendle.h"
#include "app/AlertKit/RVAlertController.h"
#include "app/AlertKit/UIView+Layout.h"
#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/text/Unicode.h"
#include "platform/ui/Application.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/hud/ProgressHUD.h"
#include "platform/ui/layout/ViewLayout.h"
#include "platform/ui/testing/UITestFixture.h"

namespace quendle::testing {

class FixedTextMeasurer : public platform::graphics::TextMeasurer {
public:
    platform::graphics::TextLayoutResult measure(const std::string& text,
                                                 const platform::graphics::TextStyle& style,
                                                 double maxWidth) override {
        double size = style.font.pointSize;
        double width = static_cast<double>(platform::utf16Length(text)) * size / 2;
        int lines = text.empty() ? 0 : 1;
        bool truncated = false;
        if (std::isfinite(maxWidth) && maxWidth > 0 && width > maxWidth) {
            if (style.numberOfLines == 1) {
                truncated = true;
            } else {
                lines = static_cast<int>(std::ceil(width / maxWidth));
                if (style.numberOfLines > 0 && lines > style.numberOfLines) {
                    lines = style.numberOfLines;
                    truncated = true;
                }
            }
            width = maxWidth;
        }
        return {{width, lines * size * 1.25}, lines, truncated};
    }
    platform::graphics::FontMetrics metrics(const platform::graphics::Font& font) override {
        return {font.pointSize, -font.pointSize / 4, font.pointSize * 1.25, font.pointSize * 0.7, font.pointSize * 0.5};
    }
};

class AppDelegate : public platform::ui::ApplicationDelegate {
public:
    std::shared_ptr<platform::ui::Window> window() const override { return window_; }
    std::shared_ptr<platform::ui::Window> window_;
};

class AlertKitTest : public platform::ui::testing::UITestFixture {
protected:
    AlertKitTest() {
        platform::ui::installViewLayout();
        platform::graphics::TextMeasurer::setCurrent(std::make_shared<FixedTextMeasurer>());
        start_ = platform::Clock::uptime();
        platform::Console::setSink([this](const std::string& line) {
            lines_.push_back(line);
            timed_.push_back(at() + " " + line);
        });
        registerLeftoverProbe("alert windows", [] {
            auto n = RVAlertWindowManager::sharedManager()->windows().size();
            return n ? std::to_string(n) + " alert window(s) still shown" : std::string();
        });
        registerLeftoverProbe("alert kit errors", [this] {
            std::string out;
            for (auto& l : lines_)
                if (l.rfind("[error]", 0) == 0) out += l + "; ";
            return out;
        });
        delegate_ = std::make_shared<AppDelegate>();
        delegate_->window_ = platform::ui::Window::make();
        root_ = platform::ui::ViewController::make();
        delegate_->window_->setRootViewController(root_);
        platform::ui::Application::shared()->launch(delegate_);
        delegate_->window_->makeKeyAndVisible();
        user.flush();
    }
    ~AlertKitTest() override {
        platform::Console::setSink(nullptr);
        platform::graphics::TextMeasurer::setCurrent(nullptr);
        RVAlertWindowManager::sharedManager()->windows().clear();
        platform::ui::resetImageCatalog();
        platform::ui::ProgressHUD::reset();
    }

    // Seconds since the test began, to the millisecond ("0.200").
    std::string at() const {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", platform::Clock::uptime() - start_ + 1e-9);
        return text;
    }
    // Moves the clock to `seconds` after the test began, frame by frame.
    void stepTo(double seconds) {
        double now = platform::Clock::uptime() - start_;
        if (seconds > now) user.step(seconds - now);
        else user.flush();
    }
    // Captured lines that contain `fragment`.
    size_t count(const std::string& fragment) const {
        size_t n = 0;
        for (auto& l : lines_)
            if (l.find(fragment) != std::string::npos) ++n;
        return n;
    }
    // Captured lines equal to `line`.
    size_t countLine(const std::string& line) const { return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line)); }
    void note(const std::string& line) { platform::Console::log(line); }

    std::shared_ptr<platform::ui::Window> mainWindow() const { return delegate_->window_; }

    std::shared_ptr<AppDelegate> delegate_;
    std::shared_ptr<platform::ui::ViewController> root_;
    std::vector<std::string> lines_, timed_;
    double start_ = 0;
};

}  // namespace quendle::testing
