// FAQ: one entry of the help screens' frequently asked questions, and the loader that reads them
// from the application bundle's "FAQ.JSON" (an array of {"index", "question", "answer"}).
//
// The resource is read defensively: an element that is no object is skipped; an "index" that is
// not a number sorts after every numbered entry; a question or answer that is not text shows empty;
// entries with equal indexes keep their order in the file.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace quendle {

struct FAQ {
    std::optional<double> index;  // none when the resource's "index" is missing or not a number
    std::string question;
    std::string answer;

    static FAQ entityWithDictionary(const platform::Value& dictionary);
    // The entries of a resource's bytes, sorted; an error (and no entries) when it is not a JSON array.
    static std::vector<FAQ> entriesFromJSON(std::string_view text, std::optional<platform::Error>* error);
    // Reads "FAQ.JSON" of the main bundle on a background queue; the completion runs on the main
    // queue with the sorted entries (empty on an error) and the error.
    static void fetchDataWithCompletion(
        std::function<void(std::vector<FAQ> entries, std::optional<platform::Error> error)> completion);
};

}  // namespace quendle
