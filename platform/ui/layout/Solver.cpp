/*
 * Maintains a simplex tableau of linear constraints that can be added, removed or given new
 * constants one at a time, without solving from scratch. addConstraint expresses a constraint over
 * the current parameters, makes one symbol basic for it and runs the primal simplex;
 * removeConstraint works through the constraint's marker symbol to take the equation out, then
 * runs the primal simplex too. setConstant, and suggestValue through it, moves constants by way of
 * the same marker and repairs signs with the dual simplex. Two properties tie these paths
 * together: the primal simplex needs non-negative constants in restricted rows, and the dual needs
 * non-negative objective costs. Solved values stay inside the tableau until updateVariables copies
 * them into the shared variable data.
 */
#include "platform/ui/layout/Solver.h"

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>
#include <unordered_map>

#include "platform/console/Console.h"

namespace platform::ui::layout {

namespace {

// An absolute threshold, not scaled to the size of the values. A coefficient of 1e-9 counts as
// zero and its cell is dropped, so rounding leftovers do not pile up in the rows or get chosen as
// pivots.
constexpr double kEpsilon = 1e-8;
bool nearZero(double v) { return std::fabs(v) < kEpsilon; }

// Counters are incremented before use, so the first id is 1 and 0 stays free for Constraint::id()
// to report a null constraint. They are shared by all solvers in the process and atomic, so
// variables and constraints created on different threads still get distinct ids.
std::atomic<uint64_t> gNextVariableId{0};
std::atomic<uint64_t> gNextConstraintId{0};

std::string formatNumber(double v) {
    // Ten significant digits hide binary rounding noise, so 0.1 + 0.2 prints as 0.3. The text is
    // for logs and dumps; nothing here parses it back.
    std::ostringstream s;
    s.precision(10);
    s << v;
    return s.str();
}

}  // namespace

// ------------------------------------------------------------------ values

Variable::Variable(std::string name) : data_(std::make_shared<Data>()) {
    data_->name = std::move(name);
    data_->id = ++gNextVariableId;
}

double Expression::value() const {
    double v = constant;
    for (const Term& t : terms) v += t.value();
    return v;
}

// Every construction allocates new data and takes a new id, so two constraints built from equal
// expressions are different ones to the solver. The strength is clipped here, while finiteness is
// not checked until addConstraint.
Constraint::Constraint(Expression expression, RelationalOperator op, double strength, double tier)
    : data_(std::make_shared<Data>()) {
    data_->expression = std::move(expression);
    data_->op = op;
    data_->strength = strength::clip(strength);
    data_->tier = tier;
    data_->id = ++gNextConstraintId;
}

Constraint::Constraint(const Expression& lhs, RelationalOperator op, const Expression& rhs, double strength,
                       double tier)
    : Constraint(lhs - rhs, op, strength, tier) {}

Constraint Constraint::withStrength(double strength) const {
    // Goes through the constructor to get a new id. Adding the result does not replace the
    // constraint it came from; both can be in a solver at once.
    Constraint c(data_->expression, data_->op, strength, data_->tier);
    c.setDescription(data_->description);
    return c;
}

Constraint Constraint::withTier(double tier) const {
    Constraint c(data_->expression, data_->op, data_->strength, tier);
    c.setDescription(data_->description);
    return c;
}

std::string Constraint::text() const {
    if (!data_) return "(null constraint)";
    std::string out;
    for (const Term& t : data_->expression.terms) {
        if (!out.empty()) out += " + ";
        // An unnamed variable shows as "v" and its variable id. The "v" numbers in Solver::dump
        // are symbol numbers, so the same text there can mean another variable.
        out += formatNumber(t.coefficient) + "*" + (t.variable.name().empty() ? "v" + std::to_string(t.variable.id())
                                                                                : t.variable.name());
    }
    if (!out.empty()) out += " + ";
    out += formatNumber(data_->expression.constant);
    switch (data_->op) {
        case RelationalOperator::LessOrEqual: out += " <= 0"; break;
        case RelationalOperator::Equal: out += " == 0"; break;
        case RelationalOperator::GreaterOrEqual: out += " >= 0"; break;
    }
    out += " (strength " + formatNumber(data_->strength);
    if (data_->tier != 0) out += ", tier " + formatNumber(data_->tier);
    return out + ")";
}

bool Constraint::isSatisfied(double tolerance) const {
    // Reads the values stored in the variables, so after a change to the solver the answer is out
    // of date until updateVariables has run. For x - 10 == 0 at x = 10.0000005 the value is 5e-7,
    // which passes the default tolerance of 1e-6.
    double v = data_->expression.value();
    switch (data_->op) {
        case RelationalOperator::LessOrEqual: return v <= tolerance;
        case RelationalOperator::Equal: return std::fabs(v) <= tolerance;
        case RelationalOperator::GreaterOrEqual: return v >= -tolerance;
    }
    return false;
}

Term operator*(const Variable& v, double c) { return Term{v, c}; }
Term operator*(double c, const Variable& v) { return Term{v, c}; }
Term operator-(const Variable& v) { return Term{v, -1}; }

Expression operator+(const Expression& a, const Expression& b) {
    Expression e = a;
    // Terms are appended, not merged, so x + x holds two terms for x. createRow adds them up in
    // the row but counts two uses of the variable, and releaseVariables walks the same list to
    // give both back.
    e.terms.insert(e.terms.end(), b.terms.begin(), b.terms.end());
    e.constant += b.constant;
    return e;
}
Expression operator*(const Expression& e, double c) {
    Expression r = e;
    for (Term& t : r.terms) t.coefficient *= c;
    r.constant *= c;
    return r;
}
Expression operator*(double c, const Expression& e) { return e * c; }
Expression operator-(const Expression& e) { return e * -1.0; }
Expression operator-(const Expression& a, const Expression& b) { return a + (-b); }
Constraint operator==(const Expression& a, const Expression& b) { return {a, RelationalOperator::Equal, b}; }
Constraint operator<=(const Expression& a, const Expression& b) { return {a, RelationalOperator::LessOrEqual, b}; }
Constraint operator>=(const Expression& a, const Expression& b) {
    return {a, RelationalOperator::GreaterOrEqual, b};
}
// The operator | binds more loosely than the comparisons, so the relation is built first and then
// copied at the new strength. The copy has its own id; the constraint on the left is unchanged.
Constraint operator|(const Constraint& c, double strength) { return c.withStrength(strength); }

const char* toString(SolverResult r) {
    switch (r) {
        case SolverResult::Ok: return "ok";
        case SolverResult::DuplicateConstraint: return "duplicate constraint";
        case SolverResult::UnsatisfiableConstraint: return "unsatisfiable constraint";
        case SolverResult::UnknownConstraint: return "unknown constraint";
        case SolverResult::DuplicateEditVariable: return "duplicate edit variable";
        case SolverResult::UnknownEditVariable: return "unknown edit variable";
        case SolverResult::BadRequiredStrength: return "an edit variable cannot be required";
        case SolverResult::NonFiniteValue: return "non-finite value";
        case SolverResult::InternalError: return "internal solver error";
    }
    // Reached when the value is none of the enumerators, for example after a cast from an integer.
    return "?";
}

// ------------------------------------------------------------------ the tableau

namespace {

using Symbol = uint32_t;  // 0 stands for "none"

// External symbols stand for variables and may take any sign. Slack and Error symbols must stay
// non-negative. A Dummy marks a required equality and must stay at 0, so the simplex methods never
// let one enter the basis. The order of the enumerators is the index into kKinds in Solver::dump.
enum class Kind : uint8_t { None, External, Slack, Error, Dummy };

struct Cell {
    Symbol symbol;
    double coefficient;
};

// basic = constant + sum(coefficient * symbol), cells sorted by symbol, no zero coefficients.
struct Row {
    // In a basic row the constant is the current value of its symbol, because all the symbols in
    // the cells are parameters and parameters are 0.
    double constant = 0;
    std::vector<Cell> cells;

