/*
 * Turns dates into text and back through one ICU formatter that is built on first need and kept
 * until a setting changes. Setters store their value and drop the kept formatter; formatting,
 * parsing and reading a style's pattern ask for it and rebuild it if necessary. Symbol getters
 * bypass it and return either the custom names or the locale's. Public methods hold the mutex for
 * their whole body, and since it is not recursive, none may call another public method while
 * holding it.
 */
#include "platform/locale/DateFormatter.h"

#include <unicode/dtfmtsym.h>
#include <unicode/smpdtfmt.h>

#include "platform/locale/IcuSupport.h"

namespace platform {

using namespace icusupport;

// Settings plus the formatter derived from them. Nothing in here locks, so format and changed must
// be called with the owner's mutex held.
struct DateFormatter::Impl {
    std::string pattern;
    bool usesStyles = false;
    Style dateStyle = Style::None;
    Style timeStyle = Style::None;
    Locale locale = Locale::current();
    TimeZone zone = TimeZone::defaultZone();
    // Unset means the locale's own names. A set value, even an empty list, replaces them and stays
    // in force when the locale changes.
    std::optional<std::vector<std::string>> shortMonths, shortWeekdays;
    std::optional<std::string> am, pm;
    std::unique_ptr<icu::SimpleDateFormat> cached;  // rebuilt after any change

    static icu::DateFormat::EStyle icuStyle(Style s) {
        switch (s) {
            case Style::Short: return icu::DateFormat::kShort;
            case Style::Medium: return icu::DateFormat::kMedium;
            case Style::Long: return icu::DateFormat::kLong;
            case Style::Full: return icu::DateFormat::kFull;
            case Style::None: break;
        }
        return icu::DateFormat::kNone;
    }

    // Null when there is nothing to format with (no pattern, no styles).
    icu::SimpleDateFormat* format() {
        // The pointer returned belongs to the cache and is valid only until the next change, so
        // callers finish with it before they release the mutex. A failed build is not cached and
        // is tried again on the next call.
        if (cached) return cached.get();
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale loc = icuLocale(locale);
        std::unique_ptr<icu::SimpleDateFormat> f;
        if (usesStyles) {
            if (dateStyle == Style::None && timeStyle == Style::None) return nullptr;
            std::unique_ptr<icu::DateFormat> df(
                icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), loc));
            // The ICU factory returns the base type, but patterns and symbols need
            // SimpleDateFormat. Ownership passes from df to f, and the release prevents a double
            // delete. If the cast fails, df frees the object and f stays null.
            if (auto* sdf = dynamic_cast<icu::SimpleDateFormat*>(df.get())) {
                df.release();
                f.reset(sdf);
            }
        } else {
            if (pattern.empty()) return nullptr;
            f = std::make_unique<icu::SimpleDateFormat>(toUnicode(pattern), loc, status);
        }
        if (!f || U_FAILURE(status)) return nullptr;
        f->adoptTimeZone(cloneZone(zone));
        // Strict parsing refuses out-of-range fields, such as 30 February, instead of rolling them
        // over into March.
        f->setLenient(false);
        if (shortMonths || shortWeekdays || am || pm) {
            // ICU exposes the formatter's symbols as const, so a copy is edited and then handed
            // back; adoptDateFormatSymbols takes ownership of it, which is why no delete follows.
            auto* symbols = new icu::DateFormatSymbols(*f->getDateFormatSymbols());
            if (shortMonths) {
                std::vector<icu::UnicodeString> u;
                for (const auto& s : *shortMonths) u.push_back(toUnicode(s));
                symbols->setShortMonths(u.data(), static_cast<int32_t>(u.size()));
            }
            if (shortWeekdays) {
                // ICU counts weekdays from index 1 (Sunday); index 0 is unused.
                std::vector<icu::UnicodeString> u(1);
                // Names go in after the empty slot 0, so seven names make an array of eight with
                // Sunday at index 1.
                for (const auto& s : *shortWeekdays) u.push_back(toUnicode(s));
                symbols->setShortWeekdays(u.data(), static_cast<int32_t>(u.size()));
            }
            if (am || pm) {
                int32_t count = 0;
                const icu::UnicodeString* current = symbols->getAmPmStrings(count);
                // ICU takes both strings together, so the pair starts from the locale's values;
                // setting only one of them leaves the other as it was.
                icu::UnicodeString ampm[2] = {count > 0 ? current[0] : "AM", count > 1 ? current[1] : "PM"};
                if (am) ampm[0] = toUnicode(*am);
                if (pm) ampm[1] = toUnicode(*pm);
                symbols->setAmPmStrings(ampm, 2);
            }
            f->adoptDateFormatSymbols(symbols);
        }
        cached = std::move(f);
        return cached.get();
    }

    // Every setter has to end with this, because format returns the cached formatter without
    // comparing it to the settings.
    void changed() { cached.reset(); }
};

DateFormatter::DateFormatter() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
DateFormatter::~DateFormatter() = default;

void DateFormatter::setDateFormat(std::string pattern) {
    std::lock_guard lock(mutex_);
    impl_->pattern = std::move(pattern);
    impl_->usesStyles = false;
    impl_->dateStyle = impl_->timeStyle = Style::None;
    impl_->changed();
}

std::string DateFormatter::dateFormat() const {
    std::lock_guard lock(mutex_);
    // A pattern is returned exactly as it was set, without building a formatter; with styles, ICU
    // has to be asked which pattern it chose for the locale.
    if (!impl_->usesStyles) return impl_->pattern;
    auto* f = impl_->format();
    if (!f) return {};
    icu::UnicodeString p;
    return toUTF8(f->toPattern(p));
}

