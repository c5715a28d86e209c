#include "app/Controllers/More/MoreScenes.h"

#include "app/Controllers/More/InternetConnectionViewController.h"
#include "app/Controllers/More/MoreStoryboard.h"
#include "app/Controllers/More/MoreViewController.h"

namespace quendle {

using namespace platform::ui;

namespace {

template <class T> SceneDefinition scene() {
  return SceneDefinition{[] {
                           return std::static_pointer_cast<ViewController>(
                               std::make_shared<T>());
                         },
                         nullptr,
                         {}};
}

} // namespace

void registerMoreScenes() {
  MoreStoryboard::addScene("MoreViewController", scene<MoreViewController>());
  // The hub comes from the storyboard itself, so that it opens the other scenes
  // from it.
  MoreStoryboard::addScene(
      kMoreNavigationScene,
      SceneDefinition{
          [] {
            auto board = Storyboard::named(kMoreStoryboardName);
            auto hub = board ? board->instantiateViewControllerWithIdentifier(
                                   "MoreViewController")
                             : nullptr;
            return std::static_pointer_cast<ViewController>(
                NavigationController::make(hub));
          },
          nullptr,
          {}});
  registerInternetConnectionScenes();
  MoreStoryboard::setInitialScene(kMoreNavigationScene);
}

} // namespace quendle