    std::vector<Cell>::iterator find(Symbol s) {
        auto it = std::lower_bound(cells.begin(), cells.end(), s,
                                   [](const Cell& c, Symbol v) { return c.symbol < v; });
        return it != cells.end() && it->symbol == s ? it : cells.end();
    }
    double coefficientFor(Symbol s) const {
        auto it = std::lower_bound(cells.begin(), cells.end(), s,
                                   [](const Cell& c, Symbol v) { return c.symbol < v; });
        return it != cells.end() && it->symbol == s ? it->coefficient : 0.0;
    }
    void insert(Symbol s, double coefficient) {
        auto it = std::lower_bound(cells.begin(), cells.end(), s,
                                   [](const Cell& c, Symbol v) { return c.symbol < v; });
        // A sum that cancels has its cell erased, not stored as 0. enteringSymbol depends on this,
        // because it takes the mere presence of a cell as the deciding cost of a tier.
        if (it != cells.end() && it->symbol == s) {
            it->coefficient += coefficient;
            if (nearZero(it->coefficient)) cells.erase(it);
        } else if (!nearZero(coefficient)) {
            cells.insert(it, Cell{s, coefficient});
        }
    }
    // this += coefficient * other (a merge of two sorted lists).
    void insert(const Row& other, double coefficient, std::vector<Cell>& scratch) {
        // Adding 2 times {#1: -1, #2: 4} to {#1: 2, #3: 1} cancels #1, brings in #2 with 8 and
        // keeps #3 with 1. The result is built in scratch and swapped in, so the old cell buffer
        // becomes the next scratch and repeated merges seldom allocate.
        constant += other.constant * coefficient;
        scratch.clear();
        scratch.reserve(cells.size() + other.cells.size());
        auto a = cells.begin(), ae = cells.end();
        auto b = other.cells.begin(), be = other.cells.end();
        while (a != ae || b != be) {
            if (b == be || (a != ae && a->symbol < b->symbol)) {
                scratch.push_back(*a++);
            } else if (a == ae || b->symbol < a->symbol) {
                double c = b->coefficient * coefficient;
                if (!nearZero(c)) scratch.push_back(Cell{b->symbol, c});
                ++b;
            } else {
                double c = a->coefficient + b->coefficient * coefficient;
                if (!nearZero(c)) scratch.push_back(Cell{a->symbol, c});
                ++a, ++b;
            }
        }
        cells.swap(scratch);
    }
    void remove(Symbol s) {
        auto it = find(s);
        if (it != cells.end()) cells.erase(it);
    }
    void reverseSign() {
        constant = -constant;
        for (Cell& c : cells) c.coefficient = -c.coefficient;
    }
    // Turns "0 = constant + ... + a*s + ..." into "s = ...".
    void solveFor(Symbol s) {
        // The symbol must be in the row, since the iterator is used without a check. From 0 = 6 +
        // 2*x - 4*y, solving for x scales the rest by -1/2 and gives x = -3 + 2*y.
        auto it = find(s);
        double r = -1.0 / it->coefficient;
        cells.erase(it);
        constant *= r;
        for (Cell& c : cells) c.coefficient *= r;
    }
    // Turns "lhs = ... + a*rhs + ..." into "rhs = ...".
    void solveFor(Symbol lhs, Symbol rhs) {
        // Moving lhs to the other side first makes the row an equation equal to 0. From s = 8 -
        // 2*x comes 0 = 8 - 2*x - s, and then x = 4 - 0.5*s.
        insert(lhs, -1.0);
        solveFor(rhs);
    }
    // Replaces s by its row; true when s was present.
    bool substitute(Symbol s, const Row& row, std::vector<Cell>& scratch) {
        auto it = find(s);
        if (it == cells.end()) return false;
        // The coefficient is copied and the cell erased before the merge: the erase invalidates
        // the iterator, and a cell left in place would keep s in the row next to its own
        // replacement.
        double c = it->coefficient;
        cells.erase(it);
        insert(row, c, scratch);
        return true;
    }
};

// The symbols that createRow introduced for one constraint. The marker identifies the constraint's
// equation wherever pivoting has spread it, which is how removal and constant changes find it.
// other is 0 when the constraint has no second symbol.
struct Tag {
    Symbol marker = 0;
    Symbol other = 0;
    double markerSign = 1;  // the marker's coefficient in "expression + sign * marker ... = 0"
};

}  // namespace

struct Solver::Impl {
    // Index 0 is occupied from the start because symbol 0 means "none". kinds and rows are indexed
    // by the same symbol number and must grow together.
    std::vector<Kind> kinds{Kind::None};
    std::vector<std::unique_ptr<Row>> rows{1};  // rows[s]: the row of basic symbol s, else null
    std::vector<Symbol> freeSymbols;            // numbers to give out again, a heap with the lowest on top

