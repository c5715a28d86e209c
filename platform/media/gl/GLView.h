// GLView: a view whose content an OpenGL ES delegate draws. It owns a framebuffer object of its
// bounds x the screen's scale in pixels; `display` makes the view's context current, binds the
// framebuffer with a matching viewport and asks the delegate to draw. Without a context nothing is
// drawn. The window's screenshot shows the latest drawing: the renderer reads the pixels back, on
// the main thread, when it composes the view.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/media/gl/GLContext.h"
#include "platform/ui/View.h"
#include "platform/ui/render/Renderer.h"

namespace platform::media {

class GLView;

class GLViewDelegate {
public:
    virtual ~GLViewDelegate() = default;
    // The framebuffer is bound and the viewport set when this runs.
    virtual void glkViewDrawInRect(GLView& view, const ui::Rect& rect) = 0;
};

class GLView : public ui::View, public ui::ProvidesPixels {
public:
    static std::shared_ptr<GLView> make(const ui::Rect& frame = {});
    ~GLView() override;

    std::shared_ptr<GLContext> context() const { return context_; }
    void setContext(std::shared_ptr<GLContext> context);
    std::shared_ptr<GLViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<GLViewDelegate>& delegate) { delegate_ = delegate; }

    // Pixels per point (0: the main screen's).
    double contentScaleFactor() const;
    void setContentScaleFactor(double scale) { scale_ = scale; }
    int drawableWidth() const;
    int drawableHeight() const;

    // Draws once now (main thread). False when there is no context, no delegate or no pixels.
    bool display();
    // Draws made so far.
    uint64_t drawCount() const { return draws_; }

    // The latest drawing: straight RGBA, top row first (empty before the first draw).
    std::vector<uint8_t> readPixels() const;
    graphics::Image snapshot() const;
    graphics::Image currentPixels() const override { return snapshot(); }

    std::string className() const override { return "GLView"; }
    explicit GLView(const ui::Rect& frame) : View(frame) {}

private:
    bool prepareFramebuffer(int width, int height);
    void releaseFramebuffer();

    std::shared_ptr<GLContext> context_;
    std::weak_ptr<GLViewDelegate> delegate_;
    double scale_ = 0;
    unsigned framebuffer_ = 0;
    unsigned colorbuffer_ = 0;
    int fbWidth_ = 0;
    int fbHeight_ = 0;
    uint64_t draws_ = 0;
};

}  // namespace platform::media
