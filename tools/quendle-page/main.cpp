// quendle-page: the page process of the application's page view (docs/web-pages.md). The page view
// starts it with a socket to talk over; it is not run by hand.
#include "platform/ui/web/PageHost.h"

int main(int argc, char** argv) { return platform::ui::web::runPageProgram(argc, argv); }
