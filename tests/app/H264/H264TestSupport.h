// Test helpers for the platform-decoder path: generated streams (cached per process), their units,
// and the logging framework's lines captured through a file logger in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "app/Libraries/H264Decoder/NALU.h"
#include "app/Libraries/Logging/LogManager.h"
#include "tools/h264gen/H264Gen.h"
#include "tools/h264gen/Reference.h"

namespace quendle::testing {

// A stream made once per process for each set of options.
inline const std::vector<uint8_t>& testStream(int width = 160, int height = 96, int frames = 60, int slices = 1,
                                              int firstNumber = 0) {
    static std::mutex mutex;
    static std::map<std::tuple<int, int, int, int, int>, std::vector<uint8_t>> cache;
    std::lock_guard lock(mutex);
    auto& stream = cache[{width, height, frames, slices, firstNumber}];
    if (stream.empty()) {
        h264gen::Options o;
        o.width = width;
        o.height = height;
        o.frames = frames;
        o.slices = slices;
        o.firstNumber = firstNumber;
        std::string error;
        stream = h264gen::encode(o, &error);
        EXPECT_FALSE(stream.empty()) << error;
    }
    return stream;
}

// The units of a stream with their start codes.
inline std::vector<std::vector<uint8_t>> unitsOf(const std::vector<uint8_t>& stream) {
    return h264gen::splitUnits(stream);
}

// The first unit of a type.
inline std::vector<uint8_t> firstUnit(const std::vector<uint8_t>& stream, int type) {
    for (auto& unit : unitsOf(stream))
        if (h264gen::unitType(unit) == type) return unit;
    return {};
}

inline NALU naluOf(std::vector<uint8_t> unit) {
    auto nalu = NALU::initWithBuffer(unit.data(), static_cast<int64_t>(unit.size()));
    EXPECT_TRUE(nalu);
    return std::move(*nalu);
}

// Captures the logging framework's lines (file logger only) while it lives.
class LogLines {
public:
    LogLines() : dir_(std::filesystem::temp_directory_path() / ("h264-log-" + std::to_string(::getpid()) + "-" +
                                                               std::to_string(counter()++))) {
        LogManager::Options o;
        o.logsDirectory = dir_.string();
        o.fileBaseName = "H264";
        o.console = false;
        manager_ = std::make_unique<LogManager>(o);
    }
    ~LogLines() {
        manager_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::vector<std::string> lines() {
        manager_->flush();
        std::vector<std::string> out;
        std::ifstream in(manager_->fileLoggerInstance()->currentLogFilePath());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    size_t count(const std::string& fragment) {
        size_t n = 0;
        for (const auto& l : lines())
            if (l.find(fragment) != std::string::npos) ++n;
        return n;
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path dir_;
    std::unique_ptr<LogManager> manager_;
};

}  // namespace quendle::testing
