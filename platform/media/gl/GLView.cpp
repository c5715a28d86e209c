/*
 * Renders a delegate's OpenGL ES drawing into an offscreen framebuffer and reads it back as an
 * image. display makes the context current, has prepareFramebuffer reuse or resize the storage,
 * and then calls the delegate. snapshot goes through readPixels, which borrows the context for a
 * moment and restores what was bound. The framebuffer names belong to context_, so they are
 * released before that context is replaced.
 */
#include "platform/media/gl/GLView.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <cstring>

#include "platform/ui/Screen.h"

namespace platform::media {

std::shared_ptr<GLView> GLView::make(const ui::Rect& frame) { return ui::View::create<GLView>(frame); }

GLView::~GLView() { releaseFramebuffer(); }

void GLView::setContext(std::shared_ptr<GLContext> context) {
    if (context == context_) return;
    // Must come before the assignment: the names can be deleted only in the context that made
    // them. The next display allocates new ones in the new context.
    releaseFramebuffer();
    context_ = std::move(context);
}

double GLView::contentScaleFactor() const { return scale_ > 0 ? scale_ : ui::Screen::mainScreen()->scale(); }

// Rounded to the nearest pixel: 33.3 points at scale 3 is 99.9, which gives 100.
int GLView::drawableWidth() const { return static_cast<int>(std::lround(bounds().size.width * contentScaleFactor())); }

int GLView::drawableHeight() const {
    return static_cast<int>(std::lround(bounds().size.height * contentScaleFactor()));
}

void GLView::releaseFramebuffer() {
    if (framebuffer_ == 0 && colorbuffer_ == 0) return;
    GLContextScope scope(context_);
    if (scope.ok()) {
        // GL ignores the name 0, so this also works when only one of the two objects exists.
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteRenderbuffers(1, &colorbuffer_);
    }
    // Cleared even if the context could not be made current, so that stale names are never used in
    // another context.
    framebuffer_ = colorbuffer_ = 0;
    fbWidth_ = fbHeight_ = 0;
}

// With the view's context current.
bool GLView::prepareFramebuffer(int width, int height) {
    if (framebuffer_ != 0 && width == fbWidth_ && height == fbHeight_) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        return true;
    }
    // A size change keeps both names and only gives the renderbuffer new storage, for example when
    // 200x100 becomes 400x200.
    if (framebuffer_ == 0) glGenFramebuffers(1, &framebuffer_);
    if (colorbuffer_ == 0) glGenRenderbuffers(1, &colorbuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, colorbuffer_);
    // RGBA8 is core in ES 3 and an extension that Mesa offers in ES 2.
    glRenderbufferStorage(GL_RENDERBUFFER, 0x8058 /* GL_RGBA8 */, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorbuffer_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    fbWidth_ = width;
    fbHeight_ = height;
    return true;
}

bool GLView::display() {
    // The strong reference keeps the delegate alive until its drawing returns.
    auto delegate = delegate_.lock();
    if (!context_ || !delegate) return false;
    const int width = drawableWidth(), height = drawableHeight();
    if (width <= 0 || height <= 0) return false;
    // The drawing leaves the view's context current, as the platform's view does.
    if (GLContext::currentContext() != context_ && !GLContext::setCurrentContext(context_)) return false;
    if (!prepareFramebuffer(width, height)) return false;
    glViewport(0, 0, width, height);
    delegate->glkViewDrawInRect(*this, bounds());
    ++draws_;
    return true;
}

std::vector<uint8_t> GLView::readPixels() const {
    if (framebuffer_ == 0 || fbWidth_ <= 0 || fbHeight_ <= 0) return {};
    GLContextScope scope(context_);
    if (!scope.ok()) return {};
    // The caller may be using this same context with another framebuffer bound, so that binding is
    // saved here and put back after the read.
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    std::vector<uint8_t> bottomUp(size_t(fbWidth_) * fbHeight_ * 4);
    // The drawing code may have left a wider alignment. At 8, rows of 3 pixels (12 bytes) would be
    // written 16 bytes apart and no longer fit the tightly packed buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, fbWidth_, fbHeight_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    std::vector<uint8_t> rows(bottomUp.size());
    const size_t row = size_t(fbWidth_) * 4;
    // GL returns the bottom row first, so the rows are reversed: with a height of 3, output row 0
    // comes from row 2 and row 2 from row 0.
    for (int y = 0; y < fbHeight_; ++y)
        std::memcpy(rows.data() + size_t(y) * row, bottomUp.data() + size_t(fbHeight_ - 1 - y) * row, row);
    return rows;
}

graphics::Image GLView::snapshot() const {
    const auto rgba = readPixels();
    if (rgba.empty()) return {};
    auto bitmap = graphics::Bitmap::fromStraightRgba(rgba.data(), fbWidth_, fbHeight_);
    if (!bitmap) return {};
    return graphics::Image(std::move(*bitmap), contentScaleFactor());
}

}  // namespace platform::media
