// The human-readable description of an image that the checker prints:
// its header facts, sizes and one line per section.
#pragma once

#include <string>
#include <string_view>

#include "pe_image.h"

namespace pe_check {

std::string DescribeImage(const PeImage& image, std::string_view label);

}  // namespace pe_check
