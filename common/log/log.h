// The correctly rounded binary32 natural logarithm.
#pragma once

namespace ws {

// ln x rounded to nearest binary32, for every x, with the flags of a correctly
// rounded logarithm (common/log/crlog.cpp).
float log(float x);

}  // namespace ws
