// One exchange with the module, inside the controller: the link is marked
// busy for its life. End() marks it idle and calls the boundary hook; a
// scope left by an error marks it idle without. Only the controller's
// routines hold one.
#ifndef QUORVIN_CONTROLLER_EXCHANGE_H
#define QUORVIN_CONTROLLER_EXCHANGE_H

#include "controller/Controller.h"

namespace controller {

class Controller::Exchange {
 public:
  explicit Exchange(Controller& controller);  // raises ExchangeOverlap if one is running
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  void End();

 private:
  Controller& controller_;
  bool open_ = true;
};

}  // namespace controller

#endif
