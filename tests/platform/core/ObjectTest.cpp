// Object: attached values and observable properties.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Object.h"

using platform::KeyValueChange;
using platform::Object;
using platform::ObservingOptions;
using platform::Value;

namespace {

// A model with one property of each publishing form.
class Link : public Object {
public:
    void setState(int64_t s) { setAndNotifyIfChanged("state", state_, s); }  // notify on change
    void setDevices(int64_t d) { setAndNotify("devices", devices_, d); }     // always notify
    // The key strings here must match the ones the setters announce. A key that is neither of the
    // two is left to the base class.
    Value valueForKey(std::string_view key) const override {
        if (key == "state") return Value(state_);
        if (key == "devices") return Value(devices_);
        return Object::valueForKey(key);
    }

private:
    int64_t state_ = 0;
    int64_t devices_ = 0;
};

class Recorder : public Object {
public:
    void observeValueForKey(const std::string& key, Object&, const KeyValueChange& change,
                            void* context) override {
        // Recorded before onChange runs, so that an observer which removes itself in its callback
        // still has the change that triggered it in seen.
        seen.push_back({key, change, context});
        if (onChange) onChange();
    }
    // Key and change are copies, because observeValueForKey receives them by reference and the
    // tests look at them after the call has returned. The context is only ever compared as a
    // pointer.
    struct Seen {
        std::string key;
        KeyValueChange change;
        void* context;
    };
    std::vector<Seen> seen;
    // Empty unless a test sets it. The check before the call is needed because calling an empty
    // std::function throws.
    std::function<void()> onChange;
};

TEST(ObjectAttached, SlotsAreAbsentUntilSetAndHoldAnyValue) {
    Object o;
    EXPECT_FALSE(o.hasAttached("performOnceFlag"));
    // The typed read returns an optional, so a flag that was never set can be told from one set to
    // false. The untyped read of an absent slot gives a null Value instead.
    EXPECT_EQ(o.attached<bool>("performOnceFlag"), std::nullopt);
    EXPECT_TRUE(o.attachedValue("extraUserInfo").isNull());

    o.setAttached("extraUserInfo", Value("info"));
    // The lambda is wrapped in a named std::function type because a reader has to ask for the slot
    // by its type, and a lambda's own type cannot be spelled out in attached<...>.
    o.setAttached("safeHandler", std::function<int()>([] { return 7; }));
    o.setAttached("performOnceFlag", Value(true));
    EXPECT_EQ(o.attachedValue("extraUserInfo"), Value("info"));
    ASSERT_TRUE(o.attached<std::function<int()>>("safeHandler"));
    EXPECT_EQ((*o.attached<std::function<int()>>("safeHandler"))(), 7);
    // Reading a slot as the wrong type gives nothing.
    EXPECT_EQ(o.attached<int>("safeHandler"), std::nullopt);

    o.setAttached("extraUserInfo", Value(2));  // one slot per name: replaced
    EXPECT_EQ(o.attachedValue("extraUserInfo"), Value(2));
    o.removeAttached("extraUserInfo");
    EXPECT_FALSE(o.hasAttached("extraUserInfo"));
}

TEST(ObjectAttached, SettingASlotAnnouncesItsNameToObservers) {
    Object o;
    auto r = std::make_shared<Recorder>();
    o.addObserver(r, "extraUserInfo",
                  ObservingOptions::New | ObservingOptions::Old | ObservingOptions::Prior);
    o.setAttached("extraUserInfo", Value("a"));
    ASSERT_EQ(r->seen.size(), 2u);  // before and after
    EXPECT_TRUE(r->seen[0].change.isPrior);
    // The old value is present and null, not left out: comparing an optional with a Value succeeds
    // only if the optional holds something.
    EXPECT_EQ(r->seen[0].change.oldValue, Value());
    EXPECT_FALSE(r->seen[1].change.isPrior);
    EXPECT_EQ(r->seen[1].change.newValue, Value("a"));
}

TEST(ObjectObserving, OptionsDecideWhatAChangeCarries) {
    struct Case {
        ObservingOptions options;
        bool hasNew, hasOld;
    };
    const Case cases[] = {
        {ObservingOptions::None, false, false},
        {ObservingOptions::New, true, false},
        {ObservingOptions::Old, false, true},
        {ObservingOptions::New | ObservingOptions::Old, true, true},
    };
    for (const auto& c : cases) {
        auto link = std::make_shared<Link>();
        auto r = std::make_shared<Recorder>();
        // Only the address matters. It has to come back unchanged with the notification.
        int ctx = 0;
        link->addObserver(r, "state", c.options, &ctx);
        link->setState(3);
        // A fatal assertion, because seen[0] is read next and would be out of range if nothing had
        // been delivered.
        ASSERT_EQ(r->seen.size(), 1u);
        const auto& ch = r->seen[0].change;
        EXPECT_EQ(ch.newValue.has_value(), c.hasNew);
        EXPECT_EQ(ch.oldValue.has_value(), c.hasOld);
        if (c.hasNew) {
            EXPECT_EQ(*ch.newValue, Value(3));
        }
        if (c.hasOld) {
            // A new Link starts with state 0, so the change made by setState(3) runs from 0 to 3.
            EXPECT_EQ(*ch.oldValue, Value(0));
        }
        EXPECT_EQ(r->seen[0].context, &ctx);
    }
}

TEST(ObjectObserving, InitialReportsTheCurrentValueAtRegistration) {
    auto link = std::make_shared<Link>();
    // Set before the observer is added, so this change itself is not delivered. The one entry seen
    // below comes from the registration and carries the value 1.
    link->setState(1);
    auto r = std::make_shared<Recorder>();
    link->addObserver(r, "state", ObservingOptions::New | ObservingOptions::Initial);
    ASSERT_EQ(r->seen.size(), 1u);
    EXPECT_TRUE(r->seen[0].change.isInitial);
    EXPECT_EQ(r->seen[0].change.newValue, Value(1));
}

TEST(ObjectObserving, NotifyOnChangeSkipsEqualValuesButAlwaysNotifyDoesNot) {
    auto link = std::make_shared<Link>();
    auto r = std::make_shared<Recorder>();
    link->addObserver(r, "state", ObservingOptions::New);
    link->addObserver(r, "devices", ObservingOptions::New);
    link->setState(3);
    link->setState(3);
    link->setDevices(0);
    link->setDevices(0);
    // State goes from 0 to 3 and notifies once; the second 3 is equal and is skipped. Devices is
    // already 0, yet both calls notify, which makes 1 + 2 = 3 entries.
    ASSERT_EQ(r->seen.size(), 3u);
    EXPECT_EQ(r->seen[0].key, "state");
    EXPECT_EQ(r->seen[1].key, "devices");
    EXPECT_EQ(r->seen[2].key, "devices");
}

TEST(ObjectObserving, ObserversAreHeldWeaklyAndRemovable) {
    auto link = std::make_shared<Link>();
    auto gone = std::make_shared<Recorder>();
    auto kept = std::make_shared<Recorder>();
    link->addObserver(gone, "state", ObservingOptions::New);
    link->addObserver(kept, "state", ObservingOptions::New);
    // This drops the only shared pointer to the recorder. If the registration owned its observer,
    // the object would live on and the count below would be 2.
    gone.reset();
    link->setState(1);  // the dead observer is skipped
    EXPECT_EQ(kept->seen.size(), 1u);
    EXPECT_EQ(link->observerCount("state"), 1u);

    EXPECT_TRUE(link->removeObserver(kept.get(), "state"));
    EXPECT_FALSE(link->removeObserver(kept.get(), "state"));  // not registered: reported, not thrown
    // A real change from 1 to 2, so the unchanged count shows that the removal worked and not that
    // an equal value was skipped.
    link->setState(2);
    EXPECT_EQ(kept->seen.size(), 1u);
}

TEST(ObjectObserving, AnObserverMayRemoveOthersAndItselfWhileBeingCalled) {
    auto link = std::make_shared<Link>();
    auto first = std::make_shared<Recorder>();
    auto second = std::make_shared<Recorder>();
    // Both removals happen during the delivery of the first change. The walk over the observers
    // must therefore survive losing the entry it is on and must check that the next one is still
    // registered before calling it.
    first->onChange = [&] {
        link->removeObserver(first.get(), "state");
        link->removeObserver(second.get(), "state");
    };
    link->addObserver(first, "state", ObservingOptions::New);
    link->addObserver(second, "state", ObservingOptions::New);
    link->setState(1);
    // By now no observer is left, so first stays at one entry.
    link->setState(2);
    EXPECT_EQ(first->seen.size(), 1u);
    EXPECT_TRUE(second->seen.empty());  // removed before its turn
}

TEST(ObjectObserving, BlockObservationEndsWithItsHandle) {
    auto link = std::make_shared<Link>();
    std::vector<Value> seen;
    // The callback dereferences oldValue, which is filled in only because Old is among the
    // options. With New alone the optional would be empty.
    auto handle = link->observe("state", ObservingOptions::New | ObservingOptions::Old,
                                [&](Object&, const KeyValueChange& c) { seen.push_back(*c.oldValue); });
    link->setState(5);
    link->setState(6);
    handle.reset();
    link->setState(7);
    // The changes are 0 to 5, 5 to 6 and 6 to 7. The old values of the first two are 0 and 5, and
    // the third comes after the handle was reset.
    EXPECT_EQ(seen, (std::vector<Value>{Value(0), Value(5)}));

    // A handle that outlives the object is harmless.
    auto other = std::make_shared<Link>();
    auto late = other->observe("state", ObservingOptions::New, [](Object&, const KeyValueChange&) {});
    other.reset();
    late->invalidate();
}

TEST(ObjectDescription, NamesTheClass) {
    Link link;
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test. The address after "0x" differs from run to run and is left unchecked.
    EXPECT_EQ(link.description().rfind("<Link: 0x", 0), 0u) << link.description();
}

}  // namespace
