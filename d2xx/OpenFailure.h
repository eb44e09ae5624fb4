// The line a driver library writes on standard error when FT_OpenEx fails:
// the same words from every library of the project (link/D2XX4XE.h).
#ifndef QUORVIN_D2XX_OPENFAILURE_H
#define QUORVIN_D2XX_OPENFAILURE_H

#include <string>

#include "d2xx/Contract.h"
#include "d2xx/Driver.h"

namespace d2xx {

// The line, without its newline, for an open of `serial` that ended with
// `status`: the serial number (bytes outside printable ASCII as \xHH), the
// device node and its group where the driver's FT_LIST_NODE_BY_SERIAL form
// knows them, and the cause. Empty for FT_OK. Asks the driver nothing for
// FT_DEVICE_NOT_FOUND.
std::string OpenFailureLine(Driver& driver, const char* serial, FT_STATUS status);
// The same for an open by port path, or by port path and serial number:
// "cannot open bridge [<serial number> ]in USB port <port path>", the node
// from the driver's FT_LIST_NODE_BY_PORT_PATH form.
std::string OpenFailureLine(Driver& driver, const contract::OpenTarget& target, FT_STATUS status);

}  // namespace d2xx

#endif
