/*
 * Turns a tree of conditions into either a SQLite WHERE fragment with bound values or a direct yes
 * or no for one object in memory. Compound nodes recurse through their subpredicates; a comparison
 * node holds a key path, an operator and a value. For SQL, values are pushed to a list in the
 * order of their placeholders, so fragment and list belong together. In memory, the value is read
 * from the object by key and compared by an ordering that ranks kinds as SQLite does. The
 * factories check nothing, so a malformed tree shows up only when it is used.
 */
#include "platform/objectgraph/Predicate.h"

#include <cstring>

#include "platform/objectgraph/ManagedObject.h"

namespace platform {

namespace {

// Callers dereference the pointer they just tested right after this call, so it must never return.
[[noreturn]] void refuse(const std::string& why) {
    throw ObjectGraphException("NSInvalidArgumentException", why);
}

const char* opText(Predicate::Op op) {
    switch (op) {
        case Predicate::Op::Equal:
            return "==";
        case Predicate::Op::NotEqual:
            return "!=";
        case Predicate::Op::LessThan:
            return "<";
        case Predicate::Op::LessThanOrEqual:
            return "<=";
        case Predicate::Op::GreaterThan:
            return ">";
        case Predicate::Op::GreaterThanOrEqual:
            return ">=";
        case Predicate::Op::In:
            return "IN";
    }
    return "?";
}

// Each text starts with a space because it is put straight behind the column. IS NOT is used for
// inequality because a plain != against a NULL column gives NULL and would drop the row, while
// test() counts null as different from a value.
const char* sqlOp(Predicate::Op op) {
    switch (op) {
        case Predicate::Op::Equal:
            return " = ?";
        case Predicate::Op::NotEqual:
            return " IS NOT ?";
        case Predicate::Op::LessThan:
            return " < ?";
        case Predicate::Op::LessThanOrEqual:
            return " <= ?";
        case Predicate::Op::GreaterThan:
            return " > ?";
        case Predicate::Op::GreaterThanOrEqual:
            return " >= ?";
        // appendCondition() builds the IN list itself and returns before it would ask for this
        // text.
        case Predicate::Op::In:
            break;
    }
    return "";
}

// An operand as the store holds it: objects by their row, dates as numbers.
Value storedForm(const Value& v) {
    // A to-one column holds the row key of its target, so an object is compared by its key. An
    // object without a permanent identifier has no such key yet and is bound as -1.
    if (auto object = v.objectAs<ManagedObject>()) {
        auto id = object->objectID();
        return id && !id->isTemporaryID() ? Value(static_cast<long long>(id->primaryKey())) : Value(-1);
    }
    if (const Date* d = v.dateIf()) return d->secondsSince1970;
    return v;
}

// "<column> <op> ?" (or IS NULL / IN (...)) for one column expression.
void appendCondition(const std::string& column, Predicate::Op op, const Value& value, std::string& sql,
                     std::vector<Value>& bindings) {
    if (op == Predicate::Op::In) {
        const Value::Array* values = value.arrayIf();
        // An empty list, or a value that isn't a list, becomes the constant 0, which matches no
        // row and adds no binding; test() likewise returns false for both.
        if (!values || values->empty()) {
            sql += "0";
            return;
        }
        sql += column + " IN (";
        // One placeholder per element, so three values give "IN (?,?,?)" and three bindings in the
        // same order.
        for (size_t i = 0; i < values->size(); ++i) {
            sql += i ? ",?" : "?";
            bindings.push_back(storedForm((*values)[i]));
        }
        sql += ")";
        return;
    }
    // In SQL "= NULL" is never true, so null needs its own form, which has no placeholder and must
    // not push a binding. Ordering operators with null go on to the general case, where the
    // comparison gives NULL and selects nothing.
    if (value.isNull() && (op == Predicate::Op::Equal || op == Predicate::Op::NotEqual)) {
        sql += column + (op == Predicate::Op::Equal ? " IS NULL" : " IS NOT NULL");
        return;
    }
    sql += column + sqlOp(op);
    bindings.push_back(storedForm(value));
}

// Objects are settled before compareValues(), which returns 0 for any two values of the last rank
// and so can't tell them apart. Two instances count as equal when their identifiers are equal; an
// object never equals a value that isn't one.
bool valuesEqual(const Value& a, const Value& b) {
    auto oa = a.objectAs<ManagedObject>(), ob = b.objectAs<ManagedObject>();
    if (oa || ob) {
        if (!oa || !ob) return false;
        if (oa == ob) return true;
        auto ia = oa->objectID(), ib = ob->objectID();
        return ia && ib && ia->isEqual(*ib);
    }
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    return compareValues(a, b) == 0;
}

bool test(Predicate::Op op, const Value& lhs, const Value& rhs) {
    switch (op) {
        case Predicate::Op::Equal:
            return valuesEqual(lhs, rhs);
        case Predicate::Op::NotEqual:
            return !valuesEqual(lhs, rhs);
        case Predicate::Op::In:
            if (const auto* values = rhs.arrayIf())
                for (const Value& v : *values)
                    if (valuesEqual(lhs, v)) return true;
            return false;
        default:
            break;
    }
    if (lhs.isNull() || rhs.isNull()) return false;  // as SQL: an ordering with null is never true
    int c = compareValues(lhs, rhs);
    switch (op) {
        case Predicate::Op::LessThan:
            return c < 0;
        case Predicate::Op::LessThanOrEqual:
            return c <= 0;
        case Predicate::Op::GreaterThan:
            return c > 0;
        case Predicate::Op::GreaterThanOrEqual:
            return c >= 0;
        default:
            return false;
    }
}

// Same order as SQLite's storage classes: NULL, then numbers, then text, then blobs. Dates rank
// with numbers because they are bound as seconds.
int rank(const Value& v) {
    if (v.isNull()) return 0;
    if (v.isNumber() || v.isDate()) return 1;
    if (v.isString()) return 2;
    if (v.isData()) return 3;
    return 4;
}

}  // namespace

// Doubles embedded quotes, so a"b becomes "a""b" and a name can't end the identifier early.
std::string quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Returns -1, 0 or 1. Values of different rank are ordered by rank alone, so any number sorts
// before any string.
int compareValues(const Value& a, const Value& b) {
    int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (ra) {
        case 1: {
            // Integers are compared as integers because a double can't hold all of them:
            // 9007199254740993 and 9007199254740992 would come out equal.
            if (a.isInteger() && b.isInteger() && a.intIf() && b.intIf())
                return *a.intIf() < *b.intIf() ? -1 : (*a.intIf() > *b.intIf() ? 1 : 0);
            double x = a.isDate() ? a.dateIf()->secondsSince1970 : a.asDouble().value_or(0);
            double y = b.isDate() ? b.dateIf()->secondsSince1970 : b.asDouble().value_or(0);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case 2: {
            int c = a.stringIf()->compare(*b.stringIf());
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case 3: {
            const Data &x = *a.dataIf(), &y = *b.dataIf();
            // Only the common length is compared first; on a tie the shorter one sorts first, so
            // bytes 1,2 come before 1,2,3.
            int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
            if (c == 0) c = x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        default:
            return 0;
    }
}

std::shared_ptr<const Predicate> Predicate::truePredicate() {
    return std::make_shared<Predicate>(Kind::True);
}

// The node is filled while still mutable and handed out as const, so trees can share it.
std::shared_ptr<const Predicate> Predicate::compare(std::string keyPath, Op op, Value value) {
    auto p = std::make_shared<Predicate>(Kind::Comparison);
    p->keyPath_ = std::move(keyPath);
    p->op_ = op;
    p->value_ = std::move(value);
    return p;
}

std::shared_ptr<const Predicate> Predicate::in(std::string keyPath, Value::Array values) {
    return compare(std::move(keyPath), Op::In, Value(std::move(values)));
}

// The list may be empty: an AND of nothing is true and an OR of nothing is false, in SQL as in
// memory.
std::shared_ptr<const Predicate> Predicate::andPredicate(
    std::vector<std::shared_ptr<const Predicate>> subpredicates) {
    auto p = std::make_shared<Predicate>(Kind::And);
    p->sub_ = std::move(subpredicates);
    return p;
}

std::shared_ptr<const Predicate> Predicate::orPredicate(
    std::vector<std::shared_ptr<const Predicate>> subpredicates) {
    auto p = std::make_shared<Predicate>(Kind::Or);
    p->sub_ = std::move(subpredicates);
    return p;
}

std::shared_ptr<const Predicate> Predicate::notPredicate(std::shared_ptr<const Predicate> subpredicate) {
    auto p = std::make_shared<Predicate>(Kind::Not);
    p->sub_ = {std::move(subpredicate)};
    return p;
}

// Appends to sql and bindings without clearing them. The surrounding query must name the entity's
// table "t" and bind the values in list order. Names are looked up in the model before they are
// written. When it throws, both outputs may hold a partial condition and should be discarded.
void Predicate::appendSQL(const EntityDescription& entity, std::string& sql,
                          std::vector<Value>& bindings) const {
    switch (kind_) {
        case Kind::True:
            sql += "1";
            return;
        case Kind::Not:
            sql += "NOT (";
            if (sub_.empty() || !sub_[0]) refuse("NOT without a subpredicate");
            sub_[0]->appendSQL(entity, sql, bindings);
            sql += ")";
            return;
        case Kind::And:
        case Kind::Or: {
            if (sub_.empty()) {
                sql += kind_ == Kind::And ? "1" : "0";
                return;
            }
            // The parentheses keep a nested OR together inside an AND, which binds tighter in SQL.
            sql += "(";
            for (size_t i = 0; i < sub_.size(); ++i) {
                if (i) sql += kind_ == Kind::And ? " AND " : " OR ";
                if (!sub_[i]) refuse("empty subpredicate");
                sub_[i]->appendSQL(entity, sql, bindings);
            }
            sql += ")";
            return;
        }
        case Kind::Comparison:
            break;
    }
    std::string_view path = keyPath_;
    // For "department.name", first is "department" and second is "name". Without a dot, substr
    // takes the whole path.
    size_t dot = path.find('.');
    std::string_view first = path.substr(0, dot);
    const PropertyDescription* property = entity.propertyNamed(first);
    if (!property) refuse("keypath " + keyPath_ + " not found in entity " + entity.name());
    if (dot == std::string_view::npos) {
        // A to-many relationship has no column in the entity's table, so there is nothing to
        // compare directly.
        if (property->kind == PropertyDescription::Kind::Relationship &&
            static_cast<const RelationshipDescription*>(property)->toMany)
            refuse("to-many key not allowed here: " + keyPath_);
        appendCondition("t." + quoteIdentifier(first), op_, value_, sql, bindings);
        return;
    }
    std::string_view second = path.substr(dot + 1);
    if (property->kind != PropertyDescription::Kind::Relationship)
        refuse("keypath " + keyPath_ + " not found in entity " + entity.name());
    const auto* rel = static_cast<const RelationshipDescription*>(property);
    const EntityDescription* dest = rel->destinationEntity();
    const PropertyDescription* target = dest ? dest->propertyNamed(second) : nullptr;
    // At most one relationship can be crossed, and the last key must have a column of its own in
    // the destination table. A missing destination entity leaves target null and is refused here
    // too, before dest is used below.
    if (!target || second.find('.') != std::string_view::npos ||
        (target->kind == PropertyDescription::Kind::Relationship &&
         static_cast<const RelationshipDescription*>(target)->toMany))
        refuse("keypath " + keyPath_ + " not found in entity " + entity.name());
    std::string condition;
    // The condition text is held back for the end of the subquery, but its values go straight to
    // bindings. The order still fits, since the text around it has no placeholders.
    appendCondition("d." + quoteIdentifier(second), op_, value_, condition, bindings);
    if (!rel->toMany) {
        // The to-one column holds the target's key, giving for example t."department" IN (SELECT
        // d."_pk" FROM "Department" d WHERE d."name" = ?). A row without a target never matches.
        sql += "t." + quoteIdentifier(rel->name) + " IN (SELECT d.\"_pk\" FROM " +
               quoteIdentifier(dest->name()) + " d WHERE " + condition + ")";
    } else {
        // Goes through the join table and selects an owner as soon as one of its targets meets the
        // condition.
        sql += "t.\"_pk\" IN (SELECT j.\"owner\" FROM " + quoteIdentifier(entity.name() + "." + rel->name) +
               " j JOIN " + quoteIdentifier(dest->name()) + " d ON d.\"_pk\" = j.\"target\" WHERE " +
               condition + ")";
    }
}

// Doesn't throw for a null subpredicate as appendSQL() does: NOT and AND become false, OR skips
// it.
bool Predicate::evaluateWithObject(const ManagedObject& object) const {
    switch (kind_) {
        case Kind::True:
            return true;
        case Kind::Not:
            return !(sub_.empty() || !sub_[0] || sub_[0]->evaluateWithObject(object));
        case Kind::And:
            for (const auto& p : sub_)
                if (!p || !p->evaluateWithObject(object)) return false;
            return true;
        case Kind::Or:
            for (const auto& p : sub_)
                if (p && p->evaluateWithObject(object)) return true;
            return false;
        case Kind::Comparison:
            break;
    }
    size_t dot = keyPath_.find('.');
    Value first = object.valueForKey(std::string_view(keyPath_).substr(0, dot));
    if (dot == std::string::npos) return test(op_, first, value_);
    std::string_view second = std::string_view(keyPath_).substr(dot + 1);
    // A to-many path is true when at least one member passes, so an empty relationship gives false
    // for every operator, including !=.
    if (const Value::Array* members = first.arrayIf()) {
        for (const Value& m : *members)
            if (auto o = m.objectAs<ManagedObject>(); o && test(op_, o->valueForKey(second), value_))
                return true;
        return false;
    }
    auto target = first.objectAs<ManagedObject>();
    // Without a target the result is false even for !=, as in the SQL form.
    return target && test(op_, target->valueForKey(second), value_);
}

// Tolerates malformed trees: a missing subpredicate prints as "?", and an empty AND or OR as "()".
std::string Predicate::description() const {
    switch (kind_) {
        case Kind::True:
            return "TRUEPREDICATE";
        case Kind::Not:
            return "NOT " + (sub_.empty() || !sub_[0] ? std::string("?") : sub_[0]->description());
        case Kind::And:
        case Kind::Or: {
            std::string out = "(";
            for (size_t i = 0; i < sub_.size(); ++i) {
                if (i) out += kind_ == Kind::And ? " AND " : " OR ";
                out += sub_[i] ? sub_[i]->description() : "?";
            }
            return out + ")";
        }
        case Kind::Comparison:
            break;
    }
    return keyPath_ + " " + opText(op_) + " " + value_.description();
}

}  // namespace platform
