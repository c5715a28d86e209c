// BasicLayoutItem: a plain layout item with a name, a frame, children and an intrinsic size. It
// stands for a view where no view is needed: engine tests, benchmarks, and invisible spacers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/layout/LayoutConstraint.h"

namespace platform::ui {

class BasicLayoutItem : public LayoutItem {
public:
    // Items made here lay out by constraints unless `translates` is set.
    static std::shared_ptr<BasicLayoutItem> make(std::string name, const Rect& frame = {}, bool translates = false);
    ~BasicLayoutItem() override;

    void addChild(const std::shared_ptr<BasicLayoutItem>& child);
    void removeFromParent();
    const std::vector<std::shared_ptr<BasicLayoutItem>>& children() const { return children_; }

    LayoutItem* layoutParent() const override { return parent_; }
    size_t layoutChildCount() const override { return children_.size(); }
    LayoutItem* layoutChild(size_t index) const override { return children_[index].get(); }
    Rect layoutFrame() const override { return frame_; }
    void setLayoutFrame(const Rect& frame) override;
    bool translatesAutoresizingMaskIntoConstraints() const override { return translates_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool on);
    Size intrinsicContentSize() const override { return intrinsic_; }
    void setIntrinsicContentSize(Size size);
    std::string layoutName() const override { return name_; }

    // How often the engine set the frame (tests).
    size_t frameSetCount() const { return frameSets_; }

private:
    std::string name_;
    Rect frame_;
    bool translates_ = false;
    Size intrinsic_{kLayoutNoIntrinsicMetric, kLayoutNoIntrinsicMetric};
    BasicLayoutItem* parent_ = nullptr;
    std::vector<std::shared_ptr<BasicLayoutItem>> children_;
    size_t frameSets_ = 0;
};

}  // namespace platform::ui
