// A counter in static storage, as a layer must not keep one: the static
// storage check fails on this library.
namespace {
int calls = 0;
}

int CountCall() {
  return ++calls;
}