    // The objective: one row per tier in use, the highest tier first. `users` counts the
    // constraints in the solver whose error terms live in the tier; the row goes with the last.
    struct Tier {
        Row row;
        size_t users = 0;
    };
    std::map<double, Tier, std::greater<double>> tiers;
    // Set only while addWithArtificialVariable runs, so that Impl::substitute keeps this temporary
    // objective in step with each pivot.
    std::unique_ptr<Row> artificial;
    // Restricted basic symbols whose constant was seen to drop below 0. Entries can be repeated or
    // stale, so dualOptimize checks each one again. The primal paths clear the list when they
    // finish.
    std::vector<Symbol> infeasible;
    std::vector<Cell> scratch;
    std::vector<Row*> targets;  // scratch of optimize

    struct ConstraintInfo {
        Constraint constraint;
        Tag tag;
    };
    // Keyed by constraint id. The stored Constraint shares its data with the caller's copies, so a
    // constant moved by setConstant is seen through all of them.
    std::unordered_map<uint64_t, ConstraintInfo> constraints;
    struct VariableInfo {
        Variable variable;
        Symbol symbol;
        // Counts terms, not constraints. At 0 the variable leaves the map and its symbol is
        // released.
        int uses;
    };
    std::unordered_map<uint64_t, VariableInfo> variables;
    struct EditInfo {
        Constraint constraint;
    };
    std::unordered_map<uint64_t, EditInfo> edits;
    std::vector<BrokenConstraint> broken;
    uint64_t pivots = 0;

    // Growing the tables may move the unique_ptrs, but the Row objects stay where they are, so Row
    // pointers held by callers remain valid.
    Symbol newSymbol(Kind k) {
        if (!freeSymbols.empty()) {
            std::pop_heap(freeSymbols.begin(), freeSymbols.end(), std::greater<Symbol>());
            Symbol s = freeSymbols.back();
            freeSymbols.pop_back();
            kinds[s] = k;
            return s;
        }
        kinds.push_back(k);
        rows.emplace_back();
        return static_cast<Symbol>(kinds.size() - 1);
    }
    // Gives the numbers of symbols that left the system out again. In exact arithmetic they are in
    // no row any more; rounding may leave a negligible cell behind, which goes too.
    void releaseSymbols(std::initializer_list<Symbol> symbols) {
        bool any = false;
        for (Symbol s : symbols) any = any || s;
        // Callers pass tag symbols as they are, including 0 for an unused one. With nothing but
        // zeros the walk over all rows is skipped.
        if (!any) return;
        for (auto& r : rows)
            if (r)
                for (Symbol s : symbols)
                    if (s) r->remove(s);
        for (auto& [tier, t] : tiers)
            for (Symbol s : symbols)
                if (s) t.row.remove(s);
        for (Symbol s : symbols) {
            if (!s) continue;
            // The symbol's own row goes with it. Clearing cells, row and kind before the number is
            // pushed matters: a leftover cell would link the next owner of the number to an
            // equation it has no part in.
            rows[s].reset();
            kinds[s] = Kind::None;
            freeSymbols.push_back(s);
            std::push_heap(freeSymbols.begin(), freeSymbols.end(), std::greater<Symbol>());
        }
    }
    // Dummies count as restricted too, so their rows take part in the ratio tests.
    bool restricted(Symbol s) const { return kinds[s] != Kind::External; }

