/*
 * Turns the text of a numbered settings request into its action, method and parameters, and
 * renders requests for the log without the values of secret-looking keys. The number picks a row
 * of a fixed table, which parsing uses only to set a flag: a text that differs from its row is
 * still split and returned. Parsing splits on the raw separators first and decodes each piece
 * once, while masking decodes the whole text repeatedly before it looks for keys. The functions
 * keep no state between calls.
 */
#include "sim/boxcontrol/SettingRequest.h"

#include <algorithm>
#include <cctype>

#include "sim/box/LogText.h"

namespace sim::control {

namespace {

// The position in this list is the request number, so row 17 reads the volume and row 18 sets it;
// inserting or reordering a row renumbers those after it. "%@" marks where the phone's own
// parameters begin.
const char* const kTexts[kSettingRequestCount] = {
    "AboutAction?method=getSystemInfo",
    "AboutAction?method=restoreFactory",
    "ClearUpAction?method=clearUp",
    "SleepAction?method=sleep",
    "TaskAction?method=showTaskManager",
    "ZoomAction?method=isAutoZoomSelected",
    "ZoomAction?method=setAutoZoom",
    "ZoomAction?method=zoomOutHorizontal",
    "ZoomAction?method=zoomInHorizontal",
    "ZoomAction?method=zoomOutVertical",
    "ZoomAction?method=zoomInVertical",
    "ResolutionAction?method=getResolution",
    "ResolutionAction?method=setResolution&index=0",
    "ResolutionAction?method=setResolution&index=1",
    "ResolutionAction?method=setResolution&index=2",
    "ResolutionAction?method=setResolution&index=3",
    "ResolutionAction?method=setResolution&index=4",
    "VolumeAction?method=getCurrentVolume",
    "VolumeAction?method=setVolume&%@",
    "VolumeAction?method=getMaxVolume",
    "VolumeAction?method=upVolume",
    "VolumeAction?method=downVolume",
    "UpdateAction?method=getDownloadResult",
    "UpdateAction?method=checkUpdate",
    "UpdateAction?method=getReleaseDoc",
    "UpdateAction?method=startDownload",
    "UpdateAction?method=stopDownload",
    "UpdateAction?method=getDownloadState",
    "UpdateAction?method=stopRequestAgain",
    "UpdateAction?method=startRecovery",
    "WifiAction?method=startScan",
    "WifiAction?method=getScanResult",
    "WifiAction?method=connectNetwork&%@",
    "WifiAction?method=forgetNetwork&%@",
    "WifiAction?method=modifyPairPassword&%@",
    "BluetoothAction?method=isOpen",
    "BluetoothAction?method=openBluetooth",
    "BluetoothAction?method=closeBluetooth",
    "BluetoothAction?method=getSearchDevices",
    "BluetoothAction?method=getBondedDevices",
    "BluetoothAction?method=startDiscovery",
    "BluetoothAction?method=stopDiscovery",
    "BluetoothAction?method=stopRequestAgain",
    "BluetoothAction?method=createBond&%@",
    "BluetoothAction?method=removeBond&%@",
    "BluetoothAction?method=connect&%@",
    "BluetoothAction?method=disconnect&%@",
    "BluetoothAction?method=setAlias&%@",
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The cast matters because isalnum is undefined for negative values, which bytes above 0x7F are
// where char is signed.
bool isKeyCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

// Matches substrings in any letter case, so "wifiPwd" counts and so does a harmless "compass".
bool namesSecret(std::string key) {
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key.find("pass") != std::string::npos || key.find("pwd") != std::string::npos ||
           key.find("secret") != std::string::npos;
}

// How many times a text is decoded before what is still encoded is cut off.
constexpr int kDecodeRounds = 8;
// What a summary shows of the action and method, and how far past it masking looks.
constexpr size_t kSummaryBytes = 120;
// Decoding shrinks text: 480 bytes of "%41" triplets become 160 characters, still enough to fill
// the 120 shown.
constexpr size_t kSummaryScanBytes = 4 * kSummaryBytes;

}  // namespace

const char* settingRequestText(uint32_t number) {
    return number < kSettingRequestCount ? kTexts[number] : nullptr;
}

// These are rows of kTexts (getDownloadState, getScanResult, getSearchDevices, getBondedDevices)
// and must change together with the table.
bool isContinuousSettingRequest(uint32_t number) {
    return number == 27 || number == 31 || number == 38 || number == 39;
}

// Makes a single pass, so "%2541" becomes "%41" and not "A". A "%" without two hex digits after it
// is copied as it stands, and "+" stays a plus.
std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string maskSecrets(std::string_view text) {
    std::string t(text);
    for (int round = 0;; ++round) {
        std::string decoded = percentDecode(t);
        if (decoded == t) break;
        if (round == kDecodeRounds) {
            // Decoding still changed the text, so it holds a "%" and find cannot return npos here.
            t.resize(t.find('%'));
            t += "%...";
            break;
        }
        t = std::move(decoded);
    }
    // Checks the key before each "=" or ":", stepping back over spaces and quotes so that JSON is
    // covered too: {"password": "x"} becomes {"password":***. Everything after the first secret
    // key goes, since the end of its value can't be told reliably once "&" and quotes have been
    // decoded.
    for (size_t at = t.find_first_of("=:"); at != std::string::npos; at = t.find_first_of("=:", at + 1)) {
        size_t keyEnd = at;
        while (keyEnd > 0 && std::string_view(" \"'").find(t[keyEnd - 1]) != std::string_view::npos) --keyEnd;
        size_t keyStart = keyEnd;
        while (keyStart > 0 && isKeyCharacter(t[keyStart - 1])) --keyStart;
        if (keyStart < keyEnd && namesSecret(t.substr(keyStart, keyEnd - keyStart))) {
            t.resize(at + 1);
            t += "***";
            break;
        }
    }
    return t;
}

SettingRequest SettingRequest::parse(uint32_t number, std::string text) {
    SettingRequest r;
    r.number = number;
    r.text = std::move(text);
    // A view into r.text, which must stay unchanged until the last comparison below.
    const std::string_view all = r.text;
    const auto question = all.find('?');
    r.action = std::string(all.substr(0, question));
    if (question != std::string_view::npos) {
        std::string_view query = all.substr(question + 1);
        while (!query.empty()) {
            const auto amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            const auto equals = pair.find('=');
            // Decoding after the split keeps an encoded "%26" inside its value instead of starting
            // a new pair.
            std::string key = percentDecode(pair.substr(0, equals));
            std::string value =
                equals == std::string_view::npos ? std::string() : percentDecode(pair.substr(equals + 1));
            // The first non-empty method wins; a later one is stored as an ordinary parameter.
            if (key == "method" && r.method.empty()) {
                r.method = std::move(value);
            } else if (!key.empty()) {
                // A repeated key keeps its last value, and a pair without "=" is stored with an
                // empty one.
                r.parameters[std::move(key)] = std::move(value);
            }
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    if (const char* expected = settingRequestText(number)) {
        const std::string_view tableText = expected;
        const auto placeholder = tableText.find("%@");
        // Rows with a placeholder compare only the part before it: for 18,
        // "VolumeAction?method=setVolume&index=5" matches, but the same text without "&" does not.
        // Numbers outside the table leave the flag at its default.
        r.matchesTable = placeholder == std::string_view::npos
                             ? all == tableText
                             : all.substr(0, placeholder) == tableText.substr(0, placeholder);
    }
    return r;
}

std::string SettingRequest::summary() const {
    // Parameters are left out of the line; masking is still needed because an action without "?"
    // holds the entire request text.
    const std::string text = method.empty() ? action : action + "?method=" + method;
    // A text of megabytes is looked at only as far as a log line could show of it.
    const std::string masked = maskSecrets(std::string_view(text).substr(0, kSummaryScanBytes));
    std::string line = logText(std::string_view(masked).substr(0, kSummaryBytes), kSummaryBytes);
    // The second test catches a long text that masking shortened below 120 bytes. The size given
    // is that of the unmasked action and method.
    if (masked.size() > kSummaryBytes || text.size() > kSummaryScanBytes) {
        line += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return line;
}

// An absent key and an empty value both give an empty string; look in parameters to tell them
// apart.
std::string SettingRequest::parameter(const std::string& key) const {
    const auto it = parameters.find(key);
    return it == parameters.end() ? std::string() : it->second;
}

}  // namespace sim::control
