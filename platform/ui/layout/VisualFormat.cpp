/*
 * Turns a format string such as "|-[a(>=50)]-10-[b]|" into layout constraints in one pass from
 * left to right. Parser holds the cursor and the first error, and reads names, numbers and
 * predicates; parseVisualFormat drives it. A connection is read before the view it leads to, so it
 * waits in `pending` until that view or the closing bar is known, and only then becomes
 * constraints. A failure discards what was built so far, and constraintsWithVisualFormat logs it
 * and returns an empty list.
 */
#include "platform/ui/layout/VisualFormat.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/console/Console.h"

namespace platform::ui {

namespace {

// One condition on a size or a gap: "(>=50@200)" gives GreaterThanOrEqual, 50 and priority 200.
// The defaults stand for what the text leaves out, so a plain "50" means exactly 50, required.
struct Predicate {
    LayoutRelation relation = LayoutRelation::Equal;
    double constant = 0;
    std::shared_ptr<LayoutItem> view;  // "(==other)"
    LayoutPriority priority = layout_priority::required;
};

struct ParseError {
    std::string message;
    // Offset from the start of the format, counting any "H:" or "V:" prefix; it places the caret
    // in the log.
    size_t position;
};

class Parser {
public:
    // Keeps a view of the text and references to both maps, so all three must outlive the parser.
    Parser(std::string_view text, const LayoutMetrics& metrics, const LayoutViews& views)
        : s_(text), metrics_(metrics), views_(views) {}

    std::optional<ParseError> error;

    bool atEnd() const { return p_ >= s_.size(); }
    // The end reads as '\0', so accept() and the comparisons with a format character simply fail
    // there, with no bounds check of their own.
    char peek() const { return atEnd() ? '\0' : s_[p_]; }
    size_t position() const { return p_; }
    bool accept(char c) {
        if (peek() != c) return false;
        ++p_;
        return true;
    }
    bool accept(std::string_view t) {
        if (s_.substr(p_, t.size()) != t) return false;
        p_ += t.size();
        return true;
    }
    // Keeps the first error, the one nearest the cause, and returns false so that a caller can
    // fail and return in one statement.
    bool fail(std::string message, size_t at) {
        if (!error) error = ParseError{std::move(message), at};
        return false;
    }
    bool expect(char c) { return accept(c) || fail(std::string("expected '") + c + "'", p_); }

