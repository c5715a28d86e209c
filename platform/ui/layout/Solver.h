// An incremental Cassowary solver: linear equalities and inequalities over real variables, each
// with a strength and a tier. Required constraints must hold; the others are satisfied as well as
// their tiers and strengths allow. Tiers are strict: the errors of a higher tier are minimised
// first, and no sum of errors in lower tiers can outweigh the smallest error in a higher one (the
// objective is lexicographic, one row per tier in use). Within a tier the strength-weighted sum of
// the errors is minimised. Edit variables take suggested values cheaply after the first solve: a
// suggestion shifts the tableau and the dual simplex restores optimality, instead of building the
// whole system again.
//
// The algorithm follows the published description (Badros, Borning and Stuckey, "The Cassowary
// linear arithmetic constraint solving algorithm"): a tableau in basic-feasible solved form, the
// primal simplex after each addition, artificial variables when a row has no easy subject, the
// dual simplex after edits.
//
// Determinism: every symbol carries a number, rows keep their cells sorted by it, and every choice
// between candidates (entering and leaving symbols, subjects) takes the lowest number on ties.
// Numbers of symbols that left the tableau (those of removed constraints and of variables no
// constraint names any more) are given out again, lowest first, so the tableau's tables stay as
// large as the live system however long a window adds and removes constraints. No choice depends
// on addresses, so the same calls give the same results in every run.
//
// Errors are answers, never exceptions: a required constraint that cannot hold is broken (left
// out), recorded with its description and logged; a non-finite constant or suggestion is refused
// with a log line. The tableau is unchanged by a refused call.
//
// Not thread-safe: a solver belongs to one thread (the UI's main thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/layout/Strength.h"

namespace platform::ui::layout {

// A real unknown. Copies share one value; `id()` orders variables by creation.
class Variable {
public:
    Variable() : Variable(std::string()) {}
    explicit Variable(std::string name);

    const std::string& name() const { return data_->name; }
    void setName(std::string name) { data_->name = std::move(name); }
    // The value from the last `updateVariables` of a solver that knows the variable (0 before).
    double value() const { return data_->value; }
    void setValue(double v) { data_->value = v; }
    uint64_t id() const { return data_->id; }

    friend bool operator==(const Variable& a, const Variable& b) { return a.data_ == b.data_; }

private:
    struct Data {
        std::string name;
        double value = 0;
        uint64_t id = 0;
    };
    std::shared_ptr<Data> data_;
};

struct Term {
    Variable variable;
    double coefficient = 1;
    double value() const { return coefficient * variable.value(); }
};

// A linear expression: sum of terms plus a constant.
struct Expression {
    std::vector<Term> terms;
    double constant = 0;

    Expression() = default;
    Expression(double c) : constant(c) {}  // NOLINT: numbers read as expressions
    Expression(const Variable& v) : terms{Term{v, 1}} {}  // NOLINT
    Expression(const Term& t) : terms{t} {}                // NOLINT
    Expression(std::vector<Term> t, double c) : terms(std::move(t)), constant(c) {}

    double value() const;
};

enum class RelationalOperator { LessOrEqual, Equal, GreaterOrEqual };

// `expression op 0` at a strength, in a tier (0 unless given; ignored when required). Copies share
// identity (the solver keys on it).
class Constraint {
public:
    Constraint() = default;
    Constraint(Expression expression, RelationalOperator op, double strength = strength::required,
               double tier = 0);
    // `lhs op rhs`, kept as `lhs - rhs op 0`.
    Constraint(const Expression& lhs, RelationalOperator op, const Expression& rhs,
               double strength = strength::required, double tier = 0);
    // The same relation at another strength, in the same tier (a new constraint).
    Constraint withStrength(double strength) const;
    // The same relation and strength in another tier (a new constraint).
    Constraint withTier(double tier) const;

