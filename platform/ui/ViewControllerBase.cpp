#include "platform/ui/ViewControllerBase.h"

// The base is an interface; this unit anchors its vtable in the library.
