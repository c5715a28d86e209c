// GLContext: an OpenGL ES rendering context of the headless platform: ES 3, or ES 2 when 3 cannot be
// made, on EGL's surfaceless display (nothing to draw into but framebuffer objects). A context is
// current per thread; a thread may have none.
#pragma once

#include <memory>

namespace platform::media {

class GLContext : public std::enable_shared_from_this<GLContext> {
public:
    // ES 3 first (when asked for 3), else ES 2; none when neither can be made.
    static std::shared_ptr<GLContext> create(int preferredVersion = 3);
    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    // Major version of the context made: 3 or 2.
    int version() const { return version_; }

    // Makes the context current on the calling thread (none: leaves the thread without one).
    // False when EGL refuses.
    static bool setCurrentContext(const std::shared_ptr<GLContext>& context);
    static std::shared_ptr<GLContext> currentContext();

    GLContext(void* display, void* context, int version) : display_(display), context_(context), version_(version) {}

private:
    void* display_;
    void* context_;
    int version_;
};

// Keeps a context current for a scope and puts back the one that was current before.
class GLContextScope {
public:
    explicit GLContextScope(const std::shared_ptr<GLContext>& context);
    ~GLContextScope();
    bool ok() const { return ok_; }

private:
    std::shared_ptr<GLContext> previous_;
    bool ok_ = false;
};

}  // namespace platform::media
