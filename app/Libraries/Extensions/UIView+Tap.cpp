/*
 * Connects tap recognisers to a view in two ways. The handler form attaches a function to the view
 * itself and routes a tap through tapGestureAction, which looks the function up again at tap time.
 * The target form stores nothing on the view and passes the caller's target and action straight to
 * the recogniser.
 */
#include "app/Libraries/Extensions/UIView+Tap.h"

namespace quendle {

using platform::ui::GestureRecognizer;
using platform::ui::GestureRecognizerDelegate;
using platform::ui::TapGestureRecognizer;
using platform::ui::View;

void setTapGestureHandler(View& view, TapGestureHandler handler) {
    view.setAttached(kTapGestureHandlerKey, std::move(handler));
}

std::optional<TapGestureHandler> tapGestureHandler(const View& view) {
    return view.attached<TapGestureHandler>(kTapGestureHandlerKey);
}

void tapGestureAction(View& view, GestureRecognizer& recognizer) {
    // Two tests are needed: the slot may be absent, or it may hold an empty std::function, which
    // would throw if called.
    if (auto handler = tapGestureHandler(view); handler && *handler) (*handler)(recognizer);
}

std::shared_ptr<TapGestureRecognizer> addTapGestureRecognizerWithHandler(
    View& view, TapGestureHandler handler, const std::shared_ptr<GestureRecognizerDelegate>& delegate) {
    setTapGestureHandler(view, std::move(handler));
    auto recognizer = TapGestureRecognizer::make();
    // The view has to be owned by a shared_ptr already, or shared_from_this throws. The action
    // keeps a weak pointer because the view holds the recogniser, and a strong one would close a
    // cycle.
    std::weak_ptr<View> weak = std::static_pointer_cast<View>(view.shared_from_this());
    recognizer->addTarget(view.shared_from_this(), [weak](GestureRecognizer& r) {
        if (auto v = weak.lock()) tapGestureAction(*v, r);
    });
    recognizer->setDelegate(delegate);
    view.addGestureRecognizer(recognizer);
    return recognizer;
}

std::shared_ptr<TapGestureRecognizer> addTapGestureRecognizerWithTarget(
    View& view, const std::shared_ptr<platform::Object>& target, TapAction action, int numberOfTapsRequired,
    const std::shared_ptr<GestureRecognizerDelegate>& delegate) {
    view.setUserInteractionEnabled(true);
    auto recognizer = TapGestureRecognizer::make();
    recognizer->setNumberOfTapsRequired(numberOfTapsRequired);
    recognizer->addTarget(target, std::move(action));
    recognizer->setDelegate(delegate);
    view.addGestureRecognizer(recognizer);
    return recognizer;
}

}  // namespace quendle
