// The driver behind this library's entry points (d2xx/EntryPoints.cpp): the
// serial driver over libserialport itself.
#include "d2xx/Driver.h"
#include "d2xx/serial/SerialApi.h"
#include "d2xx/serial/SerialDriver.h"

d2xx::Driver& d2xx::ProcessDriver() {
  static auto* driver = new serial::SerialDriver(serial::RealSerialApi());
  return *driver;
}
