// The two PCI Express root ports the board fields name: set up before the
// boot (bus numbers, VGA bits) and checked after it.
#pragma once

namespace root_ports {

// Writes each port's bus numbers and sets its VGA bits, then reads them back.
void Prepare();
// The bus numbers read as before the boot; the VGA bits are clear and the
// other bridge-control bits unchanged.
void Check();

}  // namespace root_ports
