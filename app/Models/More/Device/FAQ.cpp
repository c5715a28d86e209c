/*
 * Loads the help entries for the screens. The global queue does the slow part, reading, parsing
 * and sorting the file, and the main queue receives the result. A failure at any step reaches the
 * same completion, with an empty list and an error.
 */
#include "app/Models/More/Device/FAQ.h"

#include <algorithm>

#include "app/Libraries/Logging/Log.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using platform::Value;

namespace {

// Every failure shares this domain and code, so only the text tells them apart.
platform::Error faqError(const std::string& text) {
    return platform::Error("FAQ", 3840, {{platform::Error::kLocalizedDescriptionKey, Value(text)}});
}

}  // namespace

FAQ FAQ::entityWithDictionary(const Value& dictionary) {
    FAQ entry;
    const Value& index = dictionary["index"];
    // A JSON true or false is not taken as an index. A missing index stays empty, which is
    // distinct from 0.
    if (index.isNumber() && !index.isBool()) entry.index = index.asDouble();
    entry.question = dictionary["question"].stringOr("");
    entry.answer = dictionary["answer"].stringOr("");
    return entry;
}

std::vector<FAQ> FAQ::entriesFromJSON(std::string_view text, std::optional<platform::Error>* error) {
    std::vector<FAQ> entries;
    const auto parsed = Value::fromJSON(text);
    // The pointer looks into parsed, which must live as long as the loop below.
    const auto* array = parsed ? parsed->arrayIf() : nullptr;
    if (!array) {
        if (error)
            *error = faqError(parsed ? "The FAQ resource is not a list." : "The FAQ resource is not JSON.");
        return entries;
    }
    for (const auto& element : *array)
        if (element.isDictionary()) entries.push_back(entityWithDictionary(element));
    std::stable_sort(entries.begin(), entries.end(), [](const FAQ& a, const FAQ& b) {
        // A numbered entry goes before an unnumbered one, and two unnumbered ones count as equal:
        // 3, none, 1 becomes 1, 3, none. The stable sort then keeps equals in file order.
        if (!a.index || !b.index) return a.index.has_value() && !b.index.has_value();
        return *a.index < *b.index;
    });
    // Clears an error the caller's variable may still hold from earlier.
    if (error) *error = std::nullopt;
    return entries;
}

void FAQ::fetchDataWithCompletion(
    std::function<void(std::vector<FAQ> entries, std::optional<platform::Error> error)> completion) {
    platform::DispatchQueue::global()->async([completion = std::move(completion)] {
        std::optional<platform::Error> error;
        std::vector<FAQ> entries;
        auto bundle = platform::Bundle::mainBundle();
        const auto path = bundle ? bundle->pathForResource("FAQ", "JSON") : std::nullopt;
        const auto bytes = path ? platform::readFile(*path) : std::nullopt;
        // A missing bundle, a missing path and a failed read all end here.
        if (!bytes) {
            error = faqError("The FAQ resource cannot be read.");
        } else {
            // The text is a view of the bytes, not a copy, so they must outlive this call.
            entries = entriesFromJSON(
                std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &error);
        }
        if (error) QLogError("%@", error->localizedDescription());
        // Without mutable the captured list would be const, and the move below would copy it.
        platform::DispatchQueue::main()->async([completion, entries = std::move(entries), error]() mutable {
            if (completion) completion(std::move(entries), std::move(error));
        });
    });
}

}  // namespace quendle