    bool isNull() const { return !data_; }
    const Expression& expression() const { return data_->expression; }
    RelationalOperator op() const { return data_->op; }
    double strength() const { return data_->strength; }
    double tier() const { return data_->tier; }
    uint64_t id() const { return data_ ? data_->id : 0; }
    // Free text used when the constraint is logged or reported broken.
    const std::string& description() const { return data_->description; }
    void setDescription(std::string d) { data_->description = std::move(d); }
    // "x + -1*y + 8 >= 0 (strength 1, tier 750)" style (no tier when it is 0), with variable names.
    std::string text() const;
    // Whether expression op 0 holds within `tolerance` at the variables' current values.
    bool isSatisfied(double tolerance = 1e-6) const;

    friend bool operator==(const Constraint& a, const Constraint& b) { return a.data_ == b.data_; }

private:
    friend class Solver;  // moves the constant of a constraint it holds
    struct Data {
        Expression expression;
        RelationalOperator op = RelationalOperator::Equal;
        double strength = strength::required;
        double tier = 0;
        uint64_t id = 0;
        std::string description;
    };
    std::shared_ptr<Data> data_;
};

// Building expressions and constraints: 2 * x + y - 8 >= z, (x == 10) | strength::weak.
Term operator*(const Variable& v, double c);
Term operator*(double c, const Variable& v);
Term operator-(const Variable& v);
Expression operator+(const Expression& a, const Expression& b);
Expression operator-(const Expression& a, const Expression& b);
Expression operator*(const Expression& e, double c);
Expression operator*(double c, const Expression& e);
Expression operator-(const Expression& e);
Constraint operator==(const Expression& a, const Expression& b);
Constraint operator<=(const Expression& a, const Expression& b);
Constraint operator>=(const Expression& a, const Expression& b);
Constraint operator|(const Constraint& c, double strength);

enum class SolverResult {
    Ok,
    DuplicateConstraint,
    UnsatisfiableConstraint,  // required and in conflict with the required ones already there
    UnknownConstraint,
    DuplicateEditVariable,
    UnknownEditVariable,
    BadRequiredStrength,  // an edit variable cannot be required
    NonFiniteValue,       // a constant, coefficient, strength or suggestion that is not finite
    InternalError,        // should not happen; logged with the state that led to it
};
const char* toString(SolverResult r);

struct BrokenConstraint {
    Constraint constraint;
    std::string description;  // the constraint's description, or its text when it has none
};

class Solver {
public:
    Solver();
    ~Solver();
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;

    // Adds a constraint and re-optimises. An unsatisfiable required constraint is not added: it is
    // recorded in brokenConstraints() and logged; the rest of the system stays as it was.
    SolverResult addConstraint(const Constraint& c);
    SolverResult removeConstraint(const Constraint& c);
    bool hasConstraint(const Constraint& c) const;
    size_t constraintCount() const;

    // Changes the constant of a non-required constraint in place (a required one is removed and
    // added again, and may then be broken). The constraint keeps its identity.
    SolverResult setConstant(const Constraint& c, double constant);

    // Edit variables: `v == value` at `strength` (not required) in `tier`, moved by suggestValue.
    SolverResult addEditVariable(const Variable& v, double strength, double tier = 0);
    SolverResult removeEditVariable(const Variable& v);
    bool hasEditVariable(const Variable& v) const;
    SolverResult suggestValue(const Variable& v, double value);

    // Writes the solution into the variables (Variable::value) of every variable the solver knows.
    void updateVariables();

    // Empties the solver (constraints, edit variables, broken list).
    void reset();

    const std::vector<BrokenConstraint>& brokenConstraints() const;
    void clearBrokenConstraints();

    // Counters for tests and benchmarks.
    uint64_t pivotCount() const;
    size_t rowCount() const;
    // Symbol numbers in the tables (live or waiting to be given out again) and the tiers of the
    // objective: both follow the live system, not its history.
    size_t symbolCapacity() const;
    size_t tierCount() const;

    // The tableau as text, rows by basic symbol number (tests and failure logs).
    std::string dump() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ui::layout
