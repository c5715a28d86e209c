/*
 * Gives objects named attached values and lets others observe changes to a key. A change is
 * bracketed by willChangeValueForKey, which remembers the old value, and didChangeValueForKey,
 * which takes it back and reports it with the new one; both deliver through notify. Attached
 * values, registrations and remembered old values share one mutex, which is released before
 * observers are called, so a callback may read values or change registrations.
 */
#include "platform/core/Object.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <typeinfo>

namespace platform {

// One registration, in method or block form; whether block is set decides how it is delivered and
// which calls can remove it.
struct Object::Observation {
    std::string key;
    ObservingOptions options = ObservingOptions::None;
    void* context = nullptr;
    // Method form: the observer, held weakly, and its identity for removal.
    std::weak_ptr<Object> observer;
    // Only compared, never dereferenced, so it can still identify the registration after the
    // observer has died.
    const Object* observerRaw = nullptr;
    // Block form.
    std::function<void(Object&, const KeyValueChange&)> block;
    // Lets a delivery already working through its own copy of the list skip a registration removed
    // meanwhile. It is atomic because notify reads it without the mutex.
    std::atomic<bool> removed{false};
};

// Held by shared_ptr so that a block observation's token can refer to it weakly and outlive the
// object.
struct Object::Impl {
    mutable std::mutex m;
    std::map<std::string, std::any, std::less<>> attached;
    std::vector<std::shared_ptr<Observation>> observations;
    // Old values captured at "will", per key, for nested changes.
    std::map<std::string, std::vector<std::optional<Value>>, std::less<>> pendingOld;

    // Returns a copy in registration order, so callers can run callbacks without the lock while
    // the real list changes.
    std::vector<std::shared_ptr<Observation>> matching(std::string_view key) const {
        std::vector<std::shared_ptr<Observation>> out;
        std::lock_guard lk(m);
        for (const auto& o : observations)
            if (o->key == key && !o->removed.load()) out.push_back(o);
        return out;
    }
    void erase(const std::shared_ptr<Observation>& o) {
        // Marked before the lock is taken, so deliveries in progress see the removal as early as
        // possible.
        o->removed.store(true);
        std::lock_guard lk(m);
        observations.erase(std::remove(observations.begin(), observations.end(), o), observations.end());
    }
};

namespace {

// The token for a block registration: destroying it ends the observation, so the caller must keep
// it for as long as it wants changes.
class BlockObservation final : public KeyValueObservation {
public:
    explicit BlockObservation(std::function<void()> remover) : remover_(std::move(remover)) {}
    ~BlockObservation() override { invalidate(); }
    void invalidate() override {
        std::function<void()> remover;
        {
            std::lock_guard lk(m_);
            // Taking the remover out under the lock makes it run at most once, even when
            // invalidate is called twice or from two threads. It runs after the lock is released.
            remover.swap(remover_);
        }
        if (remover) remover();
    }

private:
    std::mutex m_;
    std::function<void()> remover_;
};

}  // namespace

Object::Object() : impl_(std::make_shared<Impl>()) {}

Object::~Object() = default;

// ------------------------------------------------------------------------------ attached values

void Object::setAttachedAny(std::string_view name, std::any value) {
    // Both notifications stay outside the locked block: they take the same mutex, which is not
    // recursive.
    willChangeValueForKey(name);
    {
        std::lock_guard lk(impl_->m);
        impl_->attached.insert_or_assign(std::string(name), std::move(value));
    }
    didChangeValueForKey(name);
}

std::any Object::attachedAny(std::string_view name) const {
    std::lock_guard lk(impl_->m);
    auto it = impl_->attached.find(name);
    // An empty result can mean a missing name or a stored empty any; hasAttached tells them apart.
    return it == impl_->attached.end() ? std::any() : it->second;
}

bool Object::hasAttached(std::string_view name) const {
    std::lock_guard lk(impl_->m);
    return impl_->attached.find(name) != impl_->attached.end();
}

void Object::removeAttached(std::string_view name) {
    // Removing a missing name notifies nobody. The name is looked up again below because another
    // thread may have removed it since this check.
    if (!hasAttached(name)) return;
    willChangeValueForKey(name);
    {
        std::lock_guard lk(impl_->m);
        auto it = impl_->attached.find(name);
        if (it != impl_->attached.end()) impl_->attached.erase(it);
    }
    didChangeValueForKey(name);
}

Value Object::attachedValue(std::string_view name) const {
    std::any slot = attachedAny(name);
    // Anything attached as a type other than Value reads as an empty Value here, and so also in
    // change notifications that use the default lookup.
    if (const Value* v = std::any_cast<Value>(&slot)) return *v;
    return Value();
}

// --------------------------------------------------------------------------- observable properties

void Object::addObserver(const std::shared_ptr<Object>& observer, std::string key, ObservingOptions options,
                         void* context) {
    if (!observer) return;
    auto o = std::make_shared<Observation>();
    o->key = std::move(key);
    o->options = options;
    o->context = context;
    o->observer = observer;
    o->observerRaw = observer.get();
    {
        std::lock_guard lk(impl_->m);
        impl_->observations.push_back(o);
    }
    // The initial report is delivered on the calling thread before this returns, with the
    // registration already in place.
    if (options & ObservingOptions::Initial) {
        KeyValueChange change;
        change.key = o->key;
        change.isInitial = true;
        if (options & ObservingOptions::New) change.newValue = valueForKey(o->key);
        observer->observeValueForKey(o->key, *this, change, context);
    }
}

bool Object::removeObserver(const Object* observer, std::string_view key) {
    std::lock_guard lk(impl_->m);
    auto& list = impl_->observations;
    // The most recent registration goes first, as on the platform.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        // Block registrations have a null observerRaw; the last test keeps a null observer
        // argument from removing one.
        if ((*it)->observerRaw == observer && (*it)->key == key && !(*it)->block) {
            (*it)->removed.store(true);
            // A reverse iterator's base lies one element past it, so the next one's base is the
            // element itself: for the last of three entries, index 2.
            list.erase(std::next(it).base());
            return true;
        }
    }
    return false;
}

