// Placeholder until the correctly rounded logarithm lands.
#include <cmath>

#include "common/model_common.h"

namespace ws {
float log(float x) { return static_cast<float>(std::log(static_cast<double>(x))); }
}  // namespace ws
