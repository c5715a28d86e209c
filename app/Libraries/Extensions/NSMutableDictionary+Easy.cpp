/*
 * Filters a dictionary in place by its keys. Each public function turns its argument into a test
 * on a single key and hands it to removeUnless, which erases the entries that fail. Only the list
 * form ignores case and diacritics, through ICU.
 */
#include "app/Libraries/Extensions/NSMutableDictionary+Easy.h"

#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quendle {

using platform::Value;

namespace {

template <class Keep>
void removeUnless(Value& dictionary, Keep keep) {
    auto* entries = dictionary.dictionaryIf();
    if (!entries) return;
    std::erase_if(*entries, [&](const auto& entry) { return !keep(entry.first); });
}

// The key with case and diacritics taken away: decomposed, marks dropped, case folded.
icu::UnicodeString folded(std::string_view text) {
    // When ICU cannot supply the decomposer, the text is not decomposed: a precomposed "é" then
    // keeps its accent, though case is still folded.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (U_SUCCESS(status)) s = nfd->normalize(s, status);
    icu::UnicodeString out;
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
        const UChar32 c = s.char32At(i);
        // "É" decomposes to "E" plus U+0301, a non-spacing mark, so it ends up as "e". Spacing and
        // enclosing marks stay.
        if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
    }
    return out.foldCase();
}

}  // namespace

void removeObjectsExceptForKeysInGroup(Value& dictionary, const Value& collection) {
    if (const auto* text = collection.stringIf()) {
        // The key is looked for in the text, not the reverse: "name,id" keeps the keys "id" and
        // "na".
        removeUnless(dictionary, [&](const std::string& key) { return text->find(key) != std::string::npos; });
        return;
    }
    std::vector<Value> members;
    if (const auto* array = collection.arrayIf()) members = *array;
    if (const auto* dict = collection.dictionaryIf())
        for (const auto& [k, v] : *dict) members.push_back(v);
    // A collection of another kind leaves members empty, so every entry goes.
    removeUnless(dictionary, [&](const std::string& key) {
        return std::find(members.begin(), members.end(), Value(key)) != members.end();
    });
}

void removeObjectsExceptForKeysContainsTheString(Value& dictionary, std::string_view text) {
    removeUnless(dictionary, [&](const std::string& key) { return key.find(text) != std::string::npos; });
}

void removeObjectsExceptForKeys(Value& dictionary, const std::vector<std::string>& keys) {
    // Without this return an empty list would match no key and clear the dictionary.
    if (keys.empty()) return;
    std::vector<icu::UnicodeString> wanted;
    for (const auto& k : keys) wanted.push_back(folded(k));
    removeUnless(dictionary, [&](const std::string& key) {
        return std::find(wanted.begin(), wanted.end(), folded(key)) != wanted.end();
    });
}

}  // namespace quendle