    Row& joinTier(double tier) {
        // Creates the tier at its first user. Map nodes do not move, so the returned reference
        // survives the insertion of other tiers.
        Tier& t = tiers[tier];
        ++t.users;
        return t.row;
    }
    void leaveTier(double tier) {
        auto it = tiers.find(tier);
        if (it != tiers.end() && --it->second.users == 0) tiers.erase(it);
    }
    // The objective's rows, highest tier first.
    std::vector<Row*>& objectiveRows() {
        targets.clear();
        for (auto& [tier, t] : tiers) targets.push_back(&t.row);
        return targets;
    }

    Symbol useVariable(const Variable& v) {
        auto [it, inserted] = variables.try_emplace(v.id(), VariableInfo{v, 0, 0});
        // A variable gets its symbol at its first use; later terms reuse it and raise the count.
        // Each call must be matched by one step of releaseVariables.
        if (inserted) it->second.symbol = newSymbol(Kind::External);
        ++it->second.uses;
        return it->second.symbol;
    }
    void releaseVariables(const Constraint& c) {
        for (const Term& t : c.expression().terms) {
            // Has to skip the same terms as createRow. A term skipped there took no use, so giving
            // one back here would release the variable while other constraints still name it.
            if (nearZero(t.coefficient)) continue;
            auto it = variables.find(t.variable.id());
            if (it == variables.end() || --it->second.uses > 0) continue;
            // No constraint names the variable any more: its row (if basic) defines nothing else,
            // and as a parameter it has already cancelled out of every row.
            Symbol s = it->second.symbol;
            variables.erase(it);
            releaseSymbols({s});
        }
    }

    static bool finite(const Constraint& c) {
        // Checked before anything enters the tableau, because a NaN or infinity in one row would
        // spread to others through substitution.
        if (!std::isfinite(c.expression().constant) || !std::isfinite(c.strength()) || !std::isfinite(c.tier()))
            return false;
        for (const Term& t : c.expression().terms)
            if (!std::isfinite(t.coefficient)) return false;
        return true;
    }

    // Returns the constraint as 0 = constant + cells, with new symbols recorded in tag. It also
    // registers variables, symbols and, below required strength, a tier user, so addConstraint
    // must undo these when the row cannot hold.
    std::unique_ptr<Row> createRow(const Constraint& c, Tag& tag) {
        const Expression& e = c.expression();
        auto row = std::make_unique<Row>();
        row->constant = e.constant;
        for (const Term& t : e.terms) {
            if (nearZero(t.coefficient)) continue;
            Symbol s = useVariable(t.variable);
            // A basic variable is replaced by its row, so the new row names parameters alone.
            // Leaving a basic symbol in would break the solved form that every pivot relies on.
            if (rows[s])
                row->insert(*rows[s], t.coefficient, scratch);
            else
                row->insert(s, t.coefficient);
        }
        bool required = strength::isRequired(c.strength());
        switch (c.op()) {
            case RelationalOperator::LessOrEqual:
            case RelationalOperator::GreaterOrEqual: {
                // The slack takes up the distance to the bound. x >= 10 becomes x - 10 - s = 0
                // with s >= 0. When not required, an error e is added with the opposite sign, x -
                // 10 - s + e = 0, so x = 7 is allowed with e = 3, at a cost of 3 times the
                // strength.
                double sign = c.op() == RelationalOperator::LessOrEqual ? 1.0 : -1.0;
                tag.marker = newSymbol(Kind::Slack);
                tag.markerSign = sign;
                row->insert(tag.marker, sign);
                if (!required) {
                    tag.other = newSymbol(Kind::Error);
                    row->insert(tag.other, -sign);
                    insertError(joinTier(c.tier()), tag.other, c.strength());
                }
                break;
            }
            case RelationalOperator::Equal:
                if (!required) {
                    // Two non-negative errors cover both directions. For x == 50 the row is x - 50
                    // - marker + other = 0, so x = 53 gives marker = 3 and x = 47 gives other = 3.
                    // Both carry the strength as cost, so a miss costs the same on either side.
                    tag.marker = newSymbol(Kind::Error);
                    tag.other = newSymbol(Kind::Error);
                    tag.markerSign = -1;
                    row->insert(tag.marker, -1.0);
                    row->insert(tag.other, 1.0);
                    Row& objective = joinTier(c.tier());
                    insertError(objective, tag.marker, c.strength());
                    insertError(objective, tag.other, c.strength());
                } else {
                    // The dummy adds no freedom, since its value must stay 0. It is there so that
                    // the equation can be traced and removed later.
                    tag.marker = newSymbol(Kind::Dummy);
                    tag.markerSign = 1;
                    row->insert(tag.marker, 1.0);
                }
                break;
        }
        // Both ways of making the row basic rely on a non-negative constant: chooseSubject picks a
        // slack or error by its sign on that basis, and the artificial symbol starts at this
        // value.
        if (row->constant < 0) row->reverseSign();
        return row;
    }

    // Adds strength * s to an objective row, with s replaced by its row when it is basic.
    void insertError(Row& objective, Symbol s, double strength) {
        // Keeps the objective free of basic symbols. Calling this with a negative strength takes
        // the cost out again, which is what removeErrorEffects does.
        if (rows[s])
            objective.insert(*rows[s], strength, scratch);
        else
            objective.insert(s, strength);
    }

