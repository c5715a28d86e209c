// AfterHooks: code the application runs after some toolkit methods of every view controller, table
// cell and text field, the platform's own included (its global look is applied this way rather than
// screen by screen). The toolkit calls `run` at each point below, after the method itself has done
// its work; with nothing installed a point costs one test of an empty list.
//
//   ViewDidLoad                    after the base class's viewDidLoad, which a controller's own runs
//                                  first: the view is loaded, the controller's own set-up follows
//                                  (target: the controller)
//   TableViewCellInit              after a cell is made, its content view in place (target: the cell)
//   TableViewCellSetAccessoryType  after setAccessoryType (argument.number: the new type)
//   TableViewCellSetSelectionStyle after setSelectionStyle (argument.number: the new style)
//   TextFieldInit                  after a text field is made (target: the field)
//   TextFieldWillMoveToSuperview   after a field's willMoveToSuperview (argument.view: the new
//                                  superview, none when it leaves)
//
// Main thread only, like the views themselves. Hooks stay for the life of the process; tests remove
// them with removeAll.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {
class Object;
}

namespace platform::ui {

class View;

enum class AfterHook {
    ViewDidLoad,
    TableViewCellInit,
    TableViewCellSetAccessoryType,
    TableViewCellSetSelectionStyle,
    TextFieldInit,
    TextFieldWillMoveToSuperview,
};

struct AfterHookArgument {
    int64_t number = 0;
    std::shared_ptr<View> view;
};

class AfterHooks {
public:
    using Hook = std::function<void(Object& target, const AfterHookArgument& argument)>;
    // Adds a hook to a point; hooks of one point run in the order installed.
    static void install(AfterHook point, Hook hook);
    static void removeAll();
    static void run(AfterHook point, Object& target, const AfterHookArgument& argument = {});
};

}  // namespace platform::ui
