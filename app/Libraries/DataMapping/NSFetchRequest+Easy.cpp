/*
 * Attaches a watcher and two handler functions to a fetch request, so the request itself carries
 * what is needed to report changes to chosen objects. Registering stores the handler first and
 * then passes the objects to the request's watcher, which is created on first use. When a change
 * is announced the watcher reads the handlers back from the request, so a replaced handler also
 * serves objects added earlier.
 */
#include "app/Libraries/DataMapping/NSFetchRequest+Easy.h"

#include "platform/runtime/DispatchQueue.h"

namespace quendle {

namespace {

constexpr const char* kWatherKey = "wather";
constexpr const char* kUpdatingHandlerKey = "updatingHandler";
constexpr const char* kDeletingHandlerKey = "deletingHandler";

// addObjectsToWatch brings this onto the main thread, so two registrations cannot both find the
// watcher missing and create one each, which would lose the objects given to the first.
void attachObjects(const FetchRequestRef& request, const std::vector<platform::ManagedObjectRef>& objects) {
    auto watcher = wather(request);
    if (!watcher) {
        watcher = NSFetchRequestWatcher::create(request);
        setWather(request, watcher);
    }
    watcher->addObjectsToWatch(objects);
}

}  // namespace

std::shared_ptr<NSFetchRequestWatcher> wather(const FetchRequestRef& request) {
    return request->attached<std::shared_ptr<NSFetchRequestWatcher>>(kWatherKey).value_or(nullptr);
}

void setWather(const FetchRequestRef& request, std::shared_ptr<NSFetchRequestWatcher> watcher) {
    request->setAttached(kWatherKey, std::move(watcher));
}

FetchRequestHandler updatingHandler(const FetchRequestRef& request) {
    // With nothing attached this is an empty function, which the watcher tests before it calls.
    return request->attached<FetchRequestHandler>(kUpdatingHandlerKey).value_or(nullptr);
}

void setUpdatingHandler(const FetchRequestRef& request, FetchRequestHandler handler) {
    request->setAttached(kUpdatingHandlerKey, std::move(handler));
}

FetchRequestHandler deletingHandler(const FetchRequestRef& request) {
    return request->attached<FetchRequestHandler>(kDeletingHandlerKey).value_or(nullptr);
}

void setDeletingHandler(const FetchRequestRef& request, FetchRequestHandler handler) {
    request->setAttached(kDeletingHandlerKey, std::move(handler));
}

void addUpdatingWatcherForManagedObjects(const FetchRequestRef& request,
                                         const std::vector<platform::ManagedObjectRef>& objects,
                                         FetchRequestHandler handler) {
    setUpdatingHandler(request, std::move(handler));
    addObjectsToWatch(request, objects);
}

void addDeletingWatcherForManagedObjects(const FetchRequestRef& request,
                                         const std::vector<platform::ManagedObjectRef>& objects,
                                         FetchRequestHandler handler) {
    setDeletingHandler(request, std::move(handler));
    addObjectsToWatch(request, objects);
}

void addObjectsToWatch(const FetchRequestRef& request,
                       const std::vector<platform::ManagedObjectRef>& objects) {
    if (platform::DispatchQueue::isMainThread()) {
        attachObjects(request, objects);
        return;
    }
    // The lambda holds its own copies of the request and the list, so both last until the main
    // queue runs it.
    platform::DispatchQueue::main()->async([request, objects] { attachObjects(request, objects); });
}

}  // namespace quendle