    Symbol chooseSubject(const Row& row, const Tag& tag) const {
        // A variable may take any value, so it can be the subject whatever its coefficient; the
        // cells are sorted, so this is the lowest-numbered one.
        for (const Cell& c : row.cells)
            if (kinds[c.symbol] == Kind::External) return c.symbol;
        for (Symbol s : {tag.marker, tag.other}) {
            // These symbols must come out non-negative. With a constant of at least 0 that needs a
            // negative coefficient: 0 = 7 - s gives s = 7, while 0 = 7 + s would give -7. They are
            // also new, so no other row names them yet.
            if (s && (kinds[s] == Kind::Slack || kinds[s] == Kind::Error) && row.coefficientFor(s) < 0) return s;
        }
        return 0;
    }

    bool allDummies(const Row& row) const {
        return std::all_of(row.cells.begin(), row.cells.end(),
                           [&](const Cell& c) { return kinds[c.symbol] == Kind::Dummy; });
    }

    void substitute(Symbol s, const Row& row) {
        for (Symbol b = 1; b < rows.size(); ++b) {
            // The row being substituted must be outside the table at this point, as pivot and the
            // other callers arrange. Variables may go negative freely, so only restricted symbols
            // are noted as infeasible.
            Row* r = rows[b].get();
            if (r && r->substitute(s, row, scratch) && restricted(b) && r->constant < 0) infeasible.push_back(b);
        }
        for (auto& [tier, t] : tiers) t.row.substitute(s, row, scratch);
        if (artificial) artificial->substitute(s, row, scratch);
    }

    void pivot(Symbol leaving, Symbol entering) {
        // Moving the row out leaves a null slot, which makes leaving a parameter and keeps
        // substitute from working on the row it is reading. The row is stored under entering only
        // after the other rows have been rewritten.
        std::unique_ptr<Row> row = std::move(rows[leaving]);
        row->solveFor(leaving, entering);
        substitute(entering, *row);
        rows[entering] = std::move(row);
        ++pivots;
    }

    // The lowest-numbered symbol whose cost is negative: its coefficient in the first of `costs`
    // (highest tier first) that holds it is below zero. Rows hold no zero cells, so the first row
    // that holds a symbol decides its sign. A merge of the sorted rows.
    Symbol enteringSymbol(const std::vector<Row*>& costs) const {
        // One cursor per cost row, on the stack for up to 16 tiers, so the usual call does not
        // allocate.
        std::array<size_t, 16> small{};
        std::vector<size_t> large;
        size_t* at = small.data();
        if (costs.size() > small.size()) {
            large.assign(costs.size(), 0);
            at = large.data();
        }
        for (;;) {
            Symbol next = 0;
            for (size_t k = 0; k < costs.size(); ++k)
                if (at[k] < costs[k]->cells.size() && (!next || costs[k]->cells[at[k]].symbol < next))
                    next = costs[k]->cells[at[k]].symbol;
            if (!next) return 0;
            bool decided = false;
            double coefficient = 0;
            for (size_t k = 0; k < costs.size(); ++k) {
                // Every row holding the symbol moves its cursor on, but the first one sets the
                // cost. If a higher tier has {#3: 2} and a lower one {#3: -5, #4: -1}, #3 is
                // passed over with cost 2 and #4 is returned.
                if (at[k] >= costs[k]->cells.size() || costs[k]->cells[at[k]].symbol != next) continue;
                if (!decided) coefficient = costs[k]->cells[at[k]].coefficient, decided = true;
                ++at[k];
            }
            if (kinds[next] != Kind::Dummy && coefficient < -kEpsilon) return next;
        }
    }

    // Primal simplex on `costs` (lexicographic, highest tier first); entering and leaving symbols
    // by the lowest number among equals (Bland's rule), which also keeps degenerate pivots from
    // cycling.
    bool optimize(const std::vector<Row*>& costs) {
        // Each pivot rewrites the rows behind costs through Impl::substitute, so costs must point
        // to tier rows or to artificial. A private copy of a row would never change and the loop
        // would keep reading old costs.
        for (;;) {
            Symbol entering = enteringSymbol(costs);
            if (!entering) return true;
            Symbol leaving = 0;
            double best = std::numeric_limits<double>::infinity();
            for (Symbol b = 1; b < rows.size(); ++b) {
                const Row* r = rows[b].get();
                if (!r || !restricted(b)) continue;
                double c = r->coefficientFor(entering);
                // A negative coefficient limits how far the entering symbol can grow before the
                // row reaches 0. With a = 6 - 2*e and b = 4 - e the limits are 3 and 4, so a
                // leaves and b stays at 1. Variable rows set no limit and are skipped. The strict
                // comparison keeps the lowest number on ties.
                if (c < 0) {
                    double ratio = -r->constant / c;
                    if (ratio < best) best = ratio, leaving = b;
                }
            }
            if (!leaving) return false;  // unbounded: cannot happen with error terms bounded below
            pivot(leaving, entering);
        }
    }
    bool optimizeObjective() {
        std::vector<Row*> costs = objectiveRows();
        return optimize(costs);
    }

