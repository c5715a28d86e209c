// The program side of the simulated Lumo messenger family (quendle-messenger --as lumo|brisa|browser).
#pragma once

namespace sim {

//   quendle-messenger --as lumo [--version N] [--answer token|cancel|none|garbage]
//                     [--lifetime SECONDS|none] [--capabilities LIST] [--print-plugins] [--run-for SECONDS]
//   quendle-messenger --as brisa [--version N] [--answer success|cancel|fail|garbage|none]
//                     [--request APP_PROTOCOL_SCHEME] [--run-for SECONDS]
//   quendle-messenger --as browser [--answer token|access_denied|service_disabled_use_browser|error_code|none]
//                     [--schemes LIST] [--callback-host HOST] [--cb NAME] [--lifetime SECONDS|none]
//                     [--bundle-id ID] [--run-for SECONDS]
// Installs itself in the shared application folder, answers until interrupted and prints one line
// per link (secret values masked). `--bundle-id` plays another application (a stranger's answers).
// The browser's callback host defaults to QUENDLE_LUMO_CALLBACK_HOST when set (the application's
// setting of the same name), else "callback.lumo.test".
// Exit status: 0, 1 when it cannot install itself, 2 on bad usage.
int runLumoMessengerProgram(int argc, char** argv);

}  // namespace sim
