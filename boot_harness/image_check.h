// The modules never write to their own image: every byte of each image
// equals what was there before its entry ran, the series cache byte alone
// excepted (DKelInitPei's one writable datum).
#pragma once

namespace image_check {

void CheckUnchanged(bool in_ram);

}  // namespace image_check