bool Object::removeObserver(const Object* observer, std::string_view key, void* context) {
    std::lock_guard lk(impl_->m);
    auto& list = impl_->observations;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if ((*it)->observerRaw == observer && (*it)->key == key && (*it)->context == context &&
            !(*it)->block) {
            (*it)->removed.store(true);
            list.erase(std::next(it).base());
            return true;
        }
    }
    return false;
}

std::shared_ptr<KeyValueObservation> Object::observe(
    std::string key, ObservingOptions options, std::function<void(Object&, const KeyValueChange&)> block) {
    auto o = std::make_shared<Observation>();
    o->key = std::move(key);
    o->options = options;
    o->block = std::move(block);
    {
        std::lock_guard lk(impl_->m);
        impl_->observations.push_back(o);
    }
    // Weak references keep the token from extending the life of the object's state or of the
    // registration.
    std::weak_ptr<Impl> weakImpl = impl_;
    std::weak_ptr<Observation> weakObs = o;
    auto token = std::make_shared<BlockObservation>([weakImpl, weakObs] {
        auto impl = weakImpl.lock();
        auto obs = weakObs.lock();
        if (impl && obs) impl->erase(obs);
    });
    if (options & ObservingOptions::Initial) {
        KeyValueChange change;
        change.key = o->key;
        change.isInitial = true;
        if (options & ObservingOptions::New) change.newValue = valueForKey(o->key);
        o->block(*this, change);
    }
    return token;
}

void Object::observeValueForKey(const std::string&, Object&, const KeyValueChange&, void*) {}

Value Object::valueForKey(std::string_view key) const {
    return attachedValue(key);
}

void Object::willChangeValueForKey(std::string_view key) {
    auto observers = impl_->matching(key);
    // Nobody listens: nothing to remember (a "did" without a remembered old value reports none).
    if (observers.empty()) return;
    // Read before the lock is taken, because valueForKey may lock the same mutex.
    std::optional<Value> old = valueForKey(key);
    {
        std::lock_guard lk(impl_->m);
        auto it = impl_->pendingOld.find(key);
        if (it == impl_->pendingOld.end())
            it = impl_->pendingOld.emplace(std::string(key), std::vector<std::optional<Value>>{}).first;
        // Old values form a stack per key. If an outer change starts at 1 and a nested one at 2,
        // the inner "did" pops 2 and the outer pops 1, so calls must be paired.
        it->second.push_back(old);
    }
    bool anyPrior = std::any_of(observers.begin(), observers.end(),
                                [](const auto& o) { return o->options & ObservingOptions::Prior; });
    if (anyPrior) notify(key, true, old, std::nullopt);
}

void Object::didChangeValueForKey(std::string_view key) {
    std::optional<Value> old;
    {
        std::lock_guard lk(impl_->m);
        auto it = impl_->pendingOld.find(key);
        if (it != impl_->pendingOld.end() && !it->second.empty()) {
            // Popped before checking for observers, so that an entry does not linger when the last
            // observer left between "will" and "did".
            old = std::move(it->second.back());
            it->second.pop_back();
            if (it->second.empty()) impl_->pendingOld.erase(it);
        }
    }
    if (impl_->matching(key).empty()) return;
    notify(key, false, old, valueForKey(key));
}

void Object::notify(std::string_view key, bool prior, const std::optional<Value>& oldValue,
                    const std::optional<Value>& newValue) {
    for (const auto& o : impl_->matching(key)) {
        if (o->removed.load()) continue;  // removed by an earlier observer of this change
        if (prior && !(o->options & ObservingOptions::Prior)) continue;
        KeyValueChange change;
        change.key = o->key;
        change.isPrior = prior;
        // An observer asking for the old value gets an empty Value when none was remembered, as
        // when it registered between "will" and "did".
        if (o->options & ObservingOptions::Old) change.oldValue = oldValue.value_or(Value());
        if (!prior && (o->options & ObservingOptions::New)) change.newValue = newValue.value_or(Value());
        if (o->block) {
            // Called without the mutex held, so the block may use this object or invalidate its
            // own token.
            o->block(*this, change);
        } else if (auto observer = o->observer.lock()) {
            // The locked pointer keeps the observer alive until its call returns.
            observer->observeValueForKey(o->key, *this, change, o->context);
        } else {
            impl_->erase(o);  // the observer is gone: forget it
        }
    }
}

size_t Object::observerCount(std::string_view key) const {
    std::lock_guard lk(impl_->m);
    return static_cast<size_t>(
        std::count_if(impl_->observations.begin(), impl_->observations.end(), [&](const auto& o) {
            // Dead observers stay listed until a notification meets them, so they are left out of
            // the count here.
            return o->key == key && !o->removed.load() && (o->block || !o->observer.expired());
        }));
}

std::string Object::description() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    // The demangled text was allocated with malloc and is already copied into name; after a failed
    // demangling the pointer is null, which free accepts.
    std::free(demangled);
    // Drop the namespaces: the platform prints bare class names.
    if (auto pos = name.rfind("::"); pos != std::string::npos) name = name.substr(pos + 2);
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + name + ": " + address + ">";
}

}  // namespace platform
