// Predicates and sort descriptors of fetch requests, built in code.
//
//   auto p = Predicate::andPredicate({Predicate::compare("age", Predicate::Op::GreaterThan, 30),
//                                     Predicate::in("address.city", {"Oslo", "Bergen"})});
//
// A key path names an attribute or a to-one relationship of the fetched entity, or goes one
// relationship deep ("address.city", "items.name"; through a to-many relationship it matches when
// any member matches). Compared with a managed object, a to-one relationship matches that object.
//
// For the store a predicate compiles to SQL in which every name comes from the model (quoted as
// an identifier) and every operand is a bound value; a key path the entity does not have is
// refused with an ObjectGraphException. Contexts also evaluate predicates in memory, on objects
// inserted but not yet saved.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace platform {

class EntityDescription;
class ManagedObject;

class Predicate {
public:
    enum class Op { Equal, NotEqual, LessThan, LessThanOrEqual, GreaterThan, GreaterThanOrEqual, In };
    enum class Kind { True, Comparison, And, Or, Not };

    static std::shared_ptr<const Predicate> truePredicate();
    static std::shared_ptr<const Predicate> compare(std::string keyPath, Op op, Value value);
    static std::shared_ptr<const Predicate> in(std::string keyPath, Value::Array values);
    static std::shared_ptr<const Predicate> andPredicate(
        std::vector<std::shared_ptr<const Predicate>> subpredicates);
    static std::shared_ptr<const Predicate> orPredicate(
        std::vector<std::shared_ptr<const Predicate>> subpredicates);
    static std::shared_ptr<const Predicate> notPredicate(std::shared_ptr<const Predicate> subpredicate);

    Kind kind() const { return kind_; }
    const std::string& keyPath() const { return keyPath_; }
    Op op() const { return op_; }
    const Value& value() const { return value_; }
    const std::vector<std::shared_ptr<const Predicate>>& subpredicates() const { return sub_; }

    // Appends the SQL condition for rows of `entity` (table alias "t") to `sql` and its operands to
    // `bindings`. Throws ObjectGraphException for key paths outside the model.
    void appendSQL(const EntityDescription& entity, std::string& sql, std::vector<Value>& bindings) const;
    // Evaluates on one object (its values as they are in its context).
    bool evaluateWithObject(const ManagedObject& object) const;

    std::string description() const;

    Predicate(Kind kind) : kind_(kind) {}

private:
    Kind kind_;
    std::string keyPath_;
    Op op_ = Op::Equal;
    Value value_;
    std::vector<std::shared_ptr<const Predicate>> sub_;
};

struct SortDescriptor {
    std::string key;  // an attribute of the fetched entity
    bool ascending = true;
};

// A SQL identifier in double quotes (inner quotes doubled). Names reach SQL only through this.
std::string quoteIdentifier(std::string_view name);

// Orders two attribute values the way the store's ORDER BY does: null first, then numbers, texts
// (byte order), data; dates as numbers. Negative, zero or positive.
int compareValues(const Value& a, const Value& b);

}  // namespace platform
