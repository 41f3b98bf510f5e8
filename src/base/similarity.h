// The score of two message vectors: signed bytes from -127 to 127, one per
// dimension, the model's unit vector times 127.
#pragma once

#include <string_view>

namespace ostrel::base {

// The dot product of a and b read as signed bytes, summed in a 32-bit
// integer that wraps (only lengths above 133,000 can reach that) and divided
// by 127²: about the cosine of the model's vectors. 0 when the lengths differ
// or are 0.
float Similarity(std::string_view a, std::string_view b);

}  // namespace ostrel::base