void DateFormatter::setDateStyle(Style style) {
    std::lock_guard lock(mutex_);
    if (!impl_->usesStyles) impl_->timeStyle = Style::None;
    // From here the stored pattern is ignored, and only setDateFormat switches back, replacing it
    // as it does. Setting both styles to None therefore does not revive an earlier pattern: format
    // returns null and texts come out empty.
    impl_->usesStyles = true;
    impl_->dateStyle = style;
    impl_->changed();
}

void DateFormatter::setTimeStyle(Style style) {
    std::lock_guard lock(mutex_);
    if (!impl_->usesStyles) impl_->dateStyle = Style::None;
    impl_->usesStyles = true;
    impl_->timeStyle = style;
    impl_->changed();
}

DateFormatter::Style DateFormatter::dateStyle() const {
    std::lock_guard lock(mutex_);
    return impl_->dateStyle;
}

DateFormatter::Style DateFormatter::timeStyle() const {
    std::lock_guard lock(mutex_);
    return impl_->timeStyle;
}

void DateFormatter::setLocale(Locale locale) {
    std::lock_guard lock(mutex_);
    impl_->locale = std::move(locale);
    impl_->changed();
}

Locale DateFormatter::locale() const {
    std::lock_guard lock(mutex_);
    return impl_->locale;
}

void DateFormatter::setTimeZone(TimeZone zone) {
    std::lock_guard lock(mutex_);
    impl_->zone = std::move(zone);
    impl_->changed();
}

TimeZone DateFormatter::timeZone() const {
    std::lock_guard lock(mutex_);
    return impl_->zone;
}

std::string DateFormatter::stringFromDate(Date date) const {
    std::lock_guard lock(mutex_);
    auto* f = impl_->format();
    if (!f) return {};
    icu::UnicodeString out;
    // The lock is still held here, as another thread's setter could otherwise destroy the
    // formatter during the call.
    f->format(toUDate(date), out);
    return toUTF8(out);
}

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const {
    std::lock_guard lock(mutex_);
    auto* f = impl_->format();
    if (!f) return std::nullopt;
    const icu::UnicodeString u = toUnicode(text);
    icu::ParsePosition pos(0);
    const UDate d = f->parse(u, pos);
    // The error index stays at -1 on success. Parsing may also stop early, so the end position
    // must equal the text's length: "2024-01-05x" under "yyyy-MM-dd" stops at 10 of 11 and is
    // refused. Both numbers count UTF-16 units, hence u and not the UTF-8 text.
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != u.length()) return std::nullopt;
    return fromUDate(d);
}

namespace {

// Copies items from first up to, but not including, count.
std::vector<std::string> toVector(const icu::UnicodeString* items, int32_t count, int32_t first = 0) {
    std::vector<std::string> out;
    for (int32_t i = first; i < count; ++i) out.push_back(toUTF8(items[i]));
    return out;
}

}  // namespace

std::vector<std::string> DateFormatter::shortMonthSymbols() const {
    std::lock_guard lock(mutex_);
    if (impl_->shortMonths) return *impl_->shortMonths;
    UErrorCode status = U_ZERO_ERROR;
    // Built from the locale alone, so names are available even when neither a pattern nor a style
    // is set.
    icu::DateFormatSymbols symbols(icuLocale(impl_->locale), status);
    int32_t count = 0;
    const auto* items = symbols.getShortMonths(count);
    // Caps the list at twelve names, should ICU's array be longer.
    return toVector(items, std::min<int32_t>(count, 12));
}

void DateFormatter::setShortMonthSymbols(std::vector<std::string> symbols) {
    std::lock_guard lock(mutex_);
    impl_->shortMonths = std::move(symbols);
    impl_->changed();
}

std::vector<std::string> DateFormatter::shortWeekdaySymbols() const {
    std::lock_guard lock(mutex_);
    if (impl_->shortWeekdays) return *impl_->shortWeekdays;
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(icuLocale(impl_->locale), status);
    int32_t count = 0;
    const auto* items = symbols.getShortWeekdays(count);
    // Starts at 1 to skip ICU's unused slot 0, so the list begins with Sunday, in the same order
    // that setShortWeekdaySymbols expects.
    return toVector(items, count, 1);
}

void DateFormatter::setShortWeekdaySymbols(std::vector<std::string> symbols) {
    std::lock_guard lock(mutex_);
    impl_->shortWeekdays = std::move(symbols);
    impl_->changed();
}

std::string DateFormatter::AMSymbol() const {
    std::lock_guard lock(mutex_);
    if (impl_->am) return *impl_->am;
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(icuLocale(impl_->locale), status);
    int32_t count = 0;
    const auto* items = symbols.getAmPmStrings(count);
    // The literal serves only when the locale's array is empty.
    return count > 0 ? toUTF8(items[0]) : "AM";
}

void DateFormatter::setAMSymbol(std::string symbol) {
    std::lock_guard lock(mutex_);
    impl_->am = std::move(symbol);
    impl_->changed();
}

std::string DateFormatter::PMSymbol() const {
    std::lock_guard lock(mutex_);
    if (impl_->pm) return *impl_->pm;
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(icuLocale(impl_->locale), status);
    int32_t count = 0;
    const auto* items = symbols.getAmPmStrings(count);
    // PM is the second entry, so at least two are needed before the locale's value is used.
    return count > 1 ? toUTF8(items[1]) : "PM";
}

void DateFormatter::setPMSymbol(std::string symbol) {
    std::lock_guard lock(mutex_);
    impl_->pm = std::move(symbol);
    impl_->changed();
}

}  // namespace platform
