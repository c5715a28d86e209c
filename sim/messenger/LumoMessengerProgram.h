// The program side of the simulated Lumo messenger family (quendle-messenger --as lumo|brisa).
#pragma once

namespace sim {

//   quendle-messenger --as lumo|brisa [--version N] [--answer token|cancel|none|garbage]
//                     [--lifetime SECONDS|none] [--request APP_PROTOCOL_SCHEME] [--run-for SECONDS]
// Installs itself in the shared application folder, answers until interrupted and prints one line
// per link. Exit status: 0, 1 when it cannot install itself, 2 on bad usage.
int runLumoMessengerProgram(int argc, char** argv);

}  // namespace sim