    // Whether the cost ratio of symbol a (coefficient ca in the leaving row) is lexicographically
    // below that of b. Ratios of a higher tier that agree to rounding count as equal, so that the
    // next tier decides; the last tier compares exactly.
    bool smallerRatio(Symbol a, double ca, Symbol b, double cb, const std::vector<Row*>& costs) const {
        for (size_t k = 0; k < costs.size(); ++k) {
            double ra = costs[k]->coefficientFor(a) / ca, rb = costs[k]->coefficientFor(b) / cb;
            if (k + 1 == costs.size()) return ra < rb;
            double tolerance = kEpsilon * std::max({1.0, std::fabs(ra), std::fabs(rb)});
            if (ra < rb - tolerance) return true;
            if (ra > rb + tolerance) return false;
        }
        // Also the answer when there are no tiers. dualOptimize then keeps its first candidate,
        // the lowest-numbered one.
        return false;
    }

    bool dualOptimize() {
        bool ok = true;
        std::vector<Row*> costs = objectiveRows();
        while (!infeasible.empty()) {
            Symbol leaving = infeasible.back();
            infeasible.pop_back();
            const Row* r = rows[leaving].get();
            // An earlier pivot may have repaired this row or taken the symbol out of the basis.
            // Values within rounding of 0 are left as they are, so noise does not cause pivots.
            if (!r || r->constant >= -kEpsilon) continue;
            Symbol entering = 0;
            double enteringCoefficient = 0;
            for (const Cell& c : r->cells) {
                // Raising a parameter with a positive coefficient lifts the row back to 0, and the
                // smallest cost ratio keeps all costs non-negative. For s = -6 + 2*a + 3*b with
                // costs 4 and 9 the ratios are 2 and 3, so a enters at 3 and the objective becomes
                // 12 + 2*s + 3*b.
                if (c.coefficient > 0 && kinds[c.symbol] != Kind::Dummy &&
                    (!entering || smallerRatio(c.symbol, c.coefficient, entering, enteringCoefficient, costs)))
                    entering = c.symbol, enteringCoefficient = c.coefficient;
            }
            if (!entering) {
                // Nothing in this row can raise it. The remaining entries are still worked
                // through, and the caller learns of the failure from the result.
                ok = false;
                continue;
            }
            pivot(leaving, entering);
        }
        return ok;
    }

    // Adds `row` with an artificial basic symbol and minimises it. True when the row can hold.
    // On failure nothing of the row stays in the tableau.
    bool addWithArtificialVariable(const Row& row) {
        // The artificial symbol stands for the amount by which the row misses 0. Its row starts
        // feasible because createRow made the constant non-negative, and the constraint can hold
        // exactly when the minimum is 0. The same row is kept twice: once as a basic row and once
        // as the objective.
        Symbol art = newSymbol(Kind::Slack);
        rows[art] = std::make_unique<Row>(row);
        artificial = std::make_unique<Row>(row);
        optimize({artificial.get()});
        bool success = nearZero(artificial->constant);
        artificial.reset();
        if (rows[art]) {
            std::unique_ptr<Row> r = std::move(rows[art]);
            if (!success) {
                // art was basic all along: dropping its row drops the only equation that names it.
                releaseSymbols({art});
                return false;
            }
            // An empty row says no more than art = 0 and can be dropped. Otherwise the row still
            // carries the new equation, so another symbol has to become basic for it before art is
            // released.
            if (!r->cells.empty()) {
                // Any symbol of the row may take art's place: its value is 0 either way.
                Symbol entering = 0;
                // Variables come first because they have no sign to keep. A dummy is the last
                // resort.
                for (Kind preferred : {Kind::External, Kind::Slack, Kind::Error, Kind::Dummy}) {
                    for (const Cell& c : r->cells)
                        if (kinds[c.symbol] == preferred) {
                            entering = c.symbol;
                            break;
                        }
                    if (entering) break;
                }
                r->solveFor(art, entering);
                substitute(entering, *r);
                rows[entering] = std::move(r);
            }
        }
        releaseSymbols({art});  // a parameter at 0 from now on: it leaves every row
        return success;
    }

    // Chooses the row to pivot with so that the marker becomes basic and its equation can be
    // dropped. Restricted rows with a negative coefficient come first, by smallest ratio, then
    // those with a positive one, then variable rows. This order keeps the constants of the other
    // restricted rows non-negative, which the primal simplex afterwards relies on. The marker's
    // own sign does not matter, as it is about to go. Returns 0 when no row holds it.
    Symbol markerLeavingRow(Symbol marker) const {
        double r1 = std::numeric_limits<double>::infinity(), r2 = r1;
        Symbol first = 0, second = 0, third = 0;
        for (Symbol b = 1; b < rows.size(); ++b) {
            const Row* r = rows[b].get();
            if (!r) continue;
            double c = r->coefficientFor(marker);
            if (c == 0) continue;
            if (!restricted(b)) {
                if (!third) third = b;
            } else if (c < 0) {
                double ratio = -r->constant / c;
                if (ratio < r1) r1 = ratio, first = b;
            } else {
                double ratio = r->constant / c;
                if (ratio < r2) r2 = ratio, second = b;
            }
        }
        return first ? first : (second ? second : third);
    }

    void removeErrorEffects(Symbol s, const Constraint& c) {
        // Slack and dummy symbols have no cost to take back. This must run while a basic error
        // still has its row, since its cost then sits in the objective as that row's cells.
        if (!s || kinds[s] != Kind::Error) return;
        auto it = tiers.find(c.tier());
        if (it != tiers.end()) insertError(it->second.row, s, -c.strength());
    }

