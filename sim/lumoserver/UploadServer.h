// The simulated share-image upload service: a small HTTP server on 127.0.0.1 that reads each
// request itself, headers and body by Content-Length, and its multipart form with its own parser
// (the SDK's form ends without a CRLF after the closing boundary, which general-purpose HTTP
// servers refuse). It records every request and answers per script: queued replies first, then
// {"retcode":0,"url":...} naming the uploaded file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/lumoserver/LumoServer.h"

namespace lumoserver {

// The parts of a multipart body by field name (nothing when `contentType` names no boundary or
// the body does not hold a closing boundary).
std::optional<std::map<std::string, Request::Part>> parseMultipart(const std::string& contentType,
                                                                   const std::string& body);

class UploadServer {
public:
    static constexpr const char* kPath = "/cgi-bin/zelnet_share/upload_share_image";

    UploadServer();
    ~UploadServer();
    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const;
    std::string url() const;

    // Replies taken in order (Failure::Close drops the connection without an answer).
    void pushReply(Reply reply);
    std::vector<Request> requests() const;
    // Called with each request's summary line (method, path, status and the picture's size).
    void setPrinter(std::function<void(const std::string&)> printer);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumoserver
