// A real of type T whose logarithm is Log{}(value). The model
// templates find log() for it by argument-dependent lookup; every other
// operation is plain T arithmetic. The reference scans use it for a float
// with the platform's logf, the model tests for a double model.
#pragma once

#include <cmath>

namespace wsref {

// The platform's logarithm of the argument's own type.
struct PlatformLog {
  template <class T>
  T operator()(T x) const {
    return std::log(x);
  }
};

template <class T, class Log = PlatformLog>
struct LoggedReal {
  T v;

  friend LoggedReal operator+(LoggedReal a, LoggedReal b) { return {a.v + b.v}; }
  friend LoggedReal operator-(LoggedReal a, LoggedReal b) { return {a.v - b.v}; }
  friend LoggedReal operator*(LoggedReal a, LoggedReal b) { return {a.v * b.v}; }
  friend LoggedReal operator/(LoggedReal a, LoggedReal b) { return {a.v / b.v}; }
  friend LoggedReal operator+(T a, LoggedReal b) { return {a + b.v}; }
  friend LoggedReal operator-(T a, LoggedReal b) { return {a - b.v}; }
  friend LoggedReal operator*(T a, LoggedReal b) { return {a * b.v}; }
  friend LoggedReal operator/(T a, LoggedReal b) { return {a / b.v}; }
  friend LoggedReal operator+(LoggedReal a, T b) { return {a.v + b}; }
  friend LoggedReal operator-(LoggedReal a, T b) { return {a.v - b}; }
  friend LoggedReal operator*(LoggedReal a, T b) { return {a.v * b}; }
  friend LoggedReal operator/(LoggedReal a, T b) { return {a.v / b}; }
  friend LoggedReal operator-(LoggedReal a) { return {-a.v}; }
  friend LoggedReal log(LoggedReal a) { return {Log{}(a.v)}; }
};

}  // namespace wsref
