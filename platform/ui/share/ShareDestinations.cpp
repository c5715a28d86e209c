/*
 * Turns share items into the words of a list and copies files into a folder. filePathOfItem
 * decides whether an item is a file, and describeShareItem builds on it, with byteCountText
 * wording the sizes. copyFilesToFolder checks and creates the folder, then takes the files one by
 * one under names from freeName, noting each in the result so that a later failure can undo the
 * earlier copies. Nothing is kept between calls.
 */
#include "platform/ui/share/ShareDestinations.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace platform::ui {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileScheme = "file://";

// "a.log" in a folder that holds it already: "a 2.log", then "a 3.log", ...
fs::path freeName(const fs::path& folder, const fs::path& name) {
    fs::path candidate = folder / name;
    std::error_code ec;
    // symlink_status looks at a link itself, so a dangling link also counts as a taken name. A
    // status that cannot be read ends the loop, and the copy then reports the error.
    for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
        candidate = folder / (name.stem().string() + " " + std::to_string(n) + name.extension().string());
    return candidate;
}

}  // namespace

std::string byteCountText(uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " 字节";
    struct Unit {
        const char* name;
        double size;
        int decimals;
    };
    static constexpr Unit kUnits[] = {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}};
    char text[64];
    for (size_t i = 0; i < std::size(kUnits); ++i) {
        const Unit& unit = kUnits[i];
        const double scale = std::pow(10.0, unit.decimals);
        // Rounds before the unit is settled: 1,960,000 bytes are 1.96 MB, scaled to 19.6, rounded
        // to 20 and scaled back to 2.0.
        const double value = std::round(double(bytes) / unit.size * scale) / scale;
        // 999,999 bytes round to 1,000 KB: that is 1 MB.
        if (value >= 1000 && i + 1 < std::size(kUnits)) continue;
        std::snprintf(text, sizeof text, "%.*f", unit.decimals, value);
        std::string number = text;
        // Zeros are stripped only behind a decimal point, so "2.0" becomes "2" while "100" keeps
        // its zeros.
        if (number.find('.') != std::string::npos) {
            while (number.back() == '0') number.pop_back();
            if (number.back() == '.') number.pop_back();
        }
        return number + " " + unit.name;
    }
    return {};
}

std::optional<std::string> filePathOfItem(const Value& item) {
    if (!item.isString()) return std::nullopt;
    const std::string text = item.stringOr();
    if (text.rfind(kFileScheme, 0) != 0 || text.size() == kFileScheme.size()) return std::nullopt;
    return text.substr(kFileScheme.size());
}

ShareItemDescription describeShareItem(const Value& item) {
    if (auto path = filePathOfItem(item)) {
        const fs::path p(*path);
        std::error_code ec;
        // The error-code form does not throw for a missing file; the detail then shows the folder
        // without a size.
        const auto size = fs::file_size(p, ec);
        std::string detail = p.parent_path().string();
        if (!ec) detail += " · " + byteCountText(size);
        return {p.filename().string(), detail};
    }
    if (item.isString()) {
        std::string text = item.stringOr();
        if (const auto newline = text.find('\n'); newline != std::string::npos) text.resize(newline);
        return {text, "文本"};
    }
    if (const auto* data = item.dataIf()) return {"数据", byteCountText(data->size())};
    return {"项目", ""};
}

FolderCopyResult copyFilesToFolder(const std::vector<std::string>& files, const std::string& folder) {
    FolderCopyResult result;
    // Reads result by reference, so it removes whatever was copied up to the moment it is called.
    // A folder created on the way stays.
    auto fail = [&](std::string reason) {
        std::error_code ignored;
        for (const auto& made : result.written) fs::remove(made, ignored);
        result.written.clear();
        result.reason = std::move(reason);
        return result;
    };
    // A relative path would depend on the process's working directory.
    if (folder.empty() || folder.front() != '/') return fail("请输入以“/”开头的文件夹路径。");
    const fs::path target(folder);
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return fail("无法创建文件夹“" + folder + "”：" + ec.message());
    if (!fs::is_directory(target, ec)) return fail("“" + folder + "”不是文件夹。");
    for (const auto& file : files) {
        const fs::path source(file);
        if (!fs::is_regular_file(source, ec)) return fail("找不到文件“" + source.filename().string() + "”。");
        // Looked up after the earlier copies are on disk, so two sources both named "a.log" end as
        // "a.log" and "a 2.log".
        const fs::path destination = freeName(target, source.filename());
        // Counted before the copy: a copy that fails half-way leaves a file of ours to remove.
        result.written.push_back(destination.string());
        // With copy_options::none an existing destination is an error and is not overwritten.
        if (!fs::copy_file(source, destination, fs::copy_options::none, ec) || ec) {
            // A file that appeared under that name meanwhile is someone else's: it stays.
            if (ec == std::errc::file_exists) result.written.pop_back();
            return fail("无法写入文件夹“" + folder + "”：" + ec.message());
        }
    }
    result.succeeded = true;
    return result;
}

}  // namespace platform::ui
