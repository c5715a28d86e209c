/*
 * Runs a fetch request and keeps the objects both as a flat list and grouped into sections, built
 * in one pass over the fetched order. The index path lookups read only the sections, so until a
 * performFetch has succeeded one raises and the other finds nothing.
 */
#include "platform/objectgraph/FetchedResultsController.h"

namespace platform {

FetchedResultsController::FetchedResultsController(std::shared_ptr<FetchRequest> request,
                                                   std::shared_ptr<ManagedObjectContext> context,
                                                   std::string sectionNameKeyPath)
    : request_(std::move(request)),
      context_(std::move(context)),
      sectionNameKeyPath_(std::move(sectionNameKeyPath)) {}

bool FetchedResultsController::performFetch(Error* error) {
    if (!request_ || request_->sortDescriptors.empty())
        throw ObjectGraphException(
            "NSInvalidArgumentException",
            "An instance of the fetched-results controller requires a fetch request with sort descriptors");
    // A local error shows a failure even when the caller passes no `error`. The members are
    // replaced only after the check, so a failed fetch leaves the former result in place.
    Error fetchError;
    auto objects = context_->fetchObjects(*request_, &fetchError);
    if (!fetchError.domain().empty()) {
        if (error) *error = fetchError;
        return false;
    }
    objects_ = std::move(objects);
    sections_.clear();
    for (const auto& object : objects_) {
        std::string name;
        if (!sectionNameKeyPath_.empty()) {
            Value v = object->valueForKey(sectionNameKeyPath_);
            // A null value and an empty string both give the name "", so such neighbours share a
            // section.
            name = v.isString() ? *v.stringIf() : (v.isNull() ? std::string() : v.description());
        }
        // Only the last section is compared: the names A, A, B, A give three sections, A, B and A.
        // The sort order must therefore keep equal names together.
        if (sections_.empty() || sections_.back().name != name) sections_.push_back({name, {}});
        sections_.back().objects.push_back(object);
    }
    return true;
}

ManagedObjectRef FetchedResultsController::objectAtIndexPath(const IndexPath& indexPath) const {
    if (indexPath.section >= sections_.size() || indexPath.row >= sections_[indexPath.section].objects.size())
        throw ObjectGraphException("NSRangeException", "no object at index " + std::to_string(indexPath.row) +
                                                           " in section at index " +
                                                           std::to_string(indexPath.section));
    return sections_[indexPath.section].objects[indexPath.row];
}

std::optional<IndexPath> FetchedResultsController::indexPathForObject(const ManagedObjectRef& object) const {
    for (size_t s = 0; s < sections_.size(); ++s)
        for (size_t r = 0; r < sections_[s].objects.size(); ++r)
            if (sections_[s].objects[r] == object) return IndexPath{s, r};
    return std::nullopt;
}

}  // namespace platform
