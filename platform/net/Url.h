// Url: a parsed URL reference (scheme, authority, path, query, fragment), made only from text a URL
// can hold. Text with a character outside the URL alphabet (a space, a quote, a non-ASCII letter,
// a "%" not followed by two hexadecimal digits, a second "#") is refused, as the phone refuses it:
// callers escape values before building a URL. The parts are kept as they stand (still escaped).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Url {
public:
    static std::optional<Url> parse(std::string_view text);

    // The text the URL was made from, unchanged.
    const std::string& absoluteString() const { return text_; }
    // Lower-case scheme without ':'; empty for a relative reference.
    const std::string& scheme() const { return scheme_; }
    bool hasAuthority() const { return hasAuthority_; }
    const std::string& user() const { return user_; }
    const std::string& host() const { return host_; }
    std::optional<int> port() const { return port_; }
    const std::string& path() const { return path_; }
    // "/"-separated components of the path; a leading "/" is its own first component.
    std::vector<std::string> pathComponents() const;
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    // Everything after "scheme:" (the platform's resource specifier).
    std::string resourceSpecifier() const;

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

private:
    std::string text_;
    std::string scheme_;
    bool hasAuthority_ = false;
    std::string user_;
    std::string host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}  // namespace platform