    // Returns an empty string and leaves the cursor in place when no name starts here. The casts
    // are needed because the character tests are undefined for negative char values.
    std::string identifier() {
        size_t b = p_;
        if (!atEnd() && (std::isalpha(static_cast<unsigned char>(peek())) || peek() == '_')) {
            ++p_;
            while (!atEnd() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_')) ++p_;
        }
        return std::string(s_.substr(b, p_ - b));
    }

    // Gives nullopt both when there is no number and when it is malformed; only the second case
    // sets `error`.
    std::optional<double> number(bool allowSign) {
        size_t b = p_;
        if (allowSign && (peek() == '-' || peek() == '+')) ++p_;
        bool digits = false;
        while (!atEnd() && (std::isdigit(static_cast<unsigned char>(peek())) || peek() == '.')) ++p_, digits = true;
        if (!digits) {
            // Gives back a sign that no digit followed, so object() reports the error at the sign.
            // A signed metric such as "-w" is therefore not accepted.
            p_ = b;
            return std::nullopt;
        }
        std::string text(s_.substr(b, p_ - b));
        char* end = nullptr;
        double v = std::strtod(text.c_str(), &end);
        // The loop above takes any run of digits and dots, so "1.2.3" arrives whole. strtod stops
        // at the second dot, and the leftover text marks it as bad.
        if (end != text.c_str() + text.size()) {
            fail("bad number '" + text + "'", b);
            return std::nullopt;
        }
        return v;
    }

    // number | metric (| view when allowed)
    bool object(Predicate& pred, bool allowView) {
        if (auto n = number(true)) {
            pred.constant = *n;
            return true;
        }
        // A malformed number has already moved the cursor. Without this stop, "1.2.3w" could go on
        // to read `w` as a metric and succeed.
        if (error) return false;
        size_t at = p_;
        std::string name = identifier();
        if (name.empty()) return fail("expected a number, metric or view name", at);
        // Metrics are looked up before views, so a name in both maps means the metric, even in
        // "(==name)".
        if (auto m = metrics_.find(name); m != metrics_.end()) {
            pred.constant = m->second;
            return true;
        }
        if (allowView) {
            if (auto v = views_.find(name); v != views_.end() && v->second) {
                pred.view = v->second;
                return true;
            }
        }
        return fail("unknown " + std::string(allowView ? "metric or view" : "metric") + " '" + name + "'", at);
    }

    bool predicate(Predicate& pred, bool allowView) {
        if (accept("==")) pred.relation = LayoutRelation::Equal;
        else if (accept("<=")) pred.relation = LayoutRelation::LessThanOrEqual;
        else if (accept(">=")) pred.relation = LayoutRelation::GreaterThanOrEqual;
        if (!object(pred, allowView)) return false;
        if (accept('@')) {
            // The priority is read as an object without views, so it may be a number or a metric:
            // "(50@p)" works when `p` is a metric from 1 to 1000.
            Predicate prio;
            size_t at = p_;
            if (!object(prio, false)) return false;
            if (prio.constant < 1 || prio.constant > 1000) return fail("priority outside 1...1000", at);
            pred.priority = static_cast<LayoutPriority>(prio.constant);
        }
        return true;
    }

    // "(p, p, ...)"
    bool predicateList(std::vector<Predicate>& out, bool allowView) {
        // Needs at least one predicate, as "()" fails in object(). Every entry later yields its
        // own constraint: "(>=50,<=100)" bounds a width from both sides.
        if (!expect('(')) return false;
        do {
            Predicate pred;
            if (!predicate(pred, allowView)) return false;
            out.push_back(pred);
        } while (accept(','));
        return expect(')');
    }

    // After the leading '-' of a connection: standard ("-" right before a view or '|'), or
    // "-predicates-". Returns the predicates; empty means "standard".
    bool connectionBody(std::vector<Predicate>& out) {
        // Consumes nothing, leaving the '[' or '|' for the caller. It is the one successful path
        // that adds no predicate, which is how the caller recognises standard spacing.
        if (peek() == '[' || peek() == '|') return true;  // standard
        if (atEnd()) return fail("a connection must lead to a view or '|'", p_);
        if (peek() == '(') {
            if (!predicateList(out, false)) return false;
        } else {
            // Without parentheses only a plain value is allowed, equal and required: "-10-" works,
            // while "->=10-" and "-10@500-" fail.
            Predicate pred;
            if (!object(pred, false)) return false;
            out.push_back(pred);
        }
        return expect('-');
    }

private:
    std::string_view s_;
    size_t p_ = 0;
    const LayoutMetrics& metrics_;
    const LayoutViews& views_;
};

struct Connection {
    bool present = false;
    bool standard = false;
    std::vector<Predicate> predicates;  // empty and !standard: flush (0)
};

}  // namespace

VisualFormatResult parseVisualFormat(std::string_view format, LayoutFormatOptions options,
                                     const LayoutMetrics& metrics, const LayoutViews& views) {
    VisualFormatResult result;
    Parser in(format, metrics, views);
    bool vertical = false;
    // The prefix counts only at the very start; without one the format is horizontal.
    if (in.accept("V:")) vertical = true;
    else in.accept("H:");
    const LayoutAttribute leading = vertical ? LayoutAttribute::Top : LayoutAttribute::Leading;
    const LayoutAttribute trailing = vertical ? LayoutAttribute::Bottom : LayoutAttribute::Trailing;
    const LayoutAttribute size = vertical ? LayoutAttribute::Height : LayoutAttribute::Width;

    // Builds a fresh result, so constraints emitted before the error never reach the caller.
    auto fail = [&](const std::string& message, size_t at) {
        VisualFormatResult r;
        r.error = message;
        r.errorPosition = at;
        return r;
    };

    // A connection starting at the current '-' or right before '[' / '|'.
    auto connection = [&](Connection& c) -> bool {
        // `pending` is reused for each connection, so predicates of the previous one must be
        // cleared.
        c = Connection{};
        if (in.peek() == '[' || in.peek() == '|') {
            c.present = true;  // flush
            return true;
        }
        if (!in.accept('-')) return in.fail("expected '-', '[' or '|'", in.position());
        c.present = true;
        if (!in.connectionBody(c.predicates)) return false;
        c.standard = c.predicates.empty();
        return true;
    };
    auto emit = [&](const std::shared_ptr<LayoutItem>& first, LayoutAttribute a1,
                    const std::shared_ptr<LayoutItem>& second, LayoutAttribute a2, const Predicate& p) {
        auto c = LayoutConstraint::make(first, a1, p.relation, second, a2, 1, p.constant);
        c->setPriority(p.priority);
        result.constraints.push_back(std::move(c));
    };
    // Constraints of a connection between `before` and `after` (either may be the superview).
    auto connect = [&](const Connection& c, const std::shared_ptr<LayoutItem>& before, LayoutAttribute beforeAttr,
                       const std::shared_ptr<LayoutItem>& after, LayoutAttribute afterAttr, bool toSuperview) {
        // The later item comes first, which makes a positive constant a gap: "[a]-10-[b]" gives
        // b.leading == a.trailing + 10, and "[a]-10-|" gives superview.trailing == a.trailing +
        // 10.
        if (c.standard) {
            Predicate p;
            p.constant = toSuperview ? kLayoutSuperviewSpacing : kLayoutStandardSpacing;
            emit(after, afterAttr, before, beforeAttr, p);
        } else if (c.predicates.empty()) {
            emit(after, afterAttr, before, beforeAttr, Predicate{});
        } else {
            for (const Predicate& p : c.predicates) emit(after, afterAttr, before, beforeAttr, p);
        }
    };

    std::shared_ptr<LayoutItem> superview;
    auto needSuperview = [&](const std::shared_ptr<LayoutItem>& view, size_t at) -> bool {
        // The superview is found once and reused. In "|[a][b]|" both bars mean the parent of `a`,
        // while in "[a][b]|" it is the parent of `b`.
        if (superview) return true;
        LayoutItem* parent = view ? view->layoutParent() : nullptr;
        if (parent) superview = parent->weak_from_this().lock();
        if (!superview) in.fail("'|' needs a view with a superview", at);
        return superview != nullptr;
    };

    bool leadingSuperview = false;
    size_t leadingBarAt = 0;
    Connection pending;
    if (in.peek() == '|') {
        // The superview is unknown until the first view is read, so the bar's position is kept for
        // an error that can only surface then.
        leadingBarAt = in.position();
        in.accept('|');
        leadingSuperview = true;
        if (!connection(pending)) return fail(in.error->message, in.error->position);
    }

    std::vector<std::shared_ptr<LayoutItem>> seq;
    std::shared_ptr<LayoutItem> previous;
    bool trailingSuperview = false;
    for (;;) {
        if (in.peek() != '[') {
            return fail(in.atEnd() ? "expected a view" : "expected '['", in.position());
        }
        in.accept('[');
        size_t nameAt = in.position();
        std::string name = in.identifier();
        if (name.empty()) return fail("expected a view name", nameAt);
        auto v = views.find(name);
        if (v == views.end() || !v->second) return fail("unknown view '" + name + "'", nameAt);
        std::shared_ptr<LayoutItem> view = v->second;
        // The connection into this view.
        if (previous) {
            connect(pending, previous, trailing, view, leading, false);
        } else if (leadingSuperview) {
            if (!needSuperview(view, leadingBarAt)) return fail(in.error->message, in.error->position);
            connect(pending, superview, leading, view, leading, true);
        }
        if (in.peek() == '(') {
            std::vector<Predicate> preds;
            if (!in.predicateList(preds, true)) return fail(in.error->message, in.error->position);
            for (const Predicate& p : preds) {
                // A named view ties the same dimension of both: "[a(>=b)]" gives a.width >=
                // b.width, or heights after "V:". Other predicates compare the size with a
                // constant and have no second item.
                if (p.view) emit(view, size, p.view, size, Predicate{p.relation, 0, nullptr, p.priority});
                else emit(view, size, nullptr, LayoutAttribute::NotAnAttribute, p);
            }
        }
        if (!in.expect(']')) return fail(in.error->message, in.error->position);
        seq.push_back(view);
        previous = view;
        // Ending after a view is valid and leaves its trailing edge unconstrained by the format.
        if (in.atEnd()) break;
        if (in.peek() == '|') {  // flush to the trailing edge
            pending = Connection{true, false, {}};
        } else if (!connection(pending)) {
            return fail(in.error->message, in.error->position);
        }
        if (in.peek() == '|') {
            size_t barAt = in.position();
            in.accept('|');
            if (!needSuperview(view, barAt)) return fail(in.error->message, in.error->position);
            connect(pending, view, trailing, superview, trailing, true);
            trailingSuperview = true;
            if (!in.atEnd()) return fail("text after the closing '|'", in.position());
            break;
        }
        // Catches a complete connection with nothing after it, such as "[a]-10-".
        if (in.atEnd()) return fail("a connection must lead to a view or '|'", in.position());
    }
    (void)trailingSuperview;

    // Alignment options: every view after the first lines up with the one before it.
    static const std::pair<LayoutFormatOptions, LayoutAttribute> kAlign[] = {
        {LayoutFormatOptions::AlignAllLeft, LayoutAttribute::Left},
        {LayoutFormatOptions::AlignAllRight, LayoutAttribute::Right},
        {LayoutFormatOptions::AlignAllTop, LayoutAttribute::Top},
        {LayoutFormatOptions::AlignAllBottom, LayoutAttribute::Bottom},
        {LayoutFormatOptions::AlignAllLeading, LayoutAttribute::Leading},
        {LayoutFormatOptions::AlignAllTrailing, LayoutAttribute::Trailing},
        {LayoutFormatOptions::AlignAllCenterX, LayoutAttribute::CenterX},
        {LayoutFormatOptions::AlignAllCenterY, LayoutAttribute::CenterY},
        {LayoutFormatOptions::AlignAllLastBaseline, LayoutAttribute::LastBaseline},
    };
    // Options are bit flags, so several may apply. With AlignAllTop and views a, b, c this adds
    // a.top == b.top and b.top == c.top; a single view adds nothing.
    for (const auto& [flag, attribute] : kAlign) {
        if (!(static_cast<unsigned>(options) & static_cast<unsigned>(flag))) continue;
        bool horizontalAttr = attribute == LayoutAttribute::Left || attribute == LayoutAttribute::Right ||
                              attribute == LayoutAttribute::Leading || attribute == LayoutAttribute::Trailing ||
                              attribute == LayoutAttribute::CenterX;
        // Only attributes across the format's direction are accepted: top in a horizontal format,
        // left in a vertical one. The option has no place in the text, so the position is 0.
        if (horizontalAttr != vertical) return fail("an alignment option along the format's own axis", 0);
        for (size_t i = 1; i < seq.size(); ++i) emit(seq[i - 1], attribute, seq[i], attribute, Predicate{});
    }
    return result;
}

LayoutConstraints constraintsWithVisualFormat(std::string_view format, LayoutFormatOptions options,
                                              const LayoutMetrics& metrics, const LayoutViews& views) {
    VisualFormatResult r = parseVisualFormat(format, options, metrics, views);
    if (r.ok()) return std::move(r.constraints);
    // The caret goes on its own line under the offending character: position 3 puts three spaces
    // before it.
    Console::log("Unable to parse constraint format: " + r.error + "\n" + std::string(format) + "\n" +
                 std::string(r.errorPosition, ' ') + "^");
    return {};
}

}  // namespace platform::ui