    // Replaces the marker m by m' + delta (the constraint's constant moved by -sign * delta).
    void shiftMarker(Symbol m, double delta) {
        if (Row* r = rows[m].get()) {
            // A basic marker absorbs the whole shift itself. Otherwise each row holding the marker
            // moves by its coefficient times delta. Costs do not change, so the tableau stays
            // optimal and only signs can need repair.
            r->constant -= delta;
            if (r->constant < 0) infeasible.push_back(m);
        } else {
            for (Symbol b = 1; b < rows.size(); ++b) {
                Row* row = rows[b].get();
                if (!row) continue;
                double c = row->coefficientFor(m);
                if (c == 0) continue;
                row->constant += c * delta;
                if (restricted(b) && row->constant < 0) infeasible.push_back(b);
            }
        }
    }

    void logInternal(const char* what) {
        Console::log(std::string("Layout solver internal error: ") + what);
    }
};

Solver::Solver() : impl_(std::make_unique<Impl>()) {}
Solver::~Solver() = default;

SolverResult Solver::addConstraint(const Constraint& c) {
    Impl& d = *impl_;
    if (c.isNull()) return SolverResult::UnknownConstraint;
    if (d.constraints.count(c.id())) return SolverResult::DuplicateConstraint;
    if (!Impl::finite(c)) {
        Console::log("Layout constraint refused, a value is not finite: " +
                     (c.description().empty() ? c.text() : c.description()));
        return SolverResult::NonFiniteValue;
    }
    Tag tag;
    // From here on a failure has to be undone, because createRow has already registered variables
    // and symbols.
    std::unique_ptr<Row> row = d.createRow(c, tag);
    Symbol subject = d.chooseSubject(*row, tag);
    bool ok = true;
    // Dummies are 0, so such a row claims that its constant is 0. With x == 10 required, adding x
    // == 12 leaves a constant of 2 and conflicts. Adding 2*x == 20 leaves 0: it is redundant but
    // accepted, with its marker basic so that it can be removed on its own.
    if (!subject && d.allDummies(*row)) {
        if (!nearZero(row->constant))
            ok = false;
        else
            subject = tag.marker;
    }
    if (ok && subject) {
        row->solveFor(subject);
        d.substitute(subject, *row);
        d.rows[subject] = std::move(row);
    } else if (ok) {
        ok = d.addWithArtificialVariable(*row);
    }
    if (!ok) {
        // Only a required constraint can fail (the others have error terms to absorb anything),
        // so it has no error terms and no tier; its row is in no part of the tableau.
        d.releaseVariables(c);
        d.releaseSymbols({tag.marker, tag.other});
        // The attempt with the artificial symbol may have pivoted the tableau away from the
        // optimum, so it is optimised again even though the constraint was left out.
        d.optimizeObjective();
        d.infeasible.clear();
        std::string description = c.description().empty() ? c.text() : c.description();
        Console::log("Unable to simultaneously satisfy constraints; breaking " + description);
        d.broken.push_back(BrokenConstraint{c, std::move(description)});
        return SolverResult::UnsatisfiableConstraint;
    }
    d.constraints.emplace(c.id(), Impl::ConstraintInfo{c, tag});
    if (!d.optimizeObjective()) d.logInternal("objective unbounded");
    d.infeasible.clear();  // the primal phases keep every row feasible
    return SolverResult::Ok;
}

SolverResult Solver::removeConstraint(const Constraint& c) {
    Impl& d = *impl_;
    auto it = c.isNull() ? d.constraints.end() : d.constraints.find(c.id());
    if (it == d.constraints.end()) return SolverResult::UnknownConstraint;
    // Copied because the map entry is erased on the next line.
    Tag tag = it->second.tag;
    d.constraints.erase(it);
    d.removeErrorEffects(tag.marker, c);
    d.removeErrorEffects(tag.other, c);
    // A basic marker has the constraint's equation as its row, so dropping the row removes the
    // constraint. Otherwise the marker is pivoted into the basis and substituted everywhere, and
    // its row is discarded instead of stored.
    if (d.rows[tag.marker]) {
        d.rows[tag.marker].reset();
    } else if (Symbol leaving = d.markerLeavingRow(tag.marker)) {
        std::unique_ptr<Row> row = std::move(d.rows[leaving]);
        row->solveFor(leaving, tag.marker);
        d.substitute(tag.marker, *row);
    }
    // With the constraint's equation gone, neither of its symbols is in any row.
    d.releaseSymbols({tag.marker, tag.other});
    d.releaseVariables(c);
    // Mirrors createRow, where only constraints below required strength join a tier. A required
    // one must not lower the count of a tier it never entered.
    if (!strength::isRequired(c.strength())) d.leaveTier(c.tier());
    if (!d.optimizeObjective()) d.logInternal("objective unbounded");
    d.infeasible.clear();
    return SolverResult::Ok;
}

bool Solver::hasConstraint(const Constraint& c) const { return !c.isNull() && impl_->constraints.count(c.id()); }
size_t Solver::constraintCount() const { return impl_->constraints.size(); }

SolverResult Solver::setConstant(const Constraint& c, double constant) {
    Impl& d = *impl_;
    auto it = c.isNull() ? d.constraints.end() : d.constraints.find(c.id());
    if (it == d.constraints.end()) return SolverResult::UnknownConstraint;
    if (!std::isfinite(constant)) {
        Console::log("Layout constraint constant refused, not finite: " +
                     (c.description().empty() ? c.text() : c.description()));
        return SolverResult::NonFiniteValue;
    }
    Expression& e = c.data_->expression;
    double delta = constant - e.constant;
    if (delta == 0) return SolverResult::Ok;
    // A required constraint has no error symbols to absorb the change, so it goes through the full
    // removal and addition. If the new constant conflicts, the constraint stays out of the solver
    // and the result is that of addConstraint.
    if (strength::isRequired(c.strength())) {
        removeConstraint(c);
        e.constant = constant;
        return addConstraint(c);
    }
    // expression + sign * marker = 0 with the constant grown by delta is the old equation with the
    // marker replaced by marker' + delta / sign.
    Tag tag = it->second.tag;
    e.constant = constant;
    // Moving x == 50 to 80 changes the constant from -50 to -80, so delta is -30 and, with a
    // marker sign of -1, the marker shifts by +30. A row x = 50 + marker - other then reads x = 80
    // + marker - other.
    d.shiftMarker(tag.marker, delta / tag.markerSign);
    if (!d.dualOptimize()) d.logInternal("no entering symbol in the dual simplex");
    return SolverResult::Ok;
}

SolverResult Solver::addEditVariable(const Variable& v, double strength, double tier) {
    Impl& d = *impl_;
    if (d.edits.count(v.id())) return SolverResult::DuplicateEditVariable;
    // Clipped before the check so that the test sees the strength the constraint will really have.
    strength = strength::clip(strength);
    if (strength::isRequired(strength)) {
        Console::log("Layout edit variable refused, it cannot be required: " + v.name());
        return SolverResult::BadRequiredStrength;
    }
    // The constant starts at 0, so until the first suggestValue the edit pulls the variable
    // towards 0 at its strength.
    Constraint c(Expression(v), RelationalOperator::Equal, strength, tier);
    c.setDescription("edit " + v.name());
    SolverResult r = addConstraint(c);
    if (r == SolverResult::Ok) d.edits.emplace(v.id(), Impl::EditInfo{c});
    return r;
}

SolverResult Solver::removeEditVariable(const Variable& v) {
    Impl& d = *impl_;
    auto it = d.edits.find(v.id());
    if (it == d.edits.end()) return SolverResult::UnknownEditVariable;
    // A copy keeps the constraint alive after the edit entry is erased; removeConstraint still
    // needs its terms, strength and tier.
    Constraint c = it->second.constraint;
    d.edits.erase(it);
    return removeConstraint(c);
}

bool Solver::hasEditVariable(const Variable& v) const { return impl_->edits.count(v.id()); }

// The variable must have been made an edit variable first. Suggesting the value already set
// returns at once from setConstant, and new values show in the variables after the next
// updateVariables.
SolverResult Solver::suggestValue(const Variable& v, double value) {
    Impl& d = *impl_;
    auto it = d.edits.find(v.id());
    if (it == d.edits.end()) return SolverResult::UnknownEditVariable;
    if (!std::isfinite(value)) {
        Console::log("Layout suggestion refused, not finite: " + v.name());
        return SolverResult::NonFiniteValue;
    }
    // The edit constraint reads v - value == 0.
    return setConstant(it->second.constraint, -value);
}

void Solver::updateVariables() {
    for (auto& [id, info] : impl_->variables) {
        const Row* r = impl_->rows[info.symbol].get();
        // A variable without a row is a parameter, and parameters are 0. Variables that no
        // constraint names are not in the map and keep the value they had.
        double v = r ? r->constant : 0.0;
        info.variable.setValue(v == 0 ? 0.0 : v);  // no negative zero
    }
}

// Also sets the pivot count back to 0 and starts symbol numbers again from 1. Variable and
// constraint ids are global and carry on.
void Solver::reset() { impl_ = std::make_unique<Impl>(); }

const std::vector<BrokenConstraint>& Solver::brokenConstraints() const { return impl_->broken; }
void Solver::clearBrokenConstraints() { impl_->broken.clear(); }
uint64_t Solver::pivotCount() const { return impl_->pivots; }

size_t Solver::rowCount() const {
    // rows has a slot for each symbol number, and the slots of parameters and released symbols are
    // null.
    return std::count_if(impl_->rows.begin(), impl_->rows.end(), [](const auto& r) { return r != nullptr; });
}

// Leaves out slot 0, which is no symbol.
size_t Solver::symbolCapacity() const { return impl_->kinds.size() - 1; }
size_t Solver::tierCount() const { return impl_->tiers.size(); }

std::string Solver::dump() const {
    // Indexed by Kind, so the two must keep the same order. In an empty solver, adding a required
    // x == 10 makes x symbol 1 and its dummy symbol 2, and the row prints as "v1 = 10 + -1*d2".
    static const char* const kKinds[] = {"?", "v", "s", "e", "d"};
    const Impl& d = *impl_;
    auto name = [&](Symbol s) { return std::string(kKinds[static_cast<int>(d.kinds[s])]) + std::to_string(s); };
    auto rowText = [&](const Row& r) {
        std::string out = formatNumber(r.constant);
        for (const Cell& c : r.cells) out += " + " + formatNumber(c.coefficient) + "*" + name(c.symbol);
        return out;
    };
    std::string out;
    for (const auto& [tier, t] : d.tiers) out += "objective " + formatNumber(tier) + ": " + rowText(t.row) + "\n";
    for (Symbol b = 1; b < d.rows.size(); ++b)
        if (d.rows[b]) out += name(b) + " = " + rowText(*d.rows[b]) + "\n";
    return out;
}

}  // namespace platform::ui::layout
