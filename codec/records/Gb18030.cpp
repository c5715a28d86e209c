#include "codec/records/Gb18030.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <memory>

namespace analyticskpf {
namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A converter that stops at the first malformed or unmappable sequence instead of substituting.
Converter openStrict(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open(name, &status));
    if (U_FAILURE(status)) return nullptr;
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return nullptr;
    return c;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// Both encodings are ASCII-compatible, so ASCII text passes unchanged without ICU.
bool convert(std::string_view in, std::string& out, const char* from, const char* to) {
    out.clear();
    if (isAscii(in)) {
        out.assign(in);
        return true;
    }
    Converter source = openStrict(from);
    Converter target = openStrict(to);
    if (!source || !target) return false;
    // One UTF-8 byte becomes at most 4 GB 18030 bytes and one GB 18030 byte at most 2 UTF-8 bytes.
    std::string result(in.size() * 4, '\0');
    char* write = result.data();
    const char* read = in.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convertEx(target.get(), source.get(), &write, result.data() + result.size(), &read, in.data() + in.size(),
                   nullptr, nullptr, nullptr, nullptr, true, true, &status);
    if (U_FAILURE(status)) return false;
    result.resize(static_cast<size_t>(write - result.data()));
    out = std::move(result);
    return true;
}

}  // namespace

bool utf8ToGb18030(std::string_view utf8, std::string& out) {
    return convert(utf8, out, "UTF-8", "GB18030");
}

bool gb18030ToUtf8(std::string_view gb18030, std::string& out) {
    return convert(gb18030, out, "GB18030", "UTF-8");
}

}  // namespace analyticskpf
