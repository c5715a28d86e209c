// A fetched-results controller: the result of one fetch request, cut into sections by a key path
// (consecutive objects with the same section value form one section; without a key path there is
// one section), addressed by index paths. It fetches when told to (`performFetch`); it does not
// follow later changes of the context.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/objectgraph/ManagedObjectContext.h"

namespace platform {

struct IndexPath {
    size_t section = 0;
    size_t row = 0;
    static IndexPath indexPathForRow(size_t row, size_t section) { return {section, row}; }
    friend bool operator==(const IndexPath&, const IndexPath&) = default;
};

class FetchedResultsController : public Object {
public:
    struct SectionInfo {
        std::string name;
        std::vector<ManagedObjectRef> objects;
        size_t numberOfObjects() const { return objects.size(); }
    };

    // The request needs sort descriptors (the platform raises without them, at performFetch).
    FetchedResultsController(std::shared_ptr<FetchRequest> request,
                             std::shared_ptr<ManagedObjectContext> context,
                             std::string sectionNameKeyPath = {});

    const std::shared_ptr<FetchRequest>& fetchRequest() const { return request_; }
    const std::shared_ptr<ManagedObjectContext>& managedObjectContext() const { return context_; }

    // Runs the fetch; false (with `error`) when the store fails. Raises for a request without sort
    // descriptors or with names outside the model.
    bool performFetch(Error* error = nullptr);
    const std::vector<ManagedObjectRef>& fetchedObjects() const { return objects_; }
    const std::vector<SectionInfo>& sections() const { return sections_; }
    // Raises (an ObjectGraphException named "NSRangeException") outside the sections and rows.
    ManagedObjectRef objectAtIndexPath(const IndexPath& indexPath) const;
    std::optional<IndexPath> indexPathForObject(const ManagedObjectRef& object) const;

private:
    std::shared_ptr<FetchRequest> request_;
    std::shared_ptr<ManagedObjectContext> context_;
    std::string sectionNameKeyPath_;
    std::vector<ManagedObjectRef> objects_;
    std::vector<SectionInfo> sections_;
};

}  // namespace platform
